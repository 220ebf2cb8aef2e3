#include "RunEnd.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QSemaphore>
#include <QSessionManager>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#ifndef _WIN32
#include "TerminationSignals.h"

#include <poll.h>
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

void tellFailure(const SettingsError& error) {
    if (!errorOutputHasRoom())
        return;
    std::fputs(
        qPrintable(
            QStringLiteral("Vexaphone could not save its settings: %1\n").arg(error.message())),
        stderr);
    std::fflush(stderr);
}

// Qt's Wayland client ends the process with _exit() right after this message,
// from whichever thread met the broken connection; the message is the only
// sign of it that a program gets. (On X11 Qt calls exit(), which runs the
// exit hook below.)
void watchMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (previousHandler && errorOutputHasRoom())
        previousHandler(type, context, text);
    if (text.startsWith(QLatin1String("The Wayland connection")))
        if (RunEnd* runEnd = watching.load())
            runEnd->displayLost();
}

void atExit() {
    if (RunEnd* runEnd = watching.load())
        runEnd->displayLost();
}

} // namespace

RunEnd::RunEnd(Save save, QObject* parent) : QObject(parent), save_(std::move(save)) {}

RunEnd::~RunEnd() {
    RunEnd* self = this;
    if (watching.compare_exchange_strong(self, nullptr))
        qInstallMessageHandler(previousHandler);
}

void RunEnd::watch(QObject& mainWindow) {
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
    const auto error = save_();
    if (error)
        tellFailure(*error);
    return !error;
}

void RunEnd::end() {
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
        error = save_();
        failed_ = error.has_value();
    }
    emit closing(error ? error->message() : QString());
    finish(error ? 1 : 0);
}

void RunEnd::finish(int status) {
    if (endedSent_)
        return;
    endedSent_ = true;
    emit ended(status);
}

void RunEnd::displayLost() {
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
    if (over_)
        return;
    over_ = true;
    if (const auto error = save_()) {
        failed_ = true;
        tellFailure(*error);
    }
}

bool RunEnd::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Close) {
        end();
        return false; // the window closes as ever
    }
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) {
        // Qt's own handling would end the loop with 0, even after a failed save.
        end();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
