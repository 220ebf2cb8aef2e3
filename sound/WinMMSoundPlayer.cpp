#include "WinMMSoundPlayer.h"

#include <QByteArray>
#include <windows.h>

namespace {

using SndPlaySoundA = BOOL(WINAPI*)(LPCSTR, UINT);
constexpr UINT SndAsync = 1;

SndPlaySoundA sndPlaySoundA() {
    // A null result is kept too, so a failed lookup is not retried. The library stays loaded,
    // since the pointer needs it.
    static const SndPlaySoundA function = [] {
        HMODULE winmm = LoadLibraryA("winmm.dll");
        return winmm ? reinterpret_cast<SndPlaySoundA>(
                           reinterpret_cast<void*>(GetProcAddress(winmm, "sndPlaySoundA")))
                     : nullptr;
    }();
    return function;
}

} // namespace

WinMMSoundPlayer::~WinMMSoundPlayer() {
    // A null name stops what plays; with nothing played, winmm stays unloaded.
    if (played_)
        if (const SndPlaySoundA stop = sndPlaySoundA())
            stop(nullptr, 0);
}

void WinMMSoundPlayer::play(const QString& path) {
    // On Windows, Qt's local 8-bit encoding is the ANSI code page.
    const QByteArray ansi = path.toLocal8Bit();
    if (const SndPlaySoundA play = sndPlaySoundA()) {
        played_ = true;
        play(ansi.constData(), SndAsync);
    }
}
