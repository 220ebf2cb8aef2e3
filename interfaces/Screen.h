#pragma once

#include <QMargins>
#include <QSize>
#include <QtGlobal>

// The screen that windows open on, in logical pixels.
class Screen {
public:
    virtual ~Screen() = default;
    virtual QSize size() const = 0;
    // Whether the desktop tells the frame (caption bar and borders) it will
    // put around a top-level window before the window is first shown.
    virtual bool tellsFrameBeforeShown() const = 0;
    // That frame, for the native window `window`; none if the desktop did not
    // say in time.
    virtual QMargins frameOfUnshownWindow(quintptr window) const = 0;
};
