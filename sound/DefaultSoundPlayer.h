#pragma once

// The player of the platform the program is built for.
#ifdef _WIN32
#include "WinMMSoundPlayer.h"
using DefaultSoundPlayer = WinMMSoundPlayer;
#else
#include "PulseSoundPlayer.h"
using DefaultSoundPlayer = PulseSoundPlayer;
#endif
