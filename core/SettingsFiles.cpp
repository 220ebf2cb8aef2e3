#include "SettingsFiles.h"

#include "SettingsText.h"
#include "SoundBoard.h"

#include <QFile>
#include <QSaveFile>
#include <functional>

namespace {

QString filePath(const QString& programDir, const char* name) {
    return programDir + QLatin1Char('/') + QLatin1String(name);
}

// Reads the first ButCount lines of a file and hands each decoded value to store.
std::optional<SettingsError> readSlots(const QString& path,
                                       const std::function<void(int, QString)>& store) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return SettingsError{path, file.errorString()};

    // Lines after the last slot's are never read, however long the file is: once
    // a line after them has begun, the last slot's line and its end are whole.
    QByteArray data;
    while (SplitSettingsLines(data, SoundBoard::ButCount + 1).size() <= SoundBoard::ButCount) {
        const QByteArray chunk = file.read(64 * 1024);
        if (chunk.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                return SettingsError{path, file.errorString()};
            break;
        }
        data += chunk;
    }

    const QList<QByteArray> lines = SplitSettingsLines(data, SoundBoard::ButCount);
    if (lines.size() < SoundBoard::ButCount)
        return SettingsError{path, QStringLiteral("The file holds only %1 of %2 lines.")
                                       .arg(lines.size())
                                       .arg(SoundBoard::ButCount)};
    for (int i = 1; i <= SoundBoard::ButCount; ++i)
        store(i, SettingsText::decodeLine(lines[i - 1]));
    return std::nullopt;
}

std::optional<SettingsError> writeSlots(const QString& path,
                                        const std::function<QString(int)>& value) {
    QList<QByteArray> lines;
    for (int i = 1; i <= SoundBoard::ButCount; ++i)
        lines.append(SettingsText::encodeLine(value(i)));

    // A temporary file renamed over the old one: a failed save never leaves a
    // short file behind that would stop the next start. Unbuffered, so a full
    // disk shows in write() itself: a write that fails only while committing is
    // not always reported by commit().
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return SettingsError{path, file.errorString()};
    const QByteArray data = JoinSettingsLines(lines);
    if (file.write(data) != data.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return SettingsError{path, reason};
    }
    if (!file.commit())
        return SettingsError{path, file.errorString()};
    return std::nullopt;
}

} // namespace

QList<QByteArray> SplitSettingsLines(const QByteArray& data, int maxLines) {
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

QByteArray JoinSettingsLines(const QList<QByteArray>& lines) {
    QByteArray data;
    for (const QByteArray& line : lines)
        data += line + "\r\n";
    return data;
}

std::optional<SettingsError> LoadButSettings(SoundBoard& board, const QString& programDir) {
    const QString defaultSoundPath = filePath(programDir, DefaultSoundName);
    if (auto error = readSlots(filePath(programDir, SoundsFileName), [&](int i, QString value) {
            board.ButSounds(i) =
                value == QLatin1String(DefaultSoundName) ? defaultSoundPath : value;
        }))
        return error;
    return readSlots(filePath(programDir, ButtonsFileName),
                     [&](int i, QString value) { board.ButLabels(i) = value; });
}

std::optional<SettingsError> SaveButSettings(const SoundBoard& board, const QString& programDir) {
    if (auto error = writeSlots(filePath(programDir, SoundsFileName),
                                [&](int i) { return board.ButSounds(i); }))
        return error;
    return writeSlots(filePath(programDir, ButtonsFileName),
                      [&](int i) { return board.ButLabels(i); });
}
