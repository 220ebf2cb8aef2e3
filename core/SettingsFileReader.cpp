#include "SettingsFileReader.h"

#include "SettingsFiles.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

QString notRegularReason(const char* kind) {
    return QStringLiteral("It is %1, not a regular file.").arg(QLatin1String(kind));
}

#ifndef _WIN32
const char* notRegularKind(mode_t mode) {
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return nullptr;
}
#endif

// Opens a regular file for reading; anything else fails without blocking.
std::optional<SettingsError> openRegular(const QString& path, QFile& file) {
#ifndef _WIN32
    // Non-blocking, so a FIFO's open does not wait for a writer; links are
    // followed, and what they lead to must be a regular file.
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st = {};
    if (fd < 0) {
        const int openErrno = errno;
        // A socket cannot be opened at all: say what it is rather than why not.
        if (::stat(name.constData(), &st) == 0)
            if (auto kind = notRegularKind(st.st_mode))
                return SettingsError{path, notRegularReason(kind)};
        return SettingsError{path, qt_error_string(openErrno)};
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int fstatErrno = errno;
        ::close(fd);
        if (auto kind = notRegularKind(st.st_mode))
            return SettingsError{path, notRegularReason(kind)};
        return SettingsError{path, qt_error_string(fstatErrno)};
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return SettingsError{path, file.errorString()};
    }
#else
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return SettingsError{path, notRegularReason(info.isDir() ? "a directory" : "a device")};
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        return SettingsError{path, file.errorString()};
#endif
    return std::nullopt;
}

} // namespace

QString tooLargeReason() {
    return QStringLiteral("The file is too large: its lines run past %1 MiB.")
        .arg(MaxSettingsLinesBytes >> 20);
}

std::optional<SettingsError> readSettingsLines(const QString& path, int count,
                                               QList<QByteArray>& lines) {
    QFile file;
    if (auto error = openRegular(path, file))
        return error;

    // Each byte is looked at once: the read stops when the last wanted line has
    // ended (a CR LF counts once, at its CR, and its LF is waited for). No more
    // than one byte past the cap is read: a file with no line ends would
    // otherwise be read whole, however large: gigabytes of memory, and an
    // abort where there are none.
    QByteArray data;
    qsizetype scanned = 0;
    int ends = 0;
    qsizetype linesEnd = -1; // where the last wanted line and its end stop
    bool atEnd = false;
    while (linesEnd < 0) {
        const char* bytes = data.constData();
        for (; scanned < data.size() && ends < count; ++scanned) {
            const char c = bytes[scanned];
            if (c == '\r' || (c == '\n' && (scanned == 0 || bytes[scanned - 1] != '\r')))
                ++ends;
        }
        if (ends == count && (scanned == 0 || data[scanned - 1] != '\r'))
            linesEnd = scanned;
        else if (ends == count && scanned < data.size())
            linesEnd = scanned + (data[scanned] == '\n' ? 1 : 0);
        else if (atEnd)
            linesEnd = data.size();
        else if (data.size() > MaxSettingsLinesBytes)
            return SettingsError{path, tooLargeReason()};
        else {
            const QByteArray chunk =
                file.read(std::min<qint64>(64 * 1024, MaxSettingsLinesBytes + 1 - data.size()));
            if (chunk.isEmpty() && file.error() != QFileDevice::NoError)
                return SettingsError{path, file.errorString()};
            atEnd = chunk.isEmpty();
            data += chunk;
        }
    }
    if (linesEnd > MaxSettingsLinesBytes)
        return SettingsError{path, tooLargeReason()};
    data.truncate(linesEnd);
    lines = splitSettingsLines(data, count);
    return std::nullopt;
}
