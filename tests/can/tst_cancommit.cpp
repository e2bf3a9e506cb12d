// Commits end to end (failed devices, gen2 sorting, single module): the
// real link, the control-unit emulator and CAN devices behind it.
#include "CanDeviceCatalog.h"
#include "CanJobTestSupport.h"

#include <QLoggingCategory>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <atomic>

class TstCanCommit : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Signals such as sigCanDeviceSortingRequest carry these typedef names, and QSignalSpy and
        // queued connections can only record or carry arguments whose type name is registered.
        qRegisterMetaType<uint8_t>("uint8_t");
        qRegisterMetaType<uint32_t>("uint32_t");
    }
    // This runs before every test, so each one starts with the CAN debug category turned off.
    void init() { QLoggingCategory::setFilterRules(QStringLiteral("bms.can.debug=false")); }
    void commitReportsFailedDevices();
    void commitSortsGen2Modules();
    void commitSortingDeclined();
    void singleModuleCommit();
    void singleModuleLeaveNeverConfirmed();
};

// A refused identifier and a refused leave: each shows, and the job says it
// failed. (A device
// that stays in its configuration mode would take the next device's
// identifiers, so it comes last.)
void TstCanCommit::commitReportsFailedDevices()
{
    // The order on the bus is deliberate: the device that refuses its identifier goes first, and
    // the one that will not leave its mode goes last. That way the configured device in between
    // cannot be confused with either of them.
    CanSimRig rig;
    Device stubborn = device(1, 0x62, 0x320);
    stubborn.idStatus = 2;
    const int b = rig.bus.addDevice(stubborn);
    const int c = rig.bus.addDevice(device(1, 0x63, 0x330, 9));
    Device stays = device(1, 0x61, 0x310);
    stays.leaveStatus = 1;
    const int a = rig.bus.addDevice(stays);
    Device spare = device(1, 0x71, 0x340);
    spare.idStatus = 1;
    rig.bus.addDevice(spare);
    QVERIFY(rig.start());
    QSignalSpy status(rig.cc, &canConfig::sigCanDeviceOperationStatus);
    rig.cc->clearCommitLists();
    rig.cc->addCommitDevice(1, 0x62);
    rig.cc->addCommitDevice(1, 0x63);
    rig.cc->addCommitDevice(1, 0x61);
    rig.cc->addUnassignedDevice(1, 0x71);
    rig.cc->startCommit(0x100, false, 2);
    QVERIFY(waitDone(status, 1));
    // The first field is the outcome (0 started, 1 done, 2 failed) and the second is the job (0
    // discovery, 1 commit, 2 single module); one failed device is enough to make the whole commit
    // fail.
    QCOMPARE(status.last(), (QVariantList{2, 1}));

    quint8 st = 0, cells = 0;
    quint32 serial = 0;
    quint16 type = 0, id = 0;
    // Results are indexed in commit list order: 0 is serial 0x62, 1 is 0x63 and 2 is 0x61.
    QVERIFY(rig.cc->commitDeviceResult(0, st, serial, type, cells, id));
    QCOMPARE(int(st), int(CommitBaseIdFailed));
    QCOMPARE(rig.bus.device(b).baseId, 0x320u);
    QVERIFY(!rig.bus.device(b).configMode);      // still told to leave
    QCOMPARE(rig.bus.device(b).storedCells, -1); // no module requests
    QVERIFY(rig.cc->commitDeviceResult(1, st, serial, type, cells, id));
    QCOMPARE(int(st), int(CommitConfigured));
    QCOMPARE(int(cells), 9);
    // 0x100 + 8 + 4 = 0x10C: the second module slot, one step of 4 past the slot of the refused
    // device before it in the list.
    QCOMPARE(rig.bus.device(c).baseId, 0x100u + 8 + 4);
    QVERIFY(rig.cc->commitDeviceResult(2, st, serial, type, cells, id));
    QCOMPARE(int(st), int(CommitLeaveRefused));
    // -1 means the cell count was never written: once its leave is refused, no cell-count write
    // follows.
    QCOMPARE(rig.bus.device(a).storedCells, -1); // no follow-up
}

// Two gen2 modules: enumeration, then sorting. One module reports "done"
// three times; the sorting still waits for the other.
void TstCanCommit::commitSortsGen2Modules()
{
    CanSimRig rig;
    rig.params = {{0x1600, 0x0800}, {0x0D03, 0x0012}, {0x0D00, 0x0015}};
    Device chatty = device(9, 0x91, 0x80200008, 14);
    chatty.sortingMs = 100;
    chatty.sortingDoneRepeats = 3;
    const int a = rig.bus.addDevice(chatty);
    Device slow = device(9, 0x92, 0x8020000C, 15);
    slow.sortingMs = 1500;
    const int b = rig.bus.addDevice(slow);
    QVERIFY(rig.start());
    QSignalSpy status(rig.cc, &canConfig::sigCanDeviceOperationStatus);
    QSignalSpy gen2(rig.cc, &canConfig::sigCGMGen2StatusUpdate);
    bool answered = false;
    QObject context;
    // Accepting with setSortingAnswer(0, 1) lets the sorting run; commitSortingDeclined answers 0
    // and no sort request reaches the module.
    connect(rig.cc, &canConfig::sigCanDeviceSortingRequest, &context, [&](uint8_t q) {
        QCOMPARE(int(q), 0);
        answered = true;
        rig.cc->setSortingAnswer(0, 1);
    });
    // The sorting's "done" answers the unit had passed on when the commit
    // said how it ended: the chatty module's three and the slow one's.
    const QRegularExpression done("^CN1,[0-9A-F]{8},[01],0,4,[0-9A-F]{2}020004,");
    std::atomic<int> doneAtEnd{-1};
    // A direct connection counts the unit's sent "done" lines at the moment the end status is
    // emitted, before any later line can be added.
    connect(rig.cc, &canConfig::sigCanDeviceOperationStatus, &context, [&](int, int) {
        int n = 0;
        for (const ControlUnitSim::Sent& out : rig.link.sim.sent())
            n += QString::fromLatin1(out.bytes).contains(done) ? 1 : 0;
        doneAtEnd = n;
    }, Qt::DirectConnection);
    rig.cc->clearCommitLists();
    rig.cc->addCommitDevice(9, 0x91);
    rig.cc->addCommitDevice(9, 0x92);
    rig.cc->startCommit(0x20, true, 1);
    QVERIFY(waitDone(status, 1));
    QCOMPARE(status.last(), (QVariantList{1, 1}));
    QVERIFY(answered);
    // The expected count is three "done" lines from the chatty module plus one from the slow
    // module; fewer would mean the sorting ended on the chatty module's repeats alone.
    QVERIFY2(doneAtEnd == 3 + 1, "the sorting ended before the second module was done");

    QCOMPARE(rig.bus.device(a).baseId, 0x80200008u);
    QCOMPARE(rig.bus.device(b).baseId, 0x8020000Cu);
    QCOMPARE(rig.bus.device(a).sortRequests, 1);
    QCOMPARE(rig.bus.device(b).sortRequests, 1);
    QVERIFY(rig.bus.device(a).enumerated && rig.bus.device(b).enumerated);
    // Enumeration, then the sorting's progress: started, counted, over.
    QList<QVariantList> enumeration, sorting;
    // An update whose first field is 0 belongs to the enumeration; every other update belongs to
    // the sorting.
    for (const QVariantList& u : qAsConst(gen2))
        (u.at(0).toUInt() == 0 ? enumeration : sorting) << u;
    QCOMPARE(enumeration.size(), 4);
    QCOMPARE(enumeration.at(0), (QVariantList{0u, 0u, 1u, 2u}));
    QCOMPARE(enumeration.at(1), (QVariantList{0u, 1u, 1u, 2u}));
    QCOMPARE(enumeration.at(3), (QVariantList{0u, 1u, 2u, 2u}));
    QVERIFY(sorting.size() >= 3);
    QCOMPARE(sorting.first(), (QVariantList{1u, 0u, 0u, 2u}));
    QVERIFY(sorting.contains(QVariantList{1u, 1u, 1u, 2u}));
    QCOMPARE(sorting.last(), (QVariantList{1u, 4u, 2u, 2u}));
    quint8 st = 0, cells = 0;
    quint32 serial = 0;
    quint16 type = 0, id = 0;
    QVERIFY(rig.cc->commitDeviceResult(1, st, serial, type, cells, id));
    QCOMPARE(int(st), 0);
    QCOMPARE(int(cells), 15);
    // (0x0C - 8) / 4 + 1 = 2, so index 1 is the second module.
    QCOMPARE(int(id), 0x000C); // module number 2
}

void TstCanCommit::commitSortingDeclined()
{
    CanSimRig rig;
    const int m = rig.bus.addDevice(device(9, 0x91, 0x200, 14));
    QVERIFY(rig.start());
    QSignalSpy status(rig.cc, &canConfig::sigCanDeviceOperationStatus);
    QObject context;
    connect(rig.cc, &canConfig::sigCanDeviceSortingRequest, &context,
            [&](uint8_t) { rig.cc->setSortingAnswer(0, 0); });
    rig.cc->clearCommitLists();
    rig.cc->addCommitDevice(9, 0x91);
    rig.cc->startCommit(0x40, false, 1);
    QVERIFY(waitDone(status, 1));
    QCOMPARE(status.last(), (QVariantList{1, 1}));
    // Once the sorting is declined no sort request is sent, yet the commit still succeeds and the
    // cell count is still stored.
    QCOMPARE(rig.bus.device(m).sortRequests, 0);
    QCOMPARE(rig.bus.device(m).storedCells, 14);
}

void TstCanCommit::singleModuleCommit()
{
    CanSimRig rig;
    const int m = rig.bus.addDevice(device(1, 0x61, 0x310, 10));
    QVERIFY(rig.start());
    QSignalSpy status(rig.cc, &canConfig::sigCanDeviceOperationStatus);
    rig.cc->startSingleModuleCommit(2, 1, 0x61, 12, 0x40, false, 4);
    // The start status is emitted before startSingleModuleCommit returns, and the progress dialog
    // is already showing.
    QCOMPARE(status.value(0), (QVariantList{0, 2}));
    QVERIFY(rig.cc->progressDialog()->isVisible());
    QVERIFY(waitDone(status, 2));
    QCOMPARE(status.last(), (QVariantList{1, 2}));
    // 0x40 + 8 + 4 × 2 = 0x50, which fits the first argument being the module's position counted
    // from 0.
    QCOMPARE(rig.bus.device(m).baseId, 0x40u + 8 + 8);
    QCOMPARE(rig.bus.device(m).secondaryId, 0x47u);
    QCOMPARE(rig.bus.device(m).speed, 4);
    // The stored cell count is 12, the value the caller passed, and not the 10 the device
    // reported.
    QCOMPARE(rig.bus.device(m).storedCells, 12); // the caller's count
    QVERIFY(rig.bus.device(m).committed);
    QVERIFY(!rig.cc->progressDialog()->isVisible());
}

// The module never confirms that it left: a failure, and no cell-count write.
void TstCanCommit::singleModuleLeaveNeverConfirmed()
{
    CanSimRig rig;
    Device d = device(1, 0x61, 0x310, 10);
    d.leaveSilent = true;
    const int m = rig.bus.addDevice(d);
    QVERIFY(rig.start());
    QSignalSpy status(rig.cc, &canConfig::sigCanDeviceOperationStatus);
    rig.cc->startSingleModuleCommit(0, 1, 0x61, 12, 0x40, false, 4);
    QVERIFY(waitDone(status, 2));
    QCOMPARE(status.last(), (QVariantList{2, 2}));
    // The silent device is asked to leave four times before the job gives up and reports a
    // failure.
    QCOMPARE(rig.bus.device(m).leaveRequests, 4);
    QCOMPARE(rig.bus.device(m).storedCells, -1);
}

QTEST_MAIN(TstCanCommit)
#include "tst_cancommit.moc"
