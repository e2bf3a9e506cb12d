/*
 * Stands in for the window's boxes: each override first holds its caller through
 * testkit::holdLikeABox, then records what it was shown and, where a box answers, returns the
 * preset field for that kind of box.
 */
#pragma once

#include "HeldBox.h"
#include "WindowDialogs.h"

#include <QStringList>

// The window's boxes answered by a script, each after holding its caller
// like a real box; records what was shown.
struct ScriptedDialogs : WindowDialogs
{
    bool quitAnswer = false;
    QString directory;
    bool yesNoAnswer = false;
    // The answer every askChoice returns until a test sets the one it wants.
    int choiceAnswer = 0x400000;

    int quitQuestions = 0;
    QStringList informations;
    QStringList directoryTitles;
    // Yes/no and choice questions share this list, kept in the order they were asked.
    QList<UserQuestion> questions;
    QList<UserQuestion> warnings;

    bool confirmQuit(QWidget*) override
    {
        testkit::holdLikeABox();
        ++quitQuestions;
        return quitAnswer;
    }
    void information(QWidget*, const QString& text) override
    {
        testkit::holdLikeABox();
        informations << text;
    }
    QString chooseDirectory(QWidget*, const QString& title, const QString&) override
    {
        testkit::holdLikeABox();
        directoryTitles << title;
        // Returned unchanged, so a test that never sets it gets an empty path.
        return directory;
    }
    bool askYesNo(const UserQuestion& q) override
    {
        testkit::holdLikeABox();
        questions << q;
        return yesNoAnswer;
    }
    int askChoice(const UserQuestion& q) override
    {
        testkit::holdLikeABox();
        questions << q;
        return choiceAnswer;
    }
    void warning(const UserQuestion& q) override
    {
        testkit::holdLikeABox();
        warnings << q;
    }
};
