#pragma once

#include <QString>

// Modal message boxes with a single OK button; each call returns once the user
// has dismissed the box.
class MessageBoxService {
public:
    virtual ~MessageBoxService() = default;
    virtual void information(const QString& title, const QString& text) = 0;
    virtual void critical(const QString& title, const QString& text) = 0;
};
