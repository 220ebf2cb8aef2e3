#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// A process of its own that, each time the file `name` in dir is written to,
// renames `bait` of the same directory over it, as another program that can
// rename files there might. It watches the directory before the constructor
// returns, and is gone when the object is.
class NameSwapper {
public:
    NameSwapper(const QString& dir, const char* name, const char* bait) {
        const QByteArray path = QFile::encodeName(dir);
        const int watch = inotify_init1(IN_CLOEXEC);
        const int dirFd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (watch < 0 || dirFd < 0 || inotify_add_watch(watch, path.constData(), IN_MODIFY) < 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            alignas(inotify_event) char events[sizeof(inotify_event) + NAME_MAX + 1];
            for (;;) {
                const ssize_t n = ::read(watch, events, sizeof events);
                for (ssize_t at = 0; at < n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                    if (event->len && std::strcmp(event->name, name) == 0)
                        ::renameat(dirFd, bait, dirFd, name);
                    at += ssize_t(sizeof(inotify_event) + event->len);
                }
            }
        }
        ::close(watch);
        ::close(dirFd);
    }
    ~NameSwapper() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    NameSwapper(const NameSwapper&) = delete;
    NameSwapper& operator=(const NameSwapper&) = delete;

    bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};
