#pragma once

#include "SoundPlayer.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>

// A player made once a window has been painted for the first time, so that
// connecting to the sound server is not on the way to the window's first
// frame. A clip asked for before then makes the player on the spot.
class DeferredSoundPlayer final : public QObject, public SoundPlayer {
    Q_OBJECT
public:
    using Maker = std::function<std::unique_ptr<SoundPlayer>()>;
    explicit DeferredSoundPlayer(Maker make);
    ~DeferredSoundPlayer() override;

    // The player is made just after `window`'s first paint.
    void makeAfterFirstPaint(QObject& window);
    void play(const QString& path) override;
    // Passed on at once once the player is made; until then the latest list
    // is kept for it.
    void keepReady(const QStringList& paths) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void make();

    Maker make_;
    std::unique_ptr<SoundPlayer> player_;
    std::optional<QStringList> ready_;
};
