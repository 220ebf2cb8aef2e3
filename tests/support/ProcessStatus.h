#pragma once

#include <QFile>

// A figure of this process's /proc/self/status: "VmRSS:" and "VmSize:" in
// KiB, "Threads:" a count; -1 where there is none.
inline long ProcessStatus(const char* field) {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}
