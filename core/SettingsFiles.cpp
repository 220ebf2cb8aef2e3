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

// Reads the first ButCount lines of a file into text.
std::optional<SettingsError> readSlots(const QString& path, SettingsFileText& text) try {
    QByteArray data;
    QList<SettingsFileText::Line> lines;
    if (auto error = readSettingsLines(path, SoundBoard::ButCount, data, lines))
        return error;
    if (lines.size() < SoundBoard::ButCount)
        return SettingsError{path, QStringLiteral("The file holds only %1 of %2 lines.")
                                       .arg(lines.size())
                                       .arg(SoundBoard::ButCount)};
    if (auto reason = SettingsFileText::decode(data, lines, text))
        return SettingsError{path, *reason};
    return std::nullopt;
} catch (const std::bad_alloc&) {
    // Under a limit on memory, lines that fit the cap may still not fit.
    return SettingsError{path, tooLargeReason()};
}

std::optional<SettingsError> writeSlots(Writer& writer, const QString& path,
                                        const SettingsFileText& text,
                                        const std::function<QString(int)>& value) {
    // A line end inside a value would shift every later slot at the next
    // start; it is written as a space, as a single-line box shows it.
    QStringList values;
    for (int i = 1; i <= SoundBoard::ButCount; ++i)
        values.append(withoutLineEnds(value(i)));
    return writer.write(path, text.encode(values));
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

std::optional<SettingsError> LoadButSettings(SoundBoard& board, const QString& programDir) {
    // Paths go to the player and to the next save in the code page: one that
    // it cannot hold (the program folder's name, a line of a UTF-8 file) is
    // taken by its short name where there is one.
    const QString defaultSoundPath = ansiHoldablePath(filePath(programDir, DefaultSoundName));
    if (auto error = readSlots(filePath(programDir, SoundsFileName), board.soundsRead()))
        return error;
    const QStringList sounds = board.soundsRead().values();
    for (int i = 1; i <= SoundBoard::ButCount; ++i)
        board.ButSounds(i) = sounds[i - 1] == QLatin1String(DefaultSoundName)
                                 ? defaultSoundPath
                                 : ansiHoldablePath(sounds[i - 1]);
    if (auto error = readSlots(filePath(programDir, ButtonsFileName), board.labelsRead()))
        return error;
    const QStringList labels = board.labelsRead().values();
    for (int i = 1; i <= SoundBoard::ButCount; ++i)
        board.ButLabels(i) = labels[i - 1];
    return std::nullopt;
}

std::optional<SettingsError> SaveButSettings(const SoundBoard& board, const QString& programDir) {
    // A path the load took by its short name is unchanged while the board
    // holds that name: its line keeps the long one, which the file can hold
    // where it is UTF-8 or UTF-16. The default clip's line is the one the load
    // changed for good: it is saved as its full path.
    const QStringList soundsRead = board.soundsRead().values();
    Writer writer(programDir);
    if (auto error = writeSlots(writer, filePath(programDir, SoundsFileName), board.soundsRead(),
                                [&](int i) {
                                    const QString& sound = board.ButSounds(i);
                                    if (i <= soundsRead.size()) {
                                        const QString& read = soundsRead[i - 1];
                                        if (read != QLatin1String(DefaultSoundName) &&
                                            sound != read && sound == ansiHoldablePath(read))
                                            return read;
                                    }
                                    return sound;
                                }))
        return error;
    const QString buttons = filePath(programDir, ButtonsFileName);
    if (auto error = writeSlots(writer, buttons, board.labelsRead(),
                                [&](int i) { return board.ButLabels(i); }))
        return error;
    return writer.finish(buttons);
}
