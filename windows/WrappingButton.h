#pragma once

#include <QPushButton>

// A push button whose caption wraps onto more lines instead of being cut.
class WrappingButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent* event) override;
};
