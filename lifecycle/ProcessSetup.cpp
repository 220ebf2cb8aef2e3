#include "ProcessSetup.h"

#include "ToolkitWords.h"

#include <QString>

#ifndef _WIN32
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

constexpr std::array Termination = {SIGTERM, SIGHUP, SIGINT};

// The start's dispositions of the termination signals, read the first time
// they are asked for: by apply(), before the program changes any.
struct StartDispositions {
    std::array<bool, std::size(Termination)> ignored{};

    StartDispositions() {
        for (std::size_t i = 0; i < Termination.size(); ++i) {
            struct sigaction current = {};
            ignored[i] = ::sigaction(Termination[i], nullptr, &current) == 0 &&
                         !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN;
        }
    }
};

const StartDispositions& startDispositions() {
    static const StartDispositions recorded;
    return recorded;
}

// Opens /dev/null until it lands above 2: each of 0-2 that was closed gets it.
void openClosedStandardDescriptors() {
    for (;;) {
        const int fd = ::open("/dev/null", O_RDWR);
        if (fd < 0)
            return; // nothing to be done: a descriptor limit of 0, say
        if (fd > STDERR_FILENO) {
            ::close(fd);
            return;
        }
    }
}

void* nothing(void*) {
    return nullptr;
}

[[noreturn]] void noThread(const char* reason) {
    std::fprintf(stderr,
                 "Vexaphone cannot run: no new thread can be had%s%s%s. The limit on the user's "
                 "processes may be reached, or the memory given to the program used up.\n",
                 reason ? " (" : "", reason ? reason : "", reason ? ")" : "");
    std::fflush(stderr);
    std::_Exit(1);
}

// Where a thread cannot be started now, none of the toolkit's can either.
void requireAThread() {
    pthread_t thread;
    const int error = ::pthread_create(&thread, nullptr, nothing, nullptr);
    if (error != 0)
        noThread(std::strerror(error));
    ::pthread_join(thread, nullptr);
}

QtMessageHandler previousHandler = nullptr;

void watchMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (previousHandler)
        previousHandler(type, context, text);
    else
        std::fputs(qPrintable(qFormatLogMessage(type, context, text) + u'\n'), stderr);
    ProcessSetup::checkMessage(text);
}

} // namespace

void ProcessSetup::apply() {
    openClosedStandardDescriptors();
    startDispositions();
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    requireAThread();
    previousHandler = qInstallMessageHandler(watchMessages);
}

void ProcessSetup::checkMessage(const QString& text) {
    // A thread that could not be started later on, when memory has run
    // short (its D-Bus connection's, say).
    static const QLatin1String qtsWords(ToolkitWords::ThreadCreationError);
    if (!text.startsWith(qtsWords))
        return;
    QString reason = text.mid(qtsWords.size()).trimmed(); // "(Resource temporarily unavailable)"
    if (reason.startsWith(u'(') && reason.endsWith(u')'))
        reason = reason.mid(1, reason.size() - 2);
    noThread(reason.isEmpty() ? nullptr : qPrintable(reason));
}

bool ProcessSetup::mayCatch(int signalNumber) {
    for (std::size_t i = 0; i < Termination.size(); ++i)
        if (Termination[i] == signalNumber)
            return !startDispositions().ignored[i];
    return true;
}

void ProcessSetup::endOfRun() {
    // Ignored, a signal is dropped as it is sent: it neither ends the process
    // by its default action nor interrupts the teardown, however many come.
    for (const int number : Termination)
        std::signal(number, SIG_IGN);
}

#else

void ProcessSetup::apply() {}

bool ProcessSetup::mayCatch(int) {
    return true;
}

void ProcessSetup::endOfRun() {}

void ProcessSetup::checkMessage(const QString&) {}

#endif
