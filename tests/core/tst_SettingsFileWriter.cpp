// Saves against what other programs do in the program folder meanwhile: their
// locks on the files, a folder moved away, a sync the disk fails, a link whose
// file is gone, a folder that cannot be read, files far larger than the save.
#include "ChildProcess.h"
#include "RunAsRoot.h"
#include "SaveRuns.h"
#include "ScratchDir.h"
#include "SettingsFileWriter.h"
#include "SettingsFiles.h"
#include "SoundBoard.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

enum LockKind { Flock, Posix };

bool takeLock(int fd, LockKind kind) {
    if (kind == Flock)
        return ::flock(fd, LOCK_EX) == 0;
    // A process's own POSIX lock, as an editor takes it.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_SETLKW, &lock) == 0;
}

// Another program holding a lock on a file, in a process of its own, so that
// its POSIX lock is not this one's. The file is made if missing.
class LockHolder {
public:
    LockHolder(const QString& path, LockKind kind) {
        const QByteArray name = QFile::encodeName(path);
        int ready[2], release[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(ready[0]);
            ::close(release[1]); // so that the test's close is seen
            const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            char c = fd >= 0 && takeLock(fd, kind) ? '1' : '0';
            if (::write(ready[1], &c, 1) == 1)
                while (::read(release[0], &c, 1) < 0 && errno == EINTR) {
                }
            _exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        char c = 0;
        held_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c == '1';
        ::close(ready[0]);
        release_ = release[1];
    }
    ~LockHolder() { letGo(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool held() const { return held_; }
    void letGo() {
        if (release_ < 0)
            return;
        ::close(release_);
        release_ = -1;
        waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

// Another program that keeps a lock on `name` in dir and, every `period`,
// puts a new locked file there and lets the old one go, `limit` times; then it
// lets go. It counts its swaps where the test can read them.
class Relocker {
public:
    Relocker(const QString& dir, const QString& name, LockKind kind, const QByteArray& bytes,
             int limit, std::chrono::milliseconds period) {
        count_ = static_cast<std::atomic<int>*>(mmap(nullptr, sizeof(std::atomic<int>),
                                                     PROT_READ | PROT_WRITE,
                                                     MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        if (count_ == MAP_FAILED) {
            count_ = nullptr;
            return;
        }
        new (count_) std::atomic<int>(0);
        const QByteArray path = QFile::encodeName(dir + "/" + name);
        const QByteArray next = path + ".next";
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            int held = -1;
            for (int n = 0; n < limit; ++n) {
                const int fd =
                    ::open(next.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (fd < 0 || ::write(fd, bytes.constData(), size_t(bytes.size())) < 0 ||
                    !takeLock(fd, kind) || ::rename(next.constData(), path.constData()) != 0)
                    _exit(1);
                if (held >= 0)
                    ::close(held);
                held = fd;
                count_->fetch_add(1);
                std::this_thread::sleep_for(period);
            }
            _exit(0);
        }
    }
    ~Relocker() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (count_)
            munmap(count_, sizeof(std::atomic<int>));
    }
    Relocker(const Relocker&) = delete;
    Relocker& operator=(const Relocker&) = delete;

    int swaps() const { return count_ ? count_->load() : 0; }

private:
    pid_t pid_ = -1;
    std::atomic<int>* count_ = nullptr;
};

const QByteArray oldText = settingsBytes(numberedValues("old "));
const QByteArray newText = settingsBytes(numberedValues("new "));

// Both files of a board of "new" values, as SaveButSettings writes them, with
// a writer of the given bound: the test can wait for its own events then.
std::optional<SettingsError> saveWith(const QString& dir, std::chrono::milliseconds bound) {
    SettingsFileWriter writer(dir, bound);
    if (auto error = writer.write(dir + "/Sounds.ini", newText))
        return error;
    if (auto error = writer.write(dir + "/Buttons.ini", newText))
        return error;
    return writer.finish(dir + "/Buttons.ini");
}

// Waits for a file named `name` to be opened in the folder watched by `watch`.
bool opened(int watch, const QByteArray& name) {
    return QTest::qWaitFor(
        [&] {
            alignas(inotify_event) char events[sizeof(inotify_event) + NAME_MAX + 1];
            const ssize_t n = ::read(watch, events, sizeof events);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->len && name == event->name)
                    return true;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
            return false;
        },
        60000);
}

} // namespace

class tst_SettingsFileWriter : public QObject {
    Q_OBJECT

private slots:
    // Another program's lock on either file, or on its save file, flock() or
    // POSIX, is waited for: the save that it outlasts fails naming the locked
    // file and leaves it as it was, and one it lets go of meanwhile goes on.
    // A file with a second name, rewritten in place, counts alike.
    void anotherProgramsLockIsWaitedFor_data() {
        QTest::addColumn<QString>("locked");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("secondName");
        QTest::newRow("flock on Sounds.ini") << "Sounds.ini" << int(Flock) << false;
        QTest::newRow("POSIX lock on Sounds.ini") << "Sounds.ini" << int(Posix) << false;
        QTest::newRow("flock on its save file") << "Sounds.ini.saving" << int(Flock) << false;
        QTest::newRow("POSIX lock on its save file") << "Sounds.ini.saving" << int(Posix) << false;
        QTest::newRow("POSIX lock on Buttons.ini") << "Buttons.ini" << int(Posix) << false;
        QTest::newRow("flock on Buttons.ini's save file")
            << "Buttons.ini.saving" << int(Flock) << false;
        QTest::newRow("POSIX lock on a Sounds.ini with two names")
            << "Sounds.ini" << int(Posix) << true;
    }
    void anotherProgramsLockIsWaitedFor() {
        QFETCH(QString, locked);
        QFETCH(int, kind);
        QFETCH(bool, secondName);
        ScratchDir dir;
        dir.write("Sounds.ini", oldText);
        dir.write("Buttons.ini", oldText);
        if (secondName)
            QCOMPARE(link(QFile::encodeName(dir.file("Sounds.ini")),
                          QFile::encodeName(dir.file("other name.ini"))),
                     0);
        const QString lockedPath = dir.file(locked);
        const QString named = dir.file(locked.section('.', 0, 1));
        auto holder = std::make_unique<LockHolder>(lockedPath, LockKind(kind));
        QVERIFY(holder->held());

        const auto refused = onThreadOfItsOwn(
            [path = dir.path()] { return SaveButSettings(newBoard(), path); }, 60000);
        QVERIFY2(refused, "the save hangs");
        QVERIFY2(*refused, "the save went over another program's lock");
        QCOMPARE((*refused)->path, named);
        QCOMPARE((*refused)->reason, notFinishedInTime(lockedPath));
        QCOMPARE(dir.read("Sounds.ini"), locked.startsWith("Buttons") ? newText : oldText);
        QCOMPARE(dir.read("Buttons.ini"), oldText);
        QVERIFY(QFileInfo::exists(lockedPath));

        // Let go while the save waits for it (the save opens it to lock it):
        // the save goes on.
        const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        QVERIFY(watch >= 0 &&
                inotify_add_watch(watch, QFile::encodeName(dir.path()).constData(), IN_OPEN) >= 0);
        const auto watched = qScopeGuard([&] { ::close(watch); });
        auto saved = std::make_shared<std::optional<SettingsError>>();
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread([path = dir.path(), saved, done] {
            *saved = saveWith(path, std::chrono::minutes(1));
            *done = true;
        }).detach();
        QVERIFY(opened(watch, QFile::encodeName(locked)));
        holder->letGo();
        QVERIFY2(QTest::qWaitFor([&] { return done->load(); }, 60000), "the save hangs");
        QVERIFY2(!*saved, qPrintable(*saved ? (*saved)->message() : QString()));
        QCOMPARE(dir.read("Sounds.ini"), newText);
        QCOMPARE(dir.read("Buttons.ini"), newText);
        if (secondName)
            QCOMPARE(dir.read("other name.ini"), newText);
    }

    // Another program that keeps its lock by putting a new locked file in
    // place every 300 ms holds the save up no longer than the one bound of
    // the whole save, which then fails: it is still swapping when the save
    // gives up, long before its 40th swap.
    void relockingNeighbourHoldsTheSaveUpOnce_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kind");
        QTest::newRow("Sounds.ini's save file, flock") << "Sounds.ini.saving" << int(Flock);
        QTest::newRow("Sounds.ini, POSIX lock") << "Sounds.ini" << int(Posix);
        QTest::newRow("Buttons.ini's save file, POSIX lock") << "Buttons.ini.saving" << int(Posix);
    }
    void relockingNeighbourHoldsTheSaveUpOnce() {
        QFETCH(QString, name);
        QFETCH(int, kind);
        ScratchDir dir;
        dir.write("Sounds.ini", oldText);
        dir.write("Buttons.ini", oldText);
        const int limit = 40;
        Relocker neighbour(dir.path(), name, LockKind(kind), oldText, limit,
                           std::chrono::milliseconds(300));
        QTRY_VERIFY(neighbour.swaps() > 0);
        const auto result = onThreadOfItsOwn(
            [path = dir.path()] { return SaveButSettings(newBoard(), path); }, 60000);
        const int swaps = neighbour.swaps();
        QVERIFY2(result, "the save hangs");
        QVERIFY2(*result, "the save went over another program's lock");
        QCOMPARE((*result)->reason, notFinishedInTime(dir.file(name)));
        QVERIFY2(swaps < limit, qPrintable(QString("%1 swaps").arg(swaps)));
        QCOMPARE(dir.read("Buttons.ini"), oldText);
    }

    // The program folder is renamed, or replaced by another, while the save
    // of Sounds.ini is held up (another program's lock on its save file): both
    // files go into the folder the save began in, none into the new one, and
    // the save fails naming the folder.
    void folderMovedDuringTheSave_data() {
        QTest::addColumn<bool>("replaced");
        QTest::newRow("renamed") << false;
        QTest::newRow("renamed and replaced") << true;
    }
    void folderMovedDuringTheSave() {
        QFETCH(bool, replaced);
        ScratchDir scratch;
        const QString dir = scratch.file("program");
        const QString moved = scratch.file("moved");
        QVERIFY(QDir().mkdir(dir));
        scratch.write("program/Sounds.ini", oldText);
        scratch.write("program/Buttons.ini", oldText);
        LockHolder holder(dir + "/Sounds.ini.saving", Flock);
        QVERIFY(holder.held());
        const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        QVERIFY(watch >= 0 &&
                inotify_add_watch(watch, QFile::encodeName(dir).constData(), IN_OPEN) >= 0);
        const auto watched = qScopeGuard([&] { ::close(watch); });
        auto saved = std::make_shared<std::optional<SettingsError>>();
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread([dir, saved, done] {
            *saved = saveWith(dir, std::chrono::minutes(1));
            *done = true;
        }).detach();
        // The save opens the save file to lock it, and waits.
        QVERIFY(opened(watch, "Sounds.ini.saving"));
        QVERIFY(QDir().rename(dir, moved));
        if (replaced) {
            QVERIFY(QDir().mkdir(dir));
            scratch.write("program/Sounds.ini", oldText);
            scratch.write("program/Buttons.ini", oldText);
        }
        holder.letGo();
        QVERIFY2(QTest::qWaitFor([&] { return done->load(); }, 60000), "the save hangs");
        QVERIFY2(*saved, "a save into a folder moved away said it worked");
        QCOMPARE((*saved)->path, dir + "/Buttons.ini");
        QVERIFY2((*saved)->reason.contains(dir), qPrintable((*saved)->reason));
        QCOMPARE(scratch.read("moved/Sounds.ini"), newText);
        QCOMPARE(scratch.read("moved/Buttons.ini"), newText);
        if (replaced) {
            QCOMPARE(scratch.read("program/Sounds.ini"), oldText);
            QCOMPARE(scratch.read("program/Buttons.ini"), oldText);
            QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList({"Buttons.ini", "Sounds.ini"}));
        }
    }

    // A sync the disk fails (EIO, injected by strace) fails the save with
    // that reason: the folder's after a rename, which may then not be on the
    // disk, and the last of a file rewritten in place.
    void failedSyncFailsTheSave_data() {
        QTest::addColumn<int>("when"); // which fsync fails
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<QString>("named");
        // The syncs go: Sounds.ini's save file, the folder, Buttons.ini's, the folder.
        QTest::newRow("the folder's, after Sounds.ini") << 2 << false << "Sounds.ini";
        QTest::newRow("the folder's, after Buttons.ini") << 4 << false << "Buttons.ini";
        QTest::newRow("rewritten in place, its last") << 1 << true << "Sounds.ini";
    }
    void failedSyncFailsTheSave() {
        QFETCH(int, when);
        QFETCH(bool, inPlace);
        QFETCH(QString, named);
        ScratchDir scratch;
        const QString dir = nobodysProgramDir(scratch, {"Sounds.ini", "Buttons.ini"}, oldText);
        QVERIFY(!dir.isEmpty());
        QCOMPARE(chmod(QFile::encodeName(dir), inPlace ? 0555 : 0755), 0);
        const QString status = saveOnceUnder(
            dir,
            {"-e", "trace=fsync", "-e", QStringLiteral("inject=fsync:error=EIO:when=%1").arg(when)},
            true);
        chmod(QFile::encodeName(dir), 0755);
        const SettingsError expected{dir + "/" + named, qt_error_string(EIO)};
        QCOMPARE(status, "failed: " + expected.message());
        if (named == "Sounds.ini")
            QCOMPARE(scratch.read("program/Buttons.ini"), oldText);
    }

    // A Sounds.ini that is a link whose file is gone is saved through: the
    // file is made where the link leads, if that folder exists, and the link
    // stays. Where it does not, the save fails naming the link and where it
    // leads, and nothing is changed.
    void danglingLinkIsKept_data() {
        QTest::addColumn<QString>("target");  // where the link leads, from the folder
        QTest::addColumn<QString>("written"); // where the save goes, in scratch; none: it fails
        QTest::newRow("a file of the folder") << "gone.ini"
                                              << "program/gone.ini";
        QTest::newRow("another folder's file") << "@/elsewhere/gone.ini"
                                               << "elsewhere/gone.ini";
        QTest::newRow("up and into another folder") << "../elsewhere/gone.ini"
                                                    << "elsewhere/gone.ini";
        QTest::newRow("through a second link") << "link2"
                                               << "elsewhere/gone.ini";
        QTest::newRow("into a folder that is gone") << "missing/gone.ini"
                                                    << "";
        QTest::newRow("to a name that is no file's") << "@/elsewhere/"
                                                     << "";
    }
    void danglingLinkIsKept() {
        QFETCH(QString, target);
        QFETCH(QString, written);
        ScratchDir scratch;
        target.replace("@", scratch.path());
        const QString dir = scratch.file("program");
        QVERIFY(QDir().mkdir(dir) && QDir().mkdir(scratch.file("elsewhere")));
        scratch.write("program/Buttons.ini", oldText);
        QVERIFY(QFile::link(scratch.file("elsewhere/gone.ini"), dir + "/link2"));
        const QByteArray link = QFile::encodeName(dir + "/Sounds.ini");
        QCOMPARE(symlink(QFile::encodeName(target).constData(), link.constData()), 0);

        const auto error = SaveButSettings(newBoard(), dir);
        char leadsTo[PATH_MAX] = {};
        QVERIFY(readlink(link.constData(), leadsTo, sizeof leadsTo - 1) > 0);
        QCOMPARE(QFile::decodeName(leadsTo), target);
        if (written.isEmpty()) {
            QVERIFY(error);
            QCOMPARE(error->path, dir + "/Sounds.ini");
            QVERIFY2(error->reason.contains(QDir::cleanPath(QDir(dir).filePath(target))),
                     qPrintable(error->reason));
            QCOMPARE(scratch.read("program/Buttons.ini"), oldText);
            QCOMPARE(QDir(scratch.file("elsewhere")).entryList(QDir::Files | QDir::Hidden),
                     QStringList());
        } else {
            QVERIFY2(!error, qPrintable(error ? error->message() : QString()));
            QCOMPARE(scratch.read(written), newText);
            QCOMPARE(scratch.read("program/Buttons.ini"), newText);
        }
        QCOMPARE(
            QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
            written == "program/gone.ini"
                ? QStringList({"Buttons.ini", "Sounds.ini", "gone.ini", "link2"})
                : QStringList({"Buttons.ini", "Sounds.ini", "link2"}));
    }

    // Run as an unprivileged user: a folder that can be written and entered
    // but not read is saved into as any; another user's file of mode 0644 in
    // a writable folder is not this user's to replace.
    void permissionsOfTheFolderAndFile_data() {
        QTest::addColumn<int>("dirMode");
        QTest::addColumn<bool>("foreignFile");
        QTest::newRow("a folder that cannot be read") << 0333 << false;
        QTest::newRow("another user's 0644 file, writable folder") << 0755 << true;
    }
    void permissionsOfTheFolderAndFile() {
        QFETCH(int, dirMode);
        QFETCH(bool, foreignFile);
        ScratchDir scratch;
        const QString dir = nobodysProgramDir(scratch, {"Sounds.ini", "Buttons.ini"}, oldText);
        QVERIFY(!dir.isEmpty());
        const QString sounds = dir + "/Sounds.ini";
        if (foreignFile)
            QVERIFY2(chmod(QFile::encodeName(sounds), 0644) == 0 &&
                         (geteuid() == 0 ? chown(QFile::encodeName(sounds), 0, 0) == 0
                                         : giveToAnotherUser(sounds)),
                     "making a file another user's needs root or sudo");
        struct stat before = {};
        QCOMPARE(stat(QFile::encodeName(sounds), &before), 0);
        QCOMPARE(chmod(QFile::encodeName(dir), mode_t(dirMode)), 0);
        const int status = runInChild(
            [&] {
                const auto error = SaveButSettings(newBoard(), dir);
                if (!error)
                    return 0;
                std::printf("%s\n", qPrintable(error->message()));
                // Refused as a file this user may not write, whatever the folder allows.
                return error->path == sounds && error->reason.contains("write-protected") ? 1 : 2;
            },
            true);
        chmod(QFile::encodeName(dir), 0755);
        QCOMPARE(status, foreignFile ? 1 : 0);
        QCOMPARE(scratch.read("program/Sounds.ini"), foreignFile ? oldText : newText);
        QCOMPARE(scratch.read("program/Buttons.ini"), foreignFile ? oldText : newText);
        struct stat after = {};
        QCOMPARE(stat(QFile::encodeName(sounds), &after), 0);
        QCOMPARE(after.st_ino == before.st_ino, foreignFile); // replaced, or left
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList({"Buttons.ini", "Sounds.ini"}));
    }

    // Something of another program's appears at the save file's name just
    // after the save looked there and found nothing (strace makes that look
    // find nothing; which call it is, a first run of the same save tells):
    // what the save then opens is checked too, and in the way as before.
    void whatAppearsAfterTheCheckIsInTheWay_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a link") << "link";
        QTest::newRow("a FIFO") << "fifo";
        QTest::newRow("another user's file") << "foreign";
        QTest::newRow("a file with a second name") << "hard link";
    }
    void whatAppearsAfterTheCheckIsInTheWay() {
        QFETCH(QString, kind);
        ScratchDir scratch;
        const QString dir = nobodysProgramDir(scratch, {"Sounds.ini", "Buttons.ini"}, oldText);
        QVERIFY(!dir.isEmpty());
        const QString log = scratch.file("strace.log");
        QCOMPARE(saveOnceUnder(dir, {"-o", log, "-e", "trace=newfstatat"}, true), "saved");
        int check = 0;
        {
            QFile file(log);
            QVERIFY(file.open(QIODevice::ReadOnly));
            int calls = 0;
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (!line.contains("newfstatat("))
                    continue;
                ++calls;
                if (line.contains("\"Sounds.ini.saving\"")) {
                    check = calls;
                    break;
                }
            }
        }
        QVERIFY2(check > 0, "the save never looked at its save file");
        for (const char* name : {"Sounds.ini", "Buttons.ini"})
            scratch.write(QString("program/") + name, oldText);

        const QString saving = dir + "/Sounds.ini.saving";
        const QByteArray savingName = QFile::encodeName(saving);
        scratch.write("elsewhere", "untouched");
        if (kind == "link")
            QCOMPARE(symlink(QFile::encodeName(scratch.file("elsewhere")), savingName), 0);
        else if (kind == "fifo")
            QCOMPARE(mkfifo(savingName, 0666), 0);
        else if (kind == "hard link")
            QCOMPARE(link(QFile::encodeName(scratch.file("elsewhere")), savingName), 0);
        else {
            scratch.write("program/Sounds.ini.saving", "theirs");
            QVERIFY2(chmod(savingName, 0666) == 0 && (geteuid() == 0 ? chown(savingName, 0, 0) == 0
                                                                     : giveToAnotherUser(saving)),
                     "making a file another user's needs root or sudo");
        }
        if (geteuid() == 0 && kind != "foreign")
            lchown(savingName, 65534, 65534);
        if (geteuid() == 0 && kind == "hard link")
            QCOMPARE(chown(QFile::encodeName(scratch.file("elsewhere")), 65534, 65534), 0);
        struct stat before = {};
        QCOMPARE(lstat(savingName, &before), 0);

        const QString status =
            saveOnceUnder(dir,
                          {"-e", "trace=newfstatat", "-e",
                           QStringLiteral("inject=newfstatat:error=ENOENT:when=%1").arg(check)},
                          true);
        QVERIFY2(status.startsWith("failed: ") && status.contains(saving), qPrintable(status));
        QCOMPARE(scratch.read("program/Sounds.ini"), oldText);
        QCOMPARE(scratch.read("program/Buttons.ini"), oldText);
        QCOMPARE(scratch.read("elsewhere"), QByteArray("untouched"));
        struct stat after = {};
        QCOMPARE(lstat(savingName, &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        if (kind == "foreign")
            QCOMPARE(scratch.read("program/Sounds.ini.saving"), QByteArray("theirs"));
    }

    // Two copies of the program make the files at once, round after round,
    // in a folder that has none yet (so that no settings file's lock makes
    // them take turns): both saves succeed, each file is one copy's whole,
    // and nothing else is left.
    void twoCopiesMakeTheFilesAtOnce() {
        ScratchDir dir;
        QByteArray versions[2];
        for (int which = 0; which < 2; ++which) {
            ScratchDir other;
            SoundBoard board = newBoard();
            board.ButSounds(1) = board.ButLabels(1) = QString(20000, QChar('a' + which));
            QVERIFY(!SaveButSettings(board, other.path()));
            versions[which] = other.read("Sounds.ini");
        }
        struct Copy {
            pid_t pid = -1;
            int go = -1;
            int done = -1;
        } copies[2];
        for (int which = 0; which < 2; ++which) {
            int go[2], done[2];
            QVERIFY(pipe2(go, O_CLOEXEC) == 0 && pipe2(done, O_CLOEXEC) == 0);
            const QString path = dir.path();
            copies[which].pid = fork();
            if (copies[which].pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                ::close(go[1]);
                SoundBoard board = newBoard();
                board.ButSounds(1) = board.ButLabels(1) = QString(20000, QChar('a' + which));
                char c = 0;
                while (::read(go[0], &c, 1) == 1) {
                    c = SaveButSettings(board, path) ? '1' : '0';
                    if (::write(done[1], &c, 1) != 1)
                        break;
                }
                _exit(0);
            }
            ::close(go[0]);
            ::close(done[1]);
            copies[which].go = go[1];
            copies[which].done = done[0];
        }
        const auto ended = qScopeGuard([&] {
            for (Copy& copy : copies) {
                ::kill(copy.pid, SIGKILL);
                waitpid(copy.pid, nullptr, 0);
                ::close(copy.go);
                ::close(copy.done);
            }
        });
        for (int round = 0; round < 300; ++round) {
            for (const char* name : {"Sounds.ini", "Buttons.ini"})
                ::unlink(QFile::encodeName(dir.file(name)));
            for (Copy& copy : copies)
                QCOMPARE(::write(copy.go, "g", 1), ssize_t(1));
            for (Copy& copy : copies) {
                char c = 0;
                QCOMPARE(::read(copy.done, &c, 1), ssize_t(1));
                QVERIFY2(c == '0', qPrintable(QString("round %1").arg(round)));
            }
            const QByteArray now = dir.read("Sounds.ini");
            QVERIFY(now == versions[0] || now == versions[1]);
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::System),
                     QStringList({"Buttons.ini", "Sounds.ini"}));
        }
    }

    // A longer save file that a killed save left is cut to the new text
    // before it is synced, and synced before it takes the file's name: a power
    // cut right after the save finds the new text and nothing of the old tail.
    void longSaveFileIsCutBeforeItIsSynced() {
        ScratchDir dir;
        dir.write("Sounds.ini", oldText);
        dir.write("Buttons.ini", oldText);
        dir.write("Sounds.ini.saving", QByteArray(100000, 'x'));
        const QString log = dir.file("strace.log");
        QCOMPARE(
            saveOnceUnder(dir.path(), {"-y", "-o", log, "-e",
                                       "trace=pwrite64,write,ftruncate,fsync,rename,renameat"}),
            QStringLiteral("saved"));
        QCOMPARE(dir.read("Sounds.ini"), newText);
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QStringList calls;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QString text = QString::fromLocal8Bit(line);
            const QString name = text.section('(', 0, 0).section(' ', -1);
            if (text.contains("Sounds.ini.saving>") || name.startsWith("rename"))
                if (calls.isEmpty() || calls.last() != name)
                    calls << name;
            if (name.startsWith("rename"))
                break;
        }
        QCOMPARE(calls, QStringList({"pwrite64", "ftruncate", "fsync", "renameat"}));
    }

    // A settings file grown to 4 GiB (sparse) is rewritten in place reading
    // no more of it than the new text covers, and cut to the new text.
    void hugeFileRewrittenInPlaceIsNotReadWhole() {
        ScratchDir scratch;
        const QString dir = nobodysProgramDir(scratch, {"Sounds.ini", "Buttons.ini"}, oldText);
        QVERIFY(!dir.isEmpty());
        QCOMPARE(truncate(QFile::encodeName(dir + "/Sounds.ini"), off_t(4) << 30), 0);
        QCOMPARE(chmod(QFile::encodeName(dir), 0555), 0);
        const QString log = scratch.file("strace.log");
        const QString status =
            saveOnceUnder(dir, {"-y", "-o", log, "-e", "trace=read,pread64"}, true);
        chmod(QFile::encodeName(dir), 0755);
        QCOMPARE(status, QStringLiteral("saved"));
        QCOMPARE(scratch.read("program/Sounds.ini"), newText);
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        qint64 read = 0;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (line.contains("Sounds.ini>"))
                read += line.mid(line.lastIndexOf('=') + 1).trimmed().toLongLong();
        QVERIFY2(read <= newText.size(), qPrintable(QString::number(read)));
    }
};

int main(int argc, char** argv) {
    if (const std::optional<int> status = saveOnceIfAsked())
        return *status;
    QCoreApplication app(argc, argv);
    tst_SettingsFileWriter test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_SettingsFileWriter.moc"
