#include "SettingsFileWriter.h"

#include <QFileInfo>

#ifndef _WIN32
#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#endif

QString savingFilePath(const QString& path) {
    return path + QStringLiteral(".saving");
}

QString notFinishedInTime(const QString& held) {
    return QStringLiteral("Another program is writing \u201c%1\u201d, and did not finish in time.")
        .arg(held);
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

SettingsError busy(const QString& path, const QString& held) {
    return SettingsError{path, notFinishedInTime(held)};
}

// One try at an exclusive flock(): 0, EWOULDBLOCK while another holds one, or
// the error. Where the file system has no locks, or a folder cannot be read
// and so not locked, the save goes on without one.
int tryFlock(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return 0;
    const int error = errno;
    if (error == ENOLCK || error == EOPNOTSUPP || error == EBADF)
        return 0;
    return error == EINTR ? EWOULDBLOCK : error;
}

// One try at an exclusive POSIX lock on the whole file, as an open file
// description's own, so that it conflicts with every other program's POSIX
// lock (the kind editors take) and with none of this process's other handles.
int tryPosixLock(int fd) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0)
        return 0;
    const int error = errno;
    if (error == EAGAIN || error == EACCES || error == EINTR)
        return EWOULDBLOCK;
    if (error == ENOLCK || error == EINVAL || error == EOPNOTSUPP || error == EBADF)
        return 0;
    return error;
}

// Locks fd with flock() and, for a file open for writing, a POSIX lock, both
// or neither, waiting no later than the deadline: a blocking lock waits as
// long as another program holds it, and Quit would hang with it. Gives 0,
// EWOULDBLOCK when the time ran out, or the error.
int lockSoon(int fd, bool posix, const QDeadlineTimer& deadline) {
    for (;;) {
        int error = tryFlock(fd);
        if (error == 0 && posix && (error = tryPosixLock(fd)) != 0)
            ::flock(fd, LOCK_UN);
        if (error != EWOULDBLOCK)
            return error;
        if (deadline.hasExpired())
            return EWOULDBLOCK;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Where a save writes: a name in a folder, and that name's full path as the
// reasons show it.
struct Place {
    int dir = -1;
    bool ownDir = false; // opened for a link's target, and closed after
    bool syncable = false;
    QString path;
    QByteArray name;
};

// Opens a folder relative to dir. One that cannot be read is still reached,
// but not synced.
int openFolder(int dir, const char* name, bool& syncable) {
    int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    syncable = fd >= 0;
    if (fd < 0 && errno == EACCES)
        fd = ::openat(dir, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd;
}

// Follows links from place's name to the name a save writes: the file a link
// leads to, or where it leads once that file is gone. A link is never
// replaced, so one that leads into a folder that is gone, or to a folder's
// own name, fails the save.
std::optional<SettingsError> followLinks(const QString& path, Place& place) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st = {};
        if (::fstatat(place.dir, place.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(st.st_mode))
            return std::nullopt;
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t n =
            ::readlinkat(place.dir, place.name.constData(), target.data(), size_t(target.size()));
        if (n < 0)
            return failure(path, errno);
        target.truncate(n);
        const QString shown = QDir::cleanPath(
            QFileInfo(place.path).absoluteDir().filePath(QFile::decodeName(target)));
        const qsizetype slash = target.lastIndexOf('/');
        const QByteArray folder = slash < 0 ? "." : slash == 0 ? "/" : target.left(slash);
        const QByteArray leaf = target.mid(slash + 1);
        bool syncable = false;
        const int next = leaf.isEmpty() || leaf == "." || leaf == ".."
                             ? (errno = ENOENT, -1)
                             : openFolder(place.dir, folder.constData(), syncable);
        if (next < 0) {
            if (errno != ENOENT && errno != ENOTDIR)
                return failure(path, errno);
            return SettingsError{path, QStringLiteral("The file is a link to \u201c%1\u201d, where "
                                                      "no file can be made, so the link is left as "
                                                      "it is.")
                                           .arg(shown)};
        }
        if (place.ownDir)
            ::close(place.dir);
        place = Place{next, true, syncable, shown, leaf};
    }
    return failure(path, ELOOP);
}

// Rewrites the file itself, for where replacing it would not do: the folder
// refuses new files, or the file has other names, which must all see the new
// text. It is not emptied first: the new text goes over the old, then the file
// is cut to its length, and a failed write puts the old text back. Only a kill
// in the middle (or a failed sync at the very end) can still leave it torn.
std::optional<SettingsError> writeInPlace(const QString& path, const Place& place,
                                          const QByteArray& data, const QDeadlineTimer& deadline) {
    const int fd =
        ::openat(place.dir, place.name.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return failure(path, errno);
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = errno;
        ::close(fd);
        return failure(path, error);
    }
    // Another program, or another copy of this one, may be writing it too.
    if (const int error = lockSoon(fd, true, deadline)) {
        ::close(fd);
        return error == EWOULDBLOCK ? busy(path, place.path) : failure(path, error);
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

// Opens the file at the name and holds it locked, so that a file another
// program holds locked is not replaced under it. One that another copy of the
// program replaced while this one waited is let go, and the new one taken.
// Gives -1 where no plain file has the name by then.
std::optional<SettingsError> lockExisting(const QString& path, const Place& place,
                                          const QDeadlineTimer& deadline, int& fd) {
    for (;;) {
        fd = ::openat(place.dir, place.name.constData(),
                      O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            return errno == ENOENT ? std::nullopt : std::optional(failure(path, errno));
        struct stat held = {};
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            ::close(fd);
            fd = -1;
            return std::nullopt;
        }
        const int locked = lockSoon(fd, true, deadline);
        if (locked == 0 && namesFile(place.dir, place.name.constData(), held))
            return std::nullopt;
        ::close(fd);
        fd = -1;
        if (locked == EWOULDBLOCK || (locked == 0 && deadline.hasExpired()))
            return busy(path, place.path);
        if (locked != 0)
            return failure(path, locked);
    }
}

// Whether the program may have made `st`: a plain file of this user's, with
// no other name.
bool mayBeOurs(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

enum class Opened { Ok, Failed, InTheWay, Busy };

// Opens "<name>.saving" in dir and holds it locked, so two copies of the
// program that save at once take turns, and a save file another program holds
// locked is left to it. Anything there that this program cannot have left
// (another user's file, a FIFO, a device, a link) is in the way and left
// alone. A copy that finds the file renamed away by the other while it waited
// opens a new one.
Opened openSavingFile(int dir, const char* saving, const QDeadlineTimer& deadline, int& fd,
                      struct stat& held) {
    for (;;) {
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
        const int locked = lockSoon(fd, true, deadline);
        if (locked == 0 && namesFile(dir, saving, held))
            return Opened::Ok;
        ::close(fd);
        if (locked == EWOULDBLOCK || (locked == 0 && deadline.hasExpired()))
            return Opened::Busy;
        if (locked != 0) {
            errno = locked;
            return Opened::Failed;
        }
    }
}

// Syncs a folder after a rename in it, which only then holds the new name
// for sure; one that cannot be synced at all is left as it is.
int syncFolder(const Place& place) {
    if (!place.syncable || ::fsync(place.dir) == 0 || errno == EINVAL)
        return 0;
    return errno;
}

// Replaces the file at place by a new one holding data, or rewrites it in
// place where it cannot be replaced.
std::optional<SettingsError> save(const QString& path, const Place& place, const QByteArray& data,
                                  const QDeadlineTimer& deadline) {
    const int dir = place.dir;
    const QByteArray& name = place.name;
    const QByteArray saving = name + ".saving";
    const QString shownSaving = savingFilePath(place.path);

    // A file that its owner protected from writing stays as it is, though the
    // folder would let it be replaced (and root would be let write it).
    struct stat old = {};
    const bool exists = ::fstatat(dir, name.constData(), &old, 0) == 0;
    if (exists && (::faccessat(dir, name.constData(), W_OK, 0) != 0 || (old.st_mode & 0222) == 0))
        return SettingsError{path, QStringLiteral("The file is write-protected.")};
    // A file with other names is rewritten, so that each of them sees the
    // new text, as a link does.
    if (exists && S_ISREG(old.st_mode) && old.st_nlink > 1)
        return writeInPlace(path, place, data, deadline);
    // The folder takes no new file (its write bits, or it was made
    // immutable), though the file itself may be writable: rewrite that, also
    // where a save file of ours was left behind that could not be renamed.
    if (exists && ::faccessat(dir, ".", W_OK, AT_EACCESS) != 0 &&
        (errno == EACCES || errno == EPERM))
        return writeInPlace(path, place, data, deadline);

    // The file itself stays locked until it is replaced.
    int file = -1;
    if (exists && S_ISREG(old.st_mode))
        if (auto refused = lockExisting(path, place, deadline, file))
            return refused;
    const auto closeFile = [&] {
        if (file >= 0)
            ::close(file);
    };

    int fd = -1;
    struct stat held = {};
    std::optional<SettingsError> refused;
    switch (openSavingFile(dir, saving.constData(), deadline, fd, held)) {
    case Opened::InTheWay:
        refused = SettingsError{
            path, QStringLiteral("\u201c%1\u201d is in the way of the save. Vexaphone did not make "
                                 "it, so it is left as it is.")
                      .arg(shownSaving)};
        break;
    case Opened::Busy:
        refused = busy(path, shownSaving);
        break;
    case Opened::Failed:
        refused = failure(path, errno);
        break;
    case Opened::Ok:
        break;
    }
    if (refused) {
        closeFile();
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
    // copies take turns at the folder for the rename and the check.
    else if ((locked = lockSoon(dir, false, deadline)) != 0)
        error = locked == EWOULDBLOCK ? busy(path, QFileInfo(place.path).absolutePath())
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
                                        .arg(place.path)};
    ::flock(dir, LOCK_UN);
    // Nothing of the save is left behind: the save file goes, if it is still ours.
    if (error && namesFile(dir, saving.constData(), held))
        ::unlinkat(dir, saving.constData(), 0);
    // Closing releases the lock, once the save file is gone.
    ::close(fd);
    if (!error)
        if (const int unsynced = syncFolder(place))
            error = failure(path, unsynced);
    closeFile();
    return error;
}

} // namespace

SettingsFileWriter::SettingsFileWriter(const QString& folder, std::chrono::milliseconds bound)
    : folder_(folder), deadline_(bound, Qt::PreciseTimer) {
    folderFd_ = openFolder(AT_FDCWD, QFile::encodeName(folder).constData(), folderSyncable_);
    if (folderFd_ < 0)
        openError_ = errno;
}

SettingsFileWriter::~SettingsFileWriter() {
    if (folderFd_ >= 0)
        ::close(folderFd_);
}

// Under a limit on file size (ulimit -f) a write past it fails with EFBIG, as
// the process ignores SIGXFSZ (ProcessSetup), and the save puts the old text
// back and says why.
std::optional<SettingsError> SettingsFileWriter::write(const QString& path,
                                                       const QByteArray& data) {
    if (folderFd_ < 0)
        return failure(path, openError_);
    Place place{folderFd_, false, folderSyncable_, path,
                QFile::encodeName(QFileInfo(path).fileName())};
    std::optional<SettingsError> error = followLinks(path, place);
    if (!error)
        error = save(path, place, data, deadline_);
    if (place.ownDir)
        ::close(place.dir);
    return error;
}

std::optional<SettingsError> SettingsFileWriter::finish(const QString& path) const {
    if (folderFd_ < 0)
        return failure(path, openError_);
    struct stat held = {};
    struct stat named = {};
    if (::fstat(folderFd_, &held) != 0)
        return failure(path, errno);
    if (::stat(QFile::encodeName(folder_).constData(), &named) != 0 || !sameFile(held, named))
        return SettingsError{path, QStringLiteral("The folder \u201c%1\u201d was moved or replaced "
                                                  "during the save, so the saved files are not "
                                                  "where Vexaphone will look for them.")
                                       .arg(folder_)};
    return std::nullopt;
}

#endif
