/*
 * Accepts every input, once its line ends are replaced.
 */
#include "SingleLineValidator.h"

#include "SingleLineText.h"

QValidator::State SingleLineValidator::validate(QString& input, int& pos) const {
    if (holdsLineEnd(input)) {
        // Measured before input changes, so the cursor still follows the same text.
        pos = int(withoutLineEnds(input.left(pos)).size());
        input = withoutLineEnds(input);
    }
    return Acceptable;
}
