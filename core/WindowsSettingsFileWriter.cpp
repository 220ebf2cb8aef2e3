#include "WindowsSettingsFileWriter.h"

#include <QSaveFile>

std::optional<SettingsError> writeWindowsSettingsFile(const QString& path, const QByteArray& data) {
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return SettingsError{path, file.errorString()};
    if (file.write(data) != data.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return SettingsError{path, reason};
    }
    if (!file.commit())
        return SettingsError{path, file.errorString()};
    return std::nullopt;
}
