#include "AccessibleLabelBox.h"
#include "SingleLineValidator.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QWidget>
#include <memory>

// A label box as a screen reader asks about it, through the accessible
// interfaces alone: the ranges, pieces, selection, edits and geometry that
// AT-SPI hands on to Orca.
class tst_AccessibleLabelBox : public QObject {
    Q_OBJECT

    QWidget window_;
    QLineEdit* box_ = nullptr;
    std::unique_ptr<AccessibleLabelBox> accessible_;

    QAccessibleTextInterface* text() const { return accessible_->textInterface(); }
    QAccessibleEditableTextInterface* editable() const {
        return accessible_->editableTextInterface();
    }
    void setLabel(const QString& label) {
        box_->setText(label);
        box_->deselect();
        box_->setCursorPosition(0);
    }

private slots:
    void initTestCase() {
        window_.resize(300, 40);
        box_ = new QLineEdit(&window_);
        box_->setGeometry(10, 10, 280, 20);
        box_->setValidator(new SingleLineValidator(box_));
        window_.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window_));
        accessible_ = std::make_unique<AccessibleLabelBox>(box_);
        QVERIFY(text() && editable());
    }

    void textRanges_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("expected");
        QTest::newRow("whole") << 0 << 9 << "Snare hit";
        QTest::newRow("to the end, as AT-SPI asks") << 3 << -1 << "re hit";
        QTest::newRow("from past the start") << 6 << 9 << "hit";
        QTest::newRow("middle") << 2 << 5 << "are";
        QTest::newRow("one character") << 4 << 5 << "e";
        QTest::newRow("empty range") << 4 << 4 << "";
        QTest::newRow("end past the end") << 6 << 40 << "hit";
        QTest::newRow("start past the end") << 12 << -1 << "";
        QTest::newRow("start before 0") << -3 << 2 << "Sn";
        QTest::newRow("start after end") << 5 << 2 << "";
    }
    void textRanges() {
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QString, expected);
        setLabel("Snare hit");
        QCOMPARE(text()->text(start, end), expected);
    }

    // Around every offset, the piece at it holds it, the piece before it ends
    // where that piece starts and the piece after it starts where it ends, so
    // that a reader walking either way meets every piece once, in order.
    void piecesAroundEveryOffset_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("boundary");
        QTest::addColumn<QStringList>("pieces");
        const int chars = QAccessible::CharBoundary, words = QAccessible::WordBoundary;
        QTest::newRow("characters")
            << "Kick 1" << chars << QStringList{"K", "i", "c", "k", " ", "1"};
        QTest::newRow("words") << "Kick  drum 2" << words
                               << QStringList{"Kick", "  ", "drum", " ", "2"};
        // A letter with a combining accent, and one beyond the 16-bit range,
        // are each one character to a listener, though two code units here.
        QTest::newRow("characters of two code units")
            << QString::fromUtf8("e\u0301x\U0001D11E") << chars
            << QStringList{QString::fromUtf8("e\u0301"), "x", QString::fromUtf8("\U0001D11E")};
        QTest::newRow("one word") << "Cymbal" << words << QStringList{"Cymbal"};
        QTest::newRow("sentences") << "Hit it. Stop now" << int(QAccessible::SentenceBoundary)
                                   << QStringList{"Hit it. ", "Stop now"};
    }
    void piecesAroundEveryOffset() {
        QFETCH(QString, label);
        QFETCH(int, boundary);
        QFETCH(QStringList, pieces);
        const auto type = QAccessible::TextBoundaryType(boundary);
        setLabel(label);
        // Where each piece starts and ends, from the expected pieces.
        QList<std::pair<int, int>> ranges;
        for (int at = 0; const QString& piece : pieces) {
            ranges.append({at, at + int(piece.size())});
            at += int(piece.size());
        }
        QCOMPARE(ranges.last().second, int(label.size()));
        for (int p = 0; p < ranges.size(); ++p) {
            for (int offset = ranges[p].first; offset < ranges[p].second; ++offset) {
                const QString where = QString("offset %1").arg(offset);
                int start = -1, end = -1;
                QCOMPARE(text()->textAtOffset(offset, type, &start, &end), pieces[p]);
                QVERIFY2(start == ranges[p].first && end == ranges[p].second, qPrintable(where));
                const QString before = text()->textBeforeOffset(offset, type, &start, &end);
                if (p == 0) {
                    QVERIFY2(before.isEmpty() && start == end, qPrintable(where));
                } else {
                    QCOMPARE(before, pieces[p - 1]);
                    QVERIFY2(start == ranges[p - 1].first && end == ranges[p - 1].second,
                             qPrintable(where));
                }
                const QString after = text()->textAfterOffset(offset, type, &start, &end);
                if (p == ranges.size() - 1) {
                    QVERIFY2(after.isEmpty() && start == int(label.size()), qPrintable(where));
                } else {
                    QCOMPARE(after, pieces[p + 1]);
                    QVERIFY2(start == ranges[p + 1].first && end == ranges[p + 1].second,
                             qPrintable(where));
                }
            }
        }
        // At the end the last piece lies before and nothing at or after it.
        const int n = int(label.size());
        int start = -1, end = -1;
        QCOMPARE(text()->textBeforeOffset(n, type, &start, &end), pieces.last());
        QCOMPARE(text()->textAtOffset(n, type, &start, &end), QString());
        QCOMPARE(text()->textAfterOffset(n, type, &start, &end), QString());
        // The line, the paragraph and the text without boundaries are the
        // whole box, at every offset up to its end.
        for (const auto whole :
             {QAccessible::LineBoundary, QAccessible::ParagraphBoundary, QAccessible::NoBoundary}) {
            for (int offset = 0; offset <= n; ++offset) {
                QCOMPARE(text()->textAtOffset(offset, whole, &start, &end), label);
                QVERIFY(start == 0 && end == n);
                QCOMPARE(text()->textBeforeOffset(offset, whole, &start, &end), QString());
                QCOMPARE(text()->textAfterOffset(offset, whole, &start, &end), QString());
            }
        }
        // Offsets outside the text have nothing around them, at a place
        // within it.
        for (const int outside : {-1, n + 3}) {
            const QString where = QString("offset %1").arg(outside);
            QCOMPARE(text()->textAtOffset(outside, type, &start, &end), QString());
            QVERIFY2(start == end && start >= 0 && start <= n, qPrintable(where));
            QCOMPARE(text()->textBeforeOffset(outside, type, &start, &end), QString());
            QVERIFY2(start == end && start >= 0 && start <= n, qPrintable(where));
            QCOMPARE(text()->textAfterOffset(outside, type, &start, &end), QString());
            QVERIFY2(start == end && start >= 0 && start <= n, qPrintable(where));
        }
    }

    // What a reader selects is what the box selects, and the other way round;
    // offsets outside the text are brought to its ends. A reader's selection
    // runs forwards, its caret at the end, as one made with Shift+Right; one
    // the user made backwards is told start first all the same.
    void selection() {
        setLabel("Hi hat open");
        int start = -1, end = -1;
        QCOMPARE(text()->selectionCount(), 0);
        text()->selection(0, &start, &end);
        QVERIFY(start == 0 && end == 0);
        text()->setSelection(0, 3, 6);
        QCOMPARE(box_->selectedText(), QString("hat"));
        QCOMPARE(box_->cursorPosition(), 6);
        QCOMPARE(text()->selectionCount(), 1);
        text()->selection(0, &start, &end);
        QVERIFY(start == 3 && end == 6);
        text()->selection(1, &start, &end);
        QVERIFY(start == 0 && end == 0);
        box_->setSelection(7, 4);
        text()->selection(0, &start, &end);
        QVERIFY(start == 7 && end == 11);
        box_->setSelection(11, -4);
        text()->selection(0, &start, &end);
        QVERIFY2(start == 7 && end == 11, qPrintable(QString("%1 to %2").arg(start).arg(end)));
        text()->setSelection(1, 0, 2); // a box has one selection only
        QCOMPARE(box_->selectedText(), QString("open"));
        text()->removeSelection(1);
        QCOMPARE(text()->selectionCount(), 1);
        text()->removeSelection(0);
        QCOMPARE(text()->selectionCount(), 0);
        QVERIFY(!box_->hasSelectedText());
        text()->addSelection(-5, 2);
        QCOMPARE(box_->selectedText(), QString("Hi"));
        text()->setSelection(0, 7, 99);
        QCOMPARE(box_->selectedText(), QString("open"));
    }

    void cursor() {
        setLabel("Tom");
        text()->setCursorPosition(2);
        QCOMPARE(box_->cursorPosition(), 2);
        QCOMPARE(text()->cursorPosition(), 2);
        text()->setCursorPosition(40);
        QCOMPARE(box_->cursorPosition(), 3);
        text()->setCursorPosition(-1);
        QCOMPARE(box_->cursorPosition(), 0);
        box_->setReadOnly(true);
        QVERIFY(accessible_->state().readOnly && !accessible_->state().editable);
        box_->setReadOnly(false);
        QVERIFY(!accessible_->state().readOnly && accessible_->state().editable);
        QVERIFY(accessible_->state().selectableText);
    }

    // Every edit a reader makes goes through the box's own editing, so the
    // label stays on one line, and lands where the reader put it.
    void edits_data() {
        QTest::addColumn<int>("edit"); // 0 insert, 1 delete, 2 replace
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("insert in the middle") << 0 << 4 << 4 << " bass"
                                              << "Kick bass drum";
        QTest::newRow("insert at the end") << 0 << 9 << 9 << "!"
                                           << "Kick drum!";
        QTest::newRow("insert past the end") << 0 << 30 << 30 << "s"
                                             << "Kick drums";
        QTest::newRow("insert a line break") << 0 << 4 << 4 << "\nbig\r\n"
                                             << "Kick big  drum";
        QTest::newRow("delete a word") << 1 << 4 << 9 << ""
                                       << "Kick";
        QTest::newRow("delete from before the start") << 1 << -2 << 5 << ""
                                                      << "drum";
        QTest::newRow("delete a reversed range") << 1 << 5 << 2 << ""
                                                 << "Kick drum";
        QTest::newRow("replace") << 2 << 0 << 4 << "Snare"
                                 << "Snare drum";
        QTest::newRow("replace with a line") << 2 << 5 << 9 << "a\nb"
                                             << "Kick a b";
        QTest::newRow("replace all") << 2 << 0 << -1 << "x"
                                     << "x";
    }
    void edits() {
        QFETCH(int, edit);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        setLabel("Kick drum");
        if (end == -1)
            end = int(box_->text().size());
        if (edit == 0)
            editable()->insertText(start, text);
        else if (edit == 1)
            editable()->deleteText(start, end);
        else
            editable()->replaceText(start, end, text);
        QCOMPARE(box_->text(), expected);
        QCOMPARE(accessible_->text(QAccessible::Value), expected);
        // The box's own editing, so the user can take the edit back (but for
        // line ends, which the validator's rewrite leaves no step to undo).
        if (!text.contains('\n')) {
            box_->undo();
            QCOMPARE(box_->text(), QString("Kick drum"));
        }
        accessible_->setText(QAccessible::Value, "Set\nby value");
        QCOMPARE(box_->text(), QString("Set by value"));
    }

    // Each character's box lies on the box's line, left to right, one after
    // another, wherever the cursor is (its place is measured from the cursor); the offset at a
    // point inside one is that character's, and points outside the box are no offset.
    void characterGeometry_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("cursorAt");
        QTest::newRow("cursor at the start") << "Ride bell" << 0;
        QTest::newRow("cursor in the middle") << "Ride bell" << 4;
        QTest::newRow("cursor at the end") << "Ride bell" << 9;
        QTest::newRow("wide and narrow") << "WiW.mm" << 3;
    }
    void characterGeometry() {
        QFETCH(QString, label);
        QFETCH(int, cursorAt);
        setLabel(label);
        box_->setCursorPosition(cursorAt);
        const QRect onScreen(box_->mapToGlobal(QPoint(0, 0)), box_->size());
        const QFontMetrics metrics(box_->font());
        QRect previous;
        for (int i = 0; i < label.size(); ++i) {
            const QRect r = text()->characterRect(i);
            const QString where = QString("character %1 at x %2").arg(i).arg(r.x());
            QVERIFY2(onScreen.contains(r), qPrintable(where));
            QCOMPARE(r.width(), metrics.horizontalAdvance(label.at(i)));
            // The line edit centres its line: so is each character's box.
            QVERIFY2(std::abs(r.center().y() - onScreen.center().y()) <= 1 &&
                         r.height() >= metrics.height(),
                     qPrintable(where));
            // Kerning and rounding may move a character a pixel either way.
            if (i > 0) {
                QVERIFY2(std::abs(r.left() - (previous.right() + 1)) <= 1 &&
                             r.left() > previous.left() && r.top() == previous.top(),
                         qPrintable(where));
            }
            QCOMPARE(text()->offsetAtPoint(QPoint(r.left() + r.width() / 4, r.center().y())), i);
            previous = r;
        }
        QCOMPARE(text()->characterRect(int(label.size())), QRect());
        QCOMPARE(text()->characterRect(-1), QRect());
        QCOMPARE(text()->offsetAtPoint(onScreen.topLeft() - QPoint(5, 5)), -1);
        QCOMPARE(text()->offsetAtPoint(onScreen.bottomRight() + QPoint(1, 1)), -1);
    }

    // The attribute run is the whole text, whatever the offset inside it.
    void attributes() {
        setLabel("Clap");
        for (int offset = 0; offset <= 4; ++offset) {
            int start = -1, end = -1;
            QCOMPARE(text()->attributes(offset, &start, &end), QString());
            QVERIFY(start == 0 && end == 4);
        }
        int start = -1, end = -1;
        text()->attributes(9, &start, &end);
        QVERIFY(start == 0 && end == 0);
    }
};

QTEST_MAIN(tst_AccessibleLabelBox)
#include "tst_AccessibleLabelBox.moc"
