#pragma once

#include <QPushButton>

struct WrappedCaption;

// A push button whose caption wraps onto more lines instead of being cut.
class WrappingButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

    // Where the caption stands as the button draws it. For the tests, which
    // hold it against the button's own bounds at every scale.
    QRect captionBounds() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    WrappedCaption caption(const QStyleOptionButton& option) const;
};
