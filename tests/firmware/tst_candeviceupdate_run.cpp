// A CAN device's update run by itself, without a window: a view that records
// what it is told to show, the emulated unit's bus through the real
// transport, the discovery of the CAN jobs and the route-frame updater as
// the window joins them. The bus's record is the witness. A discovery lists
// the devices found; the update of a device picked from them brings its new
// version; a device that falls silent ends the update as failed; a
// configuration-mode question answered Cancel sends nothing; the link's end
// empties the list.
#include "CanDeviceUpdate.h"
#include "CanJobsLink.h"
#include "CanLinkServices.h"
#include "EmulatedBus.h"
#include "EmulatedUnitLink.h"
#include "Y5CanFwUpdater.h"
#include "canConfig.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

constexpr int kWaitMs = 60000;

class DeviceUpdateRun : public CanDeviceUpdateView
{
public:
    EmulatedUnitLink link;
    CanBusSim& bus = link.unit.bus().bus();
    Y5CanFwUpdater updater{link.comm};
    std::unique_ptr<canConfig> jobs;
    CanDeviceUpdate run{this};
    // Recorded.
    struct Row
    {
        QString type, serial, version;
    };
    QList<Row> rows;
    QString status;
    QStringList messages;
    bool discoverOn = false, startOn = false, running = false;
    // Answered.
    bool confirm = true;
    QString nextFile;
    int confirmations = 0;

    DeviceUpdateRun()
    {
        jobs = std::make_unique<canConfig>(std::make_unique<HandlerCanLink>([this] { return &link.handler; },
                                                                            [](int) { return 0u; }));
        joinCanJobsToTransport(jobs.get(), link.comm);
        link.handler.setCanUpdateBusyProbe([this] { return updater.isBusy(); });
        // The window's pump: it leaves the queue to the updater while busy.
        QObject::connect(link.comm, &CommunicatorBase::sigReceivedSentence, &context, [this] {
            if (updater.isBusy())
                return;
            QString line;
            while (link.handler.getSentence(line)) {
                if (jobs->isBusy())
                    jobs->processSentence(line);
            }
        }, Qt::QueuedConnection);
        const auto q = Qt::QueuedConnection;
        QObject::connect(link.comm, &CommunicatorBase::sigCanUpdateProgress, &context,
                         [this](int v) { run.progress(v); }, q);
        QObject::connect(link.comm, &CommunicatorBase::sigCanUpdateStatus, &context,
                         [this](int s, int c, const QString& t) { run.uploadStatus(s, c, t); }, q);
        QObject::connect(link.comm, &CommunicatorBase::sigCanDeviceOperationStatus, &context,
                         [this](int s, int op) { run.operationStatus(s, op); }, q);
        QObject::connect(jobs.get(), &canConfig::sigCanDeviceOperationStatus, &context,
                         [this](int s, int op) { run.operationStatus(s, op); });
        QObject::connect(link.comm, &Communicator::sigStatusChanged, &context,
                         [this](int s) { run.linkChanged(s != 0 && link.handler.isConnected()); });
        CanDeviceUpdateServices s;
        s.discoverListSize = [this] { return jobs->discoverListSize(); };
        s.discoverListEntry = [this](quint8 i, CanDeviceUpdateServices::Device* d) {
            quint32 baseId = 0;
            quint8 cells = 0;
            return jobs->discoverListEntry(i, d->typeId, d->serial, d->version, baseId, cells);
        };
        s.canJobsBusy = [this] { return jobs->isBusy(); };
        s.canJobsPresent = [] { return true; };
        s.startCanDiscovery = [this] { jobs->startDiscovery(true); };
        s.canUpdater = &updater;
        run.setServices(s);
    }
    ~DeviceUpdateRun() override
    {
        link.handler.requestStop();
        link.comm->requestStop();
        if (keepAlive.isRunning()) {
            keepAlive.quit();
            keepAlive.wait(5000);
        }
        link.stop();
    }

    bool start()
    {
        if (!link.start())
            return false;
        // The window's keep-alive loop: it sees the unit go silent.
        keepAlive.setObjectName("Y5 Handler Thread");
        QObject::connect(&keepAlive, &QThread::started, [this] { link.handler.run(); });
        keepAlive.start();
        return link.waitLinked() && QTest::qWaitFor([this] { return discoverOn; }, kWaitMs);
    }
    bool discover()
    {
        const int searches = bus.routeRequestCount(0x00);
        run.discover();
        return QTest::qWaitFor(
            [&] { return bus.routeRequestCount(0x00) > searches && !jobs->isBusy() && discoverOn; }, kWaitMs);
    }
    int rowOf(quint32 serial) const
    {
        for (int i = 0; i < rows.size(); ++i)
            if (rows.at(i).serial == QString::number(serial))
                return i;
        return -1;
    }
    int busIndex(quint32 serial)
    {
        for (int i = 0; i < bus.deviceCount(); ++i)
            if (bus.device(i).serial == serial)
                return i;
        return -1;
    }

    // --- CanDeviceUpdateView
    Y5ProtocolHandler* handler() const override { return &const_cast<DeviceUpdateRun*>(this)->link.handler; }
    bool isLinked() const override { return link.comm->linked; }
    bool unitUpdateActive() const override { return false; }
    void setUpdateRunning(bool on) override { running = on; }
    void clearDevices() override { rows.clear(); }
    void addDevice(const QString& type, const QString& serial, const QString& version) override
    {
        rows << Row{type, serial, version};
    }
    void showImage(const QString&, const QString&, const QString&, bool, const QString&) override {}
    void setStatus(const QString& text) override { status = text; }
    void setBar(int) override {}
    void setBarBusy() override {}
    void enableBar(bool) override {}
    void showBar() override {}
    void enableDiscover(bool enabled) override { discoverOn = enabled; }
    void enableOpen(bool) override {}
    void enableStart(bool enabled) override { startOn = enabled; }
    void setBusyCursor(bool) override {}
    bool confirmConfigurationMode() override
    {
        ++confirmations;
        return confirm;
    }
    void showMessage(const QString& text) override { messages << text; }
    QString chooseFirmwareFile() override { return nextFile; }
    QString describeDevice(quint32) const override { return QString(); }
    bool startModuleBootloader(int, quint32, const QByteArray&) override { return false; }

private:
    QObject context;
    QThread keepAlive;
};

} // namespace

class TestCanDeviceUpdateRun : public QObject
{
    Q_OBJECT
private slots:
    void discoveredDeviceIsUpdated();
    void silentDeviceEndsTheUpdateAsFailed();
    void cancelledQuestionSendsNothing();
    void linkEndEmptiesTheList();

private:
    // The emulator's file for the route device, opened for the pick.
    bool openFile(DeviceUpdateRun& r, const QString& name)
    {
        const QStringList files = EmulatedUnit::writeFirmwareFiles(dir.path(), r.link.unit.options());
        for (const QString& f : files)
            if (QFileInfo(f).fileName() == name)
                r.nextFile = f;
        r.run.openImage();
        return r.run.imageLoaded();
    }
    QTemporaryDir dir;
};

// Found, picked, updated: the device runs the file's version and the status
// line says the update was successful.
void TestCanDeviceUpdateRun::discoveredDeviceIsUpdated()
{
    DeviceUpdateRun r;
    QVERIFY(r.start());
    QVERIFY(r.discover());
    QCOMPARE(r.rows.size(), r.bus.deviceCount());
    const int row = r.rowOf(EmulatedBus::kGen2Serial);
    QVERIFY(row >= 0);
    QVERIFY(openFile(r, "MWB340-3.2.hex"));
    r.run.pickRow(row);
    QVERIFY(r.startOn);
    r.run.start();
    QVERIFY(r.running);
    QTRY_VERIFY_WITH_TIMEOUT(!r.running && r.discoverOn, kWaitMs);
    QCOMPARE(r.status, QString("Application CRC OK, device is working. Update was successful"));
    QCOMPARE(r.bus.device(r.busIndex(EmulatedBus::kGen2Serial)).updates, 1);
    QCOMPARE(r.messages, QStringList{});
}

// The device stops answering after two records: the update ends as failed,
// the device keeps its version.
void TestCanDeviceUpdateRun::silentDeviceEndsTheUpdateAsFailed()
{
    DeviceUpdateRun r;
    QVERIFY(r.start());
    QVERIFY(r.discover());
    const int index = r.busIndex(EmulatedBus::kGen2Serial);
    r.bus.updateDevice(index, [](CanBusSim::Device& d) { d.silentAfterRecords = 2; });
    QVERIFY(openFile(r, "MWB340-3.2.hex"));
    r.run.pickRow(r.rowOf(EmulatedBus::kGen2Serial));
    r.run.start();
    QTRY_VERIFY_WITH_TIMEOUT(!r.running && r.discoverOn, kWaitMs);
    QVERIFY2(r.status.contains("failed", Qt::CaseInsensitive), qPrintable(r.status));
    QVERIFY(!r.status.contains("successful"));
    QCOMPARE(r.bus.device(index).updates, 0);
    QCOMPARE(r.bus.device(index).version, EmulatedBus::kGen2Version);
}

// Cancel at the configuration-mode question: no search, no update.
void TestCanDeviceUpdateRun::cancelledQuestionSendsNothing()
{
    DeviceUpdateRun r;
    QVERIFY(r.start());
    QVERIFY(r.discover());
    QVERIFY(openFile(r, "MWB340-3.2.hex"));
    r.run.pickRow(r.rowOf(EmulatedBus::kGen2Serial));
    const int searches = r.bus.routeRequestCount(0x00);
    const int index = r.busIndex(EmulatedBus::kGen2Serial);
    const int records = r.bus.device(index).records.size();
    r.confirm = false;
    r.confirmations = 0;
    r.run.discover();
    r.run.start();
    QCOMPARE(r.confirmations, 2);
    QVERIFY(!r.running);
    QVERIFY(!r.updater.isBusy() && !r.jobs->isBusy());
    // Anything sent would have reached the bus by the next answer of the unit.
    const int asked = r.link.sim.goodSentences().count("VR1,?");
    r.link.handler.sendVersionRequest();
    QTRY_VERIFY_WITH_TIMEOUT(r.link.sim.goodSentences().count("VR1,?") > asked, kWaitMs);
    QCOMPARE(r.bus.routeRequestCount(0x00), searches);
    QCOMPARE(r.bus.device(index).records.size(), records);
}

// The link goes: the list empties and nothing can be searched or started.
void TestCanDeviceUpdateRun::linkEndEmptiesTheList()
{
    DeviceUpdateRun r;
    QVERIFY(r.start());
    QVERIFY(r.discover());
    QVERIFY(!r.rows.isEmpty());
    r.link.sim.switchOff();
    QTRY_VERIFY_WITH_TIMEOUT(r.rows.isEmpty() && !r.discoverOn && !r.startOn, kWaitMs);
}

QTEST_MAIN(TestCanDeviceUpdateRun)
#include "tst_candeviceupdate_run.moc"
