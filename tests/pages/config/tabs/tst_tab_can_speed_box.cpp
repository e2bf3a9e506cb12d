// "CAN1 Speed:" changed by keys in the main window linked to the emulated
// unit, as ./scripts/run --emulator runs it: the speed change's question
// comes before anything is written, a cancelled change writes nothing, an
// accepted one writes the speed once; the reset that ends the change leaves
// the page at the level the unit restarts at.
#include "ConfigUnitRig.h"

#include "ConfigParam.h"
#include "HeldBox.h"
#include "UserEdits.h"

#include <QComboBox>
#include <QListWidget>

namespace {

constexpr int kCanSpeed = 0x0C02;
constexpr int k250kbps = 3;
constexpr int k500kbps = 2;

} // namespace

class TestTabCanSpeedBox : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(rig.startEmulator()); }
    void cleanupTestCase() { rig.closeWindow(); }
    void cancelledChangeWritesNothing();
    void acceptedChangeIsWrittenOnceAfterItsAnswer();
    void speedTheUnitKeepsMovesNoDevice();

private:
    // The unit at 250 kbps, logged in at level 2, its configuration read;
    // the page's boxes answered with the button given.
    bool openAt250(QMessageBox::StandardButton answer);
    // No write of the speed has left the page yet: none awaits its echo, and
    // no echo brought another speed.
    bool nothingWritten() const
    {
        const ConfigParamSlot* slot = rig.page->paramSlot(kCanSpeed);
        return !slot->pending && slot->value == quint32(k250kbps);
    }
    // Sends a query nothing else sends now and waits for the unit to receive
    // it: whatever the page sent before has arrived.
    bool unitHasHeardAll()
    {
        rig.window->protocolHandler()->sendParamRequest(0x000F);
        return rig.sim.waitForSentence("CF2,000F,?", 10000);
    }

    ConfigUnitRig rig;
    QStringList boxes;
    QList<bool> writtenBeforeAnswer;
};

bool TestTabCanSpeedBox::openAt250(QMessageBox::StandardButton answer)
{
    QMap<quint16, quint32> values = batteryPackValues();
    values[kCanSpeed] = k250kbps;
    if (!rig.linkUnit("00000501", 2, values))
        return false;
    rig.window->pageList()->setCurrentRow(2);
    if (!rig.loadConfiguration())
        return false;
    if (!QTest::qWaitFor([this] { return rig.page->can1SpeedBox->isEnabled(); }, ConfigUnitRig::kLinkTimeoutMs))
        return false;
    rig.page->setModalBoxRunner([this, answer](QMessageBox* box) {
        testkit::holdLikeABox(); // takes the focus while open
        boxes << (box->informativeText().isEmpty() ? box->text() : box->informativeText());
        writtenBeforeAnswer << !nothingWritten();
        box->setResult(answer);
    });
    rig.sim.clearReceived();
    return rig.page->can1SpeedBox->currentData().toInt() == k250kbps;
}

void TestTabCanSpeedBox::cancelledChangeWritesNothing()
{
    QVERIFY(openAt250(QMessageBox::Cancel));
    QVERIFY(testkit::chooseItem(rig.page->can1SpeedBox, k500kbps));
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.first().startsWith("This action requires entering configuration mode."), qPrintable(boxes.first()));
    QCOMPARE(writtenBeforeAnswer, QList<bool>{false});
    // The box shows the unit's speed again, not as an edit.
    QCOMPARE(rig.page->can1SpeedBox->currentData().toInt(), k250kbps);
    QVERIFY(!rig.page->can1SpeedBox->styleSheet().contains("yellow"));
    QVERIFY(unitHasHeardAll());
    QCOMPARE(rig.received("CF2,0C02,"), QStringList());
    QCOMPARE(rig.sim.param(kCanSpeed), quint32(k250kbps));
    QVERIFY(nothingWritten());
}

void TestTabCanSpeedBox::acceptedChangeIsWrittenOnceAfterItsAnswer()
{
    QVERIFY(openAt250(QMessageBox::Ok));
    rig.sim.setBootloaderWaitMs(300); // the unit's restart after the reset, without its wait for an update
    QVERIFY(testkit::chooseItem(rig.page->can1SpeedBox, k500kbps));
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(writtenBeforeAnswer, QList<bool>{false});
    QTRY_COMPARE_WITH_TIMEOUT(rig.received("CF2,0C02,"), QStringList{"CF2,0C02,02"}, 10000);

    // The devices move, then the unit is reset: it restarts logged out, and
    // the page shows no level until it has said so.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.received("RS1").isEmpty(), 60000);
    QVERIFY(!rig.page->logoutButton->isEnabled());
    QVERIFY(!rig.page->setPasswordButton->isEnabled());
    QCOMPARE(rig.page->setPasswordButton->text(), QString("Set password..."));
    QVERIFY(!rig.page->can1SpeedBox->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(rig.page->loginButton->isEnabled(), ConfigUnitRig::kLinkTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(rig.page->loginButton->text(), QString("Login to access level 1"), 20000);
    QCOMPARE(rig.page->accessLevel, 0);
    QVERIFY(!rig.page->can1SpeedBox->isEnabled());
    QCOMPARE(rig.received("CF2,0C02,"), QStringList{"CF2,0C02,02"});
    QCOMPARE(rig.sim.param(kCanSpeed), quint32(k500kbps));
}

// The unit keeps its speed: the devices stay at it and the unit is not
// reset; moved, they would be lost to the unit.
void TestTabCanSpeedBox::speedTheUnitKeepsMovesNoDevice()
{
    QVERIFY(openAt250(QMessageBox::Ok));
    boxes.clear();
    rig.sim.setParamWritesRefused({kCanSpeed});
    QList<int> speeds;
    for (int i = 0; i < rig.unit.bus().bus().deviceCount(); ++i)
        speeds << rig.unit.bus().bus().device(i).speed;
    QVERIFY(!speeds.isEmpty());
    QVERIFY(testkit::chooseItem(rig.page->can1SpeedBox, k500kbps));
    QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 2, 10000);
    QCOMPARE(boxes.last(), QString("The BMS did not store the new CAN1 speed: the CAN devices keep theirs."));
    QVERIFY(unitHasHeardAll());
    rig.sim.setParamWritesRefused({});
    QCOMPARE(rig.received("CF2,0C02,"), QStringList{"CF2,0C02,02"});
    QCOMPARE(rig.received("CM1"), QStringList());
    QCOMPARE(rig.received("RS1"), QStringList());
    for (int i = 0; i < speeds.size(); ++i)
        QCOMPARE(rig.unit.bus().bus().device(i).speed, speeds.at(i));
    QCOMPARE(rig.page->can1SpeedBox->currentData().toInt(), k250kbps);
    QVERIFY(rig.page->discoverButton->isEnabled());
}

QTEST_MAIN(TestTabCanSpeedBox)
#include "tst_tab_can_speed_box.moc"
