#pragma once

#include "SettingsError.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

class SoundBoard;

inline constexpr char SoundsFileName[] = "Sounds.ini";
inline constexpr char ButtonsFileName[] = "Buttons.ini";
inline constexpr char DefaultSoundName[] = "tinygong.wav";

// Fills the board from "Sounds.ini", then "Buttons.ini", in programDir.
// A bare "tinygong.wav" path becomes the clip's full path in programDir.
// Returns the first failure; the board may then be partly filled.
std::optional<SettingsError> LoadButSettings(SoundBoard& board, const QString& programDir);

// Writes "Sounds.ini", then "Buttons.ini". Each file is replaced atomically, so a
// failure leaves that file as it was; a failure on "Sounds.ini" leaves
// "Buttons.ini" untouched.
std::optional<SettingsError> SaveButSettings(const SoundBoard& board, const QString& programDir);

// The file format, apart from the file system: up to maxLines lines, each ended
// by CR LF, a lone LF or a lone CR; a last line without an end counts too.
QList<QByteArray> SplitSettingsLines(const QByteArray& data, int maxLines);
QByteArray JoinSettingsLines(const QList<QByteArray>& lines);
