#pragma once

#include <QString>

// Why a settings file could not be read or written: the file's full path and
// the reason, ready to be shown to the user.
struct SettingsError {
    QString path;
    QString reason;

    QString message() const;
};
