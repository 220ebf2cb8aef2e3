#pragma once

#include "SettingsError.h"

#include <QByteArray>
#include <QList>
#include <optional>

// More than any settings a user could write, and little enough to hold in
// memory with room to spare for the decoded text.
inline constexpr qsizetype MaxSettingsLinesBytes = qsizetype(256) << 20;

// The reason given for a file whose wanted lines are too large to hold.
QString tooLargeReason();

// Reads the first `count` lines of a settings file, in one pass that stops as
// soon as the last of them has ended, however long the file. Only a regular
// file is read: a FIFO, a device or a directory is a failure, not a wait.
// Lines that, with their ends, run past MaxSettingsLinesBytes are a failure
// too.
std::optional<SettingsError> readSettingsLines(const QString& path, int count,
                                               QList<QByteArray>& lines);
