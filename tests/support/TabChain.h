#pragma once

#include <QApplication>
#include <QStringList>
#include <QTest>
#include <QWidget>

// Presses Tab (or Shift+Tab) `steps` times from the focused control and gives
// the object names the focus visited, the start included.
inline QStringList walkTabChain(int steps, bool backwards = false) {
    QStringList visited{QApplication::focusWidget()->objectName()};
    for (int n = 0; n < steps; ++n) {
        if (backwards)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        else
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    return visited;
}
