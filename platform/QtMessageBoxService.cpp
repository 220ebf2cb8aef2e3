/*
 * Both kinds of message go through showBox, differing only in icon, and return once the box is
 * closed.
 */
#include "QtMessageBoxService.h"

#include <QApplication>
#include <QMessageBox>

namespace {

void showBox(QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    // Runs a nested event loop, so other events are still handled meanwhile.
    box.exec();
}

} // namespace

void QtMessageBoxService::information(const QString& title, const QString& text) {
    showBox(QMessageBox::Information, title, text);
}

void QtMessageBoxService::critical(const QString& title, const QString& text) {
    showBox(QMessageBox::Critical, title, text);
}
