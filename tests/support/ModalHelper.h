#pragma once

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <functional>

// Acts on the next modal window from inside its own event loop, as soon as it
// is shown: the call is posted before the code that opens the window runs, and
// is delivered once that window's loop processes events. Gives up after a
// bounded number of passes, so a window that never opens fails the test's
// checks instead of hanging it.
inline void whenModalShows(std::function<void(QWidget*)> act, int passesLeft = 10000) {
    QMetaObject::invokeMethod(
        qApp,
        [act, passesLeft] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && modal->isVisible())
                act(modal);
            else if (passesLeft > 0)
                whenModalShows(act, passesLeft - 1);
        },
        Qt::QueuedConnection);
}
