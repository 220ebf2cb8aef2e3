/*
 * Flattens text to one line in a single pass, after a check that returns text without line ends
 * unchanged.
 */
#include "SingleLineText.h"

bool holdsLineEnd(const QString& text) {
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
}

QString withoutLineEnds(const QString& text) {
    if (!holdsLineEnd(text))
        return text;
    QString single;
    single.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // The bound check keeps a final CR from reading past the end; it becomes a space itself.
        // "a\r\n\rb" gives "a", two spaces, "b".
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
            continue; // the LF that follows makes the space
        single.append(c == QLatin1Char('\r') || c == QLatin1Char('\n') ? QLatin1Char(' ') : c);
    }
    return single;
}
