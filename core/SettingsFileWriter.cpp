#include "SettingsFileWriter.h"

#include <QFileInfo>

#ifdef _WIN32
#include "WindowsSettingsFileWriter.h"
#else
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

QString savingFilePath(const QString& path) {
    return path + QStringLiteral(".saving");
}

#ifdef _WIN32

std::optional<SettingsError> writeSettingsFile(const QString& path, const QByteArray& data) {
    return writeWindowsSettingsFile(path, data);
}

#else

namespace {

SettingsError failure(const QString& path, int error) {
    return SettingsError{path, qt_error_string(error)};
}

// Writes the whole of data at offset 0.
bool writeAll(int fd, const QByteArray& data) {
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n =
            ::pwrite(fd, data.constData() + done, size_t(data.size() - done), off_t(done));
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

// Makes fd hold exactly data, durably.
std::optional<int> fill(int fd, const QByteArray& data) {
    if (!writeAll(fd, data) || ::ftruncate(fd, off_t(data.size())) != 0 || ::fsync(fd) != 0)
        return errno;
    return std::nullopt;
}

// The first `size` bytes of fd, or what there is of them.
std::optional<QByteArray> readStart(int fd, off_t size) {
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pread(fd, bytes.data() + done, size_t(bytes.size() - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        done += n;
    }
    bytes.truncate(done);
    return bytes;
}

// The directory refuses a new file: rewrite the file itself, as a last resort.
// It is not emptied first: the new text goes over the old, then the file is cut
// to its length, and a failed write puts the old text back. Only a kill in the
// middle (or a failed sync at the very end) can still leave it torn.
std::optional<SettingsError> writeInPlace(const QString& path, const QByteArray& data) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return failure(path, errno);
    // Only what the new text goes over is kept to put back: the file may hold
    // far more than its 18 lines, which is not read into memory.
    struct stat st = {};
    std::optional<QByteArray> overwritten;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !(overwritten = readStart(fd, std::min<off_t>(st.st_size, off_t(data.size()))))) {
        const int error = errno;
        ::close(fd);
        return failure(path, error);
    }
    std::optional<int> error;
    if (!writeAll(fd, data) || ::ftruncate(fd, off_t(data.size())) != 0) {
        // Not cut yet: the old text back over what was written, at its old length.
        error = errno;
        writeAll(fd, *overwritten);
        [[maybe_unused]] const int restored = ::ftruncate(fd, st.st_size);
        ::fsync(fd);
    } else if (::fsync(fd) != 0) {
        error = errno;
    }
    ::close(fd);
    if (error)
        return failure(path, *error);
    return std::nullopt;
}

// Whether the program may have made `st`: a plain file of this user's, with
// no other name.
bool mayBeOurs(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

enum class Opened { Ok, Failed, InTheWay };

// Opens "<name>.saving" and holds it locked, so two copies of the program that
// save at once take turns. Anything there that this program cannot have left
// (another user's file, a FIFO, a device, a link) is in the way and left alone.
// A copy that finds the file renamed away by the other while it waited opens
// a new one.
Opened openSavingFile(const QByteArray& saving, int& fd) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct stat named = {};
        struct stat held = {};
        if (::lstat(saving.constData(), &named) == 0 && !mayBeOurs(named))
            return Opened::InTheWay;
        fd = ::open(saving.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                    0666);
        if (fd < 0)
            return errno == ELOOP || errno == ENXIO || errno == EISDIR ? Opened::InTheWay
                                                                       : Opened::Failed;
        if (::fstat(fd, &held) != 0 || !mayBeOurs(held)) {
            ::close(fd);
            return Opened::InTheWay;
        }
        // Where the file system has no locks, the save goes on without one.
        const bool locked = ::flock(fd, LOCK_EX) == 0 || errno == ENOLCK || errno == EOPNOTSUPP;
        if (locked && ::lstat(saving.constData(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev)
            return Opened::Ok;
        ::close(fd);
    }
    errno = EBUSY;
    return Opened::Failed;
}

// After a rename the directory holds the new name only once it is synced too.
void syncDirectoryOf(const QString& file) {
    const QByteArray dir = QFile::encodeName(QFileInfo(file).absolutePath());
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

std::optional<SettingsError> writeSettingsFile(const QString& path, const QByteArray& data) {
    // A link is written through, so the file it leads to keeps being the one.
    const QFileInfo info(path);
    const QString target = info.isSymLink() && info.exists() ? info.canonicalFilePath() : path;
    const QByteArray final = QFile::encodeName(target);
    const QByteArray saving = QFile::encodeName(savingFilePath(target));

    // A file that its owner protected from writing stays as it is, though the
    // directory would let it be replaced (and root would be let write it).
    struct stat old = {};
    const bool exists = ::stat(final.constData(), &old) == 0;
    if (exists && (::access(final.constData(), W_OK) != 0 || (old.st_mode & 0222) == 0))
        return SettingsError{path, QStringLiteral("The file is write-protected.")};

    int fd = -1;
    switch (openSavingFile(saving, fd)) {
    case Opened::InTheWay:
        return SettingsError{
            path, QStringLiteral("\u201c%1\u201d is in the way of the save. Vexaphone did not make "
                                 "it, so it is left as it is.")
                      .arg(savingFilePath(target))};
    case Opened::Failed: {
        const int error = errno;
        if (error == EACCES && exists)
            return writeInPlace(target, data);
        return failure(path, error);
    }
    case Opened::Ok:
        break;
    }
    if (exists)
        ::fchmod(fd, old.st_mode & 07777); // the new file keeps the old one's permissions
    std::optional<int> error = fill(fd, data);
    if (!error && std::rename(saving.constData(), final.constData()) != 0)
        error = errno;
    if (error)
        ::unlink(saving.constData());
    // Closing releases the lock, once the save file is gone.
    ::close(fd);
    if (error)
        return failure(path, *error);
    syncDirectoryOf(target);
    return std::nullopt;
}

#endif
