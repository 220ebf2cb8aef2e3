#include "QtMessageBoxService.h"

#include <QApplication>
#include <QMessageBox>

namespace {

int showBox(QMessageBox::Icon icon, const QString& title, const QString& text,
            QMessageBox::StandardButtons buttons = QMessageBox::Ok,
            QMessageBox::StandardButton byDefault = QMessageBox::Ok) {
    QMessageBox box(icon, title, text, buttons, QApplication::activeWindow());
    box.setDefaultButton(byDefault);
    box.setWindowModality(Qt::ApplicationModal);
    return box.exec();
}

} // namespace

void QtMessageBoxService::information(const QString& title, const QString& text) {
    showBox(QMessageBox::Information, title, text);
}

void QtMessageBoxService::critical(const QString& title, const QString& text) {
    showBox(QMessageBox::Critical, title, text);
}

MessageBoxService::Answer QtMessageBoxService::retryOrCancel(const QString& title,
                                                             const QString& text) {
    // Retry is the default button: Return tries again, Escape cancels.
    return showBox(QMessageBox::Critical, title, text, QMessageBox::Retry | QMessageBox::Cancel,
                   QMessageBox::Retry) == QMessageBox::Retry
               ? Answer::Retry
               : Answer::Cancel;
}
