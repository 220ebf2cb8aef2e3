#pragma once

#include "MessageBoxService.h"

#include <QList>
#include <functional>

// Records the boxes that would have been shown. onShow runs while a box is
// "open", so a test can look at the windows at that moment. A box with Retry
// and Cancel gives the next of `answers`, Cancel once they run out.
class FakeMessageBoxService final : public MessageBoxService {
public:
    struct Box {
        QString kind, title, text;
    };
    void information(const QString& title, const QString& text) override {
        record({"information", title, text});
    }
    void critical(const QString& title, const QString& text) override {
        record({"critical", title, text});
    }
    Answer retryOrCancel(const QString& title, const QString& text) override {
        record({"retryOrCancel", title, text});
        return answers.isEmpty() ? Answer::Cancel : answers.takeFirst();
    }

    QList<Box> boxes;
    QList<Answer> answers;
    std::function<void()> onShow;

private:
    void record(const Box& box) {
        boxes.append(box);
        if (onShow)
            onShow();
    }
};
