#pragma once

#include <QValidator>

// Keeps a label box on one line: pasted or typed line ends become spaces, so a
// label never holds a line end that would break "Buttons.ini".
class SingleLineValidator : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};
