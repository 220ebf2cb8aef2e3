#pragma once

#include "Screen.h"

class FakeScreen final : public Screen {
public:
    explicit FakeScreen(QSize size = {1280, 1024}) : size_(size) {}
    QSize size() const override { return size_; }
    bool tellsFrameBeforeShown() const override { return false; }
    void askFrame(quintptr) const override {}
    QMargins frameBeforeShown(quintptr) const override { return {}; }

private:
    QSize size_;
};
