/*
 * Supplies the obsolete-firmware question text and two ways to wait for a user's answer. The first
 * is a polling loop for worker threads that ends on an answer or a stop. The second hands a
 * warning to the asker and holds the caller in a nested event loop until the shared answer is set.
 * Without an asker the warning is only logged.
 */
#include "UserQuestion.h"

#include "Log.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <thread>

QString obsoleteFirmwareQuestionText()
{
    return QCoreApplication::translate(
        "StatusPage",
        "Firmware version of the connected Kepo BMS Control Unit is obsolete and no longer supported,and needs "
        "to be updated. Do you wish to put the connected Kepo BMS Control Unit into bootloader mode? (Pressing "
        "\"No\" will terminate Kepo BMS Dadevoz Arezi)");
}

bool waitForUserAnswer(const std::function<bool()>& answered, const std::function<bool()>& stop)
{
    for (;;) {
        if (answered())
            return true;
        // Checked after answered(): an answer present together with a stop still returns true.
        if (stop())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void warnUser(UserQuestionAsker* asker, const QString& title, const QString& text)
{
    if (!asker) {
        logMessage(title + QStringLiteral(": ") + text, 0);
        return;
    }
    UserQuestion question;
    question.kind = UserQuestion::Warning;
    question.title = title;
    question.text = text;
    auto answer = std::make_shared<UserAnswer>();
    asker->ask(question, answer);
    // An asker that answers inside ask() returns here without entering the loop.
    if (answer->isAnswered())
        return;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&loop, &answer] {
        if (answer->isAnswered())
            loop.quit();
    });
    poll.start(5);
    // UserAnswer emits no signal, so the 5 ms timer polls it and quits the loop once it is
    // answered.
    loop.exec(QEventLoop::DialogExec);
}
