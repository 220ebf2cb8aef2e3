#include "ChildProcess.h"
#include "ProcessSetup.h"
#include "ReadAll.h"
#include "TerminationSignals.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

// Each case runs in a child of its own, as a process that has just started:
// the set-up is done once a process, and the start's dispositions are read
// once.
namespace {

// The signals as a process is started with them: caught ones by default.
void freshDispositions() {
    for (const int number : {SIGPIPE, SIGXFSZ, SIGTERM, SIGHUP, SIGINT})
        std::signal(number, SIG_DFL);
}

bool onDevNull(int fd) {
    struct stat null = {};
    struct stat got = {};
    return ::stat("/dev/null", &null) == 0 && ::fstat(fd, &got) == 0 && S_ISCHR(got.st_mode) &&
           got.st_rdev == null.st_rdev;
}

} // namespace

class tst_ProcessSetup : public QObject {
    Q_OBJECT

private slots:
    // Each of descriptors 0-2 that the start left closed is open on
    // /dev/null once the set-up has run, so that the next file opened (the
    // display's connection) is never taken for one of them; those left open
    // stay as they were.
    void closedStandardDescriptorsOpenOnDevNull_data() {
        QTest::addColumn<QList<int>>("closed");
        QTest::newRow("the input") << QList<int>{0};
        QTest::newRow("the output") << QList<int>{1};
        QTest::newRow("the error output") << QList<int>{2};
        QTest::newRow("the input and the error output") << QList<int>{0, 2};
        QTest::newRow("all three") << QList<int>{0, 1, 2};
    }
    void closedStandardDescriptorsOpenOnDevNull() {
        QFETCH(QList<int>, closed);
        std::fflush(nullptr);
        const int status = runInChild([&] {
            const int kept = ::open("/dev/zero", O_RDONLY);
            struct stat zero = {};
            ::fstat(kept, &zero);
            for (int fd = 0; fd <= 2; ++fd)
                ::dup2(kept, fd);
            for (const int fd : closed)
                ::close(fd);
            ProcessSetup::apply();
            for (int fd = 0; fd <= 2; ++fd) {
                struct stat got = {};
                if (closed.contains(fd) ? !onDevNull(fd)
                                        : ::fstat(fd, &got) != 0 || got.st_rdev != zero.st_rdev)
                    return 10 + fd;
            }
            const int next = ::open("/dev/zero", O_RDONLY);
            return next > 2 ? 0 : 20;
        });
        QCOMPARE(status, 0);
    }

    // A write to a pipe nobody reads any more, and one past a limit on file
    // size, fail with their error instead of ending the process.
    void pipeAndFileSizeSignalsDoNotEndTheProcess_data() {
        QTest::addColumn<bool>("fileSize");
        QTest::newRow("a closed pipe") << false;
        QTest::newRow("a limit on file size") << true;
    }
    void pipeAndFileSizeSignalsDoNotEndTheProcess() {
        QFETCH(bool, fileSize);
        const int status = runInChild([&] {
            freshDispositions();
            ProcessSetup::apply();
            const QByteArray block(8192, 'x');
            if (fileSize) {
                std::FILE* file = std::tmpfile();
                const rlimit limit{4096, 4096};
                if (!file || ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                    return 3;
                const int fd = fileno(file);
                const ssize_t first = ::write(fd, block.constData(), std::size_t(block.size()));
                const ssize_t second = ::write(fd, block.constData(), std::size_t(block.size()));
                return first == 4096 && second < 0 && errno == EFBIG ? 0 : 2;
            }
            int ends[2];
            if (::pipe(ends) != 0)
                return 3;
            ::close(ends[0]);
            const ssize_t written = ::write(ends[1], block.constData(), std::size_t(block.size()));
            return written < 0 && errno == EPIPE ? 0 : 2;
        });
        QCOMPARE(status, 0);
    }

    // A termination signal ignored at the start (under nohup, or as a
    // shell's background job) stays ignored once the run catches the others:
    // it neither reaches the event loop nor ends the process.
    void signalIgnoredAtTheStartStaysIgnored_data() {
        QTest::addColumn<int>("ignored");
        QTest::addColumn<int>("caught");
        QTest::newRow("SIGHUP") << SIGHUP << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT << SIGHUP;
        QTest::newRow("SIGTERM") << SIGTERM << SIGINT;
    }
    void signalIgnoredAtTheStartStaysIgnored() {
        QFETCH(int, ignored);
        QFETCH(int, caught);
        const int status = runInChild([&] {
            freshDispositions();
            std::signal(ignored, SIG_IGN);
            ProcessSetup::apply();
            TerminationSignals termination;
            QSignalSpy received(&termination, &TerminationSignals::received);
            ::raise(ignored);
            ::raise(caught);
            if (!QTest::qWaitFor([&] { return !received.isEmpty(); }, 10000))
                return 2;
            QCoreApplication::processEvents();
            return received.size() == 1 && received[0][0].toInt() == caught ? 0 : 3;
        });
        QCOMPARE(status, 0);
    }

    // From the run's end on, termination signals end nothing, also once the
    // bridge that caught them is gone, as it is while main tears down: the
    // process ends with the run's own status.
    void signalsAfterTheRunsEndChangeNothing() {
        const int status = runInChild([&] {
            freshDispositions();
            ProcessSetup::apply();
            {
                TerminationSignals termination;
                ProcessSetup::endOfRun();
            }
            for (const int number : {SIGTERM, SIGHUP, SIGINT})
                for (int n = 0; n < 100; ++n)
                    ::raise(number);
            return 7;
        });
        QCOMPARE(status, 7);
    }

    // Where no thread can be had, the process says so and ends with 1 at
    // once: at the start, or where the toolkit later fails to start one, and
    // would wait for it for ever.
    void noThreadEndsTheRun_data() {
        QTest::addColumn<bool>("atTheStart");
        QTest::newRow("at the start") << true;
        QTest::newRow("the toolkit's thread") << false;
    }
    void noThreadEndsTheRun() {
        QFETCH(bool, atTheStart);
        std::FILE* output = std::tmpfile();
        QVERIFY(output);
        std::fflush(nullptr);
        const int status = runInChild(
            [&] {
                ::dup2(fileno(output), 2);
                // A limit of one process: this one. Unprivileged, as root has none.
                const rlimit one{1, 1};
                if (!atTheStart)
                    ProcessSetup::apply();
                if (::setrlimit(RLIMIT_NPROC, &one) != 0)
                    return 3;
                if (atTheStart) {
                    ProcessSetup::apply();
                    return 4;
                }
                QThread thread;
                thread.start();
                thread.wait(1000);
                return 5;
            },
            true);
        const QByteArray told = readAll(output);
        std::fclose(output);
        QCOMPARE(status, 1);
        QVERIFY2(told.contains("Vexaphone cannot run: no new thread can be had"), told.constData());
    }
};

QTEST_GUILESS_MAIN(tst_ProcessSetup)
#include "tst_ProcessSetup.moc"
