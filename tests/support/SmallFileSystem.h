#pragma once

#include <QDir>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

// A directory in which writing really fails, for the tests of failed saves.
// Root is not stopped by permission bits, so as root the directory is a tiny
// tmpfs that can be made read-only or filled to the last byte. Without root,
// clearing the write bits is real enough.
class SmallFileSystem {
public:
    SmallFileSystem() {
        path_ = base_.filePath(QStringLiteral("programdir"));
        QDir().mkpath(path_);
        if (geteuid() == 0)
            mounted_ = run({"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", path_});
    }
    ~SmallFileSystem() {
        if (mounted_)
            run({"umount", "-l", path_});
        else
            QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString path() const { return path_; }
    bool usable() const { return geteuid() != 0 || mounted_; }

    // After this no file in the directory can be created, replaced, renamed
    // or written: without root, the files lose their write bits too, since a
    // writable file in a read-only directory is rightly rewritten in place.
    bool makeReadOnly() {
        if (mounted_)
            return run({"mount", "-o", "remount,ro", path_});
        for (const QString& name : QDir(path_).entryList(QDir::Files))
            if (!QFile::setPermissions(path_ + "/" + name, QFile::ReadOwner))
                return false;
        return QFile::setPermissions(path_, QFile::ReadOwner | QFile::ExeOwner);
    }

    // Fills the file system, so that any further write fails for lack of space.
    bool fill() {
        if (!mounted_)
            return false;
        QFile filler(path_ + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        const QByteArray block(4096, 'x');
        while (filler.write(block) > 0) {
        }
        return filler.error() != QFileDevice::NoError;
    }

private:
    static bool run(const QStringList& command) {
        QProcess p;
        p.start(command.first(), command.mid(1));
        return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit &&
               p.exitCode() == 0;
    }

    QTemporaryDir base_;
    QString path_;
    bool mounted_ = false;
};
