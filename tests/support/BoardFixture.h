#pragma once

#include "FakeMessageBoxService.h"
#include "FakeOpenerDialogue.h"
#include "FakeScreen.h"
#include "FakeSoundPlayer.h"
#include "Form1.h"
#include "ScratchDir.h"
#include "SoundBoard.h"

#include <QSignalSpy>
#include <memory>

// A main window over a scratch program directory, with fake adapters.
struct BoardFixture {
    explicit BoardFixture(const QList<QByteArray>& labels = numberedValues("Label "),
                          QSize screenSize = {1280, 1024})
        : screen(screenSize) {
        dir.write("Sounds.ini", settingsBytes(numberedValues("/sounds/")));
        dir.write("Buttons.ini", settingsBytes(labels));
        form = std::make_unique<Form1>(board, dir.path(), player, dialogue, messages, screen);
        ended = std::make_unique<QSignalSpy>(form.get(), &Form1::ended);
    }

    // Loads and shows the window as the program does at start.
    bool start() {
        if (!form->Load())
            return false;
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
    std::unique_ptr<Form1> form;
    std::unique_ptr<QSignalSpy> ended;
};
