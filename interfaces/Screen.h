#pragma once

#include <QMargins>
#include <QSize>
#include <QtGlobal>

// The screen that windows open on, in logical pixels, and what the desktop
// tells of the frame (caption bar and borders) it puts around a top-level
// window. `window` is the window's native handle (QWidget::winId()).
class Screen {
public:
    virtual ~Screen() = default;
    virtual QSize size() const = 0;
    // Whether the desktop tells that frame before the window is first shown.
    virtual bool tellsFrameBeforeShown() const = 0;
    // Starts finding out the frame the window will get, and returns at once:
    // asked as soon as the window exists, the answer can be on its way while
    // the window is built.
    virtual void askFrame(quintptr window) const = 0;
    // The frame the window will get when first shown, asked for now unless it
    // was already; none if the desktop does not tell it, or not in time.
    virtual QMargins frameBeforeShown(quintptr window) const = 0;
};
