#pragma once

#include "RunAsRoot.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <unistd.h>

// A directory in which writing really fails, for the tests of failed saves.
// Root is not stopped by permission bits, so as root the directory is a tiny
// tmpfs that can be made read-only or filled to the last byte; so it is for
// an ordinary user where it must be filled (mounted through sudo, and the
// user's). Otherwise, without root, clearing the write bits is real enough.
class SmallFileSystem {
public:
    explicit SmallFileSystem(bool fillable = false) {
        path_ = base_.filePath(QStringLiteral("programdir"));
        QDir().mkpath(path_);
        if (geteuid() == 0 || fillable)
            mounted_ = runAsRoot(
                {"mount", "-t", "tmpfs", "-o",
                 QStringLiteral("size=64k,mode=0755,uid=%1,gid=%2").arg(geteuid()).arg(getegid()),
                 "tmpfs", path_});
        usable_ = mounted_ || (geteuid() != 0 && !fillable);
    }
    ~SmallFileSystem() {
        if (mounted_)
            runAsRoot({"umount", "-l", path_});
        else
            QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString path() const { return path_; }
    bool usable() const { return usable_; }

    // After this no file in the directory can be created, replaced, renamed
    // or written: without root, the files lose their write bits too, since a
    // writable file in a read-only directory is rightly rewritten in place.
    bool makeReadOnly() {
        if (mounted_)
            return runAsRoot({"mount", "-o", "remount,ro", path_});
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
    QTemporaryDir base_;
    QString path_;
    bool mounted_ = false;
    bool usable_ = false;
};
