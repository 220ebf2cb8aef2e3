/*
 * Names the font families in order of preference, with a style hint to guide Qt's choice if none
 * is installed.
 */
#include "ProgramFont.h"

#include <QFont>
#include <QStringList>
#include <QWidget>

void setProgramFont(QWidget& window) {
    QFont font;
    font.setFamilies(QStringList{QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                 QStringLiteral("Arial"), QStringLiteral("Helvetica")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    window.setFont(font);
}
