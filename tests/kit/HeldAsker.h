#pragma once

// The window's question asker as a test meets it: a question is shown in the
// asker's (GUI) thread after the asking call has returned, as the window's
// asker shows it, held open like a box (HeldBox.h), recorded and answered.
#include "HeldBox.h"
#include "UserQuestion.h"

#include <QList>
#include <QMetaObject>
#include <QObject>

#include <functional>
#include <memory>

namespace testkit {

struct HeldAsker : QObject, UserQuestionAsker
{
    bool yes = true;       // the answer to a yes/no question
    int choice = 0x400000; // to a question with more buttons (Cancel)
    QList<UserQuestion> questions;
    // Runs while the box is open.
    std::function<void(const UserQuestion&)> whileOpen;

    void ask(const UserQuestion& question, std::shared_ptr<UserAnswer> answer) override
    {
        QMetaObject::invokeMethod(
            this,
            [this, question, answer] {
                holdLikeABox();
                questions << question;
                if (whileOpen)
                    whileOpen(question);
                if (question.kind == UserQuestion::ParamLoadFailure)
                    answer->giveChoice(choice);
                else
                    answer->give(yes);
            },
            Qt::QueuedConnection);
    }
};

} // namespace testkit
