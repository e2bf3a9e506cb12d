#pragma once

#include <QString>
#include <QtGlobal>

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
