#pragma once

#include <QPoint>
#include <QSize>

// Where a window's outer rectangle (frame and caption bar included) goes so that
// it is centred on the screen. A window larger than the screen gets a negative
// position.
QPoint CentreOnScreen(QSize screen, QSize outer);
