#include "CentredPlacement.h"

#include "CentreOnScreen.h"
#include "Screen.h"

#include <QEvent>
#include <QWidget>

CentredPlacement::CentredPlacement(QWidget& window, const Screen& screen)
    : QObject(&window), window_(window), screen_(screen) {
    window_.installEventFilter(this);
}

void CentredPlacement::askFrameAhead() {
    if (!window_.isVisible() && screen_.tellsFrameBeforeShown()) {
        screen_.askFrame(window_.winId());
        frameAsked_ = true;
    }
}

void CentredPlacement::centre() {
    centredOuterSize_ = window_.frameGeometry().size();
    QMargins toldFrame;
    if (!window_.isVisible() && centredOuterSize_ == window_.size() &&
        (frameAsked_ || screen_.tellsFrameBeforeShown())) {
        // Asked first, the desktop tells the frame it will draw, so the window
        // is first seen where it stays instead of jumping once framed.
        toldFrame = screen_.frameBeforeShown(window_.winId());
        centredOuterSize_ = window_.size().grownBy(toldFrame);
    }
    frameAsked_ = false;
    const QPoint outer = CentreOnScreen(screen_.size(), centredOuterSize_);
    if (!toldFrame.isNull()) // a frame Qt does not know yet: the inside is placed
        window_.setGeometry(
            QRect(outer + QPoint(toldFrame.left(), toldFrame.top()), window_.size()));
    else
        window_.move(outer);
    awaitingFrame_ = !window_.isVisible() || centredOuterSize_ == window_.size();
}

bool CentredPlacement::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &window_ && awaitingFrame_ &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
         event->type() == QEvent::Show || event->type() == QEvent::Expose)) {
        const QSize outer = window_.frameGeometry().size();
        if (outer != window_.size()) {
            awaitingFrame_ = false;
            if (outer != centredOuterSize_) {
                centredOuterSize_ = outer;
                window_.move(CentreOnScreen(screen_.size(), outer));
            }
        }
    }
    return QObject::eventFilter(watched, event);
}
