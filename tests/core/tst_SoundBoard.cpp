/*
 * Checks that the slots from 1 to ButCount begin empty and keep sound and label apart, and that an
 * index outside them ends the process with a message. Such an end would take the test down too, so
 * the program starts a second copy of itself, and main tells by the environment which role it
 * plays.
 */
#include "SoundBoard.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>
#include <cstdio>

// Run with VEXAPHONE_READ_SLOT set, this program reads that slot and exits;
// the test runs it so to see a wrong index stop the process.
class tst_SoundBoard : public QObject {
    Q_OBJECT

private slots:
    void slotsAreTheirOwn() {
        SoundBoard board;
        for (int i = 1; i <= SoundBoard::ButCount; ++i) {
            QVERIFY(board.ButSounds(i).isEmpty() && board.ButLabels(i).isEmpty());
            board.ButSounds(i) = QString::number(i);
            board.ButLabels(i) = QString::number(-i);
        }
        // A second pass, once every slot is written, shows a write that landed in another slot:
        // slot 3 must still hold "3" and "-3".
        for (int i = 1; i <= SoundBoard::ButCount; ++i) {
            QCOMPARE(board.ButSounds(i), QString::number(i));
            QCOMPARE(board.ButLabels(i), QString::number(-i));
        }
    }

    void wrongIndexStops_data() {
        QTest::addColumn<int>("index");
        QTest::newRow("0, no slot") << 0;
        QTest::newRow("19") << 19;
        QTest::newRow("-1") << -1;
    }
    void wrongIndexStops() {
        QFETCH(int, index);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VEXAPHONE_READ_SLOT", QString::number(index));
        // The sanitizers would report the deliberate abort as an error of their own.
        env.insert("ASAN_OPTIONS", "handle_abort=0:detect_leaks=0");
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        const QByteArray err = child.readAllStandardError();
        QVERIFY2(err.contains("outside 1..18"), err.constData());
        // The child prints "read" only after ButSounds has returned, so its absence shows that the
        // stop came first.
        QVERIFY(!child.readAllStandardOutput().contains("read"));
    }
};

int main(int argc, char** argv) {
    // Decided before any test runs; otherwise the child would run wrongIndexStops itself and start
    // further children.
    if (qEnvironmentVariableIsSet("VEXAPHONE_READ_SLOT")) {
        SoundBoard board;
        const QString value = board.ButSounds(qEnvironmentVariableIntValue("VEXAPHONE_READ_SLOT"));
        std::printf("read %s\n", qPrintable(value));
        return 0;
    }
    QCoreApplication app(argc, argv);
    tst_SoundBoard test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_SoundBoard.moc"
