/*
 * Checks that CentreOnScreen halves the space left over on each axis to place a window, dropping a
 * half pixel.
 */
#include "CentreOnScreen.h"

#include <QTest>

class tst_CentreOnScreen : public QObject {
    Q_OBJECT

private slots:
    void centre_data() {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QSize>("outer");
        QTest::addColumn<QPoint>("position");
        QTest::newRow("main window with frame")
            << QSize(1280, 1024) << QSize(480, 277) << QPoint(400, 373);
        // (1280 - 481) / 2 is 399.5, which gives 399.
        QTest::newRow("odd remainder") << QSize(1280, 1024) << QSize(481, 278) << QPoint(399, 373);
        QTest::newRow("exactly the screen") << QSize(800, 600) << QSize(800, 600) << QPoint(0, 0);
        // (400 - 480) / 2 is -40: the overhang is split between both sides, not clamped to 0.
        QTest::newRow("larger than the screen")
            << QSize(400, 300) << QSize(480, 400) << QPoint(-40, -50);
    }
    void centre() {
        QFETCH(QSize, screen);
        QFETCH(QSize, outer);
        QFETCH(QPoint, position);
        QCOMPARE(CentreOnScreen(screen, outer), position);
    }
};

QTEST_GUILESS_MAIN(tst_CentreOnScreen)
#include "tst_CentreOnScreen.moc"
