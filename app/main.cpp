#include "DefaultSoundPlayer.h"
#include "Form1.h"
#include "QtMessageBoxService.h"
#include "QtOpenerDialogue.h"
#include "QtScreen.h"
#include "SessionEnd.h"
#include "SoundBoard.h"

#include <QApplication>
#ifndef _WIN32
#include "TerminationSignals.h"
#endif

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vexaphone"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0.0"));
    // The main window ends the run itself, once the settings are saved.
    QApplication::setQuitOnLastWindowClosed(false);

    SoundBoard board;
    DefaultSoundPlayer player;
    QtOpenerDialogue dialogue;
    QtMessageBoxService messages;
    QtScreen screen;
    Form1 form(board, QApplication::applicationDirPath(), player, dialogue, messages, screen);
    QObject::connect(&form, &Form1::ended, &app, &QApplication::exit);
    if (!form.Load())
        return 1;
    // From here on, every way the session can end the run saves, as the close box does.
    new SessionEnd(form);
#ifndef _WIN32
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &form, &QWidget::close);
#endif
    form.show();
    return app.exec();
}
