#pragma once

#include "BluetoothModule.h"
#include "HeldBox.h"

#include <QStringList>

#include <functional>

// Answers the Bluetooth page's boxes, each after holding its caller like a
// real box, and keeps "title|text" of each. A news box holds nobody: it is
// kept open until closeNews(), and a news call while it is open takes its
// place.
struct RecordingPrompts : BluetoothPrompts
{
    QStringList warnings;
    QStringList questions;
    QStringList newsSaid;
    int newsBoxes = 0; // opened, not counting those that took an open one's place
    bool newsOpen = false;
    void closeNews() { newsOpen = false; }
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
    void news(const QString& title, const QString& text) override
    {
        newsBoxes += newsOpen ? 0 : 1;
        newsOpen = true;
        newsSaid << title + '|' + text;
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
