#include "QtOpenerDialogue.h"

#include <QApplication>
#include <QFileDialog>

void QtOpenerDialogue::ShowOpen() {
    // A cancel gives the empty text, so an earlier choice never comes back.
    fileName_ = QFileDialog::getOpenFileName(QApplication::activeWindow(), QString(), QString(),
                                             QStringLiteral("Sounds (*.wav)"));
}
