#pragma once

#include <QPalette>
#include <QRect>
#include <QString>

class QPainter;
class QWidget;

// A control's caption wrapped onto as many lines as its width needs, with "&"
// marking the access key, and cut at the control's edges. Of a caption far
// longer than could ever show in the control only its start is laid out, from
// the top.
struct WrappedCaption {
    WrappedCaption(const QWidget& control, const QRect& area, Qt::Alignment alignment,
                   const QString& caption);

    // Where the caption's lines stand when drawn, in the control's coordinates.
    QRect bounds() const;
    void draw(QPainter& painter, QPalette::ColorRole textRole) const;

    const QWidget& control;
    QRect area;
    int flags;
    QString caption;
};
