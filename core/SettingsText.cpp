#include "SettingsText.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QtEndian>
#include <algorithm>
#include <iterator>
#include <optional>

namespace {

using SettingsText::Encoding;

// Stateless and keeping a leading BOM, so every line decodes on its own and
// nothing of the value is dropped.
QStringDecoder lineUtf8Decoder() {
    return QStringDecoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                      QStringConverter::Flag::ConvertInitialBom);
}

// Where the text holds half of a character that has lost its pair, or -1.
qsizetype loneSurrogate(const QString& text, qsizetype from = 0) {
    for (qsizetype i = from; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return i;
    }
    return -1;
}

// The value with each half of a character that has lost its pair made a
// question mark: UTF-8 and UTF-16 hold every character but these, which would
// make the next load fail or read otherwise.
QString withoutLoneSurrogates(QString text) {
    for (qsizetype i = loneSurrogate(text); i >= 0; i = loneSurrogate(text, i + 1))
        text[i] = QLatin1Char('?');
    return text;
}

#ifdef _WIN32

// The lines as UTF-8 where each is valid UTF-8 and, unless the file has a
// UTF-8 mark, not all are ASCII, which reads the same in either encoding.
std::optional<QStringList> utf8Text(const QList<QByteArray>& lines, bool marked) {
    QStringList values;
    bool beyondAscii = marked;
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
QString decodeLine(QByteArrayView bytes, bool& codePage) {
    codePage = true;
    return QString::fromLocal8Bit(bytes);
}

QByteArray encodeCodePage(const QString& text) {
    return text.toLocal8Bit();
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
QString decodeLine(QByteArrayView bytes, bool& codePage) {
    QStringDecoder utf8 = lineUtf8Decoder();
    QString text = utf8(bytes);
    codePage = utf8.hasError();
    return codePage ? decodeWindows1252(bytes) : text;
}

// Windows-1252 where it holds the value and the bytes read back as it (bytes
// that are also valid UTF-8 would read as UTF-8); else UTF-8, which does.
QByteArray encodeCodePage(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            bytes.append(char(u));
            continue;
        }
        const char16_t* high = std::find(std::begin(windows1252High), std::end(windows1252High), u);
        if (high == std::end(windows1252High))
            return withoutLoneSurrogates(text).toUtf8();
        bytes.append(char(0x80 + (high - windows1252High)));
    }
    bool codePage = false;
    if (decodeLine(bytes, codePage) != text)
        return text.toUtf8();
    return bytes;
}

#endif

} // namespace

SettingsText::Encoding SettingsText::newFileEncoding() {
#ifdef _WIN32
    return Encoding::CodePage;
#else
    return Encoding::Utf8;
#endif
}

QStringList SettingsText::decodeLines(QList<QByteArray> lines, Encoding* encoding) {
    // All of them: a first value that began with one is saved as a mark, and
    // must not come back longer at each load.
    bool marked = false;
    while (!lines.isEmpty() && lines.first().startsWith("\xEF\xBB\xBF")) {
        lines.first().remove(0, 3);
        marked = true;
    }
    if (encoding)
        *encoding = Encoding::Utf8;
#ifdef _WIN32
    if (auto text = utf8Text(lines, marked))
        return *text;
#else
    Q_UNUSED(marked);
#endif
    QStringList values;
    bool anyCodePage = false;
    for (const QByteArray& line : lines) {
        bool codePage = false;
        values.append(decodeLine(line, codePage));
        anyCodePage = anyCodePage || codePage;
    }
    if (encoding && anyCodePage)
        *encoding = Encoding::CodePage;
    return values;
}

std::optional<QString> SettingsText::decodeUtf16Line(QByteArrayView bytes, Encoding byteOrder) {
    QString text(bytes.size() / 2, Qt::Uninitialized);
    const auto* units = reinterpret_cast<const uchar*>(bytes.data());
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(byteOrder == Encoding::Utf16BE ? qFromBigEndian<quint16>(units + 2 * i)
                                                       : qFromLittleEndian<quint16>(units + 2 * i));
    if (loneSurrogate(text) >= 0)
        return std::nullopt;
    return text;
}

QByteArray SettingsText::encodeLine(const QString& text, Encoding encoding) {
    switch (encoding) {
    case Encoding::Utf8:
        return withoutLoneSurrogates(text).toUtf8();
    case Encoding::CodePage:
        return encodeCodePage(text);
    case Encoding::Utf16LE:
    case Encoding::Utf16BE: {
        const QString held = withoutLoneSurrogates(text);
        QByteArray bytes(2 * held.size(), Qt::Uninitialized);
        auto* out = reinterpret_cast<uchar*>(bytes.data());
        for (qsizetype i = 0; i < held.size(); ++i) {
            if (encoding == Encoding::Utf16BE)
                qToBigEndian<quint16>(held.at(i).unicode(), out + 2 * i);
            else
                qToLittleEndian<quint16>(held.at(i).unicode(), out + 2 * i);
        }
        return bytes;
    }
    }
    return {};
}
