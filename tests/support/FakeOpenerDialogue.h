/*
 * Scripts a file dialogue for tests: the result ShowOpen() takes off the list stays current, so
 * FileName() returns or throws by it until the next ShowOpen().
 */
#pragma once

#include "OpenerDialogue.h"

#include <QList>
#include <stdexcept>

// Answers each ShowOpen() with the next scripted result.
class FakeOpenerDialogue final : public OpenerDialogue {
public:
    enum class Result { Chooses, ChoosesNameWithLineEnd, Cancels, ThrowsOnShow, ThrowsOnFileName };
    static inline const QString ChosenPath = QStringLiteral("/chosen/clip.wav");

    void ShowOpen() override {
        ++runs;
        // With no results left the run counts as cancelled; takeFirst() must not be called on an
        // empty list.
        current_ = results.isEmpty() ? Result::Cancels : results.takeFirst();
        if (current_ == Result::ThrowsOnShow)
            throw std::runtime_error("dialog failed");
    }
    QString FileName() const override {
        if (current_ == Result::ThrowsOnFileName)
            throw std::runtime_error("no file name");
        if (current_ == Result::ChoosesNameWithLineEnd)
            return QStringLiteral("/chosen/two\nlines.wav");
        // Null after Cancels or ThrowsOnShow, and before the first ShowOpen().
        return current_ == Result::Chooses ? ChosenPath : QString();
    }

    QList<Result> results;
    int runs = 0;

private:
    Result current_ = Result::Cancels;
};
