#pragma once

#include <QFont>
#include <QStringList>

// The font the window layouts were drawn for: an 8-point sans with the
// metrics of the classic UI fonts, so that every caption fits the fixed size
// of its control. The families share those metrics; the first one installed
// is used. Qt's high-DPI scaling still enlarges everything alike.
QFont ProgramFont();
