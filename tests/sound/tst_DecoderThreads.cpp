#include "ChildProcess.h"
#include "DecoderThreads.h"
#include "ThreadState.h"

#include <QElapsedTimer>
#include <QTest>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <semaphore>
#include <set>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

class tst_DecoderThreads : public QObject {
    Q_OBJECT

    // Polls briefly and often, up to a generous limit: whether it came true.
    template <typename Condition> static bool soon(Condition condition) {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > 10000)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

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

    // Tasks one after another, each given once the thread of the one before
    // has fallen asleep waiting for work, all run on that one thread: an idle
    // thread is woken rather than a new one started. The kernel's thread ids
    // tell threads apart, as they are not reused soon.
    void anIdleThreadTakesTheNextTask() {
        DecoderThreads threads(4);
        std::set<pid_t> ids;
        for (int n = 0; n < 200; ++n) {
            std::atomic<pid_t> id{0};
            threads.run([&] { id = gettid(); });
            QVERIFY(soon([&] { return id != 0; }));
            ids.insert(id);
            QVERIFY(soon([&] { return threadAsleep(id); }));
        }
        QCOMPARE(ids.size(), std::size_t(1));
    }

    // A task gives back what it holds once it has run, though its thread
    // stays for the next: a clip's ring is not kept until the next click.
    void aTaskThatRanHoldsNothing() {
        DecoderThreads threads(2);
        auto held = std::make_shared<int>(0);
        const std::weak_ptr<int> watch = held;
        std::atomic<bool> ran{false};
        threads.run([held = std::move(held), &ran] { ran = *held == 0; });
        QTRY_VERIFY(ran);
        QTRY_VERIFY(watch.expired());
    }

    // While one task is stuck (a clip on a slow disk), the next ones run at
    // once on other threads, each while the stuck one still waits: also where
    // the stuck one's thread had fallen idle after a task before it.
    void aStuckTaskLeavesTheOthersRunning_data() {
        QTest::addColumn<bool>("reused"); // the stuck task on a thread that was idle
        QTest::newRow("on a new thread") << false;
        QTest::newRow("on a thread that ran a task before") << true;
    }
    void aStuckTaskLeavesTheOthersRunning() {
        QFETCH(bool, reused);
        DecoderThreads threads(4);
        if (reused) {
            std::atomic<pid_t> id{0};
            threads.run([&] { id = gettid(); });
            QVERIFY(soon([&] { return id != 0; }));
            QVERIFY(soon([&] { return threadAsleep(id); }));
        }
        std::binary_semaphore release(0);
        std::atomic<bool> stuck{false};
        threads.run([&] {
            stuck = true;
            release.acquire();
        });
        QTRY_VERIFY(stuck);
        std::binary_semaphore ran(0);
        for (int n = 0; n < 10; ++n) {
            threads.run([&] { ran.release(); });
            QVERIFY(ran.try_acquire_for(std::chrono::seconds(10)));
        }
        release.release();
    }

    // With no task stuck, the end comes as soon as the threads have seen
    // it, far sooner than the moment given to stuck ones (half a second):
    // the program's end does not wait for idle decoders.
    void theEndWithNothingStuckIsQuick_data() {
        QTest::addColumn<int>("tasks");
        QTest::addColumn<bool>("idle"); // each task run before the end
        QTest::newRow("no thread started") << 0 << true;
        QTest::newRow("one idle thread") << 1 << true;
        QTest::newRow("four idle threads") << 4 << true;
        QTest::newRow("four tasks ending") << 4 << false;
    }
    void theEndWithNothingStuckIsQuick() {
        QFETCH(int, tasks);
        QFETCH(bool, idle);
        // The quickest of three ends: a core taken by the rest of the suite may
        // hold up one of them, but an end that waits out its bound (half a
        // second) takes that long every time.
        qint64 quickest = std::numeric_limits<qint64>::max();
        for (int attempt = 0; attempt < 3 && quickest >= 250; ++attempt) {
            std::counting_semaphore<8> running(0);
            std::atomic<int> started{0}, finished{0};
            std::array<std::atomic<pid_t>, 4> ids{};
            QElapsedTimer timer;
            {
                DecoderThreads threads(4);
                for (int n = 0; n < tasks; ++n) {
                    threads.run([&, n] {
                        ids[std::size_t(n)] = gettid();
                        ++started;
                        running.acquire();
                        ++finished;
                    });
                    QTRY_COMPARE(started.load(), n + 1); // each on a thread of its own
                }
                running.release(tasks);
                // Idle: each thread has ended its task and sleeps, waiting for work.
                if (idle)
                    QVERIFY(soon([&] {
                        for (int n = 0; n < tasks; ++n)
                            if (finished < tasks || !threadAsleep(ids[std::size_t(n)]))
                                return false;
                        return true;
                    }));
                timer.start();
            }
            quickest = std::min(quickest, timer.elapsed());
        }
        QVERIFY2(quickest < 250, qPrintable(QString("%1 ms").arg(quickest)));
    }

    // A task still ending when its owner goes (a decoder that has seen its
    // cancel and is closing its file) is waited for, so that none is left at
    // work past the end: this one ends only once the destructor waits.
    void theEndWaitsForATaskEnding() {
        struct Shared {
            std::atomic<bool> ending{false}, ended{false};
            std::binary_semaphore started{0};
        };
        const auto shared = std::make_shared<Shared>();
        const pid_t owner = gettid();
        {
            DecoderThreads threads(2);
            threads.run([shared, owner] {
                shared->started.release();
                while (!(shared->ending && threadAsleep(owner)))
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                shared->ended = true;
            });
            shared->started.acquire();
            shared->ending = true; // from here the owner sleeps only in the destructor
        }
        QVERIFY(shared->ended);
    }

    // A task that never ends does not keep its owner, or the process, from
    // ending: the destructor gives up on it after a moment. The task waiting
    // behind it never runs, and what it holds (a clip's ring) goes at the end.
    void stuckTaskDoesNotHoldTheEnd() {
        auto gate = std::make_shared<std::binary_semaphore>(0);
        auto held = std::make_shared<int>(0);
        const std::weak_ptr<int> watch = held;
        std::atomic<bool> waitingRan{false};
        QElapsedTimer timer;
        {
            DecoderThreads threads(1);
            std::atomic<bool> started{false};
            threads.run([gate, &started] {
                started = true;
                gate->acquire();
            });
            QTRY_VERIFY(started);
            threads.run([held = std::move(held), &waitingRan] { waitingRan = true; });
            timer.start();
        }
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(watch.expired());
        gate->release(); // the thread may end now, with its own share of the gate
        QTest::qWait(100);
        QVERIFY(!waitingRan);
    }

    // Where no new thread can be started (a limit on processes) while one is
    // busy, the task waits for that one, which takes it up once free.
    void aBusyThreadTakesWhatNoNewOneCould() {
        const int status = runInChild(
            [] {
                DecoderThreads threads(4);
                std::binary_semaphore release(0), started(0), ran(0);
                threads.run([&] {
                    started.release();
                    release.acquire();
                });
                started.acquire();
                const rlimit none{0, 0};
                if (setrlimit(RLIMIT_NPROC, &none) != 0)
                    return 3;
                threads.run([&] { ran.release(); });
                release.release();
                return ran.try_acquire_for(std::chrono::seconds(10)) ? 0 : 2;
            },
            /*asUnprivileged=*/true);
        QCOMPARE(status, 0);
    }

    // Where no thread can be started (a limit on processes), the task is left
    // undone: the caller goes on, nothing aborts, and the task holds nothing
    // (a click's clip and its ring) until the next one.
    void noThreadToBeHadIsNoAbort() {
        const int status = runInChild(
            [] {
                const rlimit none{0, 0};
                if (setrlimit(RLIMIT_NPROC, &none) != 0)
                    return 3;
                DecoderThreads threads;
                bool ran = false;
                auto held = std::make_shared<int>(0);
                const std::weak_ptr<int> watch = held;
                for (int n = 0; n < 50; ++n)
                    threads.run([&ran, held] { ran = *held == 0; });
                held.reset();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return ran ? 2 : watch.expired() ? 0 : 4;
            },
            /*asUnprivileged=*/true);
        QCOMPARE(status, 0);
    }
};

QTEST_GUILESS_MAIN(tst_DecoderThreads)
#include "tst_DecoderThreads.moc"
