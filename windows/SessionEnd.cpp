/*
 * Sits between the application and the main window: as an event filter it turns a quit into
 * closing the form, and it answers session requests inside the signal call.
 */
#include "SessionEnd.h"

#include "Form1.h"

#include <QEvent>
#include <QGuiApplication>
#include <QSessionManager>

SessionEnd::SessionEnd(Form1& form) : QObject(&form), form_(form) {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    app->installEventFilter(this);
    // Direct, because the session manager object may be used only while the signal is being
    // delivered.
    connect(app, &QGuiApplication::commitDataRequest, this, &SessionEnd::commitData,
            Qt::DirectConnection);
    connect(
        app, &QGuiApplication::saveStateRequest, this,
        [](QSessionManager& manager) { manager.setRestartHint(QSessionManager::RestartNever); },
        Qt::DirectConnection);
}

void SessionEnd::commitData(QSessionManager& manager) {
    manager.setRestartHint(QSessionManager::RestartNever);
    form_.commitData();
}

bool SessionEnd::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) {
        form_.close();
        // Swallows the event, so Qt does not leave its event loop on its own account.
        return true;
    }
    return QObject::eventFilter(watched, event);
}
