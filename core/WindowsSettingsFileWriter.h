#pragma once

#include "SettingsError.h"

#include <QByteArray>
#include <optional>

// The save of a settings file on Windows, writeSettingsFile there, with the
// same promises as on Linux: "<name>.saving" renamed over the file, or where
// the folder refuses new files, the file rewritten in place and put back on a
// failed write. A file that another program holds open is waited for a short
// while, then named as such.
std::optional<SettingsError> writeWindowsSettingsFile(const QString& path, const QByteArray& data);
