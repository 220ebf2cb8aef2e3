#pragma once

#include "OpenerDialogue.h"

// Qt's open-file dialog, showing wave files only, modal over the active window.
class QtOpenerDialogue final : public OpenerDialogue {
public:
    void ShowOpen() override;
    QString FileName() const override { return fileName_; }

private:
    QString fileName_;
};
