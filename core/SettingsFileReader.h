#pragma once

#include "SettingsError.h"

#include <QByteArray>
#include <QList>
#include <optional>

// Reads the first `count` lines of a settings file, in one pass that stops as
// soon as the last of them has ended, however long the file. Only a regular
// file is read: a FIFO, a device or a directory is a failure, not a wait.
std::optional<SettingsError> ReadSettingsLines(const QString& path, int count,
                                               QList<QByteArray>& lines);
