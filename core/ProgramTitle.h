#pragma once

// The program's name as the user reads it: the main window's title, the
// boxes' titles, the application's name for the session and the desktop.
inline constexpr char ProgramTitle[] = "Vexaphone";
