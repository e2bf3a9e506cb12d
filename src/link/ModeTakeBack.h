#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

// The units that jobs put into their configuration mode, each kept by its
// serial until the unit is known to be out of the mode again: its reply says
// so, or it started again. A job whose link session ended under it leaves
// its unit in the mode; the next time that unit names itself the link tells
// it to leave the mode before anything else is sent to it, and the job's
// hold says what became of it. Another unit is never told. Any thread.
class ModeTakeBack
{
public:
    enum State {
        Released,     // the unit is out of the mode, or none was held
        Held,         // the unit may be in the mode: taken back when it names itself again
        TakenBack,    // it named itself again and confirmed leaving the mode
        NotConfirmed, // it named itself again, was told to leave and did not confirm: told again next time
    };
    using Ticket = quint64;

    // A job is about to put the unit (serial as its version reply names it)
    // into the mode; job names it for the user ("the CAN device discovery").
    // 0 for no unit.
    Ticket hold(const QString& serial, const QString& job);
    // The job's own request for the mode was refused, or never went out.
    void release(Ticket ticket);
    // The unit said it is in the mode: its holds taken before are entered.
    void unitEntered(const QString& serial);
    // The unit said it is out of the mode: none of its entered holds waits
    // any longer. A hold not yet entered stays: the unit answers in order,
    // so a late answer to an earlier leave comes before the answer to the
    // hold's own request.
    void unitLeft(const QString& serial);
    // The unit started again, which took it out of the mode.
    void unitStarted(const QString& serial);

    State state(Ticket ticket) const;
    // The jobs whose holds of the unit wait to be taken back, oldest first
    // (each named once).
    QStringList heldBy(const QString& serial) const;
    // The unit was told to leave the mode: it confirmed, or not.
    void settle(const QString& serial, bool confirmed);

    // What a job that ended with its link session says of its hold; empty
    // when the unit is out of the mode.
    QString text(Ticket ticket) const;
    // What the window says once the link has told the unit to leave the mode
    // that the jobs left it in.
    static QString takenBackText(const QString& serial, const QStringList& jobs, bool confirmed);
    // The serial as the user reads it (decimal, as the Update page shows it).
    static QString serialText(const QString& serial);

private:
    struct Hold
    {
        Ticket ticket = 0;
        QString serial;
        QString job;
        State state = Held;
        bool entered = false;
    };
    // Settled holds are kept a while for their jobs' boxes.
    static constexpr int kKeptSettled = 64;
    void dropOldSettled();
    void releaseUnit(const QString& serial, bool enteredOnly);

    mutable QMutex mutex_;
    QVector<Hold> holds_;
    Ticket next_ = 1;
};
