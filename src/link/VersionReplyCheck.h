#pragma once

#include <QString>
#include <QtGlobal>


// What a version reply received while a unit is linked says about who
// answers on the port, judged against the linked unit. A reply nobody asked
// for only makes the program ask; an answer that names another unit or
// version may be line noise, so the first puts the unit in doubt and only
// the same said again, to a query sent after it, is believed. Not locked:
// the unit's beliefs own it, under their lock.
class VersionReplyCheck
{
public:
    enum class Verdict
    {
        Noise,       // only looks like a version reply: says nothing
        NoUnit,      // no unit identified yet: nothing to tell apart
        Unasked,     // not an answer: changes nothing
        AskWho,      // not an answer, but names another unit or version: ask
        SameUnit,    // the linked unit's firmware answers
        Bootloader,  // the linked unit's bootloader answers (a reset)
        Doubt,       // another unit or version, once: ask, hold the writes
        OtherUnit,   // another unit, said again: the session ends
        OtherVersion // the unit with another version, said again: it ends
    };
    struct Linked
    {
        QString serial;  // null: none identified (a unit may say an empty one)
        QString version;
        bool bootMode = false; // the link runs with the unit's bootloader
    };

    // line: a good line of the kind "VR1". asked: it answers a version query
    // of the program's. lastQueryMs: when the last version query went out.
    Verdict judge(const QString& line, bool asked, const Linked& linked, qint64 nowMs, qint64 lastQueryMs);
    // The answers that would confirm a doubt belong to lines that went.
    void forget();
    // A reply that named another unit or version waits for the answer that
    // says it again, or for the linked unit's.
    bool isDoubting() const;

private:
    QString doubted_;      // serial,version of the reply in doubt
    qint64 doubtedMs_ = -1;
};
