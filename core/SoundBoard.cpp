#include "SoundBoard.h"

#include <QtGlobal>

std::size_t SoundBoard::slot(int i) {
    // A wrong index is a bug in the caller; reading a neighbouring slot instead
    // would silently play or save the wrong thing, so stop in every build.
    if (i < 1 || i > ButCount)
        qFatal("SoundBoard: slot index %d is outside 1..%d", i, ButCount);
    return static_cast<std::size_t>(i - 1);
}
