#pragma once

#include <QCheckBox>

struct WrappedCaption;

// A check box whose caption wraps onto more lines instead of being cut.
class WrappingCheckBox : public QCheckBox {
    Q_OBJECT
public:
    using QCheckBox::QCheckBox;

    // Where the caption stands as the check box draws it. For the tests, which
    // hold it against the check box's own bounds at every scale.
    QRect captionBounds() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    // The whole control takes the click, the second line of a caption too.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    WrappedCaption caption(const QStyleOptionButton& option) const;
};
