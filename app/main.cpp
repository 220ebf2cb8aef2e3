#include "DefaultSoundPlayer.h"
#include "Form1.h"
#include "QtMessageBoxService.h"
#include "QtOpenerDialogue.h"
#include "QtScreen.h"
#include "SoundBoard.h"

#include <QApplication>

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
    form.show();
    return app.exec();
}
