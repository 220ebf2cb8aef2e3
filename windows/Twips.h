#pragma once

#include <QRect>

// Window layouts are given in twips, 1/1440 inch: 15 to a logical pixel at
// 96 dots per inch. Qt's high-DPI scaling takes it from there.
constexpr int TwipsPerPixel = 15;

constexpr int pixels(int twips) {
    return twips / TwipsPerPixel;
}

constexpr QRect twipsRect(int left, int top, int width, int height) {
    return {pixels(left), pixels(top), pixels(width), pixels(height)};
}
