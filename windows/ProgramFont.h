#pragma once

class QWidget;

// Gives a window the font its layout was drawn for: an 8-point sans with the
// metrics of the classic UI fonts, so that every caption fits the fixed size
// of its control. The families share those metrics; the first one installed
// is used. Qt's high-DPI scaling still enlarges everything alike. The font is
// the window's own, so that no font set later for the application (a theme
// tool's, say) replaces it; boxes and dialogs, which have no fixed layout,
// keep the desktop's.
void setProgramFont(QWidget& window);
