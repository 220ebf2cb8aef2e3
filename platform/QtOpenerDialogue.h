#pragma once

#include "OpenerDialogue.h"

// Qt's open-file dialog, showing wave files only, modal over the active window.
// The chosen path is given in the platform's own form: on Windows with
// backslashes, and as its short (8.3) name where the ANSI code page cannot hold
// the long one.
class QtOpenerDialogue final : public OpenerDialogue {
public:
    void ShowOpen() override;
    QString FileName() const override { return fileName_; }

private:
    QString fileName_;
};
