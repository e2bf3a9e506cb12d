// The route-frame update of a CAN device: the real transport and handler
// against the emulated unit, whose bus's route devices take new firmware.
#include "CommunicatorSelector.h"
#include "EmulatedUnitLink.h"
#include "FirmwareImagesSim.h"
#include "Y5CanFwUpdater.h"
#include "Y5CanProtocolHandler.h"

#include <QTest>

#include <atomic>

namespace {

using FirmwareImagesSim::hexRecord;

QByteArray pattern(int n, int seed)
{
    QByteArray b;
    for (int i = 0; i < n; ++i)
        b.append(char((i * 7 + seed) & 0xFF));
    return b;
}

QByteArray decodedRecord(const QByteArray& text)
{
    return QByteArray::fromHex(text.mid(1));
}

struct Event
{
    QString kind; // "op", "status", "progress"
    int a = 0;
    int b = 0;
    QString text;
};

} // namespace

class TestCanFwUpdate : public QObject
{
    Q_OBJECT

    // The device updated: a first-generation cell group module (short
    // records), or the bus's splitter as a second-generation one (long records).
    enum Target { Gen1Module, Gen2Splitter };

    static EmulatedUnit::Options busFor(Target target)
    {
        EmulatedUnit::Options o;
        o.bus.splitterGen2 = target == Gen2Splitter;
        return o;
    }

    struct Rig
    {
        EmulatedUnitLink link;
        CanBusSim& bus = link.unit.bus().bus();
        const int index;
        const quint16 type;
        const quint32 serial;
        Y5CanFwUpdater updater{link.comm};
        QList<Event> events;
        QObject context;

        explicit Rig(Target target = Gen1Module)
            : link(busFor(target))
            , index(target == Gen2Splitter ? link.unit.bus().splitter() : 0)
            , type(bus.device(index).type)
            , serial(bus.device(index).serial)
        {
            link.handler.setCanUpdateBusyProbe([this] { return updater.isBusy(); });
            // The window's pump: it leaves the queue to the updater while busy.
            QObject::connect(link.comm, &CommunicatorBase::sigReceivedSentence, &context, [this] {
                if (updater.isBusy())
                    return;
                QString line;
                while (link.handler.getSentence(line)) {
                }
            }, Qt::QueuedConnection);
            QObject::connect(link.comm, &CommunicatorBase::sigCanDeviceOperationStatus, &context,
                             [this](int s, int op) { events.append({QStringLiteral("op"), s, op, {}}); });
            QObject::connect(link.comm, &CommunicatorBase::sigCanUpdateStatus, &context,
                             [this](int st, int c, const QString& t) { events.append({QStringLiteral("status"), st, c, t}); });
            QObject::connect(link.comm, &CommunicatorBase::sigCanUpdateProgress, &context,
                             [this](int v) { events.append({QStringLiteral("progress"), v, 0, {}}); });
        }
        ~Rig() { link.stop(); }
        bool start() { return link.start() && link.waitLinked(); }
        CanBusSim::Device device() const { return bus.device(index); }
        void change(const std::function<void(CanBusSim::Device&)>& f) { bus.updateDevice(index, f); }
        bool ended() const
        {
            for (const Event& e : events)
                if (e.kind == QLatin1String("op") && e.a != 0)
                    return true;
            return false;
        }
        QList<QPair<int, int>> statuses() const
        {
            QList<QPair<int, int>> r;
            for (const Event& e : events)
                if (e.kind == QLatin1String("status"))
                    r.append({e.a, e.b});
            return r;
        }
        QList<int> opStatuses() const
        {
            QList<int> r;
            for (const Event& e : events)
                if (e.kind == QLatin1String("op"))
                    r.append(e.a);
            return r;
        }
        int lastProgress() const
        {
            for (int i = events.size() - 1; i >= 0; --i)
                if (events.at(i).kind == QLatin1String("progress"))
                    return events.at(i).a;
            return -100;
        }
    };

private slots:
    void recordBuffers();
    void update_data();
    void update();
    void deviceFailures_data();
    void deviceFailures();
    void refusedStarts();
    void controlUnitRefusesConfigMode();
    void stopDuringUpdateEndsIt();
    void followsTheSelectedTransport();
};

void TestCanFwUpdate::recordBuffers()
{
    // 21 record bytes: the short buffer is count 22, the bytes, a checksum.
    const QByteArray rec = hexRecord(0x1000, 0, pattern(16, 3)).mid(1);
    QCOMPARE(rec.size(), 42);
    const QByteArray s = Y5CanProtocolHandler::shortRecordBuffer(QString::fromLatin1(rec));
    QCOMPARE(s.size(), 23);
    QCOMPARE(quint8(s.at(0)), quint8(22));
    quint8 sum = 0;
    for (char c : s)
        sum = quint8(sum + quint8(c));
    QCOMPARE(sum, quint8(0));
    const QByteArray l = Y5CanProtocolHandler::longRecordBuffer(QString::fromLatin1(rec));
    QCOMPARE(l.size(), 23);
    QCOMPARE(quint8(l.at(0)), quint8(21));
    QCOMPARE(quint8(l.at(1)), quint8(0));
    QCOMPARE(l.mid(2), QByteArray::fromHex(rec));
    // Text that is not whole hex pairs is never sent.
    QVERIFY(Y5CanProtocolHandler::shortRecordBuffer(QStringLiteral("10000G")).isEmpty());
    QVERIFY(Y5CanProtocolHandler::shortRecordBuffer(QStringLiteral("100")).isEmpty());
    QVERIFY(Y5CanProtocolHandler::longRecordBuffer(QStringLiteral("+1")).isEmpty());
}

void TestCanFwUpdate::update_data()
{
    QTest::addColumn<int>("target");
    QTest::addColumn<bool>("alternateId");
    QTest::addColumn<bool>("endRecord");
    QTest::newRow("short records, cell group module") << int(Gen1Module) << false << true;
    QTest::newRow("long records, splitter gen2") << int(Gen2Splitter) << false << true;
    QTest::newRow("replies from 0x1FFFE5E6") << int(Gen1Module) << true << true;
    QTest::newRow("no end-of-file record: the last record still goes") << int(Gen1Module) << false << false;
}

void TestCanFwUpdate::update()
{
    QFETCH(int, target);
    QFETCH(bool, alternateId);
    QFETCH(bool, endRecord);
    Rig rig{Target(target)};
    rig.bus.setAlternateReplyId(alternateId);
    QVERIFY(rig.start());

    const QByteArray r0 = hexRecord(0x0000, 0, pattern(16, 1));
    const QByteArray r1 = hexRecord(0x0010, 0, pattern(5, 9));
    // The record the device reads its new version from: 4.2.
    const QByteArray version = FirmwareImagesSim::hexRecord(FirmwareImagesSim::kVersionAddress, 0,
                                                            FirmwareImagesSim::le32(42));
    QByteArray image = r0 + r1 + version;
    if (endRecord)
        image += ":00000001FF";
    QVERIFY(rig.updater.start(&image, rig.type, rig.serial));
    QVERIFY(rig.updater.isBusy());
    QTRY_VERIFY_WITH_TIMEOUT(rig.ended(), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.updater.isBusy(), 5000);

    QCOMPARE(rig.opStatuses(), (QList<int>{0, 1}));
    const QList<QPair<int, int>> expected{{1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 1}};
    QCOMPARE(rig.statuses(), expected);
    QCOMPARE(rig.lastProgress(), 100);
    QCOMPARE(rig.device().records,
             (QList<QByteArray>{decodedRecord(r0), decodedRecord(r1), decodedRecord(version)}));
    QCOMPARE(rig.device().recordsRefused, 0);
    QVERIFY(rig.device().enterRequests >= 7);
    QCOMPARE(rig.device().updates, 1);
    QCOMPARE(rig.device().version, 42u);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.link.sim.configMode(), 5000);

    // The first record (21 bytes) goes as four frames.
    QList<CanBusSim::Frame> recordFrames;
    for (const auto& f : rig.bus.frames())
        if (f.extended && f.id == 0x1FFFFEE5 && quint8(f.data.at(0)) == 0x08)
            recordFrames.append(f);
    QVERIFY(recordFrames.size() >= 4);
    const quint8 firstSeq = target == Gen2Splitter ? 0 : 0x0A;
    const int lengths[4] = {8, 8, 8, 7};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(quint8(recordFrames.at(i).data.at(1)), quint8(firstSeq + i));
        QCOMPARE(recordFrames.at(i).data.size(), lengths[i]);
    }
}

void TestCanFwUpdate::deviceFailures_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QList<int>>("lastStatus");
    QTest::addColumn<int>("opStatus");
    QTest::addColumn<int>("stored");
    QTest::newRow("enter answered six times") << 0 << QList<int>{1, 2} << 2 << 0;
    QTest::newRow("check unanswered") << 1 << QList<int>{1, 3} << 2 << 0;
    QTest::newRow("record refused twice, then taken") << 2 << QList<int>{3, 1} << 1 << 1;
    QTest::newRow("record refused three times") << 3 << QList<int>{2, 4} << 2 << 0;
    QTest::newRow("record unanswered twice, then taken") << 4 << QList<int>{3, 1} << 1 << 1;
    QTest::newRow("application refused at the end") << 5 << QList<int>{3, 4} << 2 << 1;
}

void TestCanFwUpdate::deviceFailures()
{
    QFETCH(int, fault);
    QFETCH(QList<int>, lastStatus);
    QFETCH(int, opStatus);
    QFETCH(int, stored);
    Rig rig;
    // How a failure is reported does not hang on the steps' pace: the enter
    // command's pace and the longest reply waits shortened (a reply still
    // ends a wait at once, and late enter replies count in a later attempt).
    Y5CanTiming timing;
    timing.enterWaitMs = 40;
    timing.enterGapMs = 10;
    timing.leaveReplyMs = 1000;
    timing.shortRecordGraceMs = 300;
    rig.updater.protocolHandler()->setTiming(timing);
    switch (fault) {
    case 0: rig.change([](CanBusSim::Device& d) { d.enterReplyLimit = 6; }); break;
    case 1: rig.change([](CanBusSim::Device& d) { d.noVersionReply = true; }); break;
    case 2: rig.change([](CanBusSim::Device& d) { d.rejectRecords = 2; }); break;
    case 3: rig.change([](CanBusSim::Device& d) { d.rejectRecords = 3; }); break;
    case 4: rig.change([](CanBusSim::Device& d) { d.ignoreRecords = 2; }); break;
    case 5: rig.change([](CanBusSim::Device& d) { d.badApplication = true; }); break;
    }
    QVERIFY(rig.start());
    QByteArray image = hexRecord(0, 0, pattern(8, 2)) + ":00000001FF";
    QVERIFY(rig.updater.start(&image, rig.type, rig.serial));
    QTRY_VERIFY_WITH_TIMEOUT(rig.ended(), 60000);
    const auto statuses = rig.statuses();
    QVERIFY(!statuses.isEmpty());
    QCOMPARE(statuses.last(), qMakePair(lastStatus.at(0), lastStatus.at(1)));
    // A failed device update is never reported as finished.
    QCOMPARE(rig.opStatuses(), (QList<int>{0, opStatus}));
    QCOMPARE(rig.device().records.size(), stored);
    // Only a whole, good image runs as the new application.
    QCOMPARE(rig.device().updates, opStatus == 1 ? 1 : 0);
    // The device is always told to leave its bootloader, and the unit its
    // configuration mode.
    QVERIFY(rig.device().leaveRequests >= 1);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.link.sim.configMode(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.updater.isBusy(), 5000);
}

void TestCanFwUpdate::refusedStarts()
{
    Rig rig;
    QByteArray image = hexRecord(0, 0, pattern(4, 0));
    // Not linked.
    QVERIFY(!rig.updater.start(&image, rig.type, rig.serial));
    QVERIFY(!rig.updater.isBusy());
    // An empty image is dropped when the loop takes it, without a word.
    rig.updater.armed = true;
    QVERIFY(!rig.updater.process());
    QVERIFY(!rig.updater.isBusy());
}

void TestCanFwUpdate::controlUnitRefusesConfigMode()
{
    Rig rig;
    rig.link.sim.setConfigModeConfirmed(false);
    // While the unit is asked into its configuration mode the update counts
    // as running (the page keeps its image and search closed): seen as the
    // unit takes the first request, the update's tries still to come.
    std::atomic<int> busyAtFirstRequest{-1};
    for (const QString name : {QStringLiteral("CM1"), QStringLiteral("CM2")}) {
        const ControlUnitSim::Handler original = rig.link.sim.handler(name);
        rig.link.sim.setHandler(name, [&rig, &busyAtFirstRequest, original](ControlUnitSim& sim,
                                                                            const ControlUnitSim::Sentence& s) {
            int first = -1;
            if (s.fields.value(0) == QLatin1String("1"))
                busyAtFirstRequest.compare_exchange_strong(first, rig.updater.isBusy() ? 1 : 0);
            if (original)
                original(sim, s);
        });
    }
    QVERIFY(rig.start());
    QByteArray image = hexRecord(0, 0, pattern(4, 0));
    QVERIFY(rig.updater.start(&image, rig.type, rig.serial));
    // A second start while armed is refused.
    QVERIFY(!rig.updater.start(&image, rig.type, rig.serial));
    QTRY_VERIFY_WITH_TIMEOUT(rig.ended(), 60000);
    QCOMPARE(rig.opStatuses(), QList<int>{2});
    QCOMPARE(rig.statuses(), (QList<QPair<int, int>>{{0, 5}}));
    QVERIFY(!rig.events.isEmpty());
    QCOMPARE(rig.device().enterRequests, 0);
    QVERIFY(!rig.updater.isBusy());
    QCOMPARE(int(busyAtFirstRequest), 1);
}

void TestCanFwUpdate::stopDuringUpdateEndsIt()
{
    Rig rig;
    rig.change([](CanBusSim::Device& d) { d.enterReplyLimit = 0; }); // the update would retry for seconds
    QVERIFY(rig.start());
    QByteArray image = hexRecord(0, 0, pattern(4, 0));
    QVERIFY(rig.updater.start(&image, rig.type, rig.serial));
    QTRY_VERIFY_WITH_TIMEOUT(rig.device().enterRequests >= 2, 30000);
    // The stop ends the update in its next wait: the loop returns.
    rig.link.stop();
    QVERIFY(!rig.updater.isBusy());
}

void TestCanFwUpdate::followsTheSelectedTransport()
{
    Communicator first;
    Communicator second;
    Y5CanFwUpdater updater(&first);
    QCOMPARE(updater.owner(), &first);
    emit CommunicatorSelector::instance()->CommunicatorChanged(CommunicatorSelector::Bluetooth, &second);
    QCOMPARE(updater.owner(), &second);
    QCOMPARE(updater.protocolHandler()->owner(), &second);
    // Its loop pass now runs the update, the old one's does not.
    updater.armed = true;
    emit first.sigCanProcess();
    QVERIFY(updater.armed);
    emit second.sigCanProcess(); // no image: dropped
    QVERIFY(!updater.armed);
}

QTEST_MAIN(TestCanFwUpdate)
#include "tst_canfwupdate.moc"
