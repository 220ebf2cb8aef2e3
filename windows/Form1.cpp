#include "Form1.h"

#include "AccessibleRoles.h"
#include "ButSoundAction.h"
#include "CentredPlacement.h"
#include "MessageBoxService.h"
#include "ProgramFont.h"
#include "ProgramTitle.h"
#include "SettingsFiles.h"
#include "SoundBoard.h"
#include "Twips.h"
#include "WrappingButton.h"
#include "WrappingCheckBox.h"

#include <QFrame>
#include <QIcon>
#include <QPixmap>
#include <new>

namespace {

#include "icons/Form1Icon.xpm"

// Three buttons to a row, numbered from 1. Button 5 falls in row 1, column 1 (both from 0): 1680,
// 720 twips, so its corner is at pixel 112, 48 and its size is 97 by 33.
QRect commandButRect(int i) {
    const int row = (i - 1) / 3;
    const int column = (i - 1) % 3;
    return twipsRect(120 + 1560 * column, 120 + 600 * row, 1455, 495);
}

} // namespace

Form1::Form1(SoundBoard& board, const QString& programDir, SoundPlayer& player,
             OpenerDialogue& dialogue, MessageBoxService& messages, const Screen& screen)
    : board_(board), programDir_(programDir), player_(player), dialogue_(dialogue),
      messages_(messages), screen_(screen), placement_(new CentredPlacement(*this, screen)) {
    // The window manager works out the frame while the controls are built.
    placement_->askFrameAhead();
    installAccessibleRoles();
    setProgramFont(*this);
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromLatin1(ProgramTitle));
    setWindowIcon(QIcon(QPixmap(Form1Icon)));
    resize(pixels(7170), pixels(3780));
    buildControls();
}

// The editor has no parent, so Qt does not delete it along with this window. If it is already gone
// the QPointer is null, and deleting null does nothing.
Form1::~Form1() {
    delete labelEditor_;
}

void Form1::buildControls() {
    auto button = [](QWidget* parent, const QString& name, const QString& caption, QRect rect) {
        auto* b = new WrappingButton(caption, parent);
        b->setObjectName(name);
        b->setGeometry(rect);
        return b;
    };
    for (int i = 1; i <= SoundBoard::ButCount; ++i) {
        auto* b = button(this, QStringLiteral("CommandBut%1").arg(i),
                         QStringLiteral("Button %1").arg(i), commandButRect(i));
        // Named by its caption; the description tells a screen reader which
        // button it is when the label is empty.
        b->setAccessibleDescription(QStringLiteral("Sound button %1").arg(i));
        // The number is captured by value, because the click comes after the loop variable is
        // gone.
        connect(b, &QPushButton::clicked, this, [this, i] { CommandButClick(i); });
        commandButs_[static_cast<std::size_t>(i - 1)] = b;
    }
    quitBut_ = button(this, QStringLiteral("QuitBut"), QStringLiteral("&Quit"),
                      twipsRect(6240, 3360, 855, 375));
    frame1_ = new QFrame(this);
    frame1_->setObjectName(QStringLiteral("Frame1"));
    frame1_->setFrameStyle(QFrame::Box | QFrame::Sunken);
    frame1_->setGeometry(twipsRect(5160, 240, 1935, 1455));
    // Placed relative to the frame: 120, 840 twips there is pixel 352, 72 in the window, in line
    // with the check box's left edge at 352.
    labChnBut_ = button(frame1_, QStringLiteral("LabChnBut"),
                        QStringLiteral("Edit button labels..."), twipsRect(120, 840, 1695, 495));
    aboutBut_ = button(this, QStringLiteral("AboutBut"), QStringLiteral("About..."),
                       twipsRect(6240, 2880, 855, 375));
    butSoundChk_ = new WrappingCheckBox(QStringLiteral("Change button sounds"), this);
    butSoundChk_->setObjectName(QStringLiteral("ButSoundChk"));
    butSoundChk_->setGeometry(twipsRect(5280, 360, 1455, 495));
    butSoundChk_->raise(); // it lies inside the frame's rectangle and must stay on top

    connect(labChnBut_, &QPushButton::clicked, this, &Form1::LabChnButClick);
    connect(aboutBut_, &QPushButton::clicked, this, &Form1::AboutButClick);
    connect(quitBut_, &QPushButton::clicked, this, &QWidget::close);

    const QList<QWidget*> tabOrder = {
        CommandBut(1),  CommandBut(2),  CommandBut(3),  quitBut_,       butSoundChk_,
        CommandBut(4),  CommandBut(5),  CommandBut(6),  CommandBut(7),  CommandBut(8),
        CommandBut(9),  CommandBut(10), CommandBut(11), CommandBut(12), labChnBut_,
        CommandBut(13), CommandBut(14), CommandBut(15), CommandBut(16), CommandBut(17),
        CommandBut(18), aboutBut_,
    };
    // Each call puts one control right after its predecessor, so the chain has to be built from
    // front to back.
    for (qsizetype n = 1; n < tabOrder.size(); ++n)
        setTabOrder(tabOrder[n - 1], tabOrder[n]);
}

QPushButton* Form1::CommandBut(int i) const {
    Q_ASSERT(i >= 1 && i <= SoundBoard::ButCount);
    return commandButs_[static_cast<std::size_t>(i - 1)];
}

bool Form1::Load() {
    placement_->centre();
    if (const auto error = LoadButSettings(board_, programDir_)) {
        messages_.critical(QString::fromLatin1(ProgramTitle),
                           QStringLiteral("Vexaphone could not read its settings.\n\n") +
                               error->message());
        return false;
    }
    KeepButSoundsReady(board_, player_);
    ApplyButLabels();
    CommandBut(1)->setFocus();
    return true;
}

void Form1::ApplyButLabels() {
    for (int i = 1; i <= SoundBoard::ButCount; ++i)
        CommandBut(i)->setText(board_.ButLabels(i));
}

void Form1::CommandButClick(int i) {
    // A click that cannot get the memory it needs does nothing; the run, and
    // what the user did in it, go on.
    try {
        ButSoundAction(board_, i, checkBoxValue(butSoundChk_->checkState()), player_, dialogue_);
    } catch (const std::bad_alloc&) {
    }
}

void Form1::LabChnButClick() {
    hide();
    if (!labelEditor_) {
        labelEditor_ = new Form2(board_, screen_);
        connect(labelEditor_, &Form2::done, this, [this] {
            show();
            ApplyButLabels();
        });
        connect(labelEditor_, &Form2::closed, this, [this] {
            // The editor deletes itself; a reopening from now on makes a new one.
            labelEditor_ = nullptr;
            show();
        });
        labelEditor_->Load();
    }
    labelEditor_->show();
}

void Form1::AboutButClick() {
    messages_.information(QStringLiteral("About:"),
                          QStringLiteral("Vexaphone, by the Vexaphone developers, December 2026."));
}

void Form1::Unload() {
    hide();
    delete labelEditor_;
}
