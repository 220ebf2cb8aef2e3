#pragma once

#include <QObject>

class Form1;
class QSessionManager;

// What the desktop session does to the run. When the session manager asks for
// the user's data (a logout begins, and may still be cancelled), the settings
// are written with no box and the program goes on. When the session ends, or
// the toolkit is told to quit, the main window is closed as by its close box,
// which saves and ends the run once. The program asks not to be restarted at
// the next login: starting it stays the user's choice.
class SessionEnd : public QObject {
    Q_OBJECT
public:
    explicit SessionEnd(Form1& form);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void commitData(QSessionManager& manager);

    Form1& form_;
};
