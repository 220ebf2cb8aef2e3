/*
 * Measures and draws a caption with the same area and flags, so that bounds() matches what draw()
 * paints. It keeps a reference to the control and must not outlive it.
 */
#include "WrappedCaption.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QWidget>

WrappedCaption::WrappedCaption(const QWidget& control, const QRect& area, Qt::Alignment alignment,
                               const QString& caption)
    : control(control), area(area), flags(int(alignment) | Qt::TextWordWrap), caption(caption) {
    // Either flag consumes the "&"; the style decides only whether the underline shows.
    flags |= control.style()->styleHint(QStyle::SH_UnderlineShortcut, nullptr, &control)
                 ? Qt::TextShowMnemonic
                 : Qt::TextHideMnemonic;
}

QRect WrappedCaption::bounds() const {
    return QFontMetrics(control.font()).boundingRect(area, flags, caption);
}

void WrappedCaption::draw(QPainter& painter, QPalette::ColorRole textRole) const {
    // Keeps the clip from affecting what the caller paints next.
    painter.save();
    painter.setClipRect(control.rect());
    control.style()->drawItemText(&painter, area, flags, control.palette(), control.isEnabled(),
                                  caption, textRole);
    painter.restore();
}
