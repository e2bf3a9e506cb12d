#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>

class Y5ProtocolHandler;

// The link session a user's question was asked in. A box stays open as long
// as the user likes: an answer given after the link was lost, or the cable
// moved to another unit, is for no unit behind the port now, and acts on
// none. GUI thread.
class SessionMark
{
public:
    explicit SessionMark(const Y5ProtocolHandler* handler);
    // The session of the mark is still the link's (none is none: what is
    // sent without a link is dropped on its way, and said so).
    bool lasts(const Y5ProtocolHandler* handler) const;
    // What the window says of an answer that came too late; outcome: what
    // became of the action ("nothing was sent.").
    static QString endedText(const QString& outcome);

private:
    quint64 session_;
};

// A job's link session and the unit's run in it. The unit's restart takes it
// out of its configuration mode; the session's end leaves another unit, or
// none, behind the port. Either ends what the job may send. Set in one
// thread, asked in another.
class UnitRunMark
{
public:
    enum End { Running, LinkChanged, UnitRestarted };
    void set(const Y5ProtocolHandler* handler);
    bool isSet() const { return set_; }
    // Running until set.
    End end(const Y5ProtocolHandler* handler) const;

private:
    std::atomic<bool> set_{false};
    std::atomic<quint64> session_{0};
    std::atomic<quint64> restarts_{0};
};
