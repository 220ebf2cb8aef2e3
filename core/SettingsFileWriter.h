#pragma once

#include "SettingsError.h"

#include <QByteArray>
#include <optional>

#ifndef _WIN32
// Replaces a settings file with `data`. The bytes go to "<name>.saving" beside
// it, which is synced and then renamed over the file, so a failure or a kill
// leaves the old file or the new one, never a short one. That name is the
// program's own: a save that was killed leaves at most that one file, which the
// next save reuses, and anything there that the program cannot have left fails
// the save and stays. Where the directory refuses new files but the file itself
// is writable, or the file has other names, the file is rewritten in place
// instead: a failed write puts the old text back, but a kill in the middle can
// leave it torn. A link is written through to its file. A save succeeds only
// when the file at `path` is the one it wrote, and gives up after two seconds
// on a file that another program holds locked.
std::optional<SettingsError> writeSettingsFile(const QString& path, const QByteArray& data);
#endif

// The name of the file a save writes before renaming it over `path`.
QString savingFilePath(const QString& path);
