#pragma once

#include "SettingsError.h"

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

// Writes "Sounds.ini", then "Buttons.ini", through one SettingsFileWriter (on
// Windows WindowsSettingsFileWriter), which says what a failure leaves; a
// failure on "Sounds.ini" leaves "Buttons.ini" untouched. A file the load read
// is written as SettingsFileText writes it: what the run did not change keeps
// its bytes. A line end inside a value is written as a space, so every file
// written holds exactly ButCount lines.
std::optional<SettingsError> SaveButSettings(const SoundBoard& board, const QString& programDir);

// The full path of a file in the program directory: the directory, one
// separator and the name. With a backslash, the directory's slashes become
// backslashes too, so the whole path is in the platform's own form.
QString programDirFile(const QString& programDir, const QString& name, QChar separator);
