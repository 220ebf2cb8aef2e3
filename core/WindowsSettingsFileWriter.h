#pragma once

#include "SettingsError.h"
#include "SettingsFileWriter.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <chrono>
#include <optional>

// Replaces a settings file with `data` on Windows, as writeSettingsFile does
// on Linux. The bytes go to "<name>.saving", flushed, which is moved over the
// file with write-through, so a failure leaves the old file; a kill leaves at
// most "<name>.saving", which the next save overwrites, whatever it holds.
// Where that file cannot be made (the folder refuses new files, or a folder or
// a read-only file has its name), the file is rewritten in place instead: a
// failed write puts the old text back, but a kill in the middle can leave it
// torn. A file marked read-only fails the save; one that another program holds
// open is waited for, all the files of one save together no longer than
// `bound`, then named as such.
class WindowsSettingsFileWriter {
public:
    explicit WindowsSettingsFileWriter(const QString& folder,
                                       std::chrono::milliseconds bound = SaveWaitBound);

    // Replaces the file `path`, a file of the folder, with `data`.
    std::optional<SettingsError> write(const QString& path, const QByteArray& data);
    // Each file went by its full path; nothing is left to check.
    std::optional<SettingsError> finish(const QString&) const { return std::nullopt; }

private:
    QDeadlineTimer deadline_;
};
