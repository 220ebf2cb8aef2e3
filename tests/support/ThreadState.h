#pragma once

#include <QFile>
#include <QString>
#include <sys/types.h>

// Whether a thread of this process sleeps in the kernel: waits for work, or
// for room, rather than runs or waits for a core.
inline bool threadAsleep(pid_t thread) {
    QFile stat(QString("/proc/self/task/%1/stat").arg(thread));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) == "S";
}
