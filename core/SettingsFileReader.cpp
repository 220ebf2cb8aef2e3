#include "SettingsFileReader.h"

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

std::optional<SettingsError> readSettingsLines(const QString& path, int count, QByteArray& data,
                                               QList<SettingsFileText::Line>& lines) {
    QFile file;
    if (auto error = openRegular(path, file))
        return error;

    // Each byte is looked at once, and the read stops when the last wanted
    // line has ended. No more than one byte past the cap is read: a file with
    // no line ends would otherwise be read whole, however large: gigabytes of
    // memory, and an abort where there are none.
    data.clear();
    bool atEnd = false;
    auto readMore = [&]() -> std::optional<SettingsError> {
        const QByteArray chunk =
            file.read(std::min<qint64>(64 * 1024, MaxSettingsLinesBytes + 1 - data.size()));
        if (chunk.isEmpty() && file.error() != QFileDevice::NoError)
            return SettingsError{path, file.errorString()};
        atEnd = chunk.isEmpty();
        data += chunk;
        return std::nullopt;
    };
    // The mark, if any, says what the lines are made of.
    while (data.size() < 3 && !atEnd)
        if (auto error = readMore())
            return error;
    SettingsText::Encoding encoding;
    const qsizetype mark = SettingsFileText::markSize(data, &encoding);
    if (mark == 2 && (file.size() - mark) % 2 != 0)
        return SettingsError{path, QStringLiteral("The file begins with a UTF-16 byte-order mark, "
                                                  "but an odd number of bytes follows it.")};
    SettingsFileText::LineScanner scanner(mark, encoding);
    while (!scanner.scan(data, count, atEnd)) {
        if (data.size() > MaxSettingsLinesBytes)
            return SettingsError{path, tooLargeReason()};
        if (auto error = readMore())
            return error;
    }
    lines = scanner.lines();
    const qsizetype linesEnd = lines.isEmpty() ? mark : lines.last().end;
    if (linesEnd > MaxSettingsLinesBytes)
        return SettingsError{path, tooLargeReason()};
    data.truncate(linesEnd);
    return std::nullopt;
}
