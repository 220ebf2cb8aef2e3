/*
 * Drives the label editor window (Form2) on a started board and checks three places a label can
 * be: the editor's box, the main window's button and Buttons.ini. Each test builds its own
 * BoardFixture, starts it, opens the editor by clicking LabChnBut, and gets the window from
 * labelEditor(). The lifecycle tables give lists of steps to run(), which plays them and returns a
 * Seen snapshot to compare. Tests that depend on keyboard focus open the editor through
 * openActiveEditor() instead. Button and box numbers start at 1 but the byte lists start at 0, so
 * labels[6] belongs to button 7.
 */
#include "BoardFixture.h"
#include "Form2.h"
#include "TabChain.h"

#include <QAccessible>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace {

// What the user sees after a sequence of steps.
struct Seen {
    // Three views of label 7: what the board holds, what the main window's button shows and what
    // the editor's box shows. They differ while typed text is not yet committed. box7 is also
    // empty when there is no editor, so read it together with editorExists.
    QString label7, caption7, box7;
    bool mainShown = false, editorExists = false, editorShown = false;
    int loads = 0; // how many times an editor was created and loaded
};

} // namespace

class tst_Form2 : public QObject {
    Q_OBJECT

private:
    // Runs steps such as "open", "type 7 Drums", "done", "close", "move",
    // "minimize", "restore" against a started board.
    static Seen run(BoardFixture& f, const QStringList& steps, QPoint* movedTo = nullptr) {
        // The steps are played in order, and the state is read once, after the last one. A new
        // kind of step needs its own branch here, or it ends in the failing one.
        Seen seen;
        Form2* last = nullptr;
        for (const QString& step : steps) {
            // Fetched again for every step, because "open" and "close" change which editor there
            // is. The steps other than "open" use it without a null check, so a list has to begin
            // with "open".
            Form2* editor = f.form->labelEditor();
            if (step == "open") {
                f.form->LabChnBut()->click();
                // An editor kept by "done" comes back as the same object and is not counted again.
                // One made after "close" is a new object: open, close, open gives 2 loads, while
                // open, done, open gives 1.
                if (f.form->labelEditor() != last)
                    ++seen.loads;
                last = f.form->labelEditor();
            } else if (step.startsWith("type ")) {
                // Splitting serves only to find the box number. The text comes from section()
                // below, which keeps everything after the second space: "type 7   Drums  " gives "
                // Drums  ", and "type 7 " gives an empty text, so the box is just cleared.
                const QStringList parts = step.split(' ');
                QLineEdit* box = editor->ButTextBox(parts[1].toInt());
                box->clear();
                QTest::keyClicks(box, step.section(' ', 2));
            } else if (step == "done") {
                editor->DoneBut()->click();
            } else if (step == "close") {
                editor->close();
            } else if (step == "move") {
                editor->move(10, 20);
                // The position is read back rather than taken as 10, 20, so a later comparison
                // holds even where the platform puts the window elsewhere.
                if (movedTo)
                    *movedTo = editor->pos();
            } else if (step == "minimize") {
                editor->showMinimized();
            } else if (step == "restore") {
                editor->showNormal();
            } else {
                // qFail() records the failure but does not leave the function, so the return is
                // needed to stop playing the steps.
                QTest::qFail(qPrintable("a step the table does not know: " + step), __FILE__,
                             __LINE__);
                return seen;
            }
        }
        // Lets events queued by the last step take effect before anything is read. The editor is
        // looked up again only after this, since those events may change whether there is one.
        QCoreApplication::processEvents();
        Form2* editor = f.form->labelEditor();
        seen.label7 = f.board.ButLabels(7);
        seen.caption7 = f.form->CommandBut(7)->text();
        seen.box7 = editor ? editor->ButTextBox(7)->text() : QString();
        seen.mainShown = f.form->isVisible();
        seen.editorExists = editor;
        // Qt still reports a minimized window as visible, so the minimized state has to be ruled
        // out separately.
        seen.editorShown = editor && editor->isVisible() && !editor->isMinimized();
        return seen;
    }

    // Opens the editor as "Edit button labels..." does and makes it the active window.
    static Form2* openActiveEditor(BoardFixture& f) {
        // Gives nullptr when the window does not become active in time. QVERIFY cannot be used
        // here, as it returns without a value, so callers have to verify the result before using
        // it.
        f.form->LabChnBut()->click();
        Form2* editor = f.form->labelEditor();
        editor->activateWindow();
        return QTest::qWaitForWindowActive(editor) ? editor : nullptr;
    }

private slots:
    // pixels at 15 twips to the pixel, written out rather than worked out.
    void layout_data() {
        // The name column is the object name that layout() looks the control up by, so renaming a
        // control breaks its row.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("rect");
        const int columns[] = {8, 152, 296};
        const int rows[] = {8, 32, 56, 80, 104, 128};
        // Boxes run left to right, then down, three to a row. Box 5 has index 4: column 4 % 3 = 1
        // gives x 152, and row 4 / 3 = 1 gives y 32. The two arrays describe 3 x 6 = 18 places, so
        // a larger ButCount needs more rows.
        for (int i = 1; i <= SoundBoard::ButCount; ++i)
            QTest::addRow("ButTextBox%d", i)
                << QString("ButTextBox%1").arg(i)
                << QRect(columns[(i - 1) % 3], rows[(i - 1) / 3], 137, 19);
        QTest::newRow("DoneBut") << "DoneBut" << QRect(184, 160, 65, 33);
    }
    void layout() {
        QFETCH(QString, name);
        QFETCH(QRect, rect);
        BoardFixture f;
        QVERIFY(f.start());
        f.form->LabChnBut()->click();
        Form2* editor = f.form->labelEditor();
        // Geometry is read only once the window is really on the screen, when its layout has
        // settled.
        QVERIFY(QTest::qWaitForWindowExposed(editor));
        QCOMPARE(editor->size(), QSize(441, 202));
        auto* control = editor->findChild<QWidget*>(name);
        QVERIFY(control);
        QCOMPARE(control->geometry(), rect);
        QCOMPARE(editor->windowTitle(), QStringLiteral("Enter button label text:"));
    }

    // A screen reader reading a label box gets its text whole: the line at
    // any offset and at the end, the attribute run it joins into the line,
    // the selection a box takes when Tab reaches it, and the ranges it asks
    // for; past the end it gets nothing, at once.
    void boxesReadWhole_data() {
        QTest::addColumn<QString>("label");
        QTest::newRow("access key") << "&Drums";
        QTest::newRow("two words") << "Clip 2";
        QTest::newRow("one character") << "x";
        QTest::newRow("empty") << "";
    }
    void boxesReadWhole() {
        QFETCH(QString, label);
        QList<QByteArray> labels = numberedValues("Sound ");
        // Index 1 is button 2, the box that Tab reaches from box 1 below. The other labels keep
        // their "Sound" texts, so reading the wrong box would show.
        labels[1] = label.toUtf8();
        BoardFixture f(labels);
        QVERIFY(f.start());
        Form2* editor = openActiveEditor(f);
        QVERIFY(editor);
        // The focus has to arrive by Tab: QLineEdit then selects its whole text, which the
        // selection check further down relies on. Setting the focus from code would not do that.
        QTest::keyClick(editor->ButTextBox(1), Qt::Key_Tab);
        QTRY_VERIFY(editor->ButTextBox(2)->hasFocus());
        QAccessibleInterface* box = QAccessible::queryAccessibleInterface(editor->ButTextBox(2));
        QVERIFY(box && box->textInterface());
        QAccessibleTextInterface* text = box->textInterface();
        const int n = int(label.size());
        QCOMPARE(box->role(), QAccessible::EditableText);
        QCOMPARE(box->text(QAccessible::Value), label);
        QCOMPARE(text->characterCount(), n);
        QCOMPARE(text->text(0, -1), label);
        QCOMPARE(text->text(0, n), label);
        int start = -1, end = -1;
        // Runs up to and including n, the place after the last character, where a cursor can
        // stand. An empty label still gets one pass, at offset 0.
        for (int offset = 0; offset <= n; ++offset) {
            QCOMPARE(text->textAtOffset(offset, QAccessible::LineBoundary, &start, &end), label);
            QCOMPARE(start, 0);
            QCOMPARE(end, n);
            text->attributes(offset, &start, &end);
            // The run has to reach the end of the text and start no later than the offset. At
            // offset n there is no character, so the run may start at the last one at the latest:
            // for "&Drums", n is 6 and the bound is min(6, 5) = 5. The inner max keeps the bound
            // at 0 for an empty label.
            QVERIFY2(start <= std::min(offset, std::max(n - 1, 0)) && end == n,
                     qPrintable(QString("run %1-%2 at %3").arg(start).arg(end).arg(offset)));
        }
        // Tab selects the whole box.
        QCOMPARE(text->selectionCount(), n > 0 ? 1 : 0);
        // An empty box has nothing to select, so there is no selection to ask for.
        if (n > 0) {
            text->selection(0, &start, &end);
            QCOMPARE(text->text(start, end), label);
        }
        // Characters and words: the pieces at the offsets hold each offset
        // and, each taken once, make up the label; what follows a piece
        // starts where it ends.
        for (auto type : {QAccessible::CharBoundary, QAccessible::WordBoundary}) {
            QString joined;
            // The place where the next new piece has to start. If a piece covers 0 to 4, it is
            // added at offset 0 and last becomes 4; offsets 1 to 3 give the same piece with start
            // 0 and are skipped. A gap between pieces would leave the joined text short of the
            // label.
            int last = 0;
            for (int offset = 0; offset < n; ++offset) {
                const QString at = text->textAtOffset(offset, type, &start, &end);
                QVERIFY(start <= offset && offset < end && at == label.mid(start, end - start));
                if (start == last) {
                    joined += at;
                    last = end;
                    int afterStart = -1, afterEnd = -1;
                    text->textAfterOffset(offset, type, &afterStart, &afterEnd);
                    QCOMPARE(afterStart, end == n ? n : end);
                }
            }
            QCOMPARE(joined, label);
        }
        // Unlike the line, which is still given at offset n, a word or a character needs something
        // at the offset, so the end of the text gives an empty string.
        QCOMPARE(text->textAtOffset(n, QAccessible::WordBoundary, &start, &end), QString());
        QCOMPARE(text->textAtOffset(n, QAccessible::CharBoundary, &start, &end), QString());
        QCOMPARE(text->textAfterOffset(n, QAccessible::WordBoundary, &start, &end), QString());
        QCOMPARE(text->textBeforeOffset(0, QAccessible::LineBoundary, &start, &end), QString());
        // A range that begins at the end and runs past it gives an empty text.
        QCOMPARE(text->text(n, n + 5), QString());
    }

    void window() {
        BoardFixture f;
        QVERIFY(f.start());
        f.form->LabChnBut()->click();
        Form2* editor = f.form->labelEditor();
        const Qt::WindowFlags flags = editor->windowFlags();
        QVERIFY(flags & Qt::WindowMinimizeButtonHint);
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QCOMPARE(editor->minimumSize(), editor->maximumSize()); // not resizable
        // Two sample pixels on the same row tell the icon from a blank or solid one: one in the
        // drawn shape, and one to its left that has to be fully transparent.
        const QImage icon = editor->windowIcon().pixmap(32, 32).toImage();
        QCOMPARE(icon.pixelColor(15, 15), QColor("#10A010")); // the stem of the green T
        QCOMPARE(icon.pixelColor(2, 15).alpha(), 0);
        for (int i = 1; i <= SoundBoard::ButCount; ++i) {
            QCOMPARE(editor->ButTextBox(i)->accessibleName(), QString("Label of button %1").arg(i));
        }
        QVERIFY(!editor->DoneBut()->isDefault() && !editor->DoneBut()->autoDefault());
        // A window of its own, not a dialog, which would take Enter and Escape.
        QCOMPARE(editor->windowType(), Qt::Window);
        QVERIFY(!qobject_cast<QDialog*>(editor));
    }

    void tabChain() {
        BoardFixture f;
        QVERIFY(f.start());
        Form2* editor = openActiveEditor(f);
        QVERIFY(editor);
        QStringList expected;
        for (int i = 1; i <= SoundBoard::ButCount; ++i) {
            expected << QString("ButTextBox%1").arg(i);
            // The button comes between boxes 5 and 6 in the tab order, not after the last box
            // where the layout puts it.
            if (i == 5)
                expected << "DoneBut";
        }
        expected << "ButTextBox1";
        QTRY_COMPARE(QApplication::focusWidget(), editor->ButTextBox(1));
        // 18 boxes and the button make 19 stops, so 19 key presses come back to box 1. The list
        // has 20 names because the start is named as well.
        QCOMPARE(walkTabChain(19), expected);
        // The list begins and ends with ButTextBox1, so the backward walk can start where the
        // forward one stopped and expect the same names reversed.
        std::reverse(expected.begin(), expected.end());
        QCOMPARE(walkTabChain(19, true), expected);
    }

    void lifecycle_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("label7");
        QTest::addColumn<QString>("box7");
        QTest::addColumn<QString>("caption7");
        QTest::addColumn<bool>("mainShown");
        QTest::addColumn<bool>("editorExists");
        QTest::addColumn<bool>("editorShown");
        QTest::addColumn<int>("loads");
        const QString old = "Label 7";
        // steps; then label 7, box 7, caption 7, main shown, editor exists, editor shown, loads
        QTest::newRow("open") << QStringList{"open"} << old << old << old << false << true << true
                              << 1;
        QTest::newRow("open, done")
            << QStringList{"open", "done"} << old << old << old << true << true << false << 1;
        QTest::newRow("retype, done") << QStringList{"open", "type 7 Drums", "done"} << "Drums"
                                      << "Drums"
                                      << "Drums" << true << true << false << 1;
        // Text that was typed but not committed is lost with the editor. The empty box 7 here
        // means that there is no editor left to read.
        QTest::newRow("retype, close") << QStringList{"open", "type 7 Drums", "close"} << old << ""
                                       << old << true << false << false << 1;
        QTest::newRow("retype, close, reopen")
            << QStringList{"open", "type 7 Drums", "close", "open"} << old << old << old << false
            << true << true << 2;
        QTest::newRow("done, reopen keeps the editor")
            << QStringList{"open", "type 7 Drums", "done", "open"} << "Drums"
            << "Drums"
            << "Drums" << false << true << true << 1;
        // The first "done" commits "Drums". "Bells" is dropped by the close, and the label stays
        // at the last committed text rather than going back to "Label 7".
        QTest::newRow("done, reopen, retype, close")
            << QStringList{"open", "type 7 Drums", "done", "open", "type 7 Bells", "close"}
            << "Drums"
            << ""
            << "Drums" << true << false << false << 1;
        // An empty label is accepted like any other and is not replaced by the old one.
        QTest::newRow("emptied box") << QStringList{"open", "type 7 ", "done"} << ""
                                     << ""
                                     << "" << true << true << false << 1;
        QTest::newRow("spaces kept")
            << QStringList{"open", "type 7   Drums  ", "done"} << "  Drums  "
            << "  Drums  "
            << "  Drums  " << true << true << false << 1;
        // Minimizing the editor does not bring the main window back: both count as not shown.
        QTest::newRow("minimized")
            << QStringList{"open", "minimize"} << old << old << old << false << true << false << 1;
        QTest::newRow("minimized, restored, done")
            << QStringList{"open", "minimize", "restore", "type 7 Drums", "done"} << "Drums"
            << "Drums"
            << "Drums" << true << true << false << 1;
    }
    void lifecycle() {
        QFETCH(QStringList, steps);
        QFETCH(QString, label7);
        QFETCH(QString, box7);
        QFETCH(QString, caption7);
        QFETCH(bool, mainShown);
        QFETCH(bool, editorExists);
        QFETCH(bool, editorShown);
        QFETCH(int, loads);
        BoardFixture f;
        QVERIFY(f.start());
        // Ticked before the steps, so that the check at the end can tell a kept state from one
        // reset when the main window is hidden and shown.
        f.form->ButSoundChk()->click();
        const Seen seen = run(f, steps);
        QCOMPARE(seen.label7, label7);
        QCOMPARE(seen.caption7, caption7);
        QCOMPARE(seen.box7, box7);
        QCOMPARE(seen.mainShown, mainShown);
        QCOMPARE(seen.editorExists, editorExists);
        QCOMPARE(seen.editorShown, editorShown);
        QCOMPARE(seen.loads, loads);
        for (int i = 1; i <= SoundBoard::ButCount; ++i)
            if (i != 7)
                QCOMPARE(f.board.ButLabels(i), QString("Label %1").arg(i));
        // The main window keeps its state, and nothing reaches the files during the run.
        QCOMPARE(f.form->ButSoundChk()->checkState(), Qt::Checked);
        // Still the labels the board started with, even in rows where label 7 has changed: "done"
        // changes the board in memory, and the file is written when the main window closes.
        QCOMPARE(f.dir.read("Buttons.ini"), settingsBytes(numberedValues("Label ")));
    }

    void placement_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("centred");
        QTest::newRow("first opening") << QStringList{"open"} << true;
        QTest::newRow("moved, done, reopened")
            << QStringList{"open", "move", "done", "open"} << false;
        // Closing discards the position together with the editor, while "done" only hides the
        // window, which then returns to where the user left it.
        QTest::newRow("moved, closed, reopened")
            << QStringList{"open", "move", "close", "open"} << true;
    }
    void placement() {
        QFETCH(QStringList, steps);
        QFETCH(bool, centred);
        BoardFixture f;
        QVERIFY(f.start());
        QPoint moved;
        run(f, steps, &moved);
        Form2* editor = f.form->labelEditor();
        QVERIFY(QTest::qWaitForWindowExposed(editor));
        const QRect outer = editor->frameGeometry();
        const QSize screen = f.screen.size();
        // Compares the margins on both sides of the frame, title bar included. QRect::right() is x
        // + width - 1, hence the extra - 1: on a screen 800 wide, a frame at 200 that is 400 wide
        // has right() 599 and a right margin of 800 - 599 - 1 = 200. The tolerance of 1 allows for
        // an odd number of spare pixels.
        const bool isCentred = qAbs(outer.x() - (screen.width() - outer.right() - 1)) <= 1 &&
                               qAbs(outer.y() - (screen.height() - outer.bottom() - 1)) <= 1;
        QCOMPARE(isCentred, centred);
        if (!centred)
            QCOMPARE(editor->pos(), moved);
        if (centred) // a newly made editor starts in the first box
            QCOMPARE(QApplication::focusWidget(), editor->ButTextBox(1));
    }

    void enterAndEscapeDoNothing() {
        BoardFixture f;
        QVERIFY(f.start());
        Form2* editor = openActiveEditor(f);
        QVERIFY(editor);
        // Makes the box differ from the stored label, so that a key which committed the text would
        // show up in label 3.
        QTest::keyClicks(editor->ButTextBox(3), "X");
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
            QTest::keyClick(editor->ButTextBox(3), key);
        // Running into the timeout is the passing case: the editor gets 200 ms to disappear and
        // must still be there afterwards.
        QVERIFY(!QTest::qWaitFor([&] { return !editor->isVisible(); }, 200));
        QVERIFY(f.form->labelEditor() == editor);
        QCOMPARE(f.board.ButLabels(3), QStringLiteral("Label 3"));
        QVERIFY(!f.form->isVisible());
    }

    // "Done" takes every box, the first and the last too.
    void doneCommitsEveryBox() {
        BoardFixture f;
        QVERIFY(f.start());
        f.form->LabChnBut()->click();
        Form2* editor = f.form->labelEditor();
        for (int i = 1; i <= SoundBoard::ButCount; ++i)
            editor->ButTextBox(i)->setText(QStringLiteral("New %1").arg(i));
        editor->DoneBut()->click();
        for (int i = 1; i <= SoundBoard::ButCount; ++i) {
            QCOMPARE(f.board.ButLabels(i), QStringLiteral("New %1").arg(i));
            QCOMPARE(f.form->CommandBut(i)->text(), QStringLiteral("New %1").arg(i));
        }
    }

    // An editor closed by the user is destroyed, not kept hidden: one window
    // a close would otherwise pile up.
    void closedEditorIsDestroyed() {
        BoardFixture f;
        QVERIFY(f.start());
        for (int round = 0; round < 3; ++round) {
            f.form->LabChnBut()->click();
            // QPointer turns null when the object is destroyed, which a plain pointer could not
            // show. The wait below allows for a destruction that happens later, from the event
            // loop.
            QPointer<Form2> editor = f.form->labelEditor();
            QVERIFY(editor);
            editor->close();
            QTRY_VERIFY(!editor);
        }
        // topLevelWidgets() lists hidden windows too, so an editor that was only hidden would be
        // counted here.
        int editors = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            editors += qobject_cast<Form2*>(w) != nullptr;
        QCOMPARE(editors, 0);
    }

    // Labels of any length go through the editor and the files whole, in both
    // directions: what the file holds is shown, what is typed is kept.
    void longLabelsRoundTrip() {
        QList<QByteArray> labels = numberedValues("Label ");
        // Both lengths are above QLineEdit's default limit of 32767 characters, so a box left at
        // that limit would cut the text short.
        labels[6] = QByteArray(40000, 'w');
        labels[17] = QByteArray(70000, 'v');
        BoardFixture f(labels);
        QVERIFY(f.start());
        Form2* editor = openActiveEditor(f);
        QVERIFY(editor);
        QCOMPARE(editor->ButTextBox(7)->text(), QString(40000, 'w'));
        QCOMPARE(editor->ButTextBox(18)->text(), QString(70000, 'v'));
        // End moves the cursor behind the last character and drops any selection, so that "Z" is
        // appended and does not replace the text.
        QTest::keyClick(editor->ButTextBox(7), Qt::Key_End);
        QTest::keyClicks(editor->ButTextBox(7), "Z");
        editor->DoneBut()->click();
        QCOMPARE(f.board.ButLabels(7), QString(40000, 'w') + "Z");
        f.form->close();
        // Closing the main window ends the run. The file is compared only after that end has been
        // reported once.
        QTRY_COMPARE(f.ended->size(), 1);
        labels[6] += "Z";
        QCOMPARE(f.dir.read("Buttons.ini"), settingsBytes(labels));
    }

    // A label box holds one line: pasted line ends become spaces, and the file
    // keeps its 18 lines.
    void pastedLinesBecomeOneLine_data() {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("after"); // already in the box, after the cursor
        QTest::newRow("CR LF") << "Drum\r\nKit"
                               << "Drum Kit"
                               << "";
        QTest::newRow("LF") << "Drum\nKit"
                            << "Drum Kit"
                            << "";
        QTest::newRow("lone CR") << "Drum\rKit"
                                 << "Drum Kit"
                                 << "";
        QTest::newRow("line end at the end") << "Drum\r\n"
                                             << "Drum "
                                             << "";
        // Each line end gives one space, and CR LF counts as one: the two LFs after "a" give two
        // spaces, the CR LF after "b" gives a single one.
        QTest::newRow("several lines") << "a\n\nb\r\nc"
                                       << "a  b c"
                                       << "";
        QTest::newRow("CR LF, text after the cursor") << "Drum\r\nKit"
                                                      << "Drum Kit"
                                                      << " Set";
    }
    void pastedLinesBecomeOneLine() {
        QFETCH(QString, pasted);
        QFETCH(QString, label);
        QFETCH(QString, after);
        BoardFixture f;
        QVERIFY(f.start());
        Form2* editor = openActiveEditor(f);
        QVERIFY(editor);
        QLineEdit* box = editor->ButTextBox(3);
        box->setText(after);
        // The cursor goes in front of the existing text, so that the paste lands before it and
        // "after" stays behind.
        box->setCursorPosition(0);
        QGuiApplication::clipboard()->setText(pasted);
        // Checks the clipboard by itself, so that one which alters line ends is not mistaken for a
        // fault in the box.
        QCOMPARE(QGuiApplication::clipboard()->text(), pasted);
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(box->text(), label + after);
        // Typing one more character shows where the paste left the cursor. In the last row the box
        // has to read "Drum Kit! Set"; a cursor placed by the length of the raw text, with CR LF
        // as two characters, would put the "!" one place too far.
        QTest::keyClicks(box, "!");
        label += "!" + after; // the cursor stands right after the pasted text
        QCOMPARE(box->text(), label);
        editor->DoneBut()->click();
        QCOMPARE(f.board.ButLabels(3), label);
        f.form->close();
        QTRY_COMPARE(f.ended->size(), 1);
        QList<QByteArray> labels = numberedValues("Label ");
        labels[2] = label.toUtf8();
        QCOMPARE(f.dir.read("Buttons.ini"), settingsBytes(labels));
    }

    // A screen reader asking either window for a child it does not have
    // (before the first, or one past the last) gets none.
    void noChildOutOfRange() {
        BoardFixture f;
        QVERIFY(f.start());
        Form2* editor = openActiveEditor(f);
        QVERIFY(editor);
        // The main window is hidden while the editor is open, but it still has to answer for its
        // children.
        for (QWidget* window :
             {static_cast<QWidget*>(f.form.get()), static_cast<QWidget*>(editor)}) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(window);
            QVERIFY(accessible);
            const int count = accessible->childCount();
            QVERIFY(count > 0);
            // The last valid index is checked first, so that the empty answers after it are known
            // to come from the range and not from a window that gives no children at all.
            QVERIFY(accessible->child(count - 1));
            QCOMPARE(accessible->child(-1), nullptr);
            QCOMPARE(accessible->child(count), nullptr);
            QCOMPARE(accessible->child(count + 1000), nullptr);
            QCOMPARE(accessible->indexOfChild(nullptr), -1);
        }
    }

    // Quitting after "Done" writes the committed label and shows nothing again.
    void committedLabelReachesTheFileAtTheEnd() {
        BoardFixture f;
        QVERIFY(f.start());
        run(f, {"open", "type 7 Drums", "done"});
        QCOMPARE(f.form->CommandBut(7)->text(), QStringLiteral("Drums"));
        // "Done" has only hidden this editor. The pointer is taken before quitting to show that
        // the end of the run destroys it too.
        QPointer<Form2> editor = f.form->labelEditor();
        f.form->close();
        QTRY_COMPARE(f.ended->size(), 1);
        QVERIFY(!editor);
        QVERIFY(!f.form->isVisible());
        QList<QByteArray> labels = numberedValues("Label ");
        labels[6] = "Drums";
        QCOMPARE(f.dir.read("Buttons.ini"), settingsBytes(labels));
    }
};

// Creates the application object and runs the private slots, a slot with a _data partner once for
// each row. The class with Q_OBJECT is defined in a source file, so its generated moc code has to
// be included below it.
QTEST_MAIN(tst_Form2)
#include "tst_Form2.moc"
