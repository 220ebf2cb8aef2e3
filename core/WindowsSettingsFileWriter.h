#pragma once

#include "SettingsError.h"

#include <QByteArray>
#include <optional>

// The save of a settings file on Windows: WriteSettingsFile there.
std::optional<SettingsError> WriteWindowsSettingsFile(const QString& path, const QByteArray& data);
