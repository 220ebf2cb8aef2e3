#pragma once

#include <QObject>
#include <QSize>

class QWidget;
class Screen;

// Centres a top-level window on the screen by its outer rectangle, frame and
// caption bar included. On X11 the frame is known only once the window manager
// has framed the window, so the window is centred again at that moment, unless
// it has been placed since.
class CentredPlacement : public QObject {
    Q_OBJECT
public:
    CentredPlacement(QWidget& window, const Screen& screen);

    void centre();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& window_;
    const Screen& screen_;
    bool awaitingFrame_ = false;
    QSize centredOuterSize_;
};
