// The CAN Devices section against the emulated control unit and its CAN
// devices, driven through its buttons and the table's drops: discovery,
// commit, the 512-cell limit, a module's own commit, failures, one job at a
// time, and in the main window what a lost link leaves.
#include "CanLinkedPage.h"
#include "LinkedWindow.h"

#include "EmulatedBus.h"
#include "ModuleMappingTables.h"
#include "ParamConversion.h"
#include "Tip.h"

#include <QComboBox>
#include <QProgressDialog>
#include <QSpinBox>

namespace {

// A tip holding the text.
bool tipShows(const QString& text)
{
    for (QWidget* w : QApplication::allWidgets())
        if (auto* tip = qobject_cast<Tip*>(w))
            if (tip->text() == text)
                return true;
    return false;
}

} // namespace

class TestTabCanLink : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { prepareCanJobTest(); }
    void discoveryThenCommit();
    void commitButtonFollowsTheCells();
    void failedJobsSayWhat();
    void oneJobAtATime();
    void lostLinkForgetsTheUnitsDevices();
    void commitOfferedOnlyAfterDiscoveryWithinTheLimit();
    void moduleCommitSendsWhatTheRowShows();
};

void TestTabCanLink::discoveryThenCommit()
{
    LinkedPage p;
    // serials above 16 bits: the unit's mapping keeps only the low 16
    p.rig.bus.addDevice(device(1, 0x00AA0001, 0x120, 12));
    p.rig.bus.addDevice(device(1, 0x00AA0007, 0x130, 12));
    p.rig.bus.addDevice(device(2, 0x00AA0002, 0x111, 0));
    QVERIFY(p.start());
    ConfigPage* page = p.f.page.get();
    p.f.reply(0x0C02, 3, 2);
    p.load({0x0001});
    ConfiguredTable* t = page->configuredTable;
    QCOMPARE(t->placedCount(), 1);

    QVERIFY(p.discover());
    // the known module is confirmed in its place, with its whole serial
    QCOMPARE(t->placedCount(), 1);
    QCOMPARE(t->cell(0, 0).serial, 0x00AA0001u);
    QCOMPARE(int(t->cell(0, 0).state), int(CellConfirmed));
    QCOMPARE(int(t->cell(0, 0).id), (0x120 - 8) / 4 + 1);
    // the others are listed, the sensor without a cell count
    UnconfiguredTree* tree = page->unconfiguredTree;
    QCOMPARE(tree->deviceCount(), 2);
    QList<quint32> listed{tree->device(0).serial, tree->device(1).serial};
    QVERIFY(listed.contains(0x00AA0002u));
    QVERIFY(listed.contains(0x00AA0007u));
    QCOMPARE(page->canJobs().sensorSerials, QList<uint32_t>{0x00AA0002u});

    // The user drops the second module behind the first, then commits; the
    // sensor stays listed.
    QVERIFY(p.mapDevice(0x00AA0007u, 0));
    QCOMPARE(tree->deviceCount(), 1);
    QVERIFY(page->commitButton->isEnabled());
    p.status.clear();
    QVERIFY(testkit::press(page->commitButton));
    QCOMPARE(p.waitEnd(CanOpCommit), int(CanOpFinished));
    // the sensor went first; both modules are recorded in table order
    QCOMPARE(p.rig.cc->commitDeviceCount(), 3);
    quint8 st = 0, cells = 0;
    quint32 serial = 0;
    quint16 type = 0, id = 0;
    QVERIFY(p.rig.cc->commitDeviceResult(0, st, serial, type, cells, id));
    QCOMPARE(type, quint16(2));
    QCOMPARE(static_cast<QLineEdit*>(page->moduleCountEdit)->text(), QString("2"));
    QCOMPARE(p.record(1), QString("7/0/12"));
    QCOMPARE(int(t->cell(0, 1).state), int(CellConfirmed));
    // Two modules and the sensor above the device base 0x10, 11 bits.
    QVERIFY2(p.boxes.last().startsWith("Internal CAN devices configuration finished.\nUsed CAN Address range is "
                                       "from 0x00000011\nup to 0x00000023."),
             qPrintable(p.boxes.last()));
    QVERIFY(page->commitButton->isEnabled());
    QVERIFY(tipShows("Reconfigure the devices on internal CAN bus."));

    // Again with 29-bit identifiers: the range lies above the base's 16 bits.
    QVERIFY(testkit::clickAndLeave(page->extendedIdBox));
    p.status.clear();
    QVERIFY(testkit::press(page->commitButton));
    QCOMPARE(p.waitEnd(CanOpCommit), int(CanOpFinished));
    QVERIFY2(p.boxes.last().contains("from 0x00100001\nup to 0x00100013."), qPrintable(p.boxes.last()));
}

// Modules of 171 cells dropped on three strings pass 512 cells: the commit
// turns red and off and a box says so; one taken back and a 170-cell module
// dropped instead brings the commit back. Before any discovery the loaded
// mapping offers no commit.
void TestTabCanLink::commitButtonFollowsTheCells()
{
    LinkedPage p;
    for (quint32 serial : {0x00AA0011u, 0x00AA0012u, 0x00AA0013u})
        p.rig.bus.addDevice(device(1, serial, 0x100 + 0x10 * (serial & 0xF), 171));
    p.rig.bus.addDevice(device(1, 0x00AA0014u, 0x150, 170));
    QVERIFY(p.start());
    ConfigPage* page = p.f.page.get();
    p.f.reply(0x0C02, 3, 2);
    p.load({0x0011});
    QVERIFY(!page->commitButton->isEnabled());
    QVERIFY(tipShows("Commit CAN Device Discovery first"));

    QVERIFY(p.discover());
    QVERIFY(testkit::clickArrows(page->parallelStringsBox, 2));
    QCOMPARE(page->parallelStringsBox->value(), 3);
    QVERIFY(p.mapDevice(0x00AA0012u, 1));
    QVERIFY(page->commitButton->isEnabled());
    QVERIFY(page->commitButton->styleSheet().contains("yellow"));
    p.boxes.clear();
    QVERIFY(p.mapDevice(0x00AA0013u, 2));
    QCOMPARE(p.boxes, QStringList{"Total cell count 513 is greater that maximum supported number!"});
    QVERIFY(!page->commitButton->isEnabled());
    QVERIFY(page->commitButton->styleSheet().contains("red"));
    QVERIFY(p.unmapDevice(2, 0));
    QVERIFY(p.mapDevice(0x00AA0014u, 2));
    QVERIFY(page->commitButton->isEnabled());
    QVERIFY(page->commitButton->styleSheet().contains("yellow"));
}

// A module that will not enter its configuration mode fails its own commit
// (the CGMs Map tab's button of its record) with its box, the table still
// open to drops; a unit that stops answering fails a discovery with its
// box, and what the last discovery found stays.
void TestTabCanLink::failedJobsSayWhat()
{
    LinkedPage p;
    CanBusSim::Device stubborn = device(1, 0x00AA0021, 0x120, 12);
    stubborn.refuseEnter = true;
    p.rig.bus.addDevice(stubborn);
    p.rig.bus.addDevice(device(2, 0x00AA0002, 0x111, 0));
    QVERIFY(p.start());
    ConfigPage* page = p.f.page.get();
    p.f.reply(0x0C02, 3, 2);
    p.load({0x0021});
    QVERIFY(p.discover());
    QVERIFY(!page->canJobs().sensorSerials.isEmpty());
    QVERIFY(page->configuredTable->dragEnabled());

    p.boxes.clear();
    p.status.clear();
    QVERIFY(testkit::press(page->moduleRecords[0].commitButton));
    QCOMPARE(p.waitEnd(CanOpSingleModuleCommit), int(CanOpFailed));
    QTRY_COMPARE_WITH_TIMEOUT(p.boxes.size(), 2, kJobTimeoutMs);
    QCOMPARE(p.boxes.last(), QString("CGM Configuration has failed.\nPlease retry."));
    QVERIFY(page->configuredTable->dragEnabled());
    QVERIFY(page->discoverButton->isEnabled());

    p.boxes.clear();
    p.status.clear();
    p.rig.link.sim.setSilent(true);
    QVERIFY(testkit::press(page->discoverButton));
    const int end = p.waitEnd(CanOpDiscovery);
    p.rig.link.sim.setSilent(false);
    QCOMPARE(end, int(CanOpFailed));
    QTRY_COMPARE_WITH_TIMEOUT(p.boxes.size(), 2, kJobTimeoutMs);
    QVERIFY2(p.boxes.last().startsWith("CAN Devices Discovery has failed.\nPlease retry CAN Devices Discovery."),
             qPrintable(p.boxes.last()));
    QVERIFY(page->discoverButton->isEnabled());
    QVERIFY(page->configuredTable->dragEnabled());
    QCOMPARE(page->canJobs().sensorSerials, QList<uint32_t>{0x00AA0002u});
    QCOMPARE(page->cursor().shape(), Qt::ArrowCursor);
}

// While a job runs on the emulator's default bus nothing else starts: the
// per-module buttons are off, and a speed change is refused aloud with the
// unit put back on its speed.
void TestTabCanLink::oneJobAtATime()
{
    LinkedPage p;
    const EmulatedBus::Devices unit = EmulatedBus::populate(p.rig.bus);
    QVERIFY(p.start());
    ConfigPage* page = p.f.page.get();
    p.f.reply(0x0C02, 3, 2);
    p.load({});
    QPushButton* moduleCommit = page->moduleRecords[0].commitButton;
    QVERIFY(moduleCommit->isEnabled());

    QVERIFY(testkit::press(page->discoverButton));
    QVERIFY(p.rig.cc->isBusy());
    QVERIFY(!moduleCommit->isEnabled());
    QVERIFY(!page->discoverButton->isEnabled());
    QVERIFY(!page->commitButton->isEnabled());

    // A new CAN1 speed chosen meanwhile: the devices cannot follow, and the
    // unit keeps its speed.
    p.boxes.clear();
    p.f.writes.clear();
    QVERIFY(testkit::chooseItem(page->can1SpeedBox, 1));
    QCOMPARE(p.boxes, QStringList{"Another CAN device operation is running.\nThe CAN1 speed is not changed."});
    QVERIFY(p.f.writes.isEmpty());
    QCOMPARE(page->can1SpeedBox->currentData().toInt(), 3);

    QCOMPARE(p.waitEnd(CanOpDiscovery), int(CanOpFinished));
    p.rig.cc->hideProgress();
    QVERIFY(moduleCommit->isEnabled());
    QCOMPARE(p.rig.bus.routeRequestCount(0x06), 0);
}

// In the main window on the emulator's default bus: the devices are
// discovered, then the link goes. Nothing of this unit reaches the next
// one's commit.
void TestTabCanLink::lostLinkForgetsTheUnitsDevices()
{
    LinkedWindow w;
    QCOMPARE(w.open(), QString());
    ConfigPage* page = w.page;
    QVERIFY(testkit::press(page->discoverButton));
    QTRY_VERIFY_WITH_TIMEOUT(page->canJobs().discoveryDone() && page->discoverButton->isEnabled(), kJobTimeoutMs);
    QCOMPARE(w.boxes, QStringList{kConfigModeText});
    QVERIFY(page->unconfiguredTree->deviceCount() + page->configuredTable->placedCount() > 0);
    QVERIFY(page->commitButton->isEnabled());

    QVERIFY(w.rig.unplug());
    QVERIFY(!page->canJobs().discoveryDone());
        QVERIFY(page->canJobs().sensorSerials.isEmpty());
    QCOMPARE(page->configuredTable->placedCount(), 0);
    QCOMPARE(page->unconfiguredTree->deviceCount(), 0);
    QVERIFY(!page->commitButton->isEnabled());
}

// In the main window: after the load and the login no commit is offered
// before a discovery; modules past 512 cells keep it off, also through a
// logout and a new login, and a click then starts nothing on the bus.
void TestTabCanLink::commitOfferedOnlyAfterDiscoveryWithinTheLimit()
{
    EmulatedUnit::Options options;
    options.bus.cells = 200;
    LinkedWindow w(options);
    QCOMPARE(w.open(), QString());
    ConfigPage* page = w.page;
    QVERIFY(page->discoverButton->isEnabled());
    QVERIFY(!page->commitButton->isEnabled());

    QVERIFY(testkit::press(page->discoverButton));
    QTRY_VERIFY_WITH_TIMEOUT(page->canJobs().discoveryDone() && page->discoverButton->isEnabled(), kJobTimeoutMs);
    QVERIFY(page->commitButton->isEnabled());
    UnconfiguredTree* tree = page->unconfiguredTree;
    ConfiguredTable* table = page->configuredTable;
    for (int k = 0; k < 3; ++k)
        QVERIFY(testkit::dragItem(tree, tree->model()->index(0, 0), table, table->model()->index(k, 0)));
    QCOMPARE(table->totalCellCount(), 600);
    QCOMPARE(w.boxes.last(), QString("Total cell count 600 is greater that maximum supported number!"));
    QVERIFY(!page->commitButton->isEnabled());

    QVERIFY(w.atLevel(0));
    QVERIFY(w.atLevel(2));
    QVERIFY(page->discoverButton->isEnabled());
    QVERIFY(!page->commitButton->isEnabled());
    w.boxes.clear();
    w.rig.sim.clearReceived();
    QTest::mouseClick(page->commitButton, Qt::LeftButton);
    QVERIFY(w.settle());
    QVERIFY(w.boxes.isEmpty());
    QVERIFY(!page->canService()->isBusy());
    QVERIFY(w.rig.received("CM").isEmpty());

    // One module back to the list: 400 cells may be committed.
    QVERIFY(testkit::dragItem(table, table->model()->index(2, 0), tree, QModelIndex()));
    QCOMPARE(table->totalCellCount(), 400);
    QVERIFY(page->commitButton->isEnabled());
}

// The unit's mapping holds module 0x21 in record 1, which is not on the bus.
// On the CGMs Map tab the user types module 49 with 12 cells into row 1 and
// clicks the row's Commit before the unit has echoed the typed values (a
// busy link): module 49 is configured, with what the row shows.
void TestTabCanLink::moduleCommitSendsWhatTheRowShows()
{
    LinkedPage p;
    p.rig.bus.addDevice(device(1, 49, 0x120, 12));
    QVERIFY(p.start());
    ConfigPage* page = p.f.page.get();
    p.f.reply(0x0C02, 3, 2);
    p.f.reply(0x0D27, 0x21, 4);
    p.f.reply(0x0C07, 8, 2);
    p.load({0x0021});
    // The row's own editors.
    auto rowEditor = [page](int id) -> QWidget* {
        for (ConfigParam* e : page->paramSlot(id)->params)
            if (e->widgetKind == ParamConversion::LineEdit)
                return e->widget;
        return nullptr;
    };
    QWidget* serial = rowEditor(0x0D27);
    QWidget* cells = rowEditor(0x0C07);
    QVERIFY(serial && cells);
    QVERIFY(testkit::typeInto(cells, "12"));
    p.boxes.clear();
    p.status.clear();
    QVERIFY(testkit::typeInto(serial, "49", testkit::Leave::clickingOn(page->moduleRecords[0].commitButton)));
    QCOMPARE(p.waitEnd(CanOpSingleModuleCommit), int(CanOpFinished));
    QTRY_COMPARE_WITH_TIMEOUT(p.boxes.size(), 2, kJobTimeoutMs);
    QCOMPARE(p.boxes.last(), QString("CGM configuration finished.\n"));
    QCOMPARE(p.f.writes.last(), qMakePair(0x0D27, 49u));
}

QTEST_MAIN(TestTabCanLink)
#include "tst_tab_can_link.moc"
