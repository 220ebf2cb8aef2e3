#pragma once

#include <QString>

// The settings files keep one value a line, so no value may hold a line end.
bool holdsLineEnd(const QString& text);

// The text with each line end (CR LF, a lone CR or a lone LF) made one space, as
// a single-line box shows pasted lines.
QString withoutLineEnds(const QString& text);
