#pragma once

#include "FakeMessageBoxService.h"
#include "FakeOpenerDialogue.h"
#include "FakeScreen.h"
#include "FakeSoundPlayer.h"
#include "Form1.h"
#include "RunEnd.h"
#include "ScratchDir.h"
#include "SettingsFiles.h"
#include "SoundBoard.h"

#include <QSignalSpy>
#include <memory>

// A main window over a scratch program directory, with fake adapters, and
// the run's end wired to it as the program wires it.
struct BoardFixture {
    explicit BoardFixture(const QList<QByteArray>& labels = numberedValues("Label "),
                          QSize screenSize = {1280, 1024})
        : screen(screenSize) {
        dir.write("Sounds.ini", settingsBytes(numberedValues("/sounds/")));
        dir.write("Buttons.ini", settingsBytes(labels));
        form = std::make_unique<Form1>(board, dir.path(), player, dialogue, messages, screen);
        runEnd = std::make_unique<RunEnd>(
            [this] {
                ++saves;
                return SaveButSettings(board, dir.path());
            },
            &messages);
        QObject::connect(runEnd.get(), &RunEnd::closing, form.get(), &Form1::Unload);
        ended = std::make_unique<QSignalSpy>(runEnd.get(), &RunEnd::ended);
    }

    // Loads and shows the window as the program does at start.
    bool start() {
        if (!form->Load())
            return false;
        runEnd->watch(*form);
        form->show();
        form->activateWindow();
        return QTest::qWaitForWindowActive(form.get());
    }

    ScratchDir dir;
    SoundBoard board;
    FakeSoundPlayer player;
    FakeOpenerDialogue dialogue;
    FakeMessageBoxService messages;
    FakeScreen screen;
    std::unique_ptr<RunEnd> runEnd;
    std::unique_ptr<Form1> form;
    std::unique_ptr<QSignalSpy> ended;
    int saves = 0;
};
