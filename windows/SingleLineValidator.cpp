#include "SingleLineValidator.h"

#include "SingleLineText.h"

QValidator::State SingleLineValidator::validate(QString& input, int& pos) const {
    if (HoldsLineEnd(input)) {
        pos = int(WithoutLineEnds(input.left(pos)).size());
        input = WithoutLineEnds(input);
    }
    return Acceptable;
}
