#include "RunEnd.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>
#ifdef _WIN32
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define fileno _fileno
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// The run's end over a save that counts its calls, and the thread each ran on.
struct Run {
    explicit Run(bool saveFails = false)
        : runEnd([this, saveFails]() -> std::optional<SettingsError> {
              ++saves;
              savedOn = QThread::currentThread();
              if (saveFails)
                  return SettingsError{QStringLiteral("/program/Buttons.ini"),
                                       QStringLiteral("No space left on device")};
              return std::nullopt;
          }) {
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
        QByteArray bytes(4096, '\0');
        std::rewind(file_);
        bytes.truncate(qsizetype(std::fread(bytes.data(), 1, std::size_t(bytes.size()), file_)));
        return QString::fromLocal8Bit(bytes);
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

    // The session manager's request for the user's data saves and the run
    // goes on; its end saves again, as the user may have changed more since.
    void commitSavesAndTheRunGoesOn_data() { saveOutcomes(); }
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
