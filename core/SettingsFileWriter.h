#pragma once

#include "SettingsError.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <chrono>
#include <optional>

// How long one save of the program's files may wait, in all, for other
// programs to let go of them: long enough for a virus scanner, a file indexer
// or another copy's save, short enough that Quit is not held up for long.
inline constexpr std::chrono::milliseconds SaveWaitBound{2000};

// The name of the file a save writes before renaming it over `path`.
QString savingFilePath(const QString& path);

// The reason a save on Linux gives when another program kept `held` (a file
// or a folder) past the save's time. Declared here for the tests, which
// expect it word for word.
QString notFinishedInTime(const QString& held);

#ifndef _WIN32
// Replaces settings files in one folder, reached through one handle opened on
// it at the start, so each file goes where the others went whatever happens
// to the folder's path; all the save's waiting fits in `bound`. Each file is
// written to "<name>.saving", synced, renamed over it, and the folder synced:
// a failure or a kill leaves the old file or the new one. A save file the
// program cannot have left fails the save. Where the folder takes no new file
// or the file has other names, it is rewritten in place (a failed write puts
// the old text back; a kill may leave it torn). Links are written through,
// also to a file that is gone where its folder exists, never replaced. An
// exclusive flock() and POSIX lock on each file and its save file make the
// save wait for another program holding either, up to the bound.
class SettingsFileWriter {
public:
    explicit SettingsFileWriter(const QString& folder,
                                std::chrono::milliseconds bound = SaveWaitBound);
    ~SettingsFileWriter();
    SettingsFileWriter(const SettingsFileWriter&) = delete;
    SettingsFileWriter& operator=(const SettingsFileWriter&) = delete;

    // Replaces the file `path`, a file of the folder, with `data`.
    std::optional<SettingsError> write(const QString& path, const QByteArray& data);
    // After the last write: fails where the folder's path no longer names the
    // folder written to (moved, or replaced by another), which then does not
    // hold the files where the program will look for them. `path` is the file
    // the failure names.
    std::optional<SettingsError> finish(const QString& path) const;

private:
    QString folder_;
    int folderFd_ = -1;
    int openError_ = 0;
    bool folderSyncable_ = false;
    QDeadlineTimer deadline_;
};
#endif
