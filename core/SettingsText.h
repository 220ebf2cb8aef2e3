#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The 8-bit text of the settings files, the one place that knows the encoding.
// On Linux that is UTF-8, and a line that is not valid UTF-8 comes from a
// Windows installation and is read as Windows-1252. On Windows it is the ANSI
// code page.
namespace SettingsText {
QString decodeLine(QByteArrayView bytes);
QByteArray encodeLine(const QString& text);
} // namespace SettingsText
