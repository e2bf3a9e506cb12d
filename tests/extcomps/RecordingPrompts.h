#pragma once

#include "BluetoothModule.h"
#include "HeldBox.h"

#include <QStringList>

#include <functional>

// Answers the Bluetooth page's boxes, each after holding its caller like a
// real box, and keeps "title|text" of each.
struct RecordingPrompts : BluetoothPrompts
{
    QStringList warnings;
    QStringList questions;
    bool answer = true;
    // What happens behind the next question while it is open (a dongle
    // pulled out); the box is answered once answerWhen holds.
    std::function<void()> whileAsking;
    std::function<bool()> answerWhen;

    // The same for the next warning.
    std::function<void()> whileWarning;
    std::function<bool()> warningClosesWhen;

    void warning(const QString& title, const QString& text) override
    {
        if (whileWarning) {
            const auto happen = std::move(whileWarning);
            const auto closes = std::move(warningClosesWhen);
            whileWarning = nullptr;
            warningClosesWhen = nullptr;
            happen();
            testkit::holdLikeABoxUntil(closes, 15000);
        } else {
            testkit::holdLikeABox();
        }
        warnings << title + '|' + text;
    }
    bool confirm(const QString& title, const QString& text) override
    {
        if (whileAsking) {
            const auto happen = std::move(whileAsking);
            whileAsking = nullptr;
            happen();
        }
        if (answerWhen)
            testkit::holdLikeABoxUntil(answerWhen, 15000);
        else
            testkit::holdLikeABox();
        questions << title + '|' + text;
        return answer;
    }
};
