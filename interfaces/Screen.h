#pragma once

#include <QSize>

// The size of the screen that windows open on, in logical pixels.
class Screen {
public:
    virtual ~Screen() = default;
    virtual QSize size() const = 0;
};
