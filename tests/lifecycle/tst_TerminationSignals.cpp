#include "TerminationSignals.h"

#include <QSignalSpy>
#include <QTest>
#include <csignal>

namespace {

volatile std::sig_atomic_t earlierHandlerRan = 0;
void earlierHandler(int) {
    earlierHandlerRan = 1;
}

} // namespace

class tst_TerminationSignals : public QObject {
    Q_OBJECT

private slots:
    // Each signal reaches the event loop, instead of ending the process, and a
    // second one while the first is handled arrives as a second report.
    void signalReachesTheEventLoop_data() {
        QTest::addColumn<int>("number");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
        QTest::newRow("SIGINT") << SIGINT;
    }
    void signalReachesTheEventLoop() {
        QFETCH(int, number);
        TerminationSignals termination;
        QSignalSpy received(&termination, &TerminationSignals::received);
        QCOMPARE(::raise(number), 0);
        QCOMPARE(::raise(number), 0);
        // Nothing happens inside the handler: the report waits for the loop.
        QCOMPARE(received.size(), 0);
        QTRY_COMPARE(received.size(), 2);
        QCOMPARE(received[0][0].toInt(), number);
        QCOMPARE(received[1][0].toInt(), number);
    }

    // Once the bridge is gone, the handler that was there before is back.
    void earlierHandlerRestored() {
        std::signal(SIGHUP, earlierHandler);
        {
            TerminationSignals termination;
            QCOMPARE(::raise(SIGHUP), 0);
            QCOMPARE(int(earlierHandlerRan), 0);
        }
        QCOMPARE(::raise(SIGHUP), 0);
        QCOMPARE(int(earlierHandlerRan), 1);
        std::signal(SIGHUP, SIG_DFL);
    }
};

QTEST_GUILESS_MAIN(tst_TerminationSignals)
#include "tst_TerminationSignals.moc"
