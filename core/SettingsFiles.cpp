#include "SettingsFiles.h"

#include "AnsiPath.h"
#include "SettingsFileReader.h"
#ifdef _WIN32
#include "WindowsSettingsFileWriter.h"
#else
#include "SettingsFileWriter.h"
#endif
#include "SettingsText.h"
#include "SingleLineText.h"
#include "SoundBoard.h"

#include <QDir>
#include <functional>
#include <new>

namespace {

#ifdef _WIN32
using Writer = WindowsSettingsFileWriter;
#else
using Writer = SettingsFileWriter;
#endif

QString filePath(const QString& programDir, const char* name) {
    return programDirFile(programDir, QLatin1String(name), QDir::separator());
}

// Reads the first ButCount lines of a file and hands each decoded value to store.
std::optional<SettingsError> readSlots(const QString& path,
                                       const std::function<void(int, QString)>& store) try {
    QList<QByteArray> lines;
    if (auto error = readSettingsLines(path, SoundBoard::ButCount, lines))
        return error;
    if (lines.size() < SoundBoard::ButCount)
        return SettingsError{path, QStringLiteral("The file holds only %1 of %2 lines.")
                                       .arg(lines.size())
                                       .arg(SoundBoard::ButCount)};
    const QStringList values = SettingsText::decodeLines(lines);
    for (int i = 1; i <= SoundBoard::ButCount; ++i)
        store(i, values[i - 1]);
    return std::nullopt;
} catch (const std::bad_alloc&) {
    // Under a limit on memory, lines that fit the cap may still not fit.
    return SettingsError{path, tooLargeReason()};
}

std::optional<SettingsError> writeSlots(Writer& writer, const QString& path,
                                        const std::function<QString(int)>& value) {
    // A line end inside a value would shift every later slot at the next
    // start; it is written as a space, as a single-line box shows it.
    QList<QByteArray> lines;
    for (int i = 1; i <= SoundBoard::ButCount; ++i)
        lines.append(SettingsText::encodeLine(withoutLineEnds(value(i))));
    return writer.write(path, joinSettingsLines(lines));
}

} // namespace

QString programDirFile(const QString& programDir, const QString& name, QChar separator) {
    QString dir = programDir;
    if (separator != QLatin1Char('/'))
        dir.replace(QLatin1Char('/'), separator);
    if (!dir.endsWith(separator)) // a file system's root ("/", "C:/") ends in one already
        dir += separator;
    return dir + name;
}

QList<QByteArray> splitSettingsLines(const QByteArray& data, int maxLines) {
    QList<QByteArray> lines;
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < data.size() && lines.size() < maxLines) {
        const char c = data[i];
        if (c != '\r' && c != '\n') {
            ++i;
            continue;
        }
        lines.append(data.mid(start, i - start));
        i += (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ? 2 : 1;
        start = i;
    }
    if (start < data.size() && lines.size() < maxLines)
        lines.append(data.mid(start));
    return lines;
}

QByteArray joinSettingsLines(const QList<QByteArray>& lines) {
    QByteArray data;
    for (const QByteArray& line : lines)
        data += line + "\r\n";
    return data;
}

std::optional<SettingsError> LoadButSettings(SoundBoard& board, const QString& programDir) {
    // Paths go to the player and to the next save in the code page: one that
    // it cannot hold (the program folder's name, a line of a UTF-8 file) is
    // taken by its short name where there is one.
    const QString defaultSoundPath = ansiHoldablePath(filePath(programDir, DefaultSoundName));
    if (auto error = readSlots(filePath(programDir, SoundsFileName), [&](int i, QString value) {
            board.ButSounds(i) = value == QLatin1String(DefaultSoundName) ? defaultSoundPath
                                                                          : ansiHoldablePath(value);
        }))
        return error;
    return readSlots(filePath(programDir, ButtonsFileName),
                     [&](int i, QString value) { board.ButLabels(i) = value; });
}

std::optional<SettingsError> SaveButSettings(const SoundBoard& board, const QString& programDir) {
    Writer writer(programDir);
    if (auto error = writeSlots(writer, filePath(programDir, SoundsFileName),
                                [&](int i) { return board.ButSounds(i); }))
        return error;
    const QString buttons = filePath(programDir, ButtonsFileName);
    if (auto error = writeSlots(writer, buttons, [&](int i) { return board.ButLabels(i); }))
        return error;
    return writer.finish(buttons);
}
