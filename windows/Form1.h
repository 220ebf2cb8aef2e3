#pragma once

#include "Form2.h"
#include "SoundBoard.h"

#include <QPointer>
#include <QWidget>
#include <array>

class CentredPlacement;
class MessageBoxService;
class OpenerDialogue;
class QCheckBox;
class QFrame;
class QPushButton;
class Screen;
class SoundPlayer;

// The main window: eighteen sound buttons, the check box that turns clicks into
// choosing a sound, and the commands. Creating it loads nothing; Load() does.
class Form1 : public QWidget {
    Q_OBJECT
public:
    Form1(SoundBoard& board, const QString& programDir, SoundPlayer& player,
          OpenerDialogue& dialogue, MessageBoxService& messages, const Screen& screen);
    ~Form1() override;

    // Centres the window, reads both settings files and puts the labels on the
    // buttons. When the settings cannot be read it shows why and returns false;
    // the window must then not be shown.
    bool Load();
    void ApplyButLabels();
    // The window's part of the run's end, once the settings are saved (or
    // could not be, which the run's end tells): the window goes, and the
    // label editor is destroyed without its own closing steps, so that no
    // window comes back.
    void Unload();

    QPushButton* CommandBut(int i) const;
    QCheckBox* ButSoundChk() const { return butSoundChk_; }
    QPushButton* LabChnBut() const { return labChnBut_; }
    QPushButton* AboutBut() const { return aboutBut_; }
    QPushButton* QuitBut() const { return quitBut_; }
    QFrame* Frame1() const { return frame1_; }
    // The label editor from its first opening until it is closed ("Done"
    // only hides it), else null. For the tests, which drive the editor that
    // "Edit button labels..." opened.
    Form2* labelEditor() const { return labelEditor_; }

private:
    void buildControls();
    void CommandButClick(int i);
    void LabChnButClick();
    void AboutButClick();

    SoundBoard& board_;
    QString programDir_;
    SoundPlayer& player_;
    OpenerDialogue& dialogue_;
    MessageBoxService& messages_;
    const Screen& screen_;
    CentredPlacement* placement_;

    std::array<QPushButton*, SoundBoard::ButCount> commandButs_{};
    QCheckBox* butSoundChk_ = nullptr;
    QFrame* frame1_ = nullptr;
    QPushButton* labChnBut_ = nullptr;
    QPushButton* aboutBut_ = nullptr;
    QPushButton* quitBut_ = nullptr;
    QPointer<Form2> labelEditor_;
};
