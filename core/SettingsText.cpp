#include "SettingsText.h"

#include <QStringDecoder>
#include <optional>

namespace {

// Stateless and keeping a leading BOM, so every line decodes on its own and
// nothing of the value is dropped.
QStringDecoder lineUtf8Decoder() {
    return QStringDecoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                      QStringConverter::Flag::ConvertInitialBom);
}

#ifdef _WIN32

// The lines as UTF-8 where each is valid UTF-8 and not all are ASCII, which
// reads the same in either encoding.
std::optional<QStringList> utf8Text(const QList<QByteArray>& lines) {
    QStringList values;
    bool beyondAscii = false;
    for (const QByteArray& line : lines) {
        QStringDecoder utf8 = lineUtf8Decoder();
        values.append(utf8(line));
        if (utf8.hasError())
            return std::nullopt;
        beyondAscii = beyondAscii || values.last().size() != line.size();
    }
    if (!beyondAscii)
        return std::nullopt;
    return values;
}

// The ANSI code page is Qt's local 8-bit encoding on Windows; characters it
// cannot hold are converted on save as Windows does: a like letter where
// there is one, else a question mark.
QString decodeLine(QByteArrayView bytes) {
    return QString::fromLocal8Bit(bytes);
}

#else

// Windows-1252 differs from Latin-1 only in 0x80..0x9F. The five bytes that
// Windows leaves undefined there map to the C1 controls, as Windows itself does.
constexpr char16_t windows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString decodeWindows1252(QByteArrayView bytes) {
    QString text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text.append(QChar(byte >= 0x80 && byte < 0xA0 ? windows1252High[byte - 0x80] : byte));
    }
    return text;
}

// Each line on its own: a file edited on both systems may mix the two.
QString decodeLine(QByteArrayView bytes) {
    QStringDecoder utf8 = lineUtf8Decoder();
    QString text = utf8(bytes);
    return utf8.hasError() ? decodeWindows1252(bytes) : text;
}

#endif

} // namespace

QStringList SettingsText::decodeLines(QList<QByteArray> lines) {
    // All of them: a first value that began with one is saved as a mark, and
    // must not come back longer at each load.
    while (!lines.isEmpty() && lines.first().startsWith("\xEF\xBB\xBF"))
        lines.first().remove(0, 3);
#ifdef _WIN32
    if (auto text = utf8Text(lines))
        return *text;
#endif
    QStringList values;
    for (const QByteArray& line : lines)
        values.append(decodeLine(line));
    return values;
}

QByteArray SettingsText::encodeLine(const QString& text) {
#ifdef _WIN32
    return text.toLocal8Bit();
#else
    return text.toUtf8();
#endif
}
