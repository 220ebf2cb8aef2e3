#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The 8-bit text of the settings files, the one place that knows the encoding.
// On Linux that is UTF-8, and a line that is not valid UTF-8 comes from a
// Windows installation and is read as Windows-1252. On Windows it is the ANSI
// code page; a file that is valid UTF-8 throughout and holds more than ASCII
// was saved so by an editor (Notepad's default) and is read as UTF-8. Saves
// are in the ANSI code page there.
namespace SettingsText {
// A file's lines; a UTF-8 byte-order mark at its start, which editors write,
// is no part of the first value.
QStringList decodeLines(QList<QByteArray> lines);
QByteArray encodeLine(const QString& text);
} // namespace SettingsText
