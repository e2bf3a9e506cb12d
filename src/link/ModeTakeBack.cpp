/*
 * Keeps one hold per job request in a list guarded by one mutex. hold adds a Held entry under a
 * fresh ticket, unitEntered marks a unit's Held entries as entered, and unitLeft, unitStarted,
 * release and settle move waiting entries (Held or NotConfirmed) on to Released, TakenBack or
 * NotConfirmed. state and text look an entry up by ticket, and a ticket no longer in the list
 * reads as Released. After each change that can settle entries, dropOldSettled trims the oldest
 * settled ones.
 */
#include "ModeTakeBack.h"

#include "UnitLines.h"

#include <QMutexLocker>

#include <algorithm>

ModeTakeBack::Ticket ModeTakeBack::hold(const QString& serial, const QString& job)
{
    // An empty serial yields ticket 0; next_ starts at 1, so 0 never names a hold and state(0)
    // reads Released.
    if (serial.isEmpty())
        return 0;
    QMutexLocker lock(&mutex_);
    Hold h;
    // Tickets only grow and holds are appended, so holds_ stays in ticket order; heldBy relies on
    // that to list jobs oldest first.
    h.ticket = next_++;
    h.serial = serial;
    h.job = job;
    holds_.append(h);
    return h.ticket;
}

void ModeTakeBack::release(Ticket ticket)
{
    QMutexLocker lock(&mutex_);
    // Only a waiting hold is released; a TakenBack one keeps its outcome for text.
    for (Hold& h : holds_)
        if (h.ticket == ticket && (h.state == Held || h.state == NotConfirmed))
            h.state = Released;
    dropOldSettled();
}

void ModeTakeBack::unitEntered(const QString& serial)
{
    QMutexLocker lock(&mutex_);
    // NotConfirmed holds are left alone here because settle has already marked them entered.
    for (Hold& h : holds_)
        if (h.state == Held && unitlines::sameSerial(h.serial, serial))
            h.entered = true;
}

void ModeTakeBack::unitLeft(const QString& serial)
{
    releaseUnit(serial, true);
}

void ModeTakeBack::unitStarted(const QString& serial)
{
    releaseUnit(serial, false);
}

void ModeTakeBack::releaseUnit(const QString& serial, bool enteredOnly)
{
    QMutexLocker lock(&mutex_);
    // With enteredOnly (a leave), a hold not yet entered stays Held: a leave answered before the
    // hold's own request does not release it. A start releases every waiting hold of the unit.
    for (Hold& h : holds_)
        if ((h.state == Held || h.state == NotConfirmed) && (h.entered || !enteredOnly)
            && unitlines::sameSerial(h.serial, serial))
            h.state = Released;
    dropOldSettled();
}

ModeTakeBack::State ModeTakeBack::state(Ticket ticket) const
{
    QMutexLocker lock(&mutex_);
    for (const Hold& h : holds_)
        if (h.ticket == ticket)
            return h.state;
    // An unknown or already dropped ticket reads as Released, which makes text return an empty
    // string for it.
    return Released;
}

QStringList ModeTakeBack::heldBy(const QString& serial) const
{
    QMutexLocker lock(&mutex_);
    QStringList jobs;
    for (const Hold& h : holds_)
        if ((h.state == Held || h.state == NotConfirmed) && unitlines::sameSerial(h.serial, serial)
            && !jobs.contains(h.job))
            jobs << h.job;
    return jobs;
}

void ModeTakeBack::settle(const QString& serial, bool confirmed)
{
    QMutexLocker lock(&mutex_);
    for (Hold& h : holds_)
        if ((h.state == Held || h.state == NotConfirmed) && unitlines::sameSerial(h.serial, serial)) {
            // A NotConfirmed hold still counts as waiting, so the next settle or heldBy for the
            // unit finds it again.
            h.state = confirmed ? TakenBack : NotConfirmed;
            // Its last request was the leave: a late answer to it counts.
            h.entered = true;
        }
    dropOldSettled();
}

void ModeTakeBack::dropOldSettled()
{
    // Holds still waiting are never dropped.
    int settled = int(std::count_if(holds_.cbegin(), holds_.cend(),
                                    [](const Hold& h) { return h.state == Released || h.state == TakenBack; }));
    // Walks from the front, so the oldest settled holds go first and waiting ones are stepped
    // over; with 66 settled, the first two settled entries are removed, leaving 64.
    for (int i = 0; i < holds_.size() && settled > kKeptSettled;) {
        if (holds_.at(i).state == Released || holds_.at(i).state == TakenBack) {
            holds_.remove(i);
            --settled;
        } else {
            ++i;
        }
    }
}

QString ModeTakeBack::serialText(const QString& serial)
{
    bool ok = false;
    // The serial is read as hexadecimal: "1A" becomes "26", and text that does not parse is shown
    // as it stands.
    const quint32 value = serial.toUInt(&ok, 16);
    return ok ? QString::number(value) : serial;
}

QString ModeTakeBack::text(Ticket ticket) const
{
    QString serial;
    State s = Released;
    {
        QMutexLocker lock(&mutex_);
        for (const Hold& h : holds_)
            if (h.ticket == ticket) {
                serial = h.serial;
                s = h.state;
            }
    }
    const QString unit = serialText(serial);
    switch (s) {
    case Held:
        return QStringLiteral("The BMS SN %1 was left in its configuration mode, its normal operation stopped: it is "
                              "taken out of it as soon as it answers again.")
            .arg(unit);
    case TakenBack:
        return QStringLiteral("The BMS SN %1 was left in its configuration mode: it answered again and was taken out "
                              "of it.")
            .arg(unit);
    case NotConfirmed:
        return QStringLiteral("The BMS SN %1 was left in its configuration mode: it answered again but did not "
                              "confirm leaving it. It is told again the next time it answers; if its normal "
                              "operation does not resume, restart it.")
            .arg(unit);
    // Released, including an unknown ticket, gives an empty string.
    default: return QString();
    }
}

QString ModeTakeBack::takenBackText(const QString& serial, const QStringList& jobs, bool confirmed)
{
    const QString unit = serialText(serial);
    // Two jobs read as "first and second"; a single job reads as it stands.
    const QString who = jobs.join(QStringLiteral(" and "));
    if (confirmed)
        return QStringLiteral("The BMS SN %1 answered again and was taken out of the configuration mode that %2 "
                              "left it in: its normal operation goes on.")
            .arg(unit, who);
    return QStringLiteral("The BMS SN %1 answered again but did not confirm leaving the configuration mode that %2 "
                          "left it in: its normal operation may still be stopped. It is told again the next time it "
                          "answers; if it does not resume, restart it.")
        .arg(unit, who);
}
