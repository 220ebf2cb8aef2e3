#pragma once

#include "SettingsError.h"

#include <QByteArray>
#include <optional>

// Replaces a settings file with `data`. The bytes go to "<name>.saving" beside
// it, which is then renamed over the file, so a failure or a kill never leaves
// a short file. That name is the program's own: a save that was killed leaves
// at most that one file, which the next save reuses. Where the directory
// refuses new files but the file itself is writable, or the file has other
// names, the file is rewritten in place instead. A save succeeds only when the
// file at `path` is the one it wrote, and gives up after a moment on a file
// that another program holds locked.
std::optional<SettingsError> writeSettingsFile(const QString& path, const QByteArray& data);

// The name of the file a save writes before renaming it over `path`.
QString savingFilePath(const QString& path);
