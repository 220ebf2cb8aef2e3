#include "CentredPlacement.h"

#include "CentreOnScreen.h"
#include "Screen.h"

#include <QEvent>
#include <QWidget>

CentredPlacement::CentredPlacement(QWidget& window, const Screen& screen)
    : QObject(&window), window_(window), screen_(screen) {
    window_.installEventFilter(this);
}

void CentredPlacement::centre() {
    centredOuterSize_ = window_.frameGeometry().size();
    window_.move(CentreOnScreen(screen_.size(), centredOuterSize_));
    awaitingFrame_ = !window_.isVisible() || centredOuterSize_ == window_.size();
}

bool CentredPlacement::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &window_ && awaitingFrame_ &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
         event->type() == QEvent::Show || event->type() == QEvent::Expose)) {
        const QSize outer = window_.frameGeometry().size();
        if (outer != window_.size() && outer != centredOuterSize_) {
            centredOuterSize_ = outer;
            awaitingFrame_ = false;
            window_.move(CentreOnScreen(screen_.size(), outer));
        }
    }
    return QObject::eventFilter(watched, event);
}
