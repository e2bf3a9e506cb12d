// The General tab's current sensor buttons in the main window, against the
// control-unit emulator with an IVT-S sensor on its CAN bus: the window
// connects, loads the configuration, the user logs in and chooses the IVT-S
// sensor as a user would; the page's questions are answered by a script.
#include "CurrentSensorBench.h"
#include "PortRelay.h"

#include <QTest>

class TstCurrentSensorWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void discover();
    void commitAndSensorFrames();
    void noDeviceBaseNoSensorFrames();
    void speedChangeTheSensorDidNotTake_data();
    void speedChangeTheSensorDidNotTake();
    void refusedConfigModeIsSaid_data();
    void refusedConfigModeIsSaid();
    void stoppedSensorStartedWhenTheUnitAnswers();

private:
    QTemporaryDir dir_;
    QString port_;
};

void TstCurrentSensorWindow::initTestCase()
{
    port_ = prepareBenchPort(dir_);
}

// Cancel at the configuration-mode question sends nothing; Discard of a
// found sensor stores nothing and ends the discovery; Save stores the
// sensor's serial and CAN id in the unit (which held another sensor's) and
// configures the sensor.
void TstCurrentSensorWindow::discover()
{
    Bench b;
    QCOMPARE(b.start(port_), QString());
    QVERIFY(b.useIvtSensor());
    GeneralTabWidgets* g = b.g;
    QCOMPARE(g->canIdEditor->text(), QString("0x0100"));
    QVERIFY(!g->discoverButton->isHidden() && g->discoverButton->isEnabled());

    b.sim.clearReceived();
    QTest::mouseClick(g->discoverButton, Qt::LeftButton);
    QCOMPARE(b.prompter.asked, QStringList{kConfigModeText});
    QVERIFY(!b.waitCursor());
    b.prompter.confirms = {true};
    b.prompter.found = QMessageBox::Discard;
    QTest::mouseClick(g->discoverButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(b.prompter.asked.size(), 3, kJobMs);
    QCOMPARE(b.prompter.asked.last(), QString("Sensor found SN: 1234567"));
    QTRY_VERIFY_WITH_TIMEOUT(!b.sim.configMode(), kJobMs);
    QTRY_VERIFY_WITH_TIMEOUT(!b.waitCursor(), kJobMs);
    // Only the second click entered the configuration mode.
    int entered = 0;
    for (const QString& sentence : b.sim.goodSentences())
        entered += sentence.startsWith("CM2,1,") ? 1 : 0;
    QCOMPARE(entered, 1);
    QCOMPARE(b.sensorCommands(), QList<quint8>{0x7B});
    QCOMPARE(b.receivedAt("CF2,120C"), -1);

    b.prompter.asked.clear();
    b.prompter.confirms = {true};
    b.prompter.found = QMessageBox::Save;
    QTest::mouseClick(g->discoverButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(b.sensor->state().runs, 1, kJobMs);
    QTRY_VERIFY_WITH_TIMEOUT(!b.sim.configMode(), kJobMs);
    QCOMPARE(b.prompter.asked, (QStringList{kConfigModeText, "Sensor found SN: 1234567"}));
    QCOMPARE(b.sensorCommands().mid(1), (QList<quint8>{0x7B, 0x50, 0x34, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26,
                                                       0x27, 0x32, 0x34}));
    QCOMPARE(b.sensor->state().stores, 1);
    // The serial is stored before the sensor is asked for its CAN id.
    QTRY_COMPARE_WITH_TIMEOUT(b.sim.param(0x110A), 0x0521u, kJobMs);
    QCOMPARE(b.sim.param(0x120C), 1234567u);
    const qint64 serialWritten = b.receivedAt("CF2,120C,0012D687");
    QVERIFY(serialWritten >= 0);
    QVERIFY(serialWritten < b.receivedAt("CN1,00000411,0,0,8,50"));
    QCOMPARE(g->serialEditor->text(), QString("1234567"));
    QVERIFY(!g->serialEditor->isEnabled());
    QCOMPARE(g->canIdEditor->text(), QString("0x0521"));
    // The unit now reports the CAN id the sensor has: nothing to commit.
    QTRY_VERIFY_WITH_TIMEOUT(!g->commitButton->isEnabled(), kJobMs);
    QTRY_VERIFY_WITH_TIMEOUT(!b.waitCursor(), kJobMs);
}

// A sensor found in an earlier session, its serial and CAN id kept by the
// unit: a new CAN id typed enables Commit, which moves the sensor to it. The
// sensor's settings frame (dead zone, direction, period 1000) follows each
// report of them by the unit; "Reset Current to 0" sends "RC1," and the zero
// frame 12 05 at the device base id of the CAN tab, the charging warning
// only informing. With analog inputs no sensor frame goes out, the state of
// charge frame included.
void TstCurrentSensorWindow::commitAndSensorFrames()
{
    Bench b;
    b.sim.setParam(0x120C, 1234567);
    b.sim.setParam(0x110A, 0x0521);
    b.sim.setParam(0x1007, 0xFF); // reverse direction
    QCOMPARE(b.start(port_), QString());
    QVERIFY(b.useIvtSensor());
    GeneralTabWidgets* g = b.g;
    ConfigPage* page = b.page();

    QVERIFY(b.type(g->canIdEditor, "1B0"));
    QTRY_COMPARE_WITH_TIMEOUT(b.sim.param(0x110A), 0x01B0u, kJobMs);
    QTRY_VERIFY_WITH_TIMEOUT(g->commitButton->isEnabled(), kJobMs);
    b.prompter.confirms = {true};
    QTest::mouseClick(g->commitButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(b.sensor->state().stores, 1, kJobMs);
    QTRY_VERIFY_WITH_TIMEOUT(!b.sim.configMode(), kJobMs);
    QCOMPARE(b.prompter.asked, QStringList{kConfigModeText});
    QCOMPARE(b.sensorCommands(), (QList<quint8>{0x34, 0x10, 0x20, 0x32, 0x34}));
    QCOMPARE(b.sensor->requests().at(1).toHex(), QByteArray("1001b000" "12d68700"));
    QCOMPARE(b.sensor->state().baseId, quint16(0x01B0));
    QVERIFY(!b.sensor->state().stopped);
    QTRY_VERIFY_WITH_TIMEOUT(!b.waitCursor(), kJobMs);
    b.prompter.asked.clear();
    // The login's refresh has sent the unit's settings already.
    QTRY_VERIFY_WITH_TIMEOUT(b.sensorFrames("1407").contains("400:14070A05E803"), kJobMs);
    b.bus.clearFrames();
    QLineEdit* deadzone = qobject_cast<QLineEdit*>(page->paramSlot(0x1008)->params.first()->widget);
    QVERIFY(b.type(deadzone, "0.40"));
    QTRY_COMPARE_WITH_TIMEOUT(b.sim.param(0x1008), 40u, kJobMs);
    QTRY_COMPARE_WITH_TIMEOUT(b.sensorFrames("1407"), QStringList{"400:14072805E803"}, kJobMs);

    b.sim.clearReceived();
    QTest::mouseClick(g->resetZeroButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(b.sensorFrames("1205"), QStringList{"400:1205"}, kJobMs);
    QVERIFY(b.receivedAt("RC1,") >= 0);
    QVERIFY(b.receivedAt("RC1,") <= b.receivedAt("CN1,00000400,0,0,2,1205"));
    QVERIFY(b.prompter.asked.isEmpty());

    // Charging: the warning, then the same.
    b.sim.reply("CS1,01");
    QTRY_VERIFY_WITH_TIMEOUT(page->chargingState == 1, kJobMs);
    b.sim.clearReceived();
    b.bus.clearFrames();
    QTest::mouseClick(g->resetZeroButton, Qt::LeftButton);
    QCOMPARE(b.prompter.asked, QStringList{kChargingText});
    QTRY_COMPARE_WITH_TIMEOUT(b.sensorFrames("1205"), QStringList{"400:1205"}, kJobMs);
    QVERIFY(b.receivedAt("RC1,") >= 0);
    b.sim.reply("CS1,00");
    QTRY_VERIFY_WITH_TIMEOUT(page->chargingState == 0, kJobMs);

    // Extended ids (on the CAN tab): the base is the upper part of a 29-bit id.
    QVERIFY(Bench::check(page->extendedIdBox));
    QVERIFY(page->extendedIdBox->isChecked());
    b.bus.clearFrames();
    QVERIFY(testkit::press(g->resetZeroButton));
    QTRY_COMPARE_WITH_TIMEOUT(b.sensorFrames("1205"), QStringList{"4000000x:1205"}, kJobMs);

    // Analog inputs: the unit alone.
    const quint32 kFlags = ControlUnitSim::factoryConfiguration().value(0x1600); // 11-bit ids as it came
    QVERIFY(Bench::check(g->analogInputsCheck));
    QVERIFY(g->analogInputsCheck->isChecked());
    b.sim.clearReceived();
    QVERIFY(testkit::press(g->resetZeroButton));
    QVERIFY(b.sim.waitForSentence("RC1,", kJobMs));
    QTRY_COMPARE_WITH_TIMEOUT(b.sim.param(0x1600), kFlags | 0x00020800u, kJobMs);
    QVERIFY(b.type(deadzone, "0.10"));
    QTRY_COMPARE_WITH_TIMEOUT(b.sim.param(0x1008), 10u, kJobMs);
    b.prompter.ints = {50};
    QVERIFY(testkit::press(page->setSocButton)); // on the "SOC / SOH" tab
    QVERIFY(b.sim.waitForSentence("SC1,32", kJobMs));
    for (const QString& s : b.receivedAfter("RC1,"))
        QVERIFY2(!s.startsWith("CN1"), qPrintable(s));
}

// Firmware without the device CAN id base: the unit is reset alone, with a
// word to the user, and no sensor frame goes to CAN id 0.
void TstCurrentSensorWindow::noDeviceBaseNoSensorFrames()
{
    Bench b(false);
    QCOMPARE(b.start(port_), QString());
    QVERIFY(b.useIvtSensor());
    b.sim.clearReceived();
    QVERIFY(testkit::press(b.g->resetZeroButton));
    QVERIFY(b.sim.waitForSentence("RC1,", kJobMs));
    QCOMPARE(b.prompter.asked.size(), 1);
    QVERIFY(b.prompter.asked.last().startsWith("The current sensor's CAN base id is not valid"));
    QLineEdit* deadzone = qobject_cast<QLineEdit*>(b.page()->paramSlot(0x1008)->params.first()->widget);
    QVERIFY(b.type(deadzone, "0.40"));
    QTRY_COMPARE_WITH_TIMEOUT(b.sim.param(0x1008), 40u, kJobMs);
    for (const QString& s : b.receivedAfter("RC1,"))
        QVERIFY2(!s.startsWith("CN1"), qPrintable(s));
    QVERIFY(b.sensorFrames("1205").isEmpty() && b.sensorFrames("1407").isEmpty());
}

void TstCurrentSensorWindow::speedChangeTheSensorDidNotTake_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("sensor silent") << "silent";
    QTest::newRow("stop refused") << "stopFails";
    QTest::newRow("configuration mode refused") << "modeRefused";
}

// "CAN1 Speed:" changed with the IVT-S sensor chosen, and the sensor does not
// confirm its stop (silent, or refusing), or the unit does not enter its
// configuration mode: the sensor keeps its speed, so the devices keep theirs,
// the unit goes back to its own and is not reset, and the user is told.
void TstCurrentSensorWindow::speedChangeTheSensorDidNotTake()
{
    QFETCH(QString, fault);
    Bench b;
    b.sim.setParam(0x120C, 1234567); // the sensor found earlier
    QCOMPARE(b.start(port_), QString());
    QVERIFY(b.useIvtSensor());
    ConfigPage* page = b.page();
    QStringList boxes;
    page->setModalBoxRunner([&boxes](QMessageBox* box) {
        testkit::holdLikeABox();
        boxes << (box->informativeText().isEmpty() ? box->text() : box->informativeText());
        box->setResult(QMessageBox::Ok);
    });
    const int before = page->can1SpeedBox->currentData().toInt();
    const int chosen = before == 0 ? 2 : 0; // speeds the sensor has a code for
    QList<int> speeds;
    for (int i = 0; i < b.bus.deviceCount(); ++i)
        speeds << b.bus.device(i).speed;
    if (fault == "silent")
        b.sensor->update([](IvtSensorSim::State& s) { s.silent = true; });
    else if (fault == "stopFails")
        b.sensor->update([](IvtSensorSim::State& s) { s.stopFails = true; });
    else
        b.sim.setConfigModeConfirmed(false);
    b.sim.clearReceived();
    b.bus.clearFrames();

    QVERIFY(testkit::chooseItem(page->can1SpeedBox, chosen));
    const QString kept = "The current sensor did not take the new CAN speed.\nThe CAN1 speed is not changed.";
    QTRY_VERIFY2_WITH_TIMEOUT(boxes.contains(kept), qPrintable(boxes.join(" | ")), kJobMs);
    QTRY_COMPARE_WITH_TIMEOUT(b.sim.param(0x0C02), quint32(before), kJobMs);
    QTRY_VERIFY_WITH_TIMEOUT(!b.sim.configMode() && !b.waitCursor(), kJobMs);
    QCOMPARE(page->can1SpeedBox->currentData().toInt(), before);
    for (int i = 0; i < speeds.size(); ++i)
        QCOMPARE(b.bus.device(i).speed, speeds.at(i));
    QVERIFY(!b.sim.goodSentences().contains("RS1,"));
    if (fault == "modeRefused") {
        QCOMPARE(b.sensorCommands(), QList<quint8>());
        QVERIFY2(b.prompter.asked.join(" | ").contains("could not enter configuration mode"),
                 qPrintable(b.prompter.asked.join(" | ")));
    }
    QVERIFY(page->discoverButton->isEnabled());
}

void TstCurrentSensorWindow::refusedConfigModeIsSaid_data()
{
    QTest::addColumn<bool>("commit");
    QTest::newRow("Discover") << false;
    QTest::newRow("Commit") << true;
}

// The unit does not enter its configuration mode: the sensor's buttons say
// so (Commit not blaming a sensor never discovered), and nothing reaches
// the bus.
void TstCurrentSensorWindow::refusedConfigModeIsSaid()
{
    QFETCH(bool, commit);
    Bench b;
    b.sim.setParam(0x120C, 1234567);
    QCOMPARE(b.start(port_), QString());
    QVERIFY(b.useIvtSensor());
    GeneralTabWidgets* g = b.g;
    if (commit) {
        QVERIFY(b.type(g->canIdEditor, "1B0"));
        QTRY_VERIFY_WITH_TIMEOUT(g->commitButton->isEnabled(), kJobMs);
    }
    b.sim.setConfigModeConfirmed(false);
    b.bus.clearFrames();
    b.prompter.asked.clear();
    b.prompter.confirms = {true};
    QTest::mouseClick(commit ? g->commitButton : g->discoverButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(b.prompter.asked.size(), 2, kJobMs);
    QCOMPARE(b.prompter.asked.first(), kConfigModeText);
    QCOMPARE(b.prompter.asked.last(),
             QString("The control unit could not enter configuration mode.\nNothing was sent to the sensor."));
    QVERIFY(!b.waitCursor());
    QCOMPARE(b.sensorCommands(), QList<quint8>());

    // The unit takes its mode again: a discovery still shows the sensor it
    // finds (the refused commit left nothing behind that would take the
    // sensor's answer for its own).
    b.sim.setConfigModeConfirmed(true);
    b.prompter.asked.clear();
    b.prompter.confirms = {true};
    b.prompter.found = QMessageBox::Discard;
    QTest::mouseClick(g->discoverButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(b.sensorCommands().contains(0x7B) && !b.sim.configMode() && !b.waitCursor(), kJobMs);
    QCOMPARE(b.prompter.asked, QStringList({kConfigModeText, "Sensor found SN: 1234567"}));
}

// The cable is pulled (the program's port stays open) once the sensor has
// taken the discovery's stop command: the box says the sensor may be left
// stopped and when it is started again. With the cable back, the same unit
// answers, and the sensor gets its run command and measures again.
void TstCurrentSensorWindow::stoppedSensorStartedWhenTheUnitAnswers()
{
    Bench b;
    PortRelay cable;
    const QString unitPath = dir_.filePath("unitA");
    QCOMPARE(b.start(port_, unitPath,
                     [&] {
                         if (!cable.start({unitPath}, port_))
                             return false;
                         cable.plugInto(0);
                         return true;
                     }),
             QString());
    QVERIFY(b.useIvtSensor());
    b.prompter.confirms = {true};
    b.prompter.found = QMessageBox::Save;
    cable.leaveAfter("CN1,00000411,0,0,8,3400010000000000", 1);
    QTest::mouseClick(b.g->discoverButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(b.sensor->state().stopped, kJobMs);
    QTRY_VERIFY_WITH_TIMEOUT(!b.prompter.asked.isEmpty()
                                 && b.prompter.asked.last().startsWith("The current sensor discovery has failed."),
                             kJobMs);
    const QString said = b.prompter.asked.last();
    QVERIFY2(said.contains("The current sensor SN 1234567 may still be in its stop mode, not measuring: it is sent "
                           "its run command as soon as the BMS SN 123456 answers again."),
             qPrintable(said));
    const int runsBefore = b.sensor->state().runs;
    QVERIFY(b.sensor->state().stopped);

    b.bus.clearFrames();
    cable.plugInto(0);
    QTRY_VERIFY_WITH_TIMEOUT(!b.sensor->state().stopped, kJobMs);
    QCOMPARE(b.sensor->state().runs, runsBefore + 1);
    QCOMPARE(b.sensorCommands(), QList<quint8>{0x34});
    QTRY_VERIFY_WITH_TIMEOUT(!b.sim.configMode(), kJobMs);
    QVERIFY2(b.prompter.asked.last() == said, qPrintable(b.prompter.asked.join(" | ")));
}

QTEST_MAIN(TstCurrentSensorWindow)
#include "tst_currentsensor_window.moc"
