#include "WrappedCaption.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QWidget>
#include <algorithm>

namespace {

// The most characters of a caption that can show in size: a line as many as
// the width has pixels (a letter that takes none shows nothing), on as many
// lines as can be seen in part, and a line more.
qsizetype mostThatCanShow(const QSize& size, const QFontMetrics& metrics) {
    const qsizetype lines = std::max(0, size.height()) / std::max(1, metrics.lineSpacing()) + 2;
    return lines * (std::max(0, size.width()) + 1);
}

} // namespace

WrappedCaption::WrappedCaption(const QWidget& control, const QRect& area, Qt::Alignment alignment,
                               const QString& caption)
    : control(control), area(area), flags(int(alignment) | Qt::TextWordWrap), caption(caption) {
    // Laying out the whole of a label of megabytes froze the window for
    // seconds; all of it past what can show is left out, and the rest shown
    // from its first line, as it cannot be centred on lines never laid out.
    const QSize room = area.size().expandedTo(control.size());
    const qsizetype most = mostThatCanShow(room, QFontMetrics(control.font()));
    if (caption.size() > most) {
        const bool splitsAPair = caption.at(most - 1).isHighSurrogate();
        this->caption = caption.left(splitsAPair ? most - 1 : most);
        flags = (flags & ~int(Qt::AlignVertical_Mask)) | Qt::AlignTop;
    }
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
