// The temperature board power window against the control-unit emulator and
// group modules behind it: a silent module, a refused configuration mode
// and frames that are not the boards'.

#include "TempBoardRig.h"

#include <QLoggingCategory>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>

class TstTempBoardFaults : public QObject
{
    Q_OBJECT
private slots:
    void init() { QLoggingCategory::setFilterRules(QStringLiteral("bms.can.debug=false")); }
    void silentModuleEndsOperationCleanly_data();
    void silentModuleEndsOperationCleanly();
    void silentSecondModuleLeavesTheFirstShown();
    void unitRefusesConfigMode_data();
    void unitRefusesConfigMode();
    void foreignFramesNotTaken();
};

void TstTempBoardFaults::silentModuleEndsOperationCleanly_data()
{
    // The unit confirms leaving its configuration mode, or never answers it.
    QTest::addColumn<bool>("unitLeaves");
    QTest::newRow("unit-leaves") << true;
    QTest::newRow("unit-stays") << false;
}

// A module that stops answering: 3 s later the operation ends, the module
// is asked to leave, the unit leaves its configuration mode, and the table
// keeps what it showed. One box says it, and says the unit's mode when the
// unit did not confirm leaving it.
void TstTempBoardFaults::silentModuleEndsOperationCleanly()
{
    QFETCH(bool, unitLeaves);
    BoardRig rig;
    const int i = rig.add(60, 21, 1);
    QVERIFY(rig.start());
    QTest::mouseClick(rig.window->discoverButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rig.rows(), QStringList{"21 Enabled"}, kEndMs);
    QTRY_VERIFY_WITH_TIMEOUT(rig.window->disableButton()->isEnabled(), kEndMs);
    rig.bus.updateDevice(i, [](Device& d) { d.powerSilent = true; });
    if (!unitLeaves)
        rig.link.sim.setConfigModeLeaveConfirmed(false);
    QTest::mouseClick(rig.window->disableButton(), Qt::LeftButton);
    QVERIFY(rig.window->isBusy());
    QTRY_VERIFY_WITH_TIMEOUT(!rig.window->isBusy(), kEndMs);
    QVERIFY(rig.window->disableButton()->isEnabled());
    QCOMPARE(rig.rows(), QStringList{"21 Enabled"});
    QTRY_COMPARE_WITH_TIMEOUT(rig.bus.device(i).leaveRequests, 2, 5000);
    if (unitLeaves)
        QTRY_VERIFY_WITH_TIMEOUT(!rig.link.sim.configMode(), 5000);
    QCOMPARE(rig.told.size(), 1);
    const QString said = rig.told.first();
    QVERIFY2(said.contains("A board stopped answering"), qPrintable(said));
    QCOMPARE(said.contains("did not confirm leaving the configuration mode"), !unitLeaves);
}

// "Enable all" over two boards, the second silent: the first shows as it
// now is, the second as it was, and the window says the operation failed.
void TstTempBoardFaults::silentSecondModuleLeavesTheFirstShown()
{
    BoardRig rig;
    rig.add(60, 21, 0);
    const int second = rig.add(60, 22, 0);
    QVERIFY(rig.start());
    QTest::mouseClick(rig.window->discoverButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rig.rows(), (QStringList{"21 Disabled", "22 Disabled"}), kEndMs);
    QTRY_VERIFY_WITH_TIMEOUT(rig.window->enableButton()->isEnabled(), kEndMs);
    rig.bus.updateDevice(second, [](Device& d) { d.powerSilent = true; });
    QTest::mouseClick(rig.window->enableButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.window->isBusy(), kEndMs);
    QCOMPARE(rig.rows(), (QStringList{"21 Enabled", "22 Disabled"}));
    QCOMPARE(rig.told.size(), 1);
    QVERIFY2(rig.told.first().contains("A board stopped answering"), qPrintable(rig.told.first()));
}

void TstTempBoardFaults::unitRefusesConfigMode_data()
{
    QTest::addColumn<bool>("linked"); // else never linked: the unit cannot be asked
    QTest::addColumn<QString>("button");
    QTest::newRow("never linked") << false << "Enable all";
    QTest::newRow("discover") << true << "Discover devices";
    QTest::newRow("enable") << true << "Enable all";
}

// The unit does not enter its configuration mode: the button says so once,
// in the words of the CAN Devices jobs, nothing reaches the bus, and the
// window stays ready with what it showed.
void TstTempBoardFaults::unitRefusesConfigMode()
{
    QFETCH(bool, linked);
    QFETCH(QString, button);
    BoardRig rig;
    const int board = rig.add(60, 21, 0);
    if (linked) {
        QVERIFY(rig.start());
        QTest::mouseClick(rig.window->discoverButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(rig.rows(), QStringList{"21 Disabled"}, kEndMs);
        QTRY_VERIFY_WITH_TIMEOUT(rig.window->enableButton()->isEnabled(), kEndMs);
        rig.link.sim.setConfigModeConfirmed(false);
        rig.link.sim.clearReceived();
        rig.bus.clearFrames();
    }
    QPushButton* pressed = nullptr;
    for (QPushButton* b : {rig.window->discoverButton(), rig.window->enableButton(), rig.window->disableButton()})
        if (b->text() == button)
            pressed = b;
    QVERIFY(pressed);
    QTest::mouseClick(pressed, Qt::LeftButton);
    QCOMPARE(rig.told,
             QStringList{"The control unit could not enter configuration mode.\nNothing was sent to the devices."});
    QVERIFY(!rig.window->isBusy());
    QVERIFY(rig.window->enableButton()->isEnabled());
    if (!linked)
        return;
    // Whatever the window sent went before this read on the wire.
    QVERIFY(rig.link.handler.sendSentence(QStringLiteral("CF2,"), QStringLiteral("0100,?")));
    QTRY_VERIFY_WITH_TIMEOUT(rig.link.sim.goodSentences().contains(QStringLiteral("CF2,0100,?")), kEndMs);
    QCOMPARE(rig.link.sim.goodSentences().filter(QRegularExpression("^CN1,")), QStringList());
    QCOMPARE(rig.requests(), QStringList());
    QCOMPARE(rig.rows(), QStringList{"21 Disabled"});
    QCOMPARE(rig.bus.device(board).powerState, 0);
    QCOMPARE(rig.told.size(), 1);
}

// Frames from other ids or with the wrong command are not taken as the
// awaited answer.
void TstTempBoardFaults::foreignFramesNotTaken()
{
    BoardRig rig;
    const int i = rig.add(48, 5, 0);
    QVERIFY(rig.start());
    QTest::mouseClick(rig.window->discoverButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rig.rows(), QStringList{"5 Disabled"}, kEndMs);
    QTRY_VERIFY_WITH_TIMEOUT(rig.window->enableButton()->isEnabled(), kEndMs);
    rig.bus.updateDevice(i, [](Device& d) { d.powerSilent = true; });
    rig.bus.clearFrames();
    QTest::mouseClick(rig.window->enableButton(), Qt::LeftButton);
    // Enter answered; now waiting for 0E F1.
    QTRY_VERIFY_WITH_TIMEOUT(rig.requests().contains(QStringLiteral("0EF101")), 5000);
    rig.window->processSentence(QStringLiteral("CN1,00000123,0,0,2,0EF1"));
    rig.window->processSentence(QStringLiteral("CN1,1FFFFEE6,1,0,2,0FF0"));
    QTest::qWait(300);
    QCOMPARE(rig.requests().count(QStringLiteral("0FF0")), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.window->isBusy(), kEndMs);
    QCOMPARE(rig.rows(), QStringList{"5 Disabled"});
}

QTEST_MAIN(TstTempBoardFaults)
#include "tst_tempboard_faults.moc"
