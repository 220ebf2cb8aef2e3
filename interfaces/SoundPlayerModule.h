#pragma once

#include "SoundPlayer.h"

#include <QtPlugin>
#include <memory>

// What a player module gives the program: a player, made when asked. On Linux
// the player and the sound libraries it needs live in a module of their own,
// loaded after the main window's first paint, so that the dynamic loader does
// not map and relocate them on the way to it.
class SoundPlayerModule {
public:
    virtual ~SoundPlayerModule() = default;
    virtual std::unique_ptr<SoundPlayer> makePlayer() = 0;
};

#define VexaphoneSoundPlayerModuleIid "org.vexaphone.SoundPlayerModule/1"
Q_DECLARE_INTERFACE(SoundPlayerModule, VexaphoneSoundPlayerModuleIid)
