// The units that jobs left in their configuration mode: a hold waits until
// its unit (by serial, in either form) says it left the mode it entered, or is taken
// out of it when it answers again; another unit's answer releases nothing,
// and a take-back the unit did not confirm is tried again.
#include "ModeTakeBack.h"

#include <QTest>

#include <functional>

class TestModeTakeBack : public QObject
{
    Q_OBJECT
private slots:
    void holdsFollowTheirUnit();
    void textSaysWhatBecameOfTheMode();
};

void TestModeTakeBack::holdsFollowTheirUnit()
{
    const QString unit = "0001E240", sameUnit = "1e240", other = "0000B002";
    struct Row
    {
        const char* name;
        std::function<void(ModeTakeBack&, ModeTakeBack::Ticket)> then;
        ModeTakeBack::State state;
        QStringList heldByUnit; // jobs to take back when the unit answers
        int otherState;         // of the other unit's hold; -1: not looked at
    };
    const Row rows[] = {
        {"only held", [](ModeTakeBack&, ModeTakeBack::Ticket) {}, ModeTakeBack::Held, {"the job"}, ModeTakeBack::Held},
        {"unit entered, then says it left",
         [&](ModeTakeBack& m, ModeTakeBack::Ticket) {
             m.unitEntered(unit);
             m.unitLeft(sameUnit);
         },
         ModeTakeBack::Released, {}, ModeTakeBack::Held},
        // The late answer to an earlier job's leave, before the unit answered
        // this job's request.
        {"unit says it left before it entered", [&](ModeTakeBack& m, ModeTakeBack::Ticket) { m.unitLeft(sameUnit); },
         ModeTakeBack::Held, {"the job"}, ModeTakeBack::Held},
        {"unit started again", [&](ModeTakeBack& m, ModeTakeBack::Ticket) { m.unitStarted(sameUnit); },
         ModeTakeBack::Released, {}, ModeTakeBack::Held},
        {"another unit entered and left",
         [&](ModeTakeBack& m, ModeTakeBack::Ticket) {
             m.unitEntered(other);
             m.unitLeft(other);
         },
         ModeTakeBack::Held, {"the job"}, ModeTakeBack::Released},
        {"request refused", [](ModeTakeBack& m, ModeTakeBack::Ticket t) { m.release(t); }, ModeTakeBack::Released, {},
         ModeTakeBack::Held},
        {"taken back", [&](ModeTakeBack& m, ModeTakeBack::Ticket) { m.settle(sameUnit, true); },
         ModeTakeBack::TakenBack, {}, ModeTakeBack::Held},
        {"take-back not confirmed", [&](ModeTakeBack& m, ModeTakeBack::Ticket) { m.settle(unit, false); },
         ModeTakeBack::NotConfirmed, {"the job"}, ModeTakeBack::Held},
        {"not confirmed, then left",
         [&](ModeTakeBack& m, ModeTakeBack::Ticket) {
             m.settle(unit, false);
             m.unitLeft(unit);
         },
         ModeTakeBack::Released, {}, ModeTakeBack::Held},
        {"another unit taken back", [&](ModeTakeBack& m, ModeTakeBack::Ticket) { m.settle(other, true); },
         ModeTakeBack::Held, {"the job"}, ModeTakeBack::TakenBack},
        {"later jobs of the unit",
         [&](ModeTakeBack& m, ModeTakeBack::Ticket) {
             m.hold(unit, "the job");
             m.hold(sameUnit, "another job");
         },
         ModeTakeBack::Held, {"the job", "another job"}, ModeTakeBack::Held},
        // Settled holds are forgotten after a while; a waiting one never is.
        {"many settled since",
         [&](ModeTakeBack& m, ModeTakeBack::Ticket) {
             for (int i = 0; i < 200; ++i) {
                 m.hold(other, "theirs");
                 m.settle(other, true);
             }
         },
         ModeTakeBack::Held, {"the job"}, -1},
    };
    for (const Row& row : rows) {
        ModeTakeBack m;
        const ModeTakeBack::Ticket t = m.hold(unit, "the job");
        const ModeTakeBack::Ticket theirs = m.hold(other, "their job");
        row.then(m, t);
        QVERIFY2(m.state(t) == row.state, row.name);
        QVERIFY2(m.heldBy(sameUnit) == row.heldByUnit, row.name);
        QVERIFY2(row.otherState < 0 || m.state(theirs) == row.otherState, row.name);
    }
    // No unit, nothing held.
    ModeTakeBack m;
    QCOMPARE(m.hold(QString(), "the job"), ModeTakeBack::Ticket(0));
    QCOMPARE(m.heldBy(QString()), QStringList());
}

void TestModeTakeBack::textSaysWhatBecameOfTheMode()
{
    ModeTakeBack m;
    const ModeTakeBack::Ticket t = m.hold("0001E240", "the CAN device discovery");
    QVERIFY2(m.text(t).startsWith("The BMS SN 123456 was left in its configuration mode, its normal operation "
                                  "stopped: it is taken out of it as soon as it answers again."),
             qPrintable(m.text(t)));
    m.settle("0001E240", false);
    QVERIFY2(m.text(t).contains("did not confirm leaving it"), qPrintable(m.text(t)));
    m.settle("0001E240", true);
    QVERIFY2(m.text(t).contains("answered again and was taken out of it"), qPrintable(m.text(t)));
    const ModeTakeBack::Ticket left = m.hold("0001E240", "the SCiB module discovery");
    m.unitEntered("0001E240");
    m.unitLeft("0001E240");
    QCOMPARE(m.text(left), QString());
    QCOMPARE(ModeTakeBack::takenBackText("0001E240", {"the CAN Devices commit", "the statistics import"}, true),
             QString("The BMS SN 123456 answered again and was taken out of the configuration mode that the CAN "
                     "Devices commit and the statistics import left it in: its normal operation goes on."));
}

QTEST_MAIN(TestModeTakeBack)
#include "tst_modetakeback.moc"
