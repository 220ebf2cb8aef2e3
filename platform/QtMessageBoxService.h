#pragma once

#include "MessageBoxService.h"

// Qt message boxes, modal to the application.
class QtMessageBoxService final : public MessageBoxService {
public:
    void information(const QString& title, const QString& text) override;
    void critical(const QString& title, const QString& text) override;
    Answer retryOrCancel(const QString& title, const QString& text) override;
};
