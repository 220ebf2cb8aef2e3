#include "TerminationSignals.h"

#include "ProcessSetup.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int Handled[] = {SIGTERM, SIGHUP, SIGINT};
int pipeFds[2] = {-1, -1};
struct sigaction previous[std::size(Handled)];
bool caught[std::size(Handled)] = {};

void onSignal(int number) {
    // The interrupted code may be about to read errno, which write can change.
    const int savedErrno = errno;
    const char byte = char(number);
    // Non-blocking: a full pipe already holds a signal the loop has yet to read.
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::readPipe);
    struct sigaction action = {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(Handled); ++i)
        caught[i] = ProcessSetup::mayCatch(Handled[i]) &&
                    ::sigaction(Handled[i], &action, &previous[i]) == 0;
}

TerminationSignals::~TerminationSignals() {
    if (!notifier_)
        return;
    // Put back only where the handler is still ours: once the run has ended
    // the signals are ignored, and a default action put back now would end
    // the process with the signal's status while it tears down.
    for (std::size_t i = 0; i < std::size(Handled); ++i) {
        struct sigaction current = {};
        if (caught[i] && ::sigaction(Handled[i], nullptr, &current) == 0 &&
            current.sa_handler == &onSignal)
            ::sigaction(Handled[i], &previous[i], nullptr);
        caught[i] = false;
    }
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

void TerminationSignals::readPipe() {
    char bytes[16];
    ssize_t n;
    while ((n = ::read(pipeFds[0], bytes, sizeof bytes)) > 0)
        for (ssize_t i = 0; i < n; ++i)
            emit received(bytes[i]);
}
