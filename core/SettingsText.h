#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The 8-bit text of the settings files. Here that is UTF-8; a line that is not
// valid UTF-8 comes from a Windows installation and is read as Windows-1252.
// This is the one place that knows the encoding.
namespace SettingsText {
QString decodeLine(QByteArrayView bytes);
QByteArray encodeLine(const QString& text);
} // namespace SettingsText
