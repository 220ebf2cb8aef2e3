/*
 * Halves each axis's spare space: 1920 less 478 gives x = 721.
 */
#include "CentreOnScreen.h"

QPoint CentreOnScreen(QSize screen, QSize outer) {
    return {(screen.width() - outer.width()) / 2, (screen.height() - outer.height()) / 2};
}
