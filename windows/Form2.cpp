#include "Form2.h"

#include "AccessibleRoles.h"
#include "CentredPlacement.h"
#include "ProgramFont.h"
#include "SingleLineValidator.h"
#include "SoundBoard.h"
#include "Twips.h"

#include <QCloseEvent>
#include <QIcon>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <limits>

namespace {

#include "icons/Form2Icon.xpm"

// Three boxes to a row, numbered from 1. Box 6 falls in row 1, column 2 (both from 0): 4440, 480
// twips, which is pixel 296, 32.
QRect butTextBoxRect(int i) {
    const int row = (i - 1) / 3;
    const int column = (i - 1) % 3;
    return twipsRect(120 + 2160 * column, 120 + 360 * row, 2055, 285);
}

} // namespace

Form2::Form2(SoundBoard& board, const Screen& screen)
    // A plain window, not a dialog: Enter and Escape must do nothing here.
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      board_(board), placement_(new CentredPlacement(*this, screen)) {
    installAccessibleRoles();
    setProgramFont(*this);
    setObjectName(QStringLiteral("Form2"));
    // Applies to close() but not to hide(), which is why the editor survives "Done".
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Enter button label text:"));
    setWindowIcon(QIcon(QPixmap(Form2Icon)));
    setFixedSize(pixels(6615), pixels(3030));

    // One validator serves all the boxes; the window owns it as its parent.
    auto* singleLine = new SingleLineValidator(this);
    for (int i = 1; i <= SoundBoard::ButCount; ++i) {
        auto* box = new QLineEdit(QStringLiteral("Button %1").arg(i), this);
        box->setObjectName(QStringLiteral("ButTextBox%1").arg(i));
        box->setAccessibleName(QStringLiteral("Label of button %1").arg(i));
        box->setGeometry(butTextBoxRect(i));
        // Labels have no length limit; Qt's default would cut long ones.
        box->setMaxLength(std::numeric_limits<int>::max());
        box->setValidator(singleLine);
        butTextBoxes_[static_cast<std::size_t>(i - 1)] = box;
    }
    doneBut_ = new QPushButton(QStringLiteral("Done"), this);
    doneBut_->setObjectName(QStringLiteral("DoneBut"));
    doneBut_->setGeometry(twipsRect(2760, 2400, 975, 495));
    connect(doneBut_, &QPushButton::clicked, this, &Form2::DoneButClick);

    // "Done" sits between the fifth and the sixth box in the tab order.
    QList<QWidget*> tabOrder;
    for (int i = 1; i <= SoundBoard::ButCount; ++i) {
        tabOrder.append(ButTextBox(i));
        if (i == 5)
            tabOrder.append(doneBut_);
    }
    for (qsizetype n = 1; n < tabOrder.size(); ++n)
        setTabOrder(tabOrder[n - 1], tabOrder[n]);
}

QLineEdit* Form2::ButTextBox(int i) const {
    Q_ASSERT(i >= 1 && i <= SoundBoard::ButCount);
    return butTextBoxes_[static_cast<std::size_t>(i - 1)];
}

void Form2::Load() {
    placement_->centre();
    // Replaces the "Button n" texts set at construction, and any edits not yet committed.
    for (int i = 1; i <= SoundBoard::ButCount; ++i)
        ButTextBox(i)->setText(board_.ButLabels(i));
    ButTextBox(1)->setFocus();
}

// The board must be complete before done() is emitted: Form1's handler copies the labels onto its
// buttons during that call.
void Form2::DoneButClick() {
    for (int i = 1; i <= SoundBoard::ButCount; ++i)
        board_.ButLabels(i) = ButTextBox(i)->text();
    hide();
    emit done();
}

void Form2::closeEvent(QCloseEvent* event) {
    hide();
    emit closed();
    event->accept();
}
