#include "SettingsText.h"

#include <QStringDecoder>

#ifdef _WIN32

// On Windows the files are in the ANSI code page, which is Qt's local 8-bit
// encoding there; characters it cannot hold are replaced on save.
QString SettingsText::decodeLine(QByteArrayView bytes) {
    return QString::fromLocal8Bit(bytes);
}

QByteArray SettingsText::encodeLine(const QString& text) {
    return text.toLocal8Bit();
}

#else

namespace {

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

} // namespace

QString SettingsText::decodeLine(QByteArrayView bytes) {
    // Stateless and keeping a leading BOM, so every line decodes on its own and
    // nothing of the value is dropped.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                    QStringConverter::Flag::ConvertInitialBom);
    QString text = utf8(bytes);
    return utf8.hasError() ? decodeWindows1252(bytes) : text;
}

QByteArray SettingsText::encodeLine(const QString& text) {
    return text.toUtf8();
}

#endif
