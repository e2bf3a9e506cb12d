#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// What the window says when a sentence the user asked for did not reach the
// unit: the action it carried, by the name the user knows it under.

// The action of a sentence (without its check sum; a password masked):
// "Enter Maintenance Mode", "Login", the new value of a parameter (named by
// captionOf, which gives the caption of a configuration parameter id, empty
// when it knows none), or the sentence's name for anything else.
QString userActionOfSentence(const QString& sentence, const std::function<QString(int id)>& captionOf);

// The message for these actions, one or several.
QString notSentMessage(const QStringList& actions);
