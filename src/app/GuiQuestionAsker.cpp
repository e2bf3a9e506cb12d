/*
 * Moves each worker's question into the thread this object lives in by queuing a lambda, shows it
 * there through the stored callbacks, and fills the shared answer the worker waits on. A
 * ParamLoadFailure question gets a button code, a Warning always gets true, and any other question
 * a yes or no. After close(), no callback shows anything.
 */
#include "GuiQuestionAsker.h"

#include "WindowDialogs.h"

#include <QMetaObject>

namespace {
constexpr int kCancel = 0x400000;
}

GuiQuestionAsker::GuiQuestionAsker(std::function<bool(const UserQuestion&)> box, std::function<void()> declined,
                                   std::function<int(const UserQuestion&)> choice,
                                   std::function<void(const UserQuestion&)> warning, QObject* parent)
    : QObject(parent),
      m_box(std::move(box)),
      m_declined(std::move(declined)),
      m_choice(std::move(choice)),
      m_warning(std::move(warning))
{
}

void GuiQuestionAsker::ask(const UserQuestion& question, std::shared_ptr<UserAnswer> answer)
{
    // The question is captured by value and the answer by shared pointer, so both outlive this
    // call; the queued lambda runs later, in the object's thread.
    QMetaObject::invokeMethod(
        this,
        [this, question, answer] {
            if (question.kind == UserQuestion::ParamLoadFailure) {
                // A withdrawn question, like any question after close(), gets kCancel without a
                // box.
                const bool show = !closed_ && m_choice && !question.isWithdrawn();
                const int code = show ? m_choice(question) : kCancel;
                answer->giveChoice(code);
                return;
            }
            if (question.kind == UserQuestion::Warning) {
                if (!closed_ && m_warning)
                    m_warning(question);
                answer->give(true);
                return;
            }
            if (closed_) {
                answer->give(false);
                return;
            }
            // Without a box callback the answer is No.
            const bool yes = m_box && m_box(question);
            // Only a No to the firmware question ends the program.
            if (!yes && m_declined && question.kind == UserQuestion::ObsoleteFirmware)
                m_declined();
            // Last: the worker goes on once it has the answer.
            answer->give(yes);
        },
        Qt::QueuedConnection);
}

bool GuiQuestionAsker::showMessageBox(const UserQuestion& question)
{
    return MessageBoxDialogs::instance()->askYesNo(question);
}
