#pragma once

#include "SettingsText.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// A settings file as it was read: its byte-order mark, its lines' bytes with
// their ends, the values they hold and the encoding they were read in. The
// save writes it back through it, so that a value the run did not change keeps
// its bytes, its line end too, and a changed one is written in the file's own
// encoding: an unchanged file is saved byte for byte as it was.
class SettingsFileText {
public:
    // Where a line's bytes lie: its value from start to valueEnd, then its end.
    struct Line {
        qsizetype start = 0;
        qsizetype valueEnd = 0;
        qsizetype end = 0;
    };

    // The settings files' one line-end rule: CR LF, a lone CR or a lone LF ends
    // a line, and a last line without an end counts too. It looks at code
    // units, bytes or UTF-16 units of either order, from where the mark ends,
    // and at each byte once however often more of the file is handed in.
    class LineScanner {
    public:
        LineScanner(qsizetype begin, SettingsText::Encoding encoding);
        // Finds lines in the bytes not looked at yet, up to `count` of them;
        // true once they are found or the file has ended (atEnd). A CR at the
        // end of the bytes waits for what follows it.
        bool scan(QByteArrayView data, int count, bool atEnd);
        const QList<Line>& lines() const { return lines_; }

    private:
        char16_t unitAt(QByteArrayView data, qsizetype at) const;

        int unitSize_;
        bool bigEndian_;
        qsizetype position_;
        qsizetype lineStart_;
        QList<Line> lines_;
    };

    // A file that was never read: its values are written as a new file is.
    SettingsFileText() = default;

    // The encoding a file's first bytes mark, and the mark's size (0 for none,
    // and for an 8-bit file, whose lines are what tell).
    static qsizetype markSize(QByteArrayView start, SettingsText::Encoding* marked);

    // Decodes the lines found in data; gives why where the file cannot be.
    static std::optional<QString> decode(const QByteArray& data, const QList<Line>& lines,
                                         SettingsFileText& text);

    const QStringList& values() const { return values_; }

    // The file with these values: where one is the value read, its line's bytes
    // as they were; else the value in the file's encoding, with its line's end.
    // Values beyond the lines read, and those of a file never read, are new
    // lines ended by CR LF.
    QByteArray encode(const QStringList& values) const;

private:
    QByteArray data_;
    SettingsText::Encoding encoding_ = SettingsText::newFileEncoding();
    qsizetype markSize_ = 0;
    QList<Line> lines_;
    QStringList values_;
};
