#include "BoardFixture.h"
#include "WrappingButton.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QTest>
#include <algorithm>
#include <limits>

namespace {

// The shortest of a few paintings of control, in nanoseconds: the least that
// other work on the machine added to it.
qint64 paintTime(QWidget* control) {
    qint64 best = std::numeric_limits<qint64>::max();
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer timer;
        timer.start();
        control->grab();
        best = std::min(best, timer.nsecsElapsed());
    }
    return best;
}

} // namespace

// A label of any length the settings file may hold leaves the window
// responsive: its button lays out only what can show of it, and Quit takes
// effect at once. Its painting is compared with a short label's, beside it,
// that fills its button too.
class tst_WrappingButton : public QObject {
    Q_OBJECT

private slots:
    void hugeLabelKeepsTheWindowResponsive_data() {
        QTest::addColumn<QByteArray>("label");
        QTest::newRow("16 MiB of words") << QByteArray("Cymbal ").repeated((16 << 20) / 7);
        QTest::newRow("64 MiB of one word") << QByteArray(64 << 20, 'W');
        QTest::newRow("64 MiB of words") << QByteArray("a ").repeated(32 << 20);
    }
    void hugeLabelKeepsTheWindowResponsive() {
        QFETCH(QByteArray, label);
        QList<QByteArray> labels = numberedValues("Label ");
        labels[0] = label;
        BoardFixture f(labels);
        QVERIFY(f.start());
        QPushButton* huge = f.form->CommandBut(1);
        QPushButton* plain = f.form->CommandBut(2);
        QCOMPARE(huge->text().size(), label.size());
        // The reference: the label's first 4 KiB, more than a button shows.
        plain->setText(QString::fromLatin1(label.left(4096)));
        const double ratio =
            double(paintTime(huge)) / double(std::max<qint64>(1, paintTime(plain)));
        QVERIFY2(ratio < 20,
                 qPrintable(QString("painted in %1 times a short label's time").arg(ratio)));
        // What a screen reader is told is the whole label still.
        QCOMPARE(QAccessible::queryAccessibleInterface(huge)->text(QAccessible::Name).size(),
                 label.size());
        QTest::mouseClick(f.form->QuitBut(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(f.ended->count(), 1, 60000);
        QCOMPARE(f.ended->first().first().toInt(), 0);
    }

    // A label that fits, or nearly, is drawn as it always was: centred on
    // its lines; one far too long for its button shows its first lines.
    void shownPartOfALongLabel() {
        BoardFixture f;
        QVERIFY(f.start());
        auto* button = qobject_cast<WrappingButton*>(f.form->CommandBut(1));
        QVERIFY(button);
        button->setText("Cymbal crash and ride");
        const QRect fitting = button->captionBounds();
        QVERIFY(button->rect().contains(fitting));
        // Centred: as much room above as below.
        QVERIFY(qAbs(fitting.top() - (button->height() - fitting.bottom())) <= 2);
        button->setText(QString("Cymbal ").repeated(1 << 20));
        const QRect cut = button->captionBounds();
        QVERIFY2(cut.top() >= 0 && cut.top() <= fitting.top(),
                 qPrintable(QString::number(cut.top())));
        QVERIFY(cut.bottom() >= button->height());
    }
};

QTEST_MAIN(tst_WrappingButton)
#include "tst_WrappingButton.moc"
