#include "BoardFixture.h"
#include "TabChain.h"

#include <QAccessible>
#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <csignal>

// The main window's controls in tab order; between CommandBut12 and
// CommandBut13 stands `atFrame`, the frame's button or the frame itself.
QStringList tabOrder(const QString& atFrame) {
    QStringList order = {"CommandBut1", "CommandBut2", "CommandBut3", "QuitBut", "ButSoundChk"};
    for (int i = 4; i <= 12; ++i)
        order << QString("CommandBut%1").arg(i);
    order << atFrame;
    for (int i = 13; i <= 18; ++i)
        order << QString("CommandBut%1").arg(i);
    return order << "AboutBut";
}

class tst_Form1 : public QObject {
    Q_OBJECT

private slots:
    // pixels at 15 twips to the pixel, written out rather than worked out.
    void layout_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("rect");
        const int columns[] = {8, 112, 216};
        const int rows[] = {8, 48, 88, 128, 168, 208};
        for (int i = 1; i <= SoundBoard::ButCount; ++i)
            QTest::addRow("CommandBut%d", i)
                << QString("CommandBut%1").arg(i) << "Form1"
                << QRect(columns[(i - 1) % 3], rows[(i - 1) / 3], 97, 33);
        QTest::newRow("QuitBut") << "QuitBut"
                                 << "Form1" << QRect(416, 224, 57, 25);
        QTest::newRow("ButSoundChk") << "ButSoundChk"
                                     << "Form1" << QRect(352, 24, 97, 33);
        QTest::newRow("Frame1") << "Frame1"
                                << "Form1" << QRect(344, 16, 129, 97);
        QTest::newRow("LabChnBut") << "LabChnBut"
                                   << "Frame1" << QRect(8, 56, 113, 33);
        QTest::newRow("AboutBut") << "AboutBut"
                                  << "Form1" << QRect(416, 192, 57, 25);
    }
    void layout() {
        QFETCH(QString, name);
        QFETCH(QString, parent);
        QFETCH(QRect, rect);
        BoardFixture f;
        QVERIFY(f.start());
        QCOMPARE(f.form->size(), QSize(478, 252));
        auto* control = f.form->findChild<QWidget*>(name);
        QVERIFY(control);
        QCOMPARE(control->parentWidget()->objectName(), parent);
        QCOMPARE(control->geometry(), rect);
        // No layout follows the window's size.
        f.form->resize(900, 700);
        QCOMPARE(control->geometry(), rect);
        f.form->resize(200, 100);
        QCOMPARE(control->geometry(), rect);
    }

    void window() {
        BoardFixture f;
        QVERIFY(f.start());
        QCOMPARE(f.form->windowTitle(), QStringLiteral("Vexaphone"));
        const Qt::WindowFlags flags = f.form->windowFlags();
        QVERIFY(flags & Qt::WindowMinimizeButtonHint);
        QVERIFY(flags & Qt::WindowMaximizeButtonHint);
        QCOMPARE(f.form->minimumSize(), QSize(0, 0));
        QCOMPARE(f.form->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        const QImage icon = f.form->windowIcon().pixmap(32, 32).toImage();
        QCOMPARE(icon.size(), QSize(32, 32));
        QVERIFY(icon.pixelColor(0, 0).alpha() == 0);         // a transparent ground
        QCOMPARE(icon.pixelColor(7, 8), QColor("#E01010"));  // the red exclamation mark
        QCOMPARE(icon.pixelColor(16, 8), QColor("#E010E0")); // the magenta question mark
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(flags & Qt::WindowSystemMenuHint);
        // No default button: Enter on a button presses nothing.
        for (auto* button : f.form->findChildren<QPushButton*>()) {
            QVERIFY2(!button->isDefault() && !button->autoDefault(),
                     qPrintable(button->objectName()));
            button->setFocus();
            QTest::keyClick(button, Qt::Key_Return);
            QTest::keyClick(button, Qt::Key_Enter);
        }
        QVERIFY(f.player.played.isEmpty());
        QVERIFY(f.messages.boxes.isEmpty());
        QVERIFY(f.ended->isEmpty() && !f.form->labelEditor() && f.form->isVisible());
    }

    void frameAndCheckBox() {
        BoardFixture f;
        QVERIFY(f.start());
        QFrame* frame = f.form->Frame1();
        QCOMPARE(frame->focusPolicy(), Qt::NoFocus);
        QCOMPARE(frame->findChildren<QWidget*>(), QList<QWidget*>{f.form->LabChnBut()});
        QCheckBox* check = f.form->ButSoundChk();
        QVERIFY(frame->geometry().contains(check->geometry()));
        // Stacked above the frame: its whole rectangle takes the clicks.
        for (QPoint p : {check->geometry().topLeft(), check->geometry().center(),
                         check->geometry().bottomRight()})
            QCOMPARE(f.form->childAt(p), check);
        QCOMPARE(check->checkState(), Qt::Unchecked);
        QTest::mouseClick(check, Qt::LeftButton, {},
                          QPoint(check->width() - 3, check->height() - 3));
        QCOMPARE(check->checkState(), Qt::Checked);
    }

    // The outer rectangle, frame included, has equal margins to the screen's edges.
    void centredOnTheScreen_data() {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QPoint>("position");
        // The offscreen platform frames a window with 2 pixels on every side.
        QTest::newRow("large screen") << QSize(1280, 1024) << QPoint(399, 384);
        QTest::newRow("odd size") << QSize(1023, 767) << QPoint(270, 255);
        // Offscreen keeps the first centring here, made before the frame was
        // known; on a desktop the window manager has the last word anyway.
        QTest::newRow("smaller than the window: a negative position")
            << QSize(400, 200) << QPoint(-39, -26);
    }
    void centredOnTheScreen() {
        QFETCH(QSize, screen);
        QFETCH(QPoint, position);
        BoardFixture f(numberedValues("Label "), screen);
        QVERIFY(f.start());
        QTRY_COMPARE(f.form->frameGeometry().topLeft(), position);
        const QRect outer = f.form->frameGeometry();
        if (position.x() < 0)
            return;
        const int right = screen.width() - (outer.x() + outer.width());
        const int bottom = screen.height() - (outer.y() + outer.height());
        QVERIFY2(qAbs(outer.x() - right) <= 1 && qAbs(outer.y() - bottom) <= 1,
                 qPrintable(QString("outer %1,%2 %5x%6 margins %3,%4")
                                .arg(outer.x())
                                .arg(outer.y())
                                .arg(right)
                                .arg(bottom)
                                .arg(outer.width())
                                .arg(outer.height())));
    }

    // A screen reader meets both windows as application windows named by
    // their titles, the frame around the check box as a group, and the
    // main window's controls in tab order.
    void accessibleRoles() {
        BoardFixture f;
        QVERIFY(f.start());
        QAccessibleInterface* main = QAccessible::queryAccessibleInterface(f.form.get());
        QCOMPARE(main->role(), QAccessible::Window);
        QCOMPARE(main->text(QAccessible::Name), QStringLiteral("Vexaphone"));
        QCOMPARE(QAccessible::queryAccessibleInterface(f.form->Frame1())->role(),
                 QAccessible::Grouping);
        f.form->LabChnBut()->click();
        QAccessibleInterface* editor = QAccessible::queryAccessibleInterface(f.form->labelEditor());
        QCOMPARE(editor->role(), QAccessible::Window);
        QCOMPARE(editor->text(QAccessible::Name), QStringLiteral("Enter button label text:"));

        QStringList order;
        for (int i = 0; i < main->childCount(); ++i) {
            QAccessibleInterface* child = main->child(i);
            QCOMPARE(main->indexOfChild(child), i);
            order << child->object()->objectName();
        }
        QCOMPARE(order, tabOrder("Frame1"));

        QStringList editorOrder, expectedEditorOrder;
        for (int i = 0; i < editor->childCount(); ++i)
            editorOrder << editor->child(i)->object()->objectName();
        for (int i = 1; i <= SoundBoard::ButCount; ++i) {
            expectedEditorOrder << QString("ButTextBox%1").arg(i);
            if (i == 5)
                expectedEditorOrder << "DoneBut";
        }
        QCOMPARE(editorOrder, expectedEditorOrder);
    }

    void tabChain() {
        BoardFixture f;
        QVERIFY(f.start());
        QStringList expected = tabOrder("LabChnBut") << "CommandBut1";

        QTRY_COMPARE(QApplication::focusWidget(), f.form->CommandBut(1));
        QCOMPARE(walkTabChain(22), expected);
        std::reverse(expected.begin(), expected.end());
        QCOMPARE(walkTabChain(22, true), expected);
    }

    void captions_data() {
        QTest::addColumn<QByteArray>("label");
        QTest::newRow("plain") << QByteArray("Drums");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("access key") << QByteArray("&Drums");
        QTest::newRow("spaces at both ends") << QByteArray("  Drums  ");
        QTest::newRow("the creation caption itself") << QByteArray("Button 4");
        QTest::newRow("long") << QByteArray(200, 'W');
    }
    void captions() {
        QFETCH(QByteArray, label);
        QList<QByteArray> labels = numberedValues("Label ");
        labels[3] = label;
        BoardFixture f(labels);
        QVERIFY(f.start());
        QCOMPARE(f.form->CommandBut(4)->text(), QString::fromUtf8(label));
        QCOMPARE(f.form->CommandBut(4)->accessibleDescription(), QStringLiteral("Sound button 4"));
        for (int i = 1; i <= SoundBoard::ButCount; ++i)
            if (i != 4)
                QCOMPARE(f.form->CommandBut(i)->text(), QString("Label %1").arg(i));
        // Every button acts on a click, the captionless one too.
        QTest::mouseClick(f.form->CommandBut(4), Qt::LeftButton);
        QCOMPARE(f.player.played, QStringList{"/sounds/4"});
    }

    void accessKeys_data() {
        QTest::addColumn<QByteArray>("label");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("plays");
        QTest::newRow("&Drums: Alt+D") << QByteArray("&Drums") << int(Qt::Key_D) << true;
        QTest::newRow("D&rums: Alt+R") << QByteArray("D&rums") << int(Qt::Key_R) << true;
        QTest::newRow("&&Drums: no key") << QByteArray("&&Drums") << int(Qt::Key_D) << false;
    }
    void accessKeys() {
        QFETCH(QByteArray, label);
        QFETCH(int, key);
        QFETCH(bool, plays);
        QList<QByteArray> labels = numberedValues("Label ");
        labels[3] = label;
        BoardFixture f(labels);
        QVERIFY(f.start());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::AltModifier);
        // A button pressed by its access key clicks after a short animation.
        if (plays)
            QTRY_COMPARE(f.player.played, QStringList{"/sounds/4"});
        else
            QVERIFY(!QTest::qWaitFor([&] { return !f.player.played.isEmpty(); }, 300));
        QVERIFY(f.ended->isEmpty());
    }

    void soundButtonModes() {
        BoardFixture f;
        QVERIFY(f.start());
        QTest::mouseClick(f.form->CommandBut(7), Qt::LeftButton);
        QCOMPARE(f.player.played, QStringList{"/sounds/7"});
        QCOMPARE(f.dialogue.runs, 0);

        f.form->ButSoundChk()->click();
        f.dialogue.results = {FakeOpenerDialogue::Result::Chooses};
        QTest::mouseClick(f.form->CommandBut(7), Qt::LeftButton);
        QCOMPARE(f.dialogue.runs, 1);
        QCOMPARE(f.board.ButSounds(7), FakeOpenerDialogue::ChosenPath);
        QCOMPARE(f.player.played.size(), 1); // choosing plays nothing

        f.form->ButSoundChk()->setCheckState(Qt::PartiallyChecked);
        QTest::mouseClick(f.form->CommandBut(7), Qt::LeftButton);
        QCOMPARE(f.dialogue.runs, 1);
        QCOMPARE(f.player.played.size(), 1);

        f.form->ButSoundChk()->setCheckState(Qt::Unchecked);
        QTest::mouseClick(f.form->CommandBut(7), Qt::LeftButton);
        QCOMPARE(f.player.played.last(), FakeOpenerDialogue::ChosenPath);
    }

    // The board's clips are handed to the player to keep ready as the window
    // loads, before the first click.
    void loadKeepsTheBoardReady() {
        BoardFixture f;
        QVERIFY(f.player.keptReady.isEmpty());
        QVERIFY(f.start());
        QStringList sounds;
        for (const QByteArray& path : numberedValues("/sounds/"))
            sounds << QString::fromLatin1(path);
        QCOMPARE(f.player.keptReady, QList<QStringList>{sounds});
    }

    void endings_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Quit button") << "click";
        QTest::newRow("Alt+Q") << "alt+q";
        QTest::newRow("close box") << "close";
        QTest::newRow("after the label editor") << "editor";
    }
    void endings() {
        QFETCH(QString, how);
        BoardFixture f;
        QVERIFY(f.start());
        f.board.ButSounds(2) = "/changed.wav";
        if (how == "click")
            QTest::mouseClick(f.form->QuitBut(), Qt::LeftButton);
        else if (how == "alt+q")
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::AltModifier);
        else if (how == "close")
            f.form->close();
        else {
            f.form->LabChnBut()->click();
            QVERIFY(f.form->labelEditor());
            f.form->labelEditor()->DoneBut()->click();
            QVERIFY(f.form->isVisible());
            f.form->close();
        }
        QTRY_COMPARE(f.ended->size(), 1);
        QCOMPARE(f.ended->first().first().toInt(), 0);
        QVERIFY(!f.form->isVisible());
        QVERIFY(!f.form->labelEditor());
        QVERIFY(QApplication::topLevelWidgets().size() == 1); // nothing else is left, or shown
        QVERIFY(f.dir.read("Sounds.ini").startsWith("/sounds/1\r\n/changed.wav\r\n"));
        QCOMPARE(f.dir.read("Buttons.ini"), settingsBytes(numberedValues("Label ")));
        // A second close is the same run ending: nothing is saved or signalled again.
        f.dir.write("Sounds.ini", "sentinel");
        f.form->close();
        QCOMPARE(f.ended->size(), 1);
        QCOMPARE(f.dir.read("Sounds.ini"), QByteArray("sentinel"));
    }

    // A quit request to the application itself (a session's end, as Qt hands
    // it on) goes the close box's way: the settings are saved once and the
    // run ends with the save's status, also while the label editor is open
    // and the main window hidden. Qt's own handling of the request would end
    // the application's loop with 0 after the close, even when the save had
    // failed.
    void quitRequestToTheApplicationSaves_data() {
        QTest::addColumn<bool>("editorOpen");
        QTest::addColumn<bool>("saveFails");
        QTest::newRow("main window shown") << false << false;
        QTest::newRow("label editor open") << true << false;
        QTest::newRow("a save that fails") << false << true;
    }
    void quitRequestToTheApplicationSaves() {
        QFETCH(bool, editorOpen);
        QFETCH(bool, saveFails);
        BoardFixture f;
        QVERIFY(f.start());
        if (editorOpen) {
            f.form->LabChnBut()->click();
            QTRY_VERIFY(!f.form->isVisible());
        }
        f.board.ButLabels(4) = "Bells";
        if (saveFails) {
            QVERIFY(QFile::remove(f.dir.file("Buttons.ini")));
            QVERIFY(QDir(f.dir.path()).mkdir("Buttons.ini"));
        }
        // The run's end as the program has it: the loop ends with the status.
        connect(f.runEnd.get(), &RunEnd::ended, qApp, &QCoreApplication::exit);
        QTimer guard; // ends a loop that nothing ends, with this test only
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
        guard.start(5000);
        QTimer::singleShot(0, qApp, &QCoreApplication::quit); // a Quit event, once the loop runs
        QCOMPARE(QCoreApplication::exec(), saveFails ? 1 : 0);
        QCOMPARE(f.ended->size(), 1);
        QVERIFY(!f.form->isVisible());
        if (saveFails)
            return;
        QList<QByteArray> labels = numberedValues("Label ");
        labels[3] = "Bells";
        QCOMPARE(f.dir.read("Buttons.ini"), settingsBytes(labels));
    }

    // Once the run has ended, no way out saves again: the files stay as
    // they are whatever else comes.
    void noSecondSaveAfterTheEnd_data() {
        QTest::addColumn<QString>("later");
        QTest::newRow("the close box again") << "close";
        QTest::newRow("the session's end") << "quit";
#ifndef _WIN32 // a termination signal ends a Windows program on the spot
        QTest::newRow("SIGTERM") << "SIGTERM";
#endif
        QTest::newRow("the session's request for the data") << "commit";
    }
    void noSecondSaveAfterTheEnd() {
        QFETCH(QString, later);
        BoardFixture f;
        QVERIFY(f.start());
        f.form->close();
        QCOMPARE(f.saves, 1);
        f.dir.write("Buttons.ini", "sentinel");
        if (later == "close") {
            f.form->close();
        } else if (later == "quit") {
            QEvent quit(QEvent::Quit);
            QCoreApplication::sendEvent(qApp, &quit);
        } else if (later == "SIGTERM") {
            QCOMPARE(::raise(SIGTERM), 0);
        } else {
            QVERIFY(f.runEnd->commit());
        }
        QVERIFY(!QTest::qWaitFor([&] { return f.saves > 1; }, 300));
        QCOMPARE(f.dir.read("Buttons.ini"), QByteArray("sentinel"));
        QCOMPARE(f.ended->size(), 1);
    }

    // A run whose save failed ends with status 1, also when a second way out
    // comes while the failure's box is up (its loop of its own), as a signal
    // or the session's end may: the run then ends at once, saving nothing
    // again.
    void failedSaveStatusWhenTwoWaysOutRace_data() {
        QTest::addColumn<QString>("second");
        QTest::newRow("none") << "";
#ifndef _WIN32
        QTest::newRow("SIGTERM during the box") << "SIGTERM";
#endif
        QTest::newRow("the session's end during the box") << "quit";
    }
    void failedSaveStatusWhenTwoWaysOutRace() {
        QFETCH(QString, second);
        BoardFixture f;
        QVERIFY(f.start());
        QVERIFY(QFile::remove(f.dir.file("Buttons.ini")));
        QVERIFY(QDir(f.dir.path()).mkdir("Buttons.ini"));
        connect(f.runEnd.get(), &RunEnd::ended, qApp, &QCoreApplication::exit);
        bool endedDuringBox = false;
        f.messages.onShow = [&] {
            if (second.isEmpty())
                return;
            QEventLoop box; // as a modal box runs one; ended only by the run's end
            if (second == "SIGTERM")
                ::raise(SIGTERM);
            else
                QTimer::singleShot(0, qApp, [] {
                    QEvent quit(QEvent::Quit);
                    QCoreApplication::sendEvent(qApp, &quit);
                });
            box.exec();
            endedDuringBox = !f.ended->isEmpty();
        };
        QTimer guard; // ends a loop that nothing ends, with this test only
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
        guard.start(5000);
        QTimer::singleShot(0, f.form.get(), &QWidget::close);
        QCOMPARE(QCoreApplication::exec(), 1);
        QVERIFY(guard.isActive());
        QCOMPARE(endedDuringBox, !second.isEmpty());
        QCOMPARE(f.saves, 1);
        QCOMPARE(f.messages.boxes.size(), 1);
        QCOMPARE(f.ended->size(), 1);
    }

    void loadFailureShowsWhyAndNothingElse() {
        BoardFixture f;
        QVERIFY(QFile::remove(f.dir.file("Buttons.ini")));
        bool visibleDuringBox = true;
        f.messages.onShow = [&] { visibleDuringBox = f.form->isVisible(); };
        QVERIFY(!f.form->Load());
        QCOMPARE(f.messages.boxes.size(), 1);
        QCOMPARE(f.messages.boxes[0].kind, QStringLiteral("critical"));
        QCOMPARE(f.messages.boxes[0].title, QStringLiteral("Vexaphone"));
        // The path, a line break, then the reason.
        const QString path = QDir::toNativeSeparators(f.dir.file("Buttons.ini"));
        const QString text = f.messages.boxes[0].text;
        QVERIFY2(text.startsWith("Vexaphone could not read its settings.\n\n" + path + ":\n") &&
                     text.size() > path.size() + 42 && !text.endsWith('\n'),
                 qPrintable(text));
        QVERIFY(!visibleDuringBox);
        QVERIFY(!f.form->isVisible());
        QVERIFY(f.ended->isEmpty());
        QCOMPARE(f.dir.read("Sounds.ini"), settingsBytes(numberedValues("/sounds/")));
        QVERIFY(!QFile::exists(f.dir.file("Buttons.ini")));
    }

    // The label editor is taken down with the main window even when the save
    // fails: the box appears, no window comes back, and the status is 1.
    void saveFailureShowsWhyAndEndsWithStatus1_data() {
        QTest::addColumn<QStringList>("editorSteps");
        QTest::newRow("editor never opened") << QStringList{};
        QTest::newRow("editor hidden after Done") << QStringList{"open", "done"};
        QTest::newRow("editor shown") << QStringList{"open"};
    }
    void saveFailureShowsWhyAndEndsWithStatus1() {
        QFETCH(QStringList, editorSteps);
        BoardFixture f;
        QVERIFY(f.start());
        for (const QString& step : editorSteps) {
            if (step == "open")
                f.form->LabChnBut()->click();
            else
                f.form->labelEditor()->DoneBut()->click();
        }
        QPointer<Form2> editor = f.form->labelEditor();
        QList<QWidget*> visibleBefore, shownDuringBox;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible())
                visibleBefore << w;
        bool editorGoneBeforeBox = false;
        f.messages.onShow = [&] {
            editorGoneBeforeBox = !editor;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && !visibleBefore.contains(w))
                    shownDuringBox << w;
        };
        QVERIFY(QFile::remove(f.dir.file("Buttons.ini")));
        QVERIFY(QDir(f.dir.path()).mkdir("Buttons.ini"));
        f.form->close();
        QCOMPARE(f.messages.boxes.size(), 1);
        QCOMPARE(f.messages.boxes[0].kind, QStringLiteral("retryOrCancel"));
        QVERIFY(
            f.messages.boxes[0].text.contains(QDir::toNativeSeparators(f.dir.file("Buttons.ini"))));
        QCOMPARE(f.ended->size(), 1);
        QCOMPARE(f.ended->first().first().toInt(), 1);
        QVERIFY(!editor);
        QVERIFY(editorGoneBeforeBox);
        QVERIFY(shownDuringBox.isEmpty()); // nothing is shown again
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY2(!w->isVisible(), qPrintable(w->objectName()));
    }

    // A failed save at the window's Close is told in a box with Retry and
    // Cancel. Retry saves again, and a new failure comes in a new box; once
    // the cause is gone, what the run changed is saved and the run ends with
    // 0. Cancel ends it with 1. Each box names the file and the windows stay
    // gone meanwhile.
    void failedSaveCanBeRetried_data() {
        QTest::addColumn<QStringList>("answers"); // one a box; "mended" first takes the cause away
        QTest::addColumn<int>("status");
        QTest::newRow("Cancel") << QStringList{"cancel"} << 1;
        QTest::newRow("Retry, failing again, then Cancel") << QStringList{"retry", "cancel"} << 1;
        QTest::newRow("Retry once the cause is gone") << QStringList{"mended retry"} << 0;
        QTest::newRow("Retry twice, the cause gone in the second box")
            << QStringList{"retry", "mended retry"} << 0;
        QTest::newRow("Cancel though the cause is gone") << QStringList{"mended cancel"} << 1;
    }
    void failedSaveCanBeRetried() {
        QFETCH(QStringList, answers);
        QFETCH(int, status);
        BoardFixture f;
        QVERIFY(f.start());
        f.board.ButLabels(4) = "Bells";
        QVERIFY(QFile::remove(f.dir.file("Buttons.ini")));
        QVERIFY(QDir(f.dir.path()).mkdir("Buttons.ini"));
        for (const QString& answer : answers)
            f.messages.answers << (answer.endsWith("retry") ? MessageBoxService::Answer::Retry
                                                            : MessageBoxService::Answer::Cancel);
        bool windowShownDuringBox = false;
        f.messages.onShow = [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                windowShownDuringBox = windowShownDuringBox || w->isVisible();
            if (answers.value(f.messages.boxes.size() - 1).startsWith("mended"))
                QVERIFY(QDir(f.dir.file("Buttons.ini")).removeRecursively());
        };
        f.form->close();
        QCOMPARE(f.messages.boxes.size(), answers.size());
        for (const auto& box : f.messages.boxes) {
            QCOMPARE(box.kind, QStringLiteral("retryOrCancel"));
            QVERIFY2(box.text.contains(QDir::toNativeSeparators(f.dir.file("Buttons.ini"))),
                     qPrintable(box.text));
        }
        QCOMPARE(f.saves, 1 + int(answers.filter("retry").size()));
        QCOMPARE(f.ended->size(), 1);
        QCOMPARE(f.ended->first().first().toInt(), status);
        QVERIFY(!windowShownDuringBox);
        if (status == 0) {
            QList<QByteArray> labels = numberedValues("Label ");
            labels[3] = "Bells";
            QCOMPARE(f.dir.read("Buttons.ini"), settingsBytes(labels));
        }
    }

    // The label editor does not exist until the main window first asks for it.
    void noEditorUntilAsked() {
        BoardFixture f;
        QVERIFY(f.start());
        QVERIFY(!f.form->labelEditor());
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY2(!qobject_cast<Form2*>(w), "a label editor exists before it was asked for");
        f.form->LabChnBut()->click();
        QVERIFY(f.form->labelEditor());
    }

    void aboutBox() {
        BoardFixture f;
        QVERIFY(f.start());
        f.form->ButSoundChk()->click();
        QTest::mouseClick(f.form->AboutBut(), Qt::LeftButton);
        QCOMPARE(f.messages.boxes.size(), 1);
        QCOMPARE(f.messages.boxes[0].kind, QStringLiteral("information"));
        QCOMPARE(f.messages.boxes[0].title, QStringLiteral("About:"));
        QVERIFY(!f.messages.boxes[0].text.contains('\n'));
        QVERIFY(f.messages.boxes[0].text.contains("December 2026"));
        QCOMPARE(f.form->ButSoundChk()->checkState(), Qt::Checked);
        QVERIFY(f.ended->isEmpty());
        QVERIFY(f.player.played.isEmpty());
    }
};

QTEST_MAIN(tst_Form1)
#include "tst_Form1.moc"
