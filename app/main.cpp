#include "DefaultSoundPlayer.h"
#include "Form1.h"
#include "QtMessageBoxService.h"
#include "QtOpenerDialogue.h"
#include "QtScreen.h"
#include "SessionEnd.h"
#include "SoundBoard.h"
#include "Version.h"

#include <QApplication>
#include <QList>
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

// Where no display can be opened (no graphical session, say), Qt writes
// several lines about platform plugins and aborts. The user is told in one
// line instead; the toolkit's messages of a start that works are passed on.
struct HeldMessage {
    QtMsgType type;
    QByteArray file, function, category;
    int line;
    QString text;
};
QtMessageHandler toolkitHandler = nullptr;
QList<HeldMessage>* heldMessages = nullptr;

void holdStartMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        std::fputs("Vexaphone could not open a display: it needs a graphical session (X11 or "
                   "Wayland).\n",
                   stderr);
        std::_Exit(1);
    }
    heldMessages->append(
        {type, context.file, context.function, context.category, context.line, text});
}

} // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
    // A message to a terminal that was closed, as Qt writes when the X server
    // goes away, must not end the run before its last save.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    preferX11WhereAvailable();
    QList<HeldMessage> startMessages;
    heldMessages = &startMessages;
    toolkitHandler = qInstallMessageHandler(holdStartMessages);
    QApplication app(argc, argv);
    qInstallMessageHandler(toolkitHandler);
    for (const HeldMessage& m : startMessages)
        qt_message_output(m.type,
                          QMessageLogContext(m.file.constData(), m.line, m.function.constData(),
                                             m.category.constData()),
                          m.text);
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
