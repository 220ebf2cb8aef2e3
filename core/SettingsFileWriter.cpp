#include "SettingsFileWriter.h"

#include <QFileInfo>

#ifndef _WIN32
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#endif

QString savingFilePath(const QString& path) {
    return path + QStringLiteral(".saving");
}

#ifndef _WIN32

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

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` in dir is, this moment, the file described by `held`.
bool namesFile(int dir, const char* name, const struct stat& held) {
    struct stat named = {};
    return ::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(named, held);
}

SettingsError busy(const QString& path, const QString& locked) {
    return SettingsError{path, QStringLiteral("Another program is writing \u201c%1\u201d, and did "
                                              "not finish in time.")
                                   .arg(locked)};
}

// Locks fd, waiting a bounded time: flock() alone waits as long as another
// program holds the lock, and Quit would hang with it. Gives 0, EWOULDBLOCK
// when the time ran out, or the error.
int lockSoon(int fd) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        const int error = errno;
        // Where the file system has no locks, or the directory cannot be read
        // and so not locked, the save goes on without one.
        if (error == ENOLCK || error == EOPNOTSUPP || error == EBADF)
            return 0;
        if (error != EWOULDBLOCK && error != EINTR)
            return error;
        if (std::chrono::steady_clock::now() >= giveUp)
            return EWOULDBLOCK;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Rewrites the file itself, for where replacing it would not do: the
// directory refuses new files, or the file has other names, which must all
// see the new text. It is not emptied first: the new text goes over the old,
// then the file is cut to its length, and a failed write puts the old text
// back. Only a kill in the middle (or a failed sync at the very end) can
// still leave it torn.
std::optional<SettingsError> writeInPlace(const QString& path, const QByteArray& data) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return failure(path, errno);
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = errno;
        ::close(fd);
        return failure(path, error);
    }
    // Another copy of the program may be rewriting it too.
    if (const int error = lockSoon(fd)) {
        ::close(fd);
        return error == EWOULDBLOCK ? busy(path, path) : failure(path, error);
    }
    // Only what the new text goes over is kept to put back: the file may hold
    // far more than its 18 lines, which is not read into memory.
    const std::optional<QByteArray> overwritten =
        readStart(fd, std::min<off_t>(st.st_size, off_t(data.size())));
    if (!overwritten) {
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

enum class Opened { Ok, Failed, InTheWay, Busy };

// Opens "<name>.saving" in dir and holds it locked, so two copies of the
// program that save at once take turns. Anything there that this program
// cannot have left (another user's file, a FIFO, a device, a link) is in the
// way and left alone. A copy that finds the file renamed away by the other
// while it waited opens a new one.
Opened openSavingFile(int dir, const char* saving, int& fd, struct stat& held) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct stat named = {};
        if (::fstatat(dir, saving, &named, AT_SYMLINK_NOFOLLOW) == 0 && !mayBeOurs(named))
            return Opened::InTheWay;
        fd = ::openat(dir, saving, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
        if (fd < 0)
            return errno == ELOOP || errno == ENXIO || errno == EISDIR ? Opened::InTheWay
                                                                       : Opened::Failed;
        if (::fstat(fd, &held) != 0 || !mayBeOurs(held)) {
            ::close(fd);
            return Opened::InTheWay;
        }
        const int locked = lockSoon(fd);
        if (locked == 0 && namesFile(dir, saving, held))
            return Opened::Ok;
        ::close(fd);
        if (locked == EWOULDBLOCK)
            return Opened::Busy;
        if (locked != 0) {
            errno = locked;
            return Opened::Failed;
        }
    }
    errno = EBUSY;
    return Opened::Failed;
}

// The directory, for reaching the files by name within it whatever happens
// to its path meanwhile, and for syncing it. One that cannot be read is still
// reached, but not synced.
int openDirectory(const QString& file) {
    const QByteArray dir = QFile::encodeName(QFileInfo(file).absolutePath());
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != EACCES)
        return fd;
    return ::open(dir.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

} // namespace

// Under a limit on file size (ulimit -f) a write past it fails with EFBIG, as
// the process ignores SIGXFSZ (ProcessSetup), and the save puts the old text
// back and says why.
std::optional<SettingsError> writeSettingsFile(const QString& path, const QByteArray& data) {
    // A link is written through, so the file it leads to keeps being the one.
    const QFileInfo info(path);
    const QString target = info.isSymLink() && info.exists() ? info.canonicalFilePath() : path;
    const QByteArray final = QFile::encodeName(target);
    const QByteArray name = QFile::encodeName(QFileInfo(target).fileName());
    const QByteArray saving = name + ".saving";

    // A file that its owner protected from writing stays as it is, though the
    // directory would let it be replaced (and root would be let write it).
    struct stat old = {};
    const bool exists = ::stat(final.constData(), &old) == 0;
    if (exists && (::access(final.constData(), W_OK) != 0 || (old.st_mode & 0222) == 0))
        return SettingsError{path, QStringLiteral("The file is write-protected.")};
    // A file with other names is rewritten, so that each of them sees the
    // new text, as a link does.
    if (exists && S_ISREG(old.st_mode) && old.st_nlink > 1)
        return writeInPlace(target, data);

    const int dir = openDirectory(target);
    if (dir < 0)
        return failure(path, errno);
    // The directory takes no new file (its write bits, or it was made
    // immutable), though the file itself may be writable: rewrite that, also
    // where a save file of ours was left behind that could not be renamed.
    if (exists && ::faccessat(dir, ".", W_OK, AT_EACCESS) != 0 &&
        (errno == EACCES || errno == EPERM)) {
        ::close(dir);
        return writeInPlace(target, data);
    }

    int fd = -1;
    struct stat held = {};
    std::optional<SettingsError> refused;
    switch (openSavingFile(dir, saving.constData(), fd, held)) {
    case Opened::InTheWay:
        refused = SettingsError{
            path, QStringLiteral("\u201c%1\u201d is in the way of the save. Vexaphone did not make "
                                 "it, so it is left as it is.")
                      .arg(savingFilePath(target))};
        break;
    case Opened::Busy:
        refused = busy(path, savingFilePath(target));
        break;
    case Opened::Failed:
        refused = failure(path, errno);
        break;
    case Opened::Ok:
        break;
    }
    if (refused) {
        ::close(dir);
        return refused;
    }
    if (exists)
        ::fchmod(fd, old.st_mode & 07777); // the new file keeps the old one's permissions
    std::optional<SettingsError> error;
    int locked = 0;
    if (const auto written = fill(fd, data))
        error = failure(path, *written);
    // Another copy's save, once this one's rename has freed the save file's
    // name, could rename its own file over this one before the check below:
    // copies take turns at the directory for the rename and the check.
    else if ((locked = lockSoon(dir)) != 0)
        error = locked == EWOULDBLOCK ? busy(path, QFileInfo(target).absolutePath())
                                      : failure(path, locked);
    else if (::renameat(dir, saving.constData(), dir, name.constData()) != 0)
        error = failure(path, errno);
    // The rename goes by name: another program that can rename files here
    // may have put something else at the save file's name since it was
    // checked. Only the file written counts as saved.
    else if (!namesFile(dir, name.constData(), held))
        error = SettingsError{path, QStringLiteral("Another program replaced the file during the "
                                                   "save, so \u201c%1\u201d does not hold the "
                                                   "new text.")
                                        .arg(target)};
    ::flock(dir, LOCK_UN);
    // Nothing of the save is left behind: the save file goes, if it is still ours.
    if (error && namesFile(dir, saving.constData(), held))
        ::unlinkat(dir, saving.constData(), 0);
    // Closing releases the lock, once the save file is gone.
    ::close(fd);
    if (!error)
        ::fsync(dir); // after a rename the directory holds the new name only once synced
    ::close(dir);
    return error;
}

#endif
