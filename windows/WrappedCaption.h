#pragma once

#include <QRect>
#include <QString>

class QPainter;
class QWidget;

// Draws a control's caption wrapped onto as many lines as its width needs,
// with "&" marking the access key, and cut at the control's edges.
void DrawWrappedCaption(QPainter& painter, const QWidget& control, const QRect& area,
                        Qt::Alignment alignment, const QString& caption);
