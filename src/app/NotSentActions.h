#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// What the window says when a sentence the user asked for did not reach the
// unit: the action it carried, by the name the user knows it under.

// The action of a sentence (without its check sum; a password masked):
// "Enter Maintenance Mode", "Login", the new value of a parameter (named by
// nameOf, which gives a configuration parameter id's name as the window
// shows it, quoted, with its tab: "\"Number of BMS\" on the Master/Slave
// tab"; empty when it knows none), or the sentence's name for anything else.
QString userActionOfSentence(const QString& sentence, const std::function<QString(int id)>& nameOf);

// The message for these actions, one or several. otherUnit: another unit
// answers now than the one they were meant for, so no retry is advised.
QString notSentMessage(const QStringList& actions, bool otherUnit = false);
