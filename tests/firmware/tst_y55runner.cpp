// The "BMS3" seam of the serial update: the installed runner drives the
// CANopen download against the emulated "BMS3" unit's bootloader, from a
// thread of its own as the serial updater does.
#include "EmulatedUnitLink.h"
#include "FirmwareImagesSim.h"
#include "SerialBootloaderSetup.h"
#include "Y5FwUpdater.h"

#include <QTest>
#include <QThread>

#include <atomic>

class TestY55Runner : public QObject
{
    Q_OBJECT
private slots:
    void downloadsThroughInstalledRunner_data();
    void downloadsThroughInstalledRunner();
};

void TestY55Runner::downloadsThroughInstalledRunner_data()
{
    QTest::addColumn<int>("flashError");
    QTest::addColumn<bool>("result");
    QTest::newRow("written") << 0 << true;
    QTest::newRow("flash error") << 5 << false;
}

void TestY55Runner::downloadsThroughInstalledRunner()
{
    QFETCH(int, flashError);
    QFETCH(bool, result);
    EmulatedBootloaderPort port;
    SdoServer& server = port.server();
    server.setFlashErrorCode(flashError);
    QVERIFY(port.start());
    Communicator& comm = port.comm;

    installY55SerialBootloader();
    const QByteArray image = FirmwareImagesSim::sha1Image(0x120, QStringLiteral("2.8.1"), 300);
    std::atomic<int> outcome{-1};
    QThread* worker = QThread::create([&] { outcome = runSerialBootloader(&comm, image) ? 1 : 0; });
    worker->start();
    QVERIFY(worker->wait(60000));
    delete worker;
    QCOMPARE(outcome.load(), result ? 1 : 0);
    if (result)
        QCOMPARE(server.programData(), image);
    setSerialBootloaderRunner(nullptr);
}

QTEST_MAIN(TestY55Runner)
#include "tst_y55runner.moc"
