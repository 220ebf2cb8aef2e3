#pragma once

#include "SettingsError.h"

#include <QByteArray>
#include <optional>

// The save of a settings file on Windows: writeSettingsFile there.
std::optional<SettingsError> writeWindowsSettingsFile(const QString& path, const QByteArray& data);
