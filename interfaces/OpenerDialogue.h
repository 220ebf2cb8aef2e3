#pragma once

#include <QString>

// The open-file dialog of the main window, limited to wave files.
// ShowOpen() runs the modal dialog; FileName() then gives the chosen file's full
// path, or the empty text when the user chose nothing. Either may throw: the
// caller treats any exception as "nothing chosen".
class OpenerDialogue {
public:
    virtual ~OpenerDialogue() = default;
    virtual void ShowOpen() = 0;
    virtual QString FileName() const = 0;
};
