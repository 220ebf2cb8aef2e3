#include "DefaultSoundPlayer.h"
#include "Form1.h"
#include "QtMessageBoxService.h"
#include "QtOpenerDialogue.h"
#include "QtScreen.h"
#include "SessionEnd.h"
#include "SoundBoard.h"
#include "StartMessages.h"
#include "Version.h"

#include <QApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#ifndef _WIN32
#include "TerminationSignals.h"
#endif

namespace {

// When the connection to the X server breaks, Qt prints why and ends the
// process with exit(1) from inside its event handling. The window is gone by
// then, but the board is whole: write it on that way out too.
Form1* formAtExit = nullptr;

void saveAtExit() {
    if (formAtExit)
        formAtExit->commitData();
}

// A program cannot place its windows on Wayland, and both windows open centred
// on the screen. So where an X display is there too (XWayland), X11 is the
// default; QT_QPA_PLATFORM or -platform still decide, and with no X display
// Qt's own choice stands.
void preferX11WhereAvailable() {
#ifndef _WIN32 // Wine passes DISPLAY on to Windows programs, which have no xcb
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb;wayland");
#endif
}

} // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
    // A message to a terminal that was closed, as Qt writes when the X server
    // goes away, must not end the run before its last save.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    preferX11WhereAvailable();
    StartMessages startMessages;
    QApplication app(argc, argv);
    startMessages.release();
    QApplication::setApplicationName(QStringLiteral("Vexaphone"));
    QApplication::setApplicationVersion(QString::fromLatin1(VexaphoneVersion));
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
    QObject::connect(&termination, &TerminationSignals::received, &form, &Form1::terminate);
#endif
    formAtExit = &form;
    std::atexit(saveAtExit);
    form.show();
    const int status = app.exec();
    formAtExit = nullptr;
    return status;
}
