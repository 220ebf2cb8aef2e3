#pragma once

#include <functional>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs work in a forked child and gives its exit status, or -1 when the child
// did not exit normally. With asUnprivileged, a child of root first becomes the
// user "nobody" (65534), for whom permission bits count.
inline int runInChild(const std::function<int()>& work, bool asUnprivileged = false) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (asUnprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(100);
        _exit(work());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
