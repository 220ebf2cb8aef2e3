// The settings reader on real files: the input is split into a "Sounds.ini" and
// a "Buttons.ini", loaded, checked against a simple model of the format, saved,
// and loaded again, which must give back the same board.
#include "SettingsFiles.h"
#include "SettingsText.h"
#include "SoundBoard.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// The format as its description reads: CR LF, a lone CR or a lone LF ends a
// line; a last line without an end counts too.
QList<QByteArray> modelLines(const QByteArray& data) {
    QList<QByteArray> lines;
    QByteArray line;
    for (qsizetype i = 0; i < data.size(); ++i) {
        if (data[i] == '\r' || data[i] == '\n') {
            lines.append(line);
            line.clear();
            if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n')
                ++i;
        } else {
            line.append(data[i]);
        }
    }
    if (!line.isEmpty())
        lines.append(line);
    return lines;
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
    const QList<QByteArray> soundLines = modelLines(sounds), buttonLines = modelLines(buttons);
    const bool complete =
        soundLines.size() >= SoundBoard::ButCount && buttonLines.size() >= SoundBoard::ButCount;
    check(bool(error) == !complete);
    if (error) {
        check(error->path.endsWith(soundLines.size() < SoundBoard::ButCount ? "Sounds.ini"
                                                                            : "Buttons.ini"));
        return 0;
    }
    const QString gong = dir.filePath("tinygong.wav");
    const QStringList soundValues =
        SettingsText::decodeLines(soundLines.first(SoundBoard::ButCount));
    const QStringList labelValues =
        SettingsText::decodeLines(buttonLines.first(SoundBoard::ButCount));
    for (int i = 1; i <= SoundBoard::ButCount; ++i) {
        const QString& sound = soundValues[i - 1];
        check(board.ButSounds(i) == (sound == "tinygong.wav" ? gong : sound));
        check(board.ButLabels(i) == labelValues[i - 1]);
    }

    check(!SaveButSettings(board, dir.path()));
    for (const char* name : {"Sounds.ini", "Buttons.ini"}) {
        const QByteArray saved = read(dir.filePath(name));
        check(saved.count("\r\n") == SoundBoard::ButCount &&
              saved.count('\n') == SoundBoard::ButCount &&
              saved.count('\r') == SoundBoard::ButCount && saved.endsWith("\r\n"));
    }
    SoundBoard back;
    check(!LoadButSettings(back, dir.path()));
    for (int i = 1; i <= SoundBoard::ButCount; ++i)
        check(back.ButSounds(i) == board.ButSounds(i) && back.ButLabels(i) == board.ButLabels(i));
    check(QDir(dir.path()).entryList(QDir::Files).size() == 2); // no save file left behind
    return 0;
}
