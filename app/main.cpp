#include "DeferredSoundPlayer.h"
#include "Form1.h"
#include "ProcessSetup.h"
#include "ProgramTitle.h"
#include "QtMessageBoxService.h"
#include "QtOpenerDialogue.h"
#include "QtScreen.h"
#include "RunEnd.h"
#include "SettingsFiles.h"
#include "SoundBoard.h"
#include "StartMessages.h"
#include "Version.h"

#ifdef _WIN32
#include "WinMMSoundPlayer.h"
#else
#include "PlayerModule.h"
#endif

#include <QApplication>

namespace {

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
    ProcessSetup::apply();
    preferX11WhereAvailable();
    StartMessages startMessages;
    QApplication app(argc, argv);
    startMessages.release();
    QApplication::setApplicationName(QString::fromLatin1(ProgramTitle));
    QApplication::setApplicationVersion(QString::fromLatin1(VexaphoneVersion));

    SoundBoard board;
    const QString programDir = QApplication::applicationDirPath();
#ifdef _WIN32
    DeferredSoundPlayer player([] { return std::make_unique<WinMMSoundPlayer>(); });
#else
    DeferredSoundPlayer player([&programDir] { return PlayerModule::load(programDir); });
#endif
    QtOpenerDialogue dialogue;
    QtMessageBoxService messages;
    QtScreen screen;
    Form1 form(board, programDir, player, dialogue, messages, screen);
    RunEnd runEnd([&] { return SaveButSettings(board, programDir); }, &messages);
    QObject::connect(&runEnd, &RunEnd::closing, &form, &Form1::Unload);
    QObject::connect(&runEnd, &RunEnd::ended, &ProcessSetup::endOfRun);
    QObject::connect(&runEnd, &RunEnd::ended, &app, &QApplication::exit);
    if (!form.Load())
        return 1;
    runEnd.watch(form);
    player.makeAfterFirstPaint(form);
    form.show();
    return app.exec();
}
