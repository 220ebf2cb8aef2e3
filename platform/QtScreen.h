#pragma once

#include "Screen.h"

#include <chrono>

// The primary screen, as Qt knows it. On X11 the window manager is asked for
// a window's frame before the window is mapped, since Qt learns it only after.
class QtScreen final : public Screen {
public:
    // frameWait bounds the wait for the window manager's answer.
    explicit QtScreen(std::chrono::milliseconds frameWait = std::chrono::milliseconds(200))
        : frameWait_(frameWait) {}

    QSize size() const override;
    bool tellsFrameBeforeShown() const override;
    void askFrame(quintptr window) const override;
    QMargins frameBeforeShown(quintptr window) const override;

private:
    std::chrono::milliseconds frameWait_;
    mutable quintptr asked_ = 0; // the window whose frame is asked for and not yet read
};
