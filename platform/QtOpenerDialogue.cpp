#include "QtOpenerDialogue.h"

#include <QApplication>
#include <QFileDialog>

void QtOpenerDialogue::ShowOpen() {
    // Each run starts from nothing, so a cancel never returns an earlier choice.
    fileName_.clear();
    fileName_ = QFileDialog::getOpenFileName(QApplication::activeWindow(), QString(), QString(),
                                             QStringLiteral("Sounds (*.wav)"));
}
