#pragma once

#include "SettingsError.h"
#include "SettingsFileText.h"

#include <QByteArray>
#include <QList>
#include <optional>

// More than any settings a user could write, and little enough to hold in
// memory with room to spare for the decoded text.
inline constexpr qsizetype MaxSettingsLinesBytes = qsizetype(256) << 20;

// The reason given for a file whose wanted lines are too large to hold.
QString tooLargeReason();

// Reads the first `count` lines of a settings file, in one pass that stops as
// soon as the last of them has ended, however long the file: into data its
// bytes up to there, the mark included, and into lines where each lies. Only a
// regular file is read: a FIFO, a device or a directory is a failure, not a
// wait. Lines that, with their ends, run past MaxSettingsLinesBytes are a
// failure too, and so is a UTF-16 file of an odd number of bytes.
std::optional<SettingsError> readSettingsLines(const QString& path, int count, QByteArray& data,
                                               QList<SettingsFileText::Line>& lines);
