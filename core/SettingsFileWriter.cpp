#include "SettingsFileWriter.h"

#include <QFileInfo>

#ifdef _WIN32
#include <QSaveFile>
#else
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

QString SavingFilePath(const QString& path) {
    return path + QStringLiteral(".saving");
}

#ifdef _WIN32

std::optional<SettingsError> WriteSettingsFile(const QString& path, const QByteArray& data) {
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return SettingsError{path, file.errorString()};
    if (file.write(data) != data.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return SettingsError{path, reason};
    }
    if (!file.commit())
        return SettingsError{path, file.errorString()};
    return std::nullopt;
}

#else

namespace {

SettingsError failure(const QString& path, int error) {
    return SettingsError{path, qt_error_string(error)};
}

bool writeAll(int fd, const QByteArray& data) {
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

// Writes the whole of data to fd from its start and makes it durable.
std::optional<int> fill(int fd, const QByteArray& data) {
    if (::ftruncate(fd, 0) != 0 || !writeAll(fd, data) || ::fsync(fd) != 0)
        return errno;
    return std::nullopt;
}

// The directory refuses a new file: rewrite the file itself, as a last resort.
std::optional<SettingsError> writeInPlace(const QString& path, const QByteArray& data) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return failure(path, errno);
    const std::optional<int> error = fill(fd, data);
    ::close(fd);
    if (error)
        return failure(path, *error);
    return std::nullopt;
}

// Opens "<name>.saving" and holds it locked, so two copies of the program that
// save at once take turns. A copy that finds the file renamed away by the other
// while it waited opens a new one.
int openSavingFile(const QByteArray& saving) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd =
            ::open(saving.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0)
            return -1;
        struct stat held {
        }, named{};
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &held) == 0 &&
            ::lstat(saving.constData(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev)
            return fd;
        ::close(fd);
    }
    errno = EBUSY;
    return -1;
}

} // namespace

std::optional<SettingsError> WriteSettingsFile(const QString& path, const QByteArray& data) {
    // A link is written through, so the file it leads to keeps being the one.
    const QFileInfo info(path);
    const QString target = info.isSymLink() && info.exists() ? info.canonicalFilePath() : path;
    const QByteArray final = QFile::encodeName(target);
    const QByteArray saving = QFile::encodeName(SavingFilePath(target));

    const int fd = openSavingFile(saving);
    if (fd < 0) {
        const int error = errno;
        if (error == EACCES && ::access(final.constData(), W_OK) == 0)
            return writeInPlace(target, data);
        return failure(path, error);
    }
    struct stat old {};
    if (::stat(final.constData(), &old) == 0)
        ::fchmod(fd, old.st_mode & 07777); // the new file keeps the old one's permissions
    std::optional<int> error = fill(fd, data);
    if (!error && std::rename(saving.constData(), final.constData()) != 0)
        error = errno;
    if (error)
        ::unlink(saving.constData());
    ::close(fd);
    if (error)
        return failure(path, *error);
    return std::nullopt;
}

#endif
