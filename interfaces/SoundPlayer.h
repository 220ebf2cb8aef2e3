#pragma once

#include <QString>
#include <QStringList>

// Plays a wave file asynchronously. play() returns at once; the sound goes on in
// the background, and a new play() replaces whatever is still playing. Failures
// (no sound server, a missing or unreadable file) are silent: the caller never
// learns of them, as the board ignores the result.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    virtual void play(const QString& path) = 0;
    // The clips the next clicks may play, all of them each time: a player may
    // get them ready ahead, and let go of any other. Returns at once. Pure, so
    // that a player standing in front of another cannot forget to pass it on.
    virtual void keepReady(const QStringList& paths) = 0;
};
