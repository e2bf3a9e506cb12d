#pragma once

// The Statistics page's boxes as the tests answer them: each blocks like a
// real box, and what it said goes into said ("title|text" for a warning,
// "?|question" for a question, which answer() answers).
#include "HeldBox.h"
#include "StatisticsPage.h"

#include <QStringList>

#include <functional>

namespace testkit {

inline StatisticsPage::Dialogs recordingStatisticsBoxes(QStringList* said, std::function<bool()> answer)
{
    StatisticsPage::Dialogs boxes;
    boxes.critical = [said](const QString& title, const QString& text) {
        holdLikeABox();
        *said << title + "|" + text;
    };
    boxes.confirm = [said, answer = std::move(answer)](const QString& text) {
        holdLikeABox();
        *said << "?|" + text;
        return answer();
    };
    return boxes;
}

} // namespace testkit
