#include "RunEnd.h"

#include "MessageBoxService.h"
#include "ProcessSetup.h"
#include "ProgramTitle.h"
#include "ToolkitWords.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QSemaphore>
#include <QSessionManager>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#ifndef _WIN32
#include "TerminationSignals.h"

#include <cerrno>
#include <climits>
#include <poll.h>
#include <syslog.h>
#include <unistd.h>
#endif

namespace {

std::atomic<RunEnd*> watching{nullptr};
QtMessageHandler previousHandler = nullptr;

// A pipe that nobody reads (a launcher may give the program one) fills, and a
// write to it then waits until somebody reads: the thread writing a message
// stops there, the UI thread too, and under a screen reader Qt's accessibility
// bridge warns hundreds of times. What the error output cannot take at once is
// dropped; a terminal, a file or a pipe with room takes everything as before.
bool errorOutputHasRoom() {
#ifdef _WIN32
    return true;
#else
    pollfd output{STDERR_FILENO, POLLOUT, 0};
    return ::poll(&output, 1, 0) != 0; // an error or a closed output does not wait either
#endif
}

QString failureText(const QString& reason) {
    return QStringLiteral("Vexaphone could not save its settings: %1").arg(reason);
}

// A failed save's reason, where no box can tell it. The error output may be a
// pipe nobody reads, already full: it gets two seconds to take the message,
// not the zero wait of the messages above, and never more, so that the end
// is not held up for good.
void writeToErrorOutput(const QByteArray& text) {
#ifdef _WIN32
    std::fputs(text.constData(), stderr);
    std::fflush(stderr);
#else
    std::fflush(stderr);
    const QDeadlineTimer deadline(2000);
    qsizetype at = 0;
    while (at < text.size()) {
        pollfd output{STDERR_FILENO, POLLOUT, 0};
        const int ready = ::poll(&output, 1, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || (output.revents & (POLLERR | POLLHUP | POLLNVAL)))
            return;
        // A pipe with room takes PIPE_BUF bytes at once, so this write does not wait.
        const ssize_t n = ::write(STDERR_FILENO, text.constData() + at,
                                  std::min<qsizetype>(PIPE_BUF, text.size() - at));
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            return;
        if (n > 0)
            at += n;
    }
#endif
}

void tellFailure(const QString& reason) {
    const QString text = failureText(reason);
    writeToErrorOutput(text.toLocal8Bit() + '\n');
#ifndef _WIN32
    // The system log, where the desktop has one (the journal, or a syslog
    // daemon, at /dev/log): without one, syslog(3) drops the line quietly.
    // The log keeps UTF-8 whatever the locale.
    openlog("vexaphone", LOG_PID, LOG_USER);
    syslog(LOG_ERR, "%s", text.toUtf8().constData());
    closelog();
#endif
}

// Qt's Wayland client ends the process with _exit() right after its message,
// from whichever thread met the broken connection. (On X11 Qt calls exit(),
// which runs the exit hook below.)
void watchMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (previousHandler && errorOutputHasRoom())
        previousHandler(type, context, text);
    else
        ProcessSetup::checkMessage(text); // the handler it passes messages on to checks them too
    if (text.startsWith(QLatin1String(ToolkitWords::WaylandConnectionLost)))
        if (RunEnd* runEnd = watching.load())
            runEnd->processEnding();
}

void atExit() {
    if (RunEnd* runEnd = watching.load())
        runEnd->processEnding();
}

} // namespace

RunEnd::RunEnd(Save save, MessageBoxService* box, QObject* parent)
    : QObject(parent), save_(std::move(save)), box_(box) {}

RunEnd::~RunEnd() {
    RunEnd* self = this;
    if (watching.compare_exchange_strong(self, nullptr))
        qInstallMessageHandler(previousHandler);
}

void RunEnd::watch(QObject& mainWindow) {
    {
        const std::lock_guard lock(saving_);
        reserve_.take();
    }
    window_ = &mainWindow;
    window_->installEventFilter(this);
    QCoreApplication* app = QCoreApplication::instance();
    app->installEventFilter(this);
    // The run ends here, not when its last window closes.
    if (auto* gui = qobject_cast<QGuiApplication*>(app)) {
        gui->setQuitOnLastWindowClosed(false);
        connect(gui, &QGuiApplication::commitDataRequest, this, &RunEnd::commitData,
                Qt::DirectConnection);
        connect(
            gui, &QGuiApplication::saveStateRequest, this,
            [](QSessionManager& manager) { manager.setRestartHint(QSessionManager::RestartNever); },
            Qt::DirectConnection);
    }
#ifndef _WIN32
    connect(new TerminationSignals(this), &TerminationSignals::received, this, &RunEnd::end);
#endif
    RunEnd* none = nullptr;
    const bool first = watching.compare_exchange_strong(none, this);
    Q_ASSERT(first);
    if (!first)
        return;
    previousHandler = qInstallMessageHandler(watchMessages);
    static const bool hooked = std::atexit(atExit) == 0;
    Q_UNUSED(hooked);
}

// Starting a run is the user's choice: the session manager is asked not to
// start the program again at the next login.
void RunEnd::commitData(QSessionManager& manager) {
    manager.setRestartHint(QSessionManager::RestartNever);
    commit();
}

bool RunEnd::commit() {
    const std::lock_guard lock(saving_);
    if (over_)
        return !failed_;
    reserve_.release();
    const auto error = save_();
    if (error)
        tellFailure(error->message());
    reserve_.take();
    return !error;
}

void RunEnd::end() {
    endRun(false);
}

std::optional<SettingsError> RunEnd::saveNow() {
    // From here on the run only ends: what it held back for this is free.
    reserve_.release();
    auto error = save_();
    failed_ = error.has_value();
    if (error)
        untold_ = error->message();
    else
        untold_.reset();
    return error;
}

void RunEnd::tellUntold() {
    if (untold_)
        tellFailure(*std::exchange(untold_, std::nullopt));
}

void RunEnd::endRun(bool mayAsk) {
    std::optional<SettingsError> error;
    {
        const std::lock_guard lock(saving_);
        if (over_) {
            // Nothing is saved again. While a failed save is told, this
            // leaves the box's loop too.
            finish(failed_ ? 1 : 0);
            return;
        }
        over_ = true;
        error = saveNow();
    }
    emit closing(error ? error->message() : QString());
    while (error && mayAsk && box_ && !endedSent_) {
        const MessageBoxService::Answer answer = box_->retryOrCancel(
            QString::fromLatin1(ProgramTitle),
            QStringLiteral("Vexaphone could not save its settings.\n\n") + error->message());
        if (endedSent_)
            break; // a second way out ended the run under the box, which the user may not have read
        const std::lock_guard lock(saving_);
        if (answer == MessageBoxService::Answer::Cancel) {
            untold_.reset();
            break;
        }
        error = saveNow();
    }
    {
        const std::lock_guard lock(saving_);
        tellUntold();
    }
    finish(error ? 1 : 0);
}

void RunEnd::finish(int status) {
    if (endedSent_)
        return;
    endedSent_ = true;
    emit ended(status);
}

void RunEnd::processEnding() {
    if (QThread::currentThread() == thread()) {
        saveAsLastStep();
        return;
    }
    // The board belongs to the UI thread: the save is handed to it, between
    // two of its events, while this thread waits. A UI thread that does not
    // come to it in time is stuck outside any handler, so nothing changes the
    // board while this thread saves in its stead.
    const auto done = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(
        this,
        [this, done] {
            saveAsLastStep();
            done->release();
        },
        Qt::QueuedConnection);
    if (!done->tryAcquire(1, 3000))
        saveAsLastStep();
}

void RunEnd::saveAsLastStep() {
    const std::lock_guard lock(saving_);
    if (!over_) {
        over_ = true;
        saveNow();
    }
    // Also the reason of a save that failed before, whose box the display's
    // loss takes down.
    tellUntold();
}

bool RunEnd::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Close) {
        endRun(true);
        return false; // the window closes as ever
    }
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) {
        // Qt's own handling would end the loop with 0, even after a failed save.
        end();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
