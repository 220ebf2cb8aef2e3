#include "ButSoundAction.h"
#include "FakeOpenerDialogue.h"
#include "FakeSoundPlayer.h"
#include "SoundBoard.h"

#include <QTest>

class tst_ButSoundAction : public QObject {
    Q_OBJECT

private slots:
    void action_data() {
        QTest::addColumn<ButSoundMode>("mode");
        QTest::addColumn<QString>("oldPath");
        QTest::addColumn<int>("dialogResult");
        QTest::addColumn<QString>("expectedPath");
        QTest::addColumn<QStringList>("expectedPlayed");
        QTest::addColumn<int>("expectedDialogRuns");

        using R = FakeOpenerDialogue::Result;
        const auto Play = ButSoundMode::PlayMode, Choose = ButSoundMode::ChooseMode,
                   Grayed = ButSoundMode::GrayedMode;
        const QString old = "/old.wav";
        const QString chosen = FakeOpenerDialogue::ChosenPath;
        QTest::newRow("play") << Play << old << int(R::Chooses) << old << QStringList{old} << 0;
        // Empty and missing paths still reach the player: the action passes on what the slot holds
        // without checking it.
        QTest::newRow("play an empty slot")
            << Play << "" << int(R::Chooses) << "" << QStringList{""} << 0;
        QTest::newRow("play a missing file") << Play << "/no/such.wav" << int(R::Chooses)
                                             << "/no/such.wav" << QStringList{"/no/such.wav"} << 0;
        QTest::newRow("choose a file")
            << Choose << old << int(R::Chooses) << chosen << QStringList{} << 1;
        QTest::newRow("choose for an empty slot")
            << Choose << "" << int(R::Chooses) << chosen << QStringList{} << 1;
        // The dialog runs and returns a name, yet the slot keeps its old path.
        QTest::newRow("a chosen name holding a line end")
            << Choose << old << int(R::ChoosesNameWithLineEnd) << old << QStringList{} << 1;
        QTest::newRow("cancel") << Choose << old << int(R::Cancels) << old << QStringList{} << 1;
        QTest::newRow("cancel on an empty slot")
            << Choose << "" << int(R::Cancels) << "" << QStringList{} << 1;
        // An exception from showing the dialog or from reading its file name must end inside
        // ButSoundAction, with the slot unchanged; one that escaped would reach this test, which
        // has no handler.
        QTest::newRow("dialog throws")
            << Choose << old << int(R::ThrowsOnShow) << old << QStringList{} << 1;
        QTest::newRow("FileName throws")
            << Choose << old << int(R::ThrowsOnFileName) << old << QStringList{} << 1;
        QTest::newRow("dialog throws on an empty slot")
            << Choose << "" << int(R::ThrowsOnShow) << "" << QStringList{} << 1;
        QTest::newRow("grayed") << Grayed << old << int(R::Chooses) << old << QStringList{} << 0;
        // 7 matches none of the three modes (0 to 2), so neither the player nor the dialog is
        // used.
        QTest::newRow("unknown mode")
            << ButSoundMode(7) << old << int(R::Chooses) << old << QStringList{} << 0;
    }
    void action() {
        QFETCH(ButSoundMode, mode);
        QFETCH(QString, oldPath);
        QFETCH(int, dialogResult);
        QFETCH(QString, expectedPath);
        QFETCH(QStringList, expectedPlayed);
        QFETCH(int, expectedDialogRuns);

        SoundBoard board;
        // Each slot gets a path of its own, so the loop at the end can tell if an action on slot 9
        // wrote to another slot.
        for (int i = 1; i <= SoundBoard::ButCount; ++i)
            board.ButSounds(i) = QStringLiteral("/slot%1.wav").arg(i);
        board.ButSounds(9) = oldPath;
        FakeSoundPlayer player;
        FakeOpenerDialogue dialogue;
        dialogue.results = {FakeOpenerDialogue::Result(dialogResult)};

        ButSoundAction(board, 9, mode, player, dialogue);

        QCOMPARE(board.ButSounds(9), expectedPath);
        QCOMPARE(player.played, expectedPlayed);
        QCOMPARE(dialogue.runs, expectedDialogRuns);
        for (int i = 1; i <= SoundBoard::ButCount; ++i)
            if (i != 9)
                QCOMPARE(board.ButSounds(i), QStringLiteral("/slot%1.wav").arg(i));
    }

    // A dialog that once chose a file must not hand it to the next slot on a cancel.
    void cancelAfterAnEarlierChoice() {
        SoundBoard board;
        board.ButSounds(3) = "/three.wav";
        board.ButSounds(5) = "/five.wav";
        FakeSoundPlayer player;
        FakeOpenerDialogue dialogue;
        // One result for each run, in order: slot 3's run chooses, slot 5's cancels.
        dialogue.results = {FakeOpenerDialogue::Result::Chooses,
                            FakeOpenerDialogue::Result::Cancels};
        ButSoundAction(board, 3, ButSoundMode::ChooseMode, player, dialogue);
        ButSoundAction(board, 5, ButSoundMode::ChooseMode, player, dialogue);
        QCOMPARE(board.ButSounds(3), FakeOpenerDialogue::ChosenPath);
        QCOMPARE(board.ButSounds(5), QStringLiteral("/five.wav"));
        // And the chosen file then plays.
        ButSoundAction(board, 3, ButSoundMode::PlayMode, player, dialogue);
        QCOMPARE(player.played, QStringList{FakeOpenerDialogue::ChosenPath});
    }

    // A new choice hands the player the board's eighteen clips, the new one
    // in its slot, so that its first click is ready; anything else asks
    // nothing of it.
    void choiceKeepsTheBoardReady_data() {
        QTest::addColumn<ButSoundMode>("mode");
        QTest::addColumn<int>("dialogResult");
        QTest::addColumn<bool>("handed");
        using R = FakeOpenerDialogue::Result;
        QTest::newRow("a file chosen") << ButSoundMode::ChooseMode << int(R::Chooses) << true;
        QTest::newRow("cancel") << ButSoundMode::ChooseMode << int(R::Cancels) << false;
        QTest::newRow("dialog throws") << ButSoundMode::ChooseMode << int(R::ThrowsOnShow) << false;
        QTest::newRow("play") << ButSoundMode::PlayMode << int(R::Chooses) << false;
    }
    void choiceKeepsTheBoardReady() {
        QFETCH(ButSoundMode, mode);
        QFETCH(int, dialogResult);
        QFETCH(bool, handed);
        SoundBoard board;
        QStringList expected;
        for (int i = 1; i <= SoundBoard::ButCount; ++i)
            expected << (board.ButSounds(i) = QStringLiteral("/slot%1.wav").arg(i));
        expected[8] = FakeOpenerDialogue::ChosenPath;
        FakeSoundPlayer player;
        FakeOpenerDialogue dialogue;
        dialogue.results = {FakeOpenerDialogue::Result(dialogResult)};
        ButSoundAction(board, 9, mode, player, dialogue);
        QCOMPARE(player.keptReady, handed ? QList<QStringList>{expected} : QList<QStringList>{});
    }

    void checkBoxValue_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<ButSoundMode>("mode");
        QTest::newRow("clear") << int(Qt::Unchecked) << ButSoundMode::PlayMode;
        QTest::newRow("ticked") << int(Qt::Checked) << ButSoundMode::ChooseMode;
        // Qt numbers PartiallyChecked 1 and Checked 2, while the modes have ticked as 1 and grayed
        // as 2, so a plain cast would swap these two.
        QTest::newRow("grayed") << int(Qt::PartiallyChecked) << ButSoundMode::GrayedMode;
    }
    void checkBoxValue() {
        QFETCH(int, state);
        QFETCH(ButSoundMode, mode);
        // The leading :: is needed because this test slot hides the free function of the same
        // name.
        QCOMPARE(::checkBoxValue(Qt::CheckState(state)), mode);
        // The values the check box's Value has: 0 clear, 1 ticked, 2 grayed.
        QCOMPARE(int(mode), state == Qt::Unchecked ? 0 : state == Qt::Checked ? 1 : 2);
    }
};

QTEST_GUILESS_MAIN(tst_ButSoundAction)
#include "tst_ButSoundAction.moc"
