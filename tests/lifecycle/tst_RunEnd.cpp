#include "FakeMessageBoxService.h"
#include "ReadAll.h"
#include "RunEnd.h"
#ifndef _WIN32
#include "ThreadState.h"
#endif

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#ifdef _WIN32
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define fileno _fileno
#else
#include "ChildProcess.h"

#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

// The run's end over a save that counts its calls, and the thread each ran on.
struct Run {
    explicit Run(bool saveFails = false, MessageBoxService* box = nullptr)
        : runEnd(
              [this, saveFails]() -> std::optional<SettingsError> {
                  ++saves;
                  savedOn = QThread::currentThread();
                  if (saveFails)
                      return SettingsError{QStringLiteral("/program/Buttons.ini"),
                                           QStringLiteral("No space left on device")};
                  return std::nullopt;
              },
              box) {
        runEnd.watch(window);
    }

    QObject window; // stands for the main window: its Close is a way out
    std::atomic<int> saves{0};
    std::atomic<QThread*> savedOn{nullptr};
    RunEnd runEnd;
    QSignalSpy closing{&runEnd, &RunEnd::closing};
    QSignalSpy ended{&runEnd, &RunEnd::ended};
};

void close(QObject& window) {
    QCloseEvent event;
    QCoreApplication::sendEvent(&window, &event);
}

// Each way out, as it reaches the run.
void wayOut(const QString& way, Run& run) {
    if (way == "close")
        close(run.window);
    else if (way == "quit") { // the session's end, as Qt's loop hands it on
        QEvent quit(QEvent::Quit);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    }
#ifndef _WIN32
    else if (way == "SIGTERM")
        ::raise(SIGTERM);
    else if (way == "SIGHUP")
        ::raise(SIGHUP);
    else if (way == "SIGINT")
        ::raise(SIGINT);
#endif
    else if (way == "display lost, UI thread")
        qWarning("The Wayland connection broke. Did the Wayland compositor die?");
    else if (way == "display lost, event thread") {
        // The toolkit's thread waits for the save before it ends the process,
        // so the UI thread must go on handling events meanwhile.
        std::atomic<bool> returned{false};
        std::thread thread([&] {
            qWarning("The Wayland connection broke. Did the Wayland compositor die?");
            returned = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(returned, 10000);
        thread.join();
    }
}

// What the process writes to its error output while this lives.
class ErrorOutput {
public:
    ErrorOutput() : file_(std::tmpfile()) {
        std::fflush(stderr);
        saved_ = dup(2);
        dup2(fileno(file_), 2);
    }
    ~ErrorOutput() {
        restore();
        std::fclose(file_);
    }
    QString text() {
        restore();
        return QString::fromLocal8Bit(readAll(file_));
    }

private:
    void restore() {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        dup2(saved_, 2);
        saved_ = -1;
    }

    std::FILE* file_;
    int saved_ = -1;
};

void saveOutcomes() {
    QTest::addColumn<bool>("saveFails");
    QTest::newRow("saved") << false;
    QTest::newRow("the save failed") << true;
}

const QStringList uiWays = {"close", "quit",
#ifndef _WIN32 // where the termination signals reach the run
                            "SIGTERM", "SIGHUP", "SIGINT"
#endif
};
const QStringList lossWays = {"display lost, UI thread", "display lost, event thread"};

#ifndef _WIN32
// A pipe as the error output, full, that nobody reads yet; the reading end
// comes back. As a launcher's is, the writer's end blocks.
int fullPipeAsErrorOutput(int& saved) {
    int ends[2];
    if (::pipe(ends) != 0)
        return -1;
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const QByteArray block(4096, 'x');
    while (::write(ends[1], block.constData(), std::size_t(block.size())) > 0) {
    }
    ::fcntl(ends[1], F_SETFL, 0);
    std::fflush(stderr);
    saved = dup(2);
    dup2(ends[1], 2);
    ::close(ends[1]);
    return ends[0];
}

// Reads what the pipe holds now, without waiting.
QByteArray drain(int fd) {
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    QByteArray all;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        all.append(buffer, qsizetype(n));
    return all;
}

// Messages as Qt's own handler writes them outside a test: to the error output.
void toErrorOutput(QtMsgType, const QMessageLogContext&, const QString& text) {
    std::fputs(qPrintable(text + '\n'), stderr);
    std::fflush(stderr);
}
#endif

} // namespace

class tst_RunEnd : public QObject {
    Q_OBJECT

private slots:
    void waysOut_data() {
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("saveFails");
        for (const QString& way : uiWays + lossWays) {
            QTest::addRow("%s", qPrintable(way)) << way << false;
            QTest::addRow("%s, the save fails", qPrintable(way)) << way << true;
        }
    }
    // Each way out saves once, on the UI thread. Those of the UI thread let
    // the windows go, telling a failed save, and end the run with the save's
    // status; at the display's loss the toolkit ends the process itself.
    // Every later way out finds the run over: no second save, and the run
    // ends once, with the save's status.
    void waysOut() {
        QFETCH(QString, way);
        QFETCH(bool, saveFails);
        Run run(saveFails);
        wayOut(way, run);
        if (uiWays.contains(way)) {
            QTRY_COMPARE(run.ended.size(), 1);
            QCOMPARE(run.ended[0][0].toInt(), saveFails ? 1 : 0);
            QCOMPARE(run.closing.size(), 1);
            QCOMPARE(run.closing[0][0].toString().contains("No space left on device"), saveFails);
        } else {
            QCOMPARE(run.closing.size(), 0);
            QCOMPARE(run.ended.size(), 0);
        }
        QCOMPARE(run.saves.load(), 1);
        QCOMPARE(run.savedOn.load(), QCoreApplication::instance()->thread());

        for (const QString& later : uiWays + lossWays)
            wayOut(later, run);
        QCOMPARE(run.runEnd.commit(), !saveFails);
        QCoreApplication::processEvents(); // the signals' reports
        QCOMPARE(run.saves.load(), 1);
        QCOMPARE(run.closing.size(), uiWays.contains(way) ? 1 : 0);
        QCOMPARE(run.ended.size(), 1);
        QCOMPARE(run.ended[0][0].toInt(), saveFails ? 1 : 0);
    }

    // A second way out while the first still tells its outcome (in a box with
    // a loop of its own, as a failed save's box has): the run ends at once,
    // with the save's status, and nothing is saved or ended twice.
    void secondWayOutWhileTheEndIsTold_data() { saveOutcomes(); }
    void secondWayOutWhileTheEndIsTold() {
        QFETCH(bool, saveFails);
        Run run(saveFails);
        bool endedDuringBox = false;
        connect(&run.runEnd, &RunEnd::closing, [&] {
            QEventLoop box;
            connect(&run.runEnd, &RunEnd::ended, &box, &QEventLoop::quit);
            QTimer::singleShot(500, &box, &QEventLoop::quit);          // as if dismissed
            QTimer::singleShot(0, &box, [&] { wayOut("quit", run); }); // the session's end
            box.exec();
            endedDuringBox = !run.ended.isEmpty();
        });
        close(run.window);
        QVERIFY(endedDuringBox);
        QCOMPARE(run.ended.size(), 1);
        QCOMPARE(run.ended[0][0].toInt(), saveFails ? 1 : 0);
        QCOMPARE(run.saves.load(), 1);
    }

    // Where no window is there to tell it, a failed save is told on the
    // error output, once, with its reason: at the session manager's request
    // for the data, which no box may interrupt, and at the display's loss.
    void failureToldWithoutAWindow_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("the session's request for the data") << "commit";
        for (const QString& way : lossWays)
            QTest::addRow("%s", qPrintable(way)) << way;
    }
    void failureToldWithoutAWindow() {
        QFETCH(QString, way);
        Run run(true);
        ErrorOutput output;
        if (way == "commit")
            QVERIFY(!run.runEnd.commit());
        else
            wayOut(way, run);
        const QString told = output.text();
        QCOMPARE(told.count("Vexaphone could not save its settings"), 1);
        QVERIFY2(told.contains("/program/Buttons.ini") && told.contains("No space left on device"),
                 qPrintable(told));
    }

    // A failed save's reason is told once, wherever the user can read it:
    // in the box at the window's Close (Cancel ends the run), and else on
    // the error output: where no box is shown (a signal, the session's end),
    // and where a second way out takes the box down before the user has
    // answered it.
    void failureToldOnceWhereItCanBeRead_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("underTheBox"); // empty: the box is answered with Cancel
        QTest::addColumn<int>("boxes");
        QTest::addColumn<int>("toldOnOutput");
        QTest::newRow("close, Cancel") << "close"
                                       << "" << 1 << 0;
        QTest::newRow("the session's end") << "quit"
                                           << "" << 0 << 1;
        for (const QString& second : QStringList{"quit"} + lossWays)
            QTest::addRow("close, then %s under the box", qPrintable(second))
                << "close" << second << 1 << 1;
#ifndef _WIN32
        for (const char* signal : {"SIGTERM", "SIGHUP", "SIGINT"}) {
            QTest::addRow("%s", signal) << signal << "" << 0 << 1;
            QTest::addRow("close, then %s under the box", signal) << "close" << signal << 1 << 1;
        }
#endif
    }
    void failureToldOnceWhereItCanBeRead() {
        QFETCH(QString, first);
        QFETCH(QString, underTheBox);
        QFETCH(int, boxes);
        QFETCH(int, toldOnOutput);
        FakeMessageBoxService box;
        Run run(true, &box);
        ErrorOutput output;
        box.onShow = [&] {
            if (underTheBox.isEmpty())
                return;
            if (lossWays.contains(underTheBox)) {
                wayOut(underTheBox, run); // the toolkit ends the process right after
                return;
            }
            QEventLoop loop; // as a modal box runs one; ended by the run's end
            connect(&run.runEnd, &RunEnd::ended, &loop, &QEventLoop::quit);
            QTimer::singleShot(5000, &loop, &QEventLoop::quit);
            QTimer::singleShot(0, &loop, [&] { wayOut(underTheBox, run); });
            loop.exec();
        };
        wayOut(first, run);
        QTRY_COMPARE(run.ended.size(), 1);
        QCOMPARE(run.ended[0][0].toInt(), 1);
        const QString told = output.text();
        QCOMPARE(box.boxes.size(), boxes);
        for (const auto& shown : box.boxes)
            QVERIFY(shown.text.contains("/program/Buttons.ini") &&
                    shown.text.contains("No space left on device"));
        QCOMPARE(told.count("Vexaphone could not save its settings"), toldOnOutput);
        if (toldOnOutput)
            QVERIFY2(told.contains("/program/Buttons.ini") &&
                         told.contains("No space left on device"),
                     qPrintable(told));
        QCOMPARE(run.saves.load(), 1);
    }

    // The session manager's request for the user's data saves and the run
    // goes on; its end saves again, as the user may have changed more since.
    void commitSavesAndTheRunGoesOn_data() {
        saveOutcomes(); // a save made, and one that fails
    }
    void commitSavesAndTheRunGoesOn() {
        QFETCH(bool, saveFails);
        Run run(saveFails);
        QCOMPARE(run.runEnd.commit(), !saveFails);
        QCOMPARE(run.saves.load(), 1);
        QVERIFY(run.ended.isEmpty() && run.closing.isEmpty());
        close(run.window);
        QCOMPARE(run.saves.load(), 2);
        QCOMPARE(run.ended.size(), 1);
        QCOMPARE(run.ended[0][0].toInt(), saveFails ? 1 : 0);
    }
#ifndef _WIN32
    // A failed save's reason on an error output that is a full pipe: it is
    // not dropped when the pipe is read while the end waits for room, and the
    // end does not wait for good when nobody ever reads it.
    void reasonWaitsForAFullErrorOutput_data() {
        QTest::addColumn<bool>("read");
        QTest::newRow("read while the end waits") << true;
        QTest::newRow("never read") << false;
    }
    void reasonWaitsForAFullErrorOutput() {
        QFETCH(bool, read);
        int saved = -1;
        const int pipe = fullPipeAsErrorOutput(saved);
        QVERIFY(pipe >= 0);
        const pid_t uiThread = gettid();
        std::atomic<bool> ending{false}, returned{false}, unblocked{false};
        QByteArray got;
        // Reads once the UI thread sleeps in its end, or frees it after a
        // minute, which no bounded wait takes.
        std::thread reader([&] {
            QElapsedTimer timer;
            timer.start();
            while (!returned && timer.elapsed() < 60000) {
                if (read && ending && threadAsleep(uiThread)) {
                    got = drain(pipe);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (!returned && !read) {
                unblocked = true;
                drain(pipe);
            }
        });
        {
            Run run(true);
            ending = true;
            run.runEnd.end();
            returned = true;
            reader.join();
            got += drain(pipe);
            QCOMPARE(run.ended.size(), 1);
        }
        dup2(saved, 2);
        ::close(saved);
        ::close(pipe);
        QVERIFY2(!unblocked, "the end waited for good on a full error output");
        while (got.startsWith('x')) // what filled the pipe
            got.remove(0, 1);
        if (read)
            QCOMPARE(got,
                     QByteArray("Vexaphone could not save its settings: /program/Buttons.ini:\n"
                                "No space left on device\n"));
    }

    // The run reached the limit on open files: the save, and its box, still
    // find descriptors free, held for them from the start.
    void saveFindsDescriptorsAtTheLimit() {
        int opened = -1;
        RunEnd runEnd([&]() -> std::optional<SettingsError> {
            int fds[4];
            for (int& fd : fds)
                fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            opened =
                int(std::count_if(std::begin(fds), std::end(fds), [](int fd) { return fd >= 0; }));
            for (int fd : fds)
                if (fd >= 0)
                    ::close(fd);
            return std::nullopt;
        });
        QObject window;
        runEnd.watch(window);
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
        // Every descriptor up to the limit taken, the way a run's leaks would.
        int highest = 0;
        for (const QString& fd :
             QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::System))
            highest = std::max(highest, fd.toInt());
        rlimit low = saved;
        low.rlim_cur = rlim_t(highest + 1);
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &low), 0);
        QList<int> fillers;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            fillers << fd;
        close(window);
        for (int fd : fillers)
            ::close(fd);
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &saved), 0);
        QCOMPARE(opened, 4);
    }

    // A failed save's reason where no box tells it reaches the system log:
    // a receiver of the test's own at /dev/log, in a child with a /dev of
    // its own (a mount namespace, of a user namespace where not root).
    void failureReachesTheSystemLog() {
        const int status = runInChild([] {
            const int null = ::open("/dev/null", O_WRONLY);
            dup2(null, 2); // the error output's copy is not looked at here
            const uid_t uid = geteuid();
            const gid_t gid = getegid();
            if (::unshare(CLONE_NEWNS | (uid == 0 ? 0 : CLONE_NEWUSER)) != 0)
                return 10;
            if (uid != 0) {
                const auto write = [](const char* path, const QByteArray& text) {
                    QFile file(path);
                    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
                };
                if (!write("/proc/self/setgroups", "deny") ||
                    !write("/proc/self/uid_map", QByteArray::number(uid).prepend("0 ") + " 1") ||
                    !write("/proc/self/gid_map", QByteArray::number(gid).prepend("0 ") + " 1"))
                    return 11;
            }
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0)
                return 12;
            const int log = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strcpy(address.sun_path, "/dev/log");
            if (log < 0 || ::bind(log, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                return 13;
            Run run(true);
            if (run.runEnd.commit())
                return 14;
            char line[4096];
            const ssize_t got = ::recv(log, line, sizeof line - 1, MSG_DONTWAIT);
            if (got <= 0)
                return 15;
            const QByteArray said(line, qsizetype(got));
            return said.contains("vexaphone") &&
                           said.contains("Vexaphone could not save its settings") &&
                           said.contains("/program/Buttons.ini") &&
                           said.contains("No space left on device")
                       ? 0
                       : 16;
        });
        QVERIFY2(status != 10 && status != 11 && status != 12,
                 qPrintable(QString("no mount namespace of its own to be had (%1)").arg(status)));
        QCOMPARE(status, 0);
    }

    // The display lost while the UI thread is busy (for longer than the
    // toolkit's thread waits for it, 3 s): the toolkit's thread saves in its
    // stead, before it ends the process; the UI thread coming back later
    // saves nothing again.
    void displayLostWhileTheUiThreadIsBusySaves() {
        Run run;
        std::thread toolkit(
            [] { qWarning("The Wayland connection broke. Did the Wayland compositor die?"); });
        toolkit.join(); // the UI thread busy all the while
        QCOMPARE(run.saves.load(), 1);
        QVERIFY(run.savedOn.load() != QCoreApplication::instance()->thread());
        QCoreApplication::processEvents();
        QCOMPARE(run.saves.load(), 1);
    }

    // An error output that is a pipe nobody reads, full: the warnings Qt's
    // screen-reader bridge gives by the hundred must not stop the thread that
    // gives them, and once the pipe has room again messages reach it.
    void unreadErrorOutputHoldsNothingUp() {
        int ends[2];
        QVERIFY(::pipe(ends) == 0);
        ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
        const QByteArray block(4096, 'x');
        while (::write(ends[1], block.constData(), std::size_t(block.size())) > 0) {
        }
        ::fcntl(ends[1], F_SETFL, 0); // the writer's end blocks, as a launcher's does
        std::fflush(stderr);
        const int saved = dup(2);
        dup2(ends[1], 2);
        const QtMessageHandler testsOwn = qInstallMessageHandler(toErrorOutput);
        std::atomic<bool> returned{false};
        bool didNotWait = false;
        QByteArray afterwards;
        {
            Run run;
            std::thread warner([&] {
                for (int n = 0; n < 1000; ++n)
                    qWarning("Could not find accessible on path: \"/org/a11y/atspi/accessible/%d\"",
                             n);
                returned = true;
            });
            didNotWait = QTest::qWaitFor([&] { return returned.load(); }, 10000);
            // The pipe read dry until the warner ends, whatever it did.
            ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
            char sink[65536];
            while (!returned.load())
                if (::read(ends[0], sink, sizeof sink) <= 0)
                    std::this_thread::yield();
            warner.join();
            while (::read(ends[0], sink, sizeof sink) > 0) {
            }
            qWarning("a warning with room for it");
            const ssize_t got = ::read(ends[0], sink, sizeof sink);
            afterwards = QByteArray(sink, got > 0 ? qsizetype(got) : 0);
        }
        qInstallMessageHandler(testsOwn);
        dup2(saved, 2);
        ::close(saved);
        ::close(ends[0]);
        ::close(ends[1]);
        QVERIFY2(didNotWait, "a warning waited for the full error output to be read");
        QCOMPARE(afterwards, QByteArray("a warning with room for it\n"));
    }
#endif
};

QTEST_MAIN(tst_RunEnd)
#include "tst_RunEnd.moc"
