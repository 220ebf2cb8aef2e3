/*
 * Draws the check box in parts, indicator, caption and focus frame, because drawing it whole would
 * bring in the style's own caption. The caption's place comes from the style, for painting and for
 * captionBounds() alike.
 */
#include "WrappingCheckBox.h"

#include "WrappedCaption.h"

#include <QStyleOptionButton>
#include <QStylePainter>

WrappedCaption WrappingCheckBox::caption(const QStyleOptionButton& option) const {
    return WrappedCaption(*this,
                          style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this),
                          Qt::AlignLeft | Qt::AlignVCenter, option.text);
}

QRect WrappingCheckBox::captionBounds() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    return caption(option).bounds();
}

void WrappingCheckBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);

    // A copy, since the caption's area is worked out later from the option's full rectangle.
    QStyleOptionButton indicator = option;
    indicator.rect = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, indicator);

    // A check box's text stands on the window, not on a button face.
    const WrappedCaption wrapped = caption(option);
    wrapped.draw(painter, QPalette::WindowText);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // The frame surrounds the whole area left for the caption, not just the lines of text, so
        // it keeps its size whatever the wording.
        focus.rect = wrapped.area;
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}
