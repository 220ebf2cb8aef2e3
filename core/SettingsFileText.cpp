#include "SettingsFileText.h"

#include <algorithm>

using SettingsText::Encoding;

namespace {

bool isUtf16(Encoding encoding) {
    return encoding == Encoding::Utf16LE || encoding == Encoding::Utf16BE;
}

} // namespace

SettingsFileText::LineScanner::LineScanner(qsizetype begin, Encoding encoding)
    : unitSize_(isUtf16(encoding) ? 2 : 1), bigEndian_(encoding == Encoding::Utf16BE),
      position_(begin), lineStart_(begin) {}

char16_t SettingsFileText::LineScanner::unitAt(QByteArrayView data, qsizetype at) const {
    const auto byte = [&](qsizetype i) { return char16_t(static_cast<unsigned char>(data[i])); };
    if (unitSize_ == 1)
        return byte(at);
    return bigEndian_ ? char16_t(byte(at) << 8 | byte(at + 1))
                      : char16_t(byte(at + 1) << 8 | byte(at));
}

bool SettingsFileText::LineScanner::scan(QByteArrayView data, int count, bool atEnd) {
    const qsizetype size = data.size();
    qsizetype at = position_;
    while (lines_.size() < count && at + unitSize_ <= size) {
        if (unitSize_ == 1) // a tight loop to the next end: lines may run to megabytes
            at = std::find_if(data.begin() + at, data.end(),
                              [](char b) { return b == '\r' || b == '\n'; }) -
                 data.begin();
        if (at + unitSize_ > size)
            break;
        const char16_t c = unitAt(data, at);
        if (c != u'\r' && c != u'\n') {
            at += unitSize_;
            continue;
        }
        qsizetype end = at + unitSize_;
        if (c == u'\r') {
            if (end + unitSize_ <= size) {
                if (unitAt(data, end) == u'\n')
                    end += unitSize_;
            } else if (!atEnd) {
                break; // an LF may follow in what is read next
            }
        }
        lines_.append({lineStart_, at, end});
        at = lineStart_ = end;
    }
    position_ = at;
    if (lines_.size() >= count)
        return true;
    if (!atEnd)
        return false;
    if (lineStart_ < size) // a last line without an end
        lines_.append({lineStart_, size, size});
    lineStart_ = position_ = size;
    return true;
}

qsizetype SettingsFileText::markSize(QByteArrayView start, Encoding* marked) {
    if (start.startsWith("\xEF\xBB\xBF")) {
        *marked = Encoding::Utf8;
        return 3;
    }
    if (start.startsWith("\xFF\xFE")) {
        *marked = Encoding::Utf16LE;
        return 2;
    }
    if (start.startsWith("\xFE\xFF")) {
        *marked = Encoding::Utf16BE;
        return 2;
    }
    *marked = SettingsText::newFileEncoding();
    return 0;
}

std::optional<QString> SettingsFileText::decode(const QByteArray& data, const QList<Line>& lines,
                                                SettingsFileText& text) {
    Encoding marked;
    const qsizetype mark = markSize(data, &marked);
    QStringList values;
    Encoding encoding = marked;
    if (isUtf16(marked)) {
        for (const Line& line : lines) {
            const auto value = SettingsText::decodeUtf16Line(
                QByteArrayView(data).sliced(line.start, line.valueEnd - line.start), marked);
            if (!value)
                return QStringLiteral("Line %1 is not valid UTF-16: it holds half of a character "
                                      "(a surrogate without its pair).")
                    .arg(values.size() + 1);
            values.append(*value);
        }
        // As in an 8-bit file, more marks at the start of line 1 are no part
        // of its value.
        while (!values.isEmpty() && values.first().startsWith(QChar(0xFEFF)))
            values.first().remove(0, 1);
    } else {
        QList<QByteArray> bytes;
        for (const Line& line : lines) // line 1 with the mark, which the decoding looks for
            bytes.append(data.mid(bytes.isEmpty() ? 0 : line.start,
                                  line.valueEnd - (bytes.isEmpty() ? 0 : line.start)));
        values = SettingsText::decodeLines(std::move(bytes), &encoding);
    }
    text.data_ = data;
    text.encoding_ = encoding;
    text.markSize_ = mark;
    text.lines_ = lines;
    text.values_ = std::move(values);
    return std::nullopt;
}

QByteArray SettingsFileText::encode(const QStringList& values) const {
    QByteArray data = data_.left(markSize_);
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i >= lines_.size()) {
            data.append(SettingsText::encodeLine(values[i], encoding_));
            data.append(SettingsText::encodeLine(QStringLiteral("\r\n"), encoding_));
            continue;
        }
        const Line& line = lines_[i];
        const QByteArrayView bytes(data_);
        if (values[i] == values_[i]) {
            data.append(bytes.sliced(line.start, line.end - line.start));
        } else {
            data.append(SettingsText::encodeLine(values[i], encoding_));
            data.append(bytes.sliced(line.valueEnd, line.end - line.valueEnd));
        }
    }
    return data;
}
