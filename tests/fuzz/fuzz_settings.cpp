// The settings reader on real files: the input is split into a "Sounds.ini" and
// a "Buttons.ini", loaded, checked against a simple model of the format, saved
// unchanged, which must give back the bytes read, and loaded again, which must
// give back the same board.
#include "SettingsFiles.h"
#include "SettingsText.h"
#include "SoundBoard.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <optional>

namespace {

// The format as its description reads: a UTF-16 byte-order mark makes the
// file UTF-16 of that order, whose units after the mark are what is split;
// CR LF, a lone CR or a lone LF ends a line; a last line without an end counts
// too. Lines hold their bytes (line 1 from the file's start); `ends` where each
// line's end is over.
struct ModelFile {
    int unit = 1;
    bool bigEndian = false;
    QList<QByteArray> lines;
    QList<qsizetype> ends;
    bool odd = false; // UTF-16 with an odd number of bytes after its mark
};

ModelFile modelLines(const QByteArray& data) {
    ModelFile file;
    qsizetype begin = 0;
    if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF")) {
        file.unit = 2;
        file.bigEndian = data[0] == '\xFE';
        begin = 2;
        file.odd = (data.size() - 2) % 2 != 0;
    }
    auto unitAt = [&](qsizetype i) {
        const auto b = [&](qsizetype k) { return int(static_cast<unsigned char>(data[k])); };
        return file.unit == 1 ? b(i) : file.bigEndian ? b(i) << 8 | b(i + 1) : b(i + 1) << 8 | b(i);
    };
    QByteArray line = data.left(begin);
    qsizetype i = begin;
    for (; i + file.unit <= data.size(); i += file.unit) {
        const int c = unitAt(i);
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 2 * file.unit <= data.size() && unitAt(i + file.unit) == '\n')
                i += file.unit;
            file.lines.append(line);
            file.ends.append(i + file.unit);
            line.clear();
        } else {
            line.append(data.mid(i, file.unit));
        }
    }
    line.append(data.mid(i));
    if (line.size() > (file.lines.isEmpty() ? begin : 0)) {
        file.lines.append(line);
        file.ends.append(data.size());
    }
    return file;
}

// The values of a model file's first ButCount lines, or nothing where UTF-16
// holds half a character.
std::optional<QStringList> modelValues(const ModelFile& file) {
    const QList<QByteArray> lines = file.lines.first(SoundBoard::ButCount);
    if (file.unit == 1)
        return SettingsText::decodeLines(lines);
    QStringList values;
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QByteArray bytes = lines[n].mid(n == 0 ? 2 : 0);
        QString value;
        for (qsizetype k = 0; k + 1 < bytes.size(); k += 2) {
            const auto hi = static_cast<unsigned char>(bytes[file.bigEndian ? k : k + 1]);
            const auto lo = static_cast<unsigned char>(bytes[file.bigEndian ? k + 1 : k]);
            value.append(QChar(char16_t(hi << 8 | lo)));
        }
        for (qsizetype k = 0; k < value.size(); ++k) {
            if (value[k].isHighSurrogate() && k + 1 < value.size() && value[k + 1].isLowSurrogate())
                ++k;
            else if (value[k].isSurrogate())
                return std::nullopt;
        }
        values.append(value);
    }
    while (values.first().startsWith(QChar(0xFEFF)))
        values.first().remove(0, 1);
    return values;
}

void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        __builtin_trap();
}

QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype split = input.isEmpty() ? 0 : std::uint8_t(input[0]) * input.size() / 256;
    const QByteArray sounds = input.mid(std::min<qsizetype>(1, input.size()), split);
    const QByteArray buttons = input.mid(std::min<qsizetype>(1, input.size()) + split);
    write(dir.filePath("Sounds.ini"), sounds);
    write(dir.filePath("Buttons.ini"), buttons);

    SoundBoard board;
    const auto error = LoadButSettings(board, dir.path());
    const ModelFile soundFile = modelLines(sounds), buttonFile = modelLines(buttons);
    auto readable = [](const ModelFile& file, std::optional<QStringList>& values) {
        if (file.odd || file.lines.size() < SoundBoard::ButCount)
            return false;
        values = modelValues(file);
        return bool(values);
    };
    std::optional<QStringList> soundValues, labelValues;
    const bool soundsReadable = readable(soundFile, soundValues);
    const bool complete = soundsReadable && readable(buttonFile, labelValues);
    check(bool(error) == !complete);
    if (error) {
        check(error->path.endsWith(soundsReadable ? "Buttons.ini" : "Sounds.ini"));
        return 0;
    }
    const QString gong = dir.filePath("tinygong.wav");
    bool gongLine = false;
    for (int i = 1; i <= SoundBoard::ButCount; ++i) {
        const QString& sound = (*soundValues)[i - 1];
        gongLine = gongLine || sound == "tinygong.wav";
        check(board.ButSounds(i) == (sound == "tinygong.wav" ? gong : sound));
        check(board.ButLabels(i) == (*labelValues)[i - 1]);
    }

    // A run that changed nothing saves each file as it was read, to the end
    // of its 18th line; the gong's line alone becomes its full path.
    check(!SaveButSettings(board, dir.path()));
    check(read(dir.filePath("Buttons.ini")) ==
          buttons.left(buttonFile.ends[SoundBoard::ButCount - 1]));
    const QByteArray savedSounds = read(dir.filePath("Sounds.ini"));
    check(gongLine || savedSounds == sounds.left(soundFile.ends[SoundBoard::ButCount - 1]));
    check(modelLines(savedSounds).lines.size() == SoundBoard::ButCount);
    SoundBoard back;
    check(!LoadButSettings(back, dir.path()));
    for (int i = 1; i <= SoundBoard::ButCount; ++i)
        check(back.ButSounds(i) == board.ButSounds(i) && back.ButLabels(i) == board.ButLabels(i));
    check(QDir(dir.path()).entryList(QDir::Files).size() == 2); // no save file left behind
    return 0;
}
