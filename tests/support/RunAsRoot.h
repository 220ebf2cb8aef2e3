#pragma once

#include <QProcess>
#include <QStringList>
#include <unistd.h>

// Runs a command that needs root (mount, chown, chattr, mknod): an ordinary
// user goes through sudo, which must not ask for a password. True when the
// command succeeded.
inline bool runAsRoot(QStringList command) {
    if (geteuid() != 0)
        command = QStringList{"sudo", "-n"} + command;
    QProcess p;
    p.start(command.first(), command.mid(1));
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
