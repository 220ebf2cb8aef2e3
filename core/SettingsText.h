#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The text of the settings files, the one place that knows the encodings.
// A file with a UTF-16 byte-order mark is UTF-16 of that byte order. Any other
// file is 8-bit text: on Linux that is UTF-8, and a line that is not valid
// UTF-8 comes from a Windows installation and is read as Windows-1252. On
// Windows it is the ANSI code page; a file that is valid UTF-8 throughout and
// holds more than ASCII, or that has a UTF-8 mark, was saved so by an editor
// (Notepad's default) and is read as UTF-8.
namespace SettingsText {

// What a file's values are written in when they change: the encoding it was
// read in. CodePage is the ANSI code page on Windows and Windows-1252 on Linux.
enum class Encoding { Utf8, CodePage, Utf16LE, Utf16BE };

// The encoding of a file that was never read: UTF-8 on Linux, the code page on
// Windows.
Encoding newFileEncoding();

// A file's 8-bit lines, and in `encoding` what they were read as; a UTF-8
// byte-order mark at the start of the first line, which editors write, is no
// part of its value.
QStringList decodeLines(QList<QByteArray> lines, Encoding* encoding = nullptr);

// One line of a UTF-16 file, without its mark; nothing where it holds half of a
// character (a surrogate without its pair).
std::optional<QString> decodeUtf16Line(QByteArrayView bytes, Encoding byteOrder);

// A value in the given encoding. What the encoding cannot hold is converted as
// the code page converts it on Windows: a like letter where there is one, else
// a question mark; on Linux, a value that Windows-1252 cannot hold is written
// in UTF-8, which the line is then read in.
QByteArray encodeLine(const QString& text, Encoding encoding);

} // namespace SettingsText
