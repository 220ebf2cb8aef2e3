#pragma once

#include <QPushButton>

struct WrappedCaption;

// A push button whose caption wraps onto more lines instead of being cut.
class WrappingButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

    // Where the caption stands as the button draws it.
    QRect captionBounds() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    WrappedCaption caption(const QStyleOptionButton& option) const;
};
