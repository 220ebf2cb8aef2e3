#pragma once

#include <QString>

// Modal message boxes; each call returns once the user has dismissed the box,
// or once the application's loop ends under it.
class MessageBoxService {
public:
    enum class Answer { Retry, Cancel };

    virtual ~MessageBoxService() = default;
    // A box with a single OK button.
    virtual void information(const QString& title, const QString& text) = 0;
    virtual void critical(const QString& title, const QString& text) = 0;
    // A critical box with Retry and Cancel; Cancel too when it is closed any
    // other way (Escape, its close box, the loop's end).
    virtual Answer retryOrCancel(const QString& title, const QString& text) = 0;
};
