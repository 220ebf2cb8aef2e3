#pragma once

#include "SoundBoard.h"

#include <QWidget>
#include <array>

class CentredPlacement;
class QLineEdit;
class QPushButton;
class Screen;

// The label editor: eighteen text boxes holding a working copy of the labels,
// which reaches the board only through "Done".
class Form2 : public QWidget {
    Q_OBJECT
public:
    Form2(SoundBoard& board, const Screen& screen);

    // Centres the window and fills the boxes from the labels.
    void Load();

    QLineEdit* ButTextBox(int i) const;
    QPushButton* DoneBut() const { return doneBut_; }

signals:
    // "Done" committed the boxes and hid the window.
    void done();
    // The window was closed, by whatever closed it (its close box, the window
    // manager, a close() call); it is destroyed, the edits discarded.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void DoneButClick();

    SoundBoard& board_;
    CentredPlacement* placement_;
    std::array<QLineEdit*, SoundBoard::ButCount> butTextBoxes_{};
    QPushButton* doneBut_ = nullptr;
};
