#pragma once

#include "SoundPlayerModule.h"

#include <QObject>

// The module that makes a PulseSoundPlayer: the program is not linked to
// libpulse and libsndfile, and loads them with this module when it needs a player.
class PulsePlayerModule final : public QObject, public SoundPlayerModule {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VexaphoneSoundPlayerModuleIid)
    Q_INTERFACES(SoundPlayerModule)
public:
    std::unique_ptr<SoundPlayer> makePlayer() override;
};
