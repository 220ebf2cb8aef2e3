#include "WrappedCaption.h"

#include <QPainter>
#include <QStyle>
#include <QWidget>

void DrawWrappedCaption(QPainter& painter, const QWidget& control, const QRect& area,
                        Qt::Alignment alignment, const QString& caption) {
    int flags = int(alignment) | Qt::TextWordWrap;
    flags |= control.style()->styleHint(QStyle::SH_UnderlineShortcut, nullptr, &control)
                 ? Qt::TextShowMnemonic
                 : Qt::TextHideMnemonic;
    painter.save();
    painter.setClipRect(control.rect());
    control.style()->drawItemText(&painter, area, flags, control.palette(), control.isEnabled(),
                                  caption, QPalette::ButtonText);
    painter.restore();
}
