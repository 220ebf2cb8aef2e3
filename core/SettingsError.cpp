/*
 * Fills both places in one arg() call, so "%2" within a path stays literal.
 */
#include "SettingsError.h"

QString SettingsError::message() const {
    return QStringLiteral("%1:\n%2").arg(path, reason);
}
