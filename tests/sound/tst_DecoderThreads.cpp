#include "ChildProcess.h"
#include "DecoderThreads.h"

#include <QElapsedTimer>
#include <QTest>
#include <atomic>
#include <chrono>
#include <memory>
#include <semaphore>
#include <sys/resource.h>
#include <thread>

class tst_DecoderThreads : public QObject {
    Q_OBJECT

private slots:
    // However many tasks come, and however long each takes, no more threads
    // run than the limit, and those that finish are reused.
    void threadsAreBoundedAndReused() {
        DecoderThreads threads(3);
        std::atomic<int> done{0};
        for (int n = 0; n < 2000; ++n) {
            threads.run([&] { ++done; });
            QVERIFY(threads.threadCount() <= 3);
        }
        // The last task given always runs; then the threads fall idle.
        std::atomic<bool> last{false};
        threads.run([&] { last = true; });
        QTRY_VERIFY(last);
        QTest::qWait(100);
        const int after = done;
        // Idle threads take new work at once.
        threads.run([&] { ++done; });
        QTRY_COMPARE(done.load(), after + 1);
        QVERIFY(threads.threadCount() <= 3);
    }

    // With every thread stuck, a task waits as the one waiting task: a newer
    // one replaces it, and it runs as soon as a thread is free.
    void stuckThreadsLeaveOneWaitingTask() {
        DecoderThreads threads(2);
        std::counting_semaphore<8> release(0);
        std::atomic<int> stuck{0};
        for (int n = 1; n <= 2; ++n) {
            threads.run([&] {
                ++stuck;
                release.acquire();
            });
            QTRY_COMPARE(stuck.load(), n);
        }
        std::atomic<int> ran{0};
        threads.run([&] { ran += 1; });
        threads.run([&] { ran += 10; });
        QTest::qWait(50);
        QCOMPARE(ran.load(), 0);
        release.release();
        QTRY_COMPARE(ran.load(), 10);
        release.release();
        QTest::qWait(50);
        QCOMPARE(ran.load(), 10);
    }

    // A task that never ends does not keep its owner, or the process, from
    // ending: the destructor gives up on it after a moment.
    void stuckTaskDoesNotHoldTheEnd() {
        auto gate = std::make_shared<std::binary_semaphore>(0);
        QElapsedTimer timer;
        {
            DecoderThreads threads;
            std::atomic<bool> started{false};
            threads.run([gate, &started] {
                started = true;
                gate->acquire();
            });
            QTRY_VERIFY(started);
            timer.start();
        }
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
        gate->release(); // the thread may end now, with its own share of the gate
    }

    // Where no thread can be started (a limit on processes), the task is left
    // undone: the caller goes on, nothing aborts.
    void noThreadToBeHadIsNoAbort() {
        const int status = runInChild(
            [] {
                const rlimit none{0, 0};
                if (setrlimit(RLIMIT_NPROC, &none) != 0)
                    return 3;
                DecoderThreads threads;
                bool ran = false;
                for (int n = 0; n < 50; ++n)
                    threads.run([&] { ran = true; });
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return ran ? 2 : 0;
            },
            /*asUnprivileged=*/true);
        QCOMPARE(status, 0);
    }
};

QTEST_GUILESS_MAIN(tst_DecoderThreads)
#include "tst_DecoderThreads.moc"
