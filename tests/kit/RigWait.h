#pragma once

// A rig's wait for one step of a set-up (a window linked, a list filled, a
// button enabled): it ends as soon as its condition holds, and gives up only
// after a time a machine running other builds at ten times its cores still
// keeps within. One that gives up says which condition failed and, where
// given, what the emulated unit had received by then.
#include <QList>
#include <QString>
#include <QStringList>
#include <QTest>

#include <functional>

namespace testkit {

// The patience of every rig wait on a step a unit answers: as the window
// tests' own waits for a link or a whole job.
constexpr int kRigWaitMs = 60000;

// The last good sentences the unit received (a ControlUnitSim), oldest first.
template <typename Unit>
QString lastReceived(const Unit& unit, int n = 16)
{
    const QStringList good = unit.goodSentences();
    return QStringLiteral("the unit's last %1 of %2 sentences: ").arg(qMin(n, good.size())).arg(good.size())
           + good.mid(qMax(0, good.size() - n)).join(QLatin1Char(' '));
}

// Waits until every condition (what, condition) holds at once: true then.
// Else says which one did not hold when it gave up after ms, and what
// state() tells.
inline bool waitFor(const QList<QPair<QString, std::function<bool()>>>& conditions, int ms = kRigWaitMs,
                    const std::function<QString()>& state = {})
{
    const auto all = [&conditions] {
        for (const auto& c : conditions)
            if (!c.second())
                return false;
        return true;
    };
    if (QTest::qWaitFor(all, ms))
        return true;
    QString failed = QStringLiteral("all of them at once");
    for (const auto& c : conditions) {
        if (!c.second()) {
            failed = c.first;
            break;
        }
    }
    qWarning("gave up after %d ms waiting for %s%s%s", ms, qPrintable(failed), state ? "; " : "",
             state ? qPrintable(state()) : "");
    return false;
}

// The same for one condition.
inline bool waitFor(const QString& what, const std::function<bool()>& condition, int ms = kRigWaitMs,
                    const std::function<QString()>& state = {})
{
    return waitFor({{what, condition}}, ms, state);
}

// A check at a step's end that is no wait: false, saying which one failed
// and what state() tells, when it does not hold.
inline bool holds(const QString& what, bool ok, const std::function<QString()>& state = {})
{
    if (!ok)
        qWarning("%s does not hold%s%s", qPrintable(what), state ? "; " : "", state ? qPrintable(state()) : "");
    return ok;
}

} // namespace testkit
