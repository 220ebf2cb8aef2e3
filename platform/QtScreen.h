#pragma once

#include "Screen.h"

// The primary screen, as Qt knows it. On X11 the window manager is asked for
// a window's frame before the window is mapped, since Qt learns it only after.
class QtScreen final : public Screen {
public:
    QSize size() const override;
    bool tellsFrameBeforeShown() const override;
    QMargins frameOfUnshownWindow(quintptr window) const override;
};
