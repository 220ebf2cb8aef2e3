#include "QtOpenerDialogue.h"

#include "AnsiPath.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>

void QtOpenerDialogue::ShowOpen() {
    // A cancel gives the empty text, so an earlier choice never comes back.
    const QString chosen = QFileDialog::getOpenFileName(
        QApplication::activeWindow(), QString(), QString(), QStringLiteral("Sounds (*.wav)"));
    // In the platform's own form: on Windows with backslashes, as the gong's
    // line has them, and a name that the player and "Sounds.ini" can hold.
    fileName_ = ansiHoldablePath(QDir::toNativeSeparators(chosen));
}
