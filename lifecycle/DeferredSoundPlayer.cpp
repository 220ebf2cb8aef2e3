#include "DeferredSoundPlayer.h"

#include <QEvent>
#include <QTimer>

DeferredSoundPlayer::DeferredSoundPlayer(Maker make) : make_(std::move(make)) {}

DeferredSoundPlayer::~DeferredSoundPlayer() = default;

void DeferredSoundPlayer::makeAfterFirstPaint(QObject& window) {
    window.installEventFilter(this);
}

void DeferredSoundPlayer::play(const QString& path) {
    make();
    if (player_)
        player_->play(path);
}

void DeferredSoundPlayer::keepReady(const QStringList& paths) {
    if (player_)
        player_->keepReady(paths);
    else
        ready_ = paths;
}

bool DeferredSoundPlayer::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Paint) {
        watched->removeEventFilter(this);
        // Once the paint is done and on the screen.
        QTimer::singleShot(0, this, &DeferredSoundPlayer::make);
    }
    return QObject::eventFilter(watched, event);
}

void DeferredSoundPlayer::make() {
    if (player_ || !make_)
        return;
    player_ = make_();
    make_ = nullptr;
    if (player_ && ready_)
        player_->keepReady(*ready_);
    ready_.reset();
}
