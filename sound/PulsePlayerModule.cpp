#include "PulsePlayerModule.h"

#include "PulseSoundPlayer.h"

std::unique_ptr<SoundPlayer> PulsePlayerModule::makePlayer() {
    return std::make_unique<PulseSoundPlayer>();
}
