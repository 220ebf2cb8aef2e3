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
// it at the start, so that each file goes where the others went whatever
// happens to the folder's path meanwhile. All the waiting the save does, for
// every file, fits in `bound`.
//
// Each file's bytes go to "<name>.saving" beside it, which is synced and then
// renamed over the file, and the folder is synced after it, so a failure or a
// kill leaves the old file or the new one, never a short one. That name is the
// program's own: a save that was killed leaves at most that one file, which the
// next save reuses, and anything there that the program cannot have left fails
// the save and stays. Where the folder refuses new files but the file itself
// is writable, or the file has other names, the file is rewritten in place
// instead: a failed write puts the old text back, but a kill in the middle can
// leave it torn. A link is written through to its file, also one whose file is
// gone, as long as the folder it leads to exists; a link is never replaced.
// The save takes an exclusive flock() and an exclusive POSIX (fcntl) lock on
// the file and on its save file, so it waits while another program holds
// either kind on either, and gives up when the bound runs out. A file counts
// as saved only when its name is the one written.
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
