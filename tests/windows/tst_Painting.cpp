#include "BoardFixture.h"

#include <QCheckBox>
#include <QFrame>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

namespace {

QImage render(QWidget* control) {
    return control->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The rectangle of the pixels in which two renderings differ: what the one
// draws that the other does not.
QRect difference(const QImage& a, const QImage& b) {
    QRect ink;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                ink |= QRect(x, y, 1, 1);
    return ink;
}

// The caption's ink: the control drawn with it against the control drawn with none.
QRect captionInk(QAbstractButton* control, const QString& caption) {
    const QString before = control->text();
    control->setText(QString());
    const QImage bare = render(control);
    control->setText(caption);
    const QImage drawn = render(control);
    control->setText(before);
    return difference(bare, drawn);
}

} // namespace

// What a user sees of the controls, from their pixels rendered offscreen.
class tst_Painting : public QObject {
    Q_OBJECT

private slots:
    // A sound button's caption is drawn once, centred, as wide as its text,
    // and wrapped onto more lines inside the button when it is too long.
    void buttonCaptions_data() {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("lines");
        QTest::newRow("one word") << "Drums" << 1;
        QTest::newRow("two short words") << "Hi hat" << 1;
        QTest::newRow("too long for one line") << "Cymbal crash and ride" << 2;
    }
    void buttonCaptions() {
        QFETCH(QString, caption);
        QFETCH(int, lines);
        BoardFixture f;
        QVERIFY(f.start());
        QPushButton* button = f.form->CommandBut(5);
        const QRect ink = captionInk(button, caption);
        QVERIFY2(!ink.isEmpty(), "the caption is not drawn");
        QVERIFY(button->rect().contains(ink));
        const QFontMetrics metrics(button->font());
        // Centred both ways, to within a pixel of rounding.
        QVERIFY2(
            qAbs(ink.left() - (button->width() - 1 - ink.right())) <= 2,
            qPrintable(
                QString("ink %1..%2 of %3").arg(ink.left()).arg(ink.right()).arg(button->width())));
        QVERIFY2(qAbs(ink.top() - (button->height() - 1 - ink.bottom())) <= 3,
                 qPrintable(QString("ink %1..%2 of %3")
                                .arg(ink.top())
                                .arg(ink.bottom())
                                .arg(button->height())));
        if (lines == 1) // as wide as the text: drawn once, not spread over the button
            QVERIFY(qAbs(ink.width() - metrics.horizontalAdvance(caption)) <= 3);
        else
            QVERIFY2(ink.height() > metrics.height(), "a long caption is not wrapped");
    }

    // The access key's letter is underlined where the style shows access
    // keys, and the "&" itself is never drawn.
    void accessKeyUnderline() {
        BoardFixture f;
        QVERIFY(f.start());
        QPushButton* quit = f.form->QuitBut();
        const QRect marked = captionInk(quit, "&Quit");
        const QRect plain = captionInk(quit, "Quit");
        QVERIFY(!plain.isEmpty());
        QVERIFY(qAbs(marked.width() - plain.width()) <= 1); // no "&" drawn
        quit->setText("&Quit");
        const QImage withKey = render(quit);
        quit->setText("Quit");
        const QImage withoutKey = render(quit);
        quit->setText("&Quit");
        const QRect underline = difference(withKey, withoutKey);
        if (quit->style()->styleHint(QStyle::SH_UnderlineShortcut, nullptr, quit)) {
            QVERIFY2(!underline.isEmpty(), "no underline");
            // Under the Q, the first letter, and low in the text.
            QVERIFY(underline.right() < plain.left() + plain.width() / 2);
            QVERIFY(underline.top() > plain.center().y());
        } else {
            QVERIFY(underline.isEmpty());
        }
    }

    // The check box's caption stands on the window, so it takes the window's
    // text colour, not the buttons': readable under a theme with light buttons
    // on a dark window.
    void checkBoxTextColour_data() {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<QColor>("windowText");
        QTest::addColumn<QColor>("button");
        QTest::addColumn<QColor>("buttonText");
        QTest::newRow("dark") << QColor("#202020") << QColor("#f0f0f0") << QColor("#383838")
                              << QColor("#d0d0d0");
        QTest::newRow("light buttons on a dark window")
            << QColor("#202020") << QColor("#ffffff") << QColor("#f0f0f0") << QColor("#000000");
        QTest::newRow("light") << QColor("#f0f0f0") << QColor("#000000") << QColor("#e0e0e0")
                               << QColor("#ff0000");
    }
    void checkBoxTextColour() {
        QFETCH(QColor, window);
        QFETCH(QColor, windowText);
        QFETCH(QColor, button);
        QFETCH(QColor, buttonText);
        BoardFixture f;
        QVERIFY(f.start());
        QPalette palette = f.form->palette();
        palette.setColor(QPalette::Window, window);
        palette.setColor(QPalette::WindowText, windowText);
        palette.setColor(QPalette::Button, button);
        palette.setColor(QPalette::ButtonText, buttonText);
        f.form->setPalette(palette);
        QCheckBox* check = f.form->ButSoundChk();
        const QString caption = check->text();
        check->setText(QString());
        const QImage bare = render(check);
        check->setText(caption);
        const QImage drawn = render(check);
        // The caption's strongest pixel: the one furthest from the window's colour.
        auto distance = [](QRgb a, const QColor& b) {
            return qAbs(qRed(a) - b.red()) + qAbs(qGreen(a) - b.green()) +
                   qAbs(qBlue(a) - b.blue());
        };
        QRgb strongest = window.rgb();
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                if (drawn.pixel(x, y) != bare.pixel(x, y) &&
                    distance(drawn.pixel(x, y), window) > distance(strongest, window))
                    strongest = drawn.pixel(x, y);
        QVERIFY2(distance(strongest, windowText) < distance(strongest, buttonText),
                 qPrintable(QColor(strongest).name()));
    }

    // A sound button's caption takes the buttons' text colour, and a caption
    // on two lines is drawn once, each line once: no part of it twice.
    void buttonCaptionColourAndLines() {
        BoardFixture f;
        QVERIFY(f.start());
        QPalette palette = f.form->palette();
        palette.setColor(QPalette::Button, QColor("#e0e0e0"));
        palette.setColor(QPalette::ButtonText, QColor("#c00000"));
        palette.setColor(QPalette::WindowText, QColor("#0000c0"));
        f.form->setPalette(palette);
        QPushButton* button = f.form->CommandBut(8);
        const QString caption = "Cymbal crash and ride";
        button->setText(QString());
        const QImage bare = render(button);
        button->setText(caption);
        const QImage drawn = render(button);
        int reddish = 0, bluish = 0;
        QList<int> inkRows;
        for (int y = 0; y < drawn.height(); ++y) {
            bool inked = false;
            for (int x = 0; x < drawn.width(); ++x) {
                const QRgb p = drawn.pixel(x, y);
                if (p == bare.pixel(x, y))
                    continue;
                inked = true;
                reddish += qRed(p) > qBlue(p) + 60;
                bluish += qBlue(p) > qRed(p) + 60;
            }
            if (inked)
                inkRows << y;
        }
        QVERIFY2(reddish > 20 && bluish == 0,
                 qPrintable(QString("%1 %2").arg(reddish).arg(bluish)));
        // Two runs of inked rows, one a line: a line drawn twice, or over the
        // other, would make one run, or more than two.
        int runs = 0;
        for (qsizetype i = 0; i < inkRows.size(); ++i)
            runs += i == 0 || inkRows[i] != inkRows[i - 1] + 1;
        QCOMPARE(runs, 2);
    }

    // The check box's caption stands beside the tick square, never over it,
    // centred in height; its focus frame surrounds the caption.
    void checkBoxCaptionBesideTheBox() {
        BoardFixture f;
        QVERIFY(f.start());
        QCheckBox* check = f.form->ButSoundChk();
        const QRect ink = captionInk(check, check->text());
        QStyleOptionButton option;
        option.initFrom(check);
        const QRect indicator =
            check->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, check);
        QVERIFY2(ink.left() > indicator.right(),
                 qPrintable(
                     QString("caption from %1, box to %2").arg(ink.left()).arg(indicator.right())));
        QVERIFY2(
            qAbs(ink.top() - (check->height() - 1 - ink.bottom())) <= 3,
            qPrintable(
                QString("ink %1..%2 of %3").arg(ink.top()).arg(ink.bottom()).arg(check->height())));
        // Its lines start where the text's place beside the square starts.
        const QRect contents =
            check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check);
        QVERIFY2(ink.left() <= contents.left() + 1,
                 qPrintable(QString("caption from %1, its place from %2")
                                .arg(ink.left())
                                .arg(contents.left())));
        // The focus mark drawn around the caption: the difference made by the
        // focus lies around the caption's ink, not elsewhere.
        const QImage unfocused = render(check);
        // By the keyboard, as the style shows the mark only then.
        f.form->QuitBut()->setFocus();
        QTest::keyClick(f.form->QuitBut(), Qt::Key_Tab);
        QTRY_VERIFY(check->hasFocus());
        const QRect focus = difference(unfocused, render(check));
        QVERIFY2(!focus.isEmpty(), "no focus mark");
        // Left of the caption's place the focus changes the square alone.
        const QImage focused = render(check);
        for (int y = 0; y < check->height(); ++y)
            for (int x = 0; x < contents.left(); ++x)
                QVERIFY2(indicator.adjusted(-1, -1, 1, 1).contains(x, y) ||
                             focused.pixel(x, y) == unfocused.pixel(x, y),
                         qPrintable(QString("the focus changed %1,%2").arg(x).arg(y)));
        {
            QVERIFY2(focus.left() <= ink.left() && focus.right() >= ink.right() &&
                         focus.top() <= ink.top() && focus.bottom() >= ink.bottom(),
                     qPrintable(QString("focus %1,%2 %3x%4, caption %5,%6 %7x%8")
                                    .arg(focus.x())
                                    .arg(focus.y())
                                    .arg(focus.width())
                                    .arg(focus.height())
                                    .arg(ink.x())
                                    .arg(ink.y())
                                    .arg(ink.width())
                                    .arg(ink.height())));
        }
    }

    // A button, a check box and the frame draw themselves, not only their text:
    // the bevel, the tick square and the tick, the frame's border; the check
    // box's focus mark only while it has the focus.
    void controlsDrawThemselves() {
        BoardFixture f;
        QVERIFY(f.start());
        QWidget blank;
        blank.resize(f.form->CommandBut(1)->size());
        const QImage background = render(&blank);

        QPushButton* button = f.form->CommandBut(1);
        button->setText(QString());
        QVERIFY2(!difference(render(button), background).isEmpty(), "no bevel");
        // A button shows the focus it was given by the keyboard (Shift+Tab
        // from button 2).
        f.form->CommandBut(2)->setFocus();
        QTRY_VERIFY(!button->hasFocus());
        const QImage unfocusedButton = render(button);
        QTest::keyClick(f.form->CommandBut(2), Qt::Key_Tab, Qt::ShiftModifier);
        QTRY_VERIFY(button->hasFocus());
        QVERIFY2(!difference(render(button), unfocusedButton).isEmpty(), "no focus mark");

        QCheckBox* check = f.form->ButSoundChk();
        const QString caption = check->text();
        check->setText(QString());
        const QImage clear = render(check);
        QVERIFY2(!difference(clear, background.copy(check->rect())).isEmpty(), "no tick square");
        check->setChecked(true);
        QVERIFY2(!difference(render(check), clear).isEmpty(), "no tick");
        check->setChecked(false);
        check->setText(caption);
        const QImage unfocused = render(check);
        // By the keyboard, as the style shows the mark only then: Tab from
        // "&Quit" comes to the check box, and the next Tab leaves it.
        f.form->QuitBut()->setFocus();
        QTest::keyClick(f.form->QuitBut(), Qt::Key_Tab);
        QTRY_VERIFY(check->hasFocus());
        const QImage focused = render(check);
        QVERIFY2(!difference(focused, unfocused).isEmpty(), "no focus mark");
        QTest::keyClick(check, Qt::Key_Tab);
        QTRY_VERIFY(!check->hasFocus());
        QCOMPARE(render(check), unfocused);

        QFrame* frame = f.form->Frame1();
        QWidget plainFrame;
        plainFrame.resize(frame->size());
        const QRect border = difference(render(frame), render(&plainFrame));
        QCOMPARE(border.topLeft(), QPoint(0, 0));
        QCOMPARE(border.size(), frame->size());
    }
};

QTEST_MAIN(tst_Painting)
#include "tst_Painting.moc"
