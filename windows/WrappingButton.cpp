/*
 * Lets the style draw the button's face, then lays the wrapped caption over it. Painting and
 * captionBounds() get the caption from the same helper, so they agree.
 */
#include "WrappingButton.h"

#include "WrappedCaption.h"

#include <QStyleOptionButton>
#include <QStylePainter>

WrappedCaption WrappingButton::caption(const QStyleOptionButton& option) const {
    return WrappedCaption(*this,
                          style()->subElementRect(QStyle::SE_PushButtonContents, &option, this),
                          Qt::AlignCenter, text());
}

QRect WrappingButton::captionBounds() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    return caption(option).bounds();
}

void WrappingButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const WrappedCaption wrapped = caption(option);
    // Otherwise the style would draw its own unwrapped caption beneath the wrapped one.
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);
    wrapped.draw(painter, QPalette::ButtonText);
}
