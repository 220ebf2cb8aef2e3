#pragma once

#include <QObject>
#include <QSize>

class QWidget;
class Screen;

// Centres a top-level window on the screen by its outer rectangle, frame and
// caption bar included. A window not yet shown is centred by the frame the
// desktop says it will draw; where it cannot say (or says wrong), the window is
// centred again once it is framed.
class CentredPlacement : public QObject {
    Q_OBJECT
public:
    CentredPlacement(QWidget& window, const Screen& screen);

    // Asks the desktop for the frame the window will get, for centre() to
    // find it told; for a window whose flags and size limits are set by now.
    void askFrameAhead();
    void centre();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& window_;
    const Screen& screen_;
    bool frameAsked_ = false;
    bool awaitingFrame_ = false;
    QSize centredOuterSize_;
};
