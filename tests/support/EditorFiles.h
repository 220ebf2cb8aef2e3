#pragma once

#include "SoundBoard.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTest>
#include <QtEndian>
#include <functional>

// Settings files as editors write them: the encodings Notepad offers, the line
// ends of Linux editors.
namespace EditorFiles {

inline QByteArray utf16(const QString& text, bool bigEndian) {
    QByteArray bytes(2 * text.size(), Qt::Uninitialized);
    auto* out = reinterpret_cast<uchar*>(bytes.data());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (bigEndian)
            qToBigEndian<quint16>(text.at(i).unicode(), out + 2 * i);
        else
            qToLittleEndian<quint16>(text.at(i).unicode(), out + 2 * i);
    }
    return bytes;
}

// "Label 1" to "Label 18", with `line` at its slot.
inline QStringList labels(int slot = 0, const QString& line = {}) {
    QStringList values;
    for (int i = 1; i <= SoundBoard::ButCount; ++i)
        values.append(i == slot ? line : QStringLiteral("Label %1").arg(i));
    return values;
}

// A file of these lines, each encoded so and ended by `end`, after `mark`.
inline QByteArray file(const QByteArray& mark, const QList<QByteArray>& lines,
                       const QByteArray& end) {
    QByteArray bytes = mark;
    for (const QByteArray& line : lines)
        bytes += line + end;
    return bytes;
}

inline QByteArray file(const QByteArray& mark, const QStringList& values,
                       const std::function<QByteArray(const QString&)>& encode,
                       const QString& end = QStringLiteral("\r\n")) {
    QList<QByteArray> lines;
    for (const QString& value : values)
        lines.append(encode(value));
    return file(mark, lines, encode(end));
}

inline QByteArray utf16le(const QString& text) {
    return utf16(text, false);
}
inline QByteArray utf16be(const QString& text) {
    return utf16(text, true);
}
inline QByteArray utf8(const QString& text) {
    return text.toUtf8();
}

inline const QByteArray utf8Mark("\xEF\xBB\xBF");
inline const QByteArray utf16leMark("\xFF\xFE");
inline const QByteArray utf16beMark("\xFE\xFF");

// The columns of a table of such files: each loaded, saved unchanged and
// compared with `saved`; then `value` at `slot` changed to `newValue`, saved
// as `changed` and read back as `readBack`. A row with a `reason` is refused
// at the load.
inline void addColumns() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("saved"); // null: the file itself
    QTest::addColumn<int>("slot");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("newValue");
    QTest::addColumn<QByteArray>("changed"); // the file with newValue at slot
    QTest::addColumn<QString>("readBack");   // null: newValue
    QTest::addColumn<QString>("reason");     // the load's failure, if it fails
}

// The values as UTF-8 lines, with `line` at its slot.
inline QList<QByteArray> bytes(const QStringList& values, int slot, const QByteArray& line) {
    QList<QByteArray> lines;
    for (const QString& value : values)
        lines.append(value.toUtf8());
    lines[slot - 1] = line;
    return lines;
}

inline void row(const char* name, const QByteArray& file, int slot, const QString& value,
                const QString& newValue, const QByteArray& changed, const QByteArray& saved = {},
                const QString& readBack = {}) {
    QTest::newRow(name) << file << saved << slot << value << newValue << changed << readBack
                        << QString();
}

inline void refused(const char* name, const QByteArray& file, const QString& reason) {
    QTest::newRow(name) << file << QByteArray() << 1 << QString() << QString() << QByteArray()
                        << QString() << reason;
}

} // namespace EditorFiles
