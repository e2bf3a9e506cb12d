// The control unit's serial firmware update through the real transport and
// protocol handler, against the emulated unit and its bootloaders on a pty.
#include "EmulatedUnitLink.h"
#include "FirmwareImagesSim.h"
#include "ImageFiles.h"
#include "Log.h"
#include "SerialBootloaderSetup.h"
#include "TestImages.h"
#include "Y5FwUpdater.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <climits>

namespace {

struct Progress
{
    int value;
    int kind;
    QString text;
    bool updating; // the handler still held by the update as it was said
};

// The emulated unit and the real transport, the updater factory installed,
// and a record of progress and log.
struct UpdateRig : EmulatedUnitLink
{
    BootloaderSim& boot = unit.bootloader();
    QObject context; // dies before the records it writes into
    mutable QMutex mutex;
    QList<Progress> progress;
    QStringList logLines;

    explicit UpdateRig(const QString& variant = EmulatedUnit::defaultVariant()) : EmulatedUnitLink(unitOf(variant))
    {
        setLogSink([this](const QString& text, int) {
            QMutexLocker lock(&mutex);
            logLines.append(text);
        });
        QObject::connect(
            comm, &CommunicatorBase::sigFirmwareUpdateProgress, &context,
            [this](int value, int kind, const QString& text) {
                QMutexLocker lock(&mutex);
                progress.append({value, kind, text, handler.isFirmwareUpdating()});
            },
            Qt::DirectConnection);
        handler.setFirmwareUpdaterFactory(Y5FwUpdater::factory());
        // The boot-mode check gives the unit four short looks; an emulator
        // starved on a busy machine answers later than a real unit.
        Y5Timing t = handler.timing();
        t.bootPassWaitMs = 200;
        handler.setTiming(t);
    }
    ~UpdateRig()
    {
        // The bootloader's hook must not outlive the emulator's thread.
        EmulatedUnitLink::stop();
        setLogSink(nullptr);
    }
    QList<Progress> progressRecord() const
    {
        QMutexLocker lock(&mutex);
        return progress;
    }
    QStringList log() const
    {
        QMutexLocker lock(&mutex);
        return logLines;
    }
    static EmulatedUnit::Options unitOf(const QString& variant)
    {
        EmulatedUnit::Options o;
        o.variant = variant;
        return o;
    }
    bool startLinked() { return start() && waitLinked(15000); }
    // Starts the update and waits until its thread has ended.
    bool runUpdate(const QByteArray& image, int timeoutMs = 30000)
    {
        handler.startFirmwareUpdate(image);
        QPointer<QThread> thread = handler.updaterThread();
        if (!thread)
            return false;
        QElapsedTimer t;
        t.start();
        while (thread && t.elapsed() < timeoutMs)
            QTest::qWait(20);
        return !thread;
    }
    int sentCount(const QString& prefix) const
    {
        int n = 0;
        for (const QString& s : sim.goodSentences())
            n += s.startsWith(prefix) ? 1 : 0;
        return n;
    }
};

// Firmware frames of version 2.8.1 (the emulated firmware's header first)
// with bytes that flow control or a line reader would eat.
QList<QByteArray> firmwareFrames()
{
    QList<QByteArray> frames = FirmwareImagesSim::legacyFirmware("2.8.1", 5, 0);
    frames[1] = QByteArray("\x11\x13\r\nVR1,?", 9);
    frames[2] = QByteArray(200, char(0x11));
    frames[4] = QByteArray("#?\x00\xFF", 4);
    frames[5] = QByteArray(37, 'A');
    return frames;
}

QByteArray frameImage(const QList<QByteArray>& frames)
{
    QByteArray image;
    for (const QByteArray& f : frames)
        image += TestImages::frame(f);
    return image;
}

int lastValue(const QList<Progress>& p, int kind)
{
    for (int i = p.size() - 1; i >= 0; --i)
        if (p[i].kind == kind)
            return p[i].value;
    return INT_MIN;
}

// A failure reaches the page with the link free: "Start update" pressed at
// once starts the next update.
bool freeAtFailure(const QList<Progress>& p)
{
    for (int i = p.size() - 1; i >= 0; --i)
        if (p[i].kind == 1)
            return p[i].value >= 0 || !p[i].updating;
    return false;
}

} // namespace

class TestFwUpdater : public QObject
{
    Q_OBJECT
private slots:
    // A "BMS3" unit's update runs the CANopen download, as with the Update page.
    void initTestCase() { installY55SerialBootloader(); }
    void legacyImageWritten_data();
    void legacyImageWritten();
    void frameAnswers_data();
    void frameAnswers();
    void noBootloader();
    void damagedImageNotSent();
    void stopEndsTransfer();
    void transportOutlivesTheUpdater();
    void canopenPath_data();
    void canopenPath();
    void shippedFilesKeepTheUnit_data();
    void shippedFilesKeepTheUnit();
};

void TestFwUpdater::legacyImageWritten_data()
{
    QTest::addColumn<int>("replyDelayMs");
    QTest::newRow("answers at once") << 0;
    // A late answer to a version request taken for a frame's answer would
    // write the first frame twice.
    QTest::newRow("answers late, as on a busy line") << 250;
}

void TestFwUpdater::legacyImageWritten()
{
    QFETCH(int, replyDelayMs);
    UpdateRig rig;
    const QList<QByteArray> frames = firmwareFrames();
    const QByteArray image = frameImage(frames);
    QVERIFY(rig.startLinked());
    rig.sim.setReplyDelay(replyDelayMs);

    QVERIFY(rig.runUpdate(image));
    QVERIFY(!rig.handler.isFirmwareUpdating());
    // Every frame arrived whole, in order, once: the answers (0x11 is XON)
    // got through, so flow control was off.
    QCOMPARE(rig.boot.takenFrames().size(), frames.size());
    QCOMPARE(rig.boot.takenImage(), image);
    QCOMPARE(rig.boot.receivedFrameCount(), frames.size());

    // The update's own reports (the link start reports kind 2).
    QList<Progress> p;
    for (const Progress& r : rig.progressRecord())
        if (r.kind != 2)
            p.append(r);
    QVERIFY(!p.isEmpty());
    QCOMPARE(p.first().value, 0);
    QCOMPARE(p.first().kind, 1);
    QCOMPARE(p.last().value, 100);
    QCOMPARE(p.size(), frames.size() + 1);
    int previous = 0;
    for (int i = 0; i + 1 < p.size(); ++i) {
        QCOMPARE(p[i].kind, 1);
        QVERIFY(p[i].value >= previous && p[i].value < 100);
        previous = p[i].value;
    }
    const QStringList log = rig.log();
    QVERIFY(log.contains("Initiated software update"));
    QVERIFY(log.contains("Software update successfully complete"));
    QCOMPARE(log.filter(QRegularExpression("^Sending frame:")).size(), frames.size());

    // The unit started the new firmware; the transport finds it again.
    QTRY_VERIFY_WITH_TIMEOUT(rig.comm->linked && !rig.handler.isBootMode(), 20000);
    QCOMPARE(rig.boot.restarts(), 1);
    QCOMPARE(rig.sim.versionReply(), QString("VR1,BMS2,0001E240,2.8.1"));
}

void TestFwUpdater::frameAnswers_data()
{
    QTest::addColumn<QList<int>>("refusals"); // pairs: frame, times
    QTest::addColumn<int>("answerByte");
    QTest::addColumn<int>("silentFrom");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("framesReceived");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<int>("lateMs"); // frame 2's answer comes this late

    const int n = firmwareFrames().size();
    const QString crc = "Software update failed due to multiple CRC errors";
    const QString silent = "Software update failed as device is not responding";
    const QString ok = "Software update successfully complete";
    QTest::newRow("three refusals, then taken") << QList<int>{1, 3} << 0xEE << -1 << 100 << n + 3 << ok << 0;
    QTest::newRow("three refusals on two frames") << QList<int>{0, 3, 3, 3} << 0x00 << -1 << 100 << n + 6 << ok << 0;
    QTest::newRow("fourth refusal in a row") << QList<int>{1, 4} << 0xEE << -1 << -1 << 1 + 4 << crc << 0;
    QTest::newRow("XOFF as the answer") << QList<int>{0, 4} << 0x13 << -1 << -1 << 4 << crc << 0;
    QTest::newRow("silent after two frames") << QList<int>{} << 0 << 2 << -2 << 3 << silent << 0;
    // Within the updater's wait for an answer (150 reads, 15 ms apart).
    QTest::newRow("an answer a third of the wait late") << QList<int>{} << 0 << -1 << 100 << n << ok << 750;
}

void TestFwUpdater::frameAnswers()
{
    QFETCH(QList<int>, refusals);
    QFETCH(int, answerByte);
    QFETCH(int, silentFrom);
    QFETCH(int, result);
    QFETCH(int, framesReceived);
    QFETCH(QString, logLine);
    QFETCH(int, lateMs);

    UpdateRig rig;
    for (int i = 0; i + 1 < refusals.size(); i += 2)
        rig.boot.refuseFrame(refusals[i], refusals[i + 1], char(answerByte));
    rig.boot.setSilentFrom(silentFrom);
    if (lateMs > 0)
        rig.boot.answerLate(2, lateMs);
    QVERIFY(rig.startLinked());
    const QByteArray image = frameImage(firmwareFrames());
    QVERIFY(rig.runUpdate(image));
    QCOMPARE(rig.boot.receivedFrameCount(), framesReceived);
    QCOMPARE(lastValue(rig.progressRecord(), 1), result);
    QVERIFY(freeAtFailure(rig.progressRecord()));
    QVERIFY(rig.log().contains(logLine));
    QVERIFY(!rig.handler.isFirmwareUpdating());
    if (result == 100)
        QCOMPARE(rig.boot.takenImage(), image);
}

void TestFwUpdater::noBootloader()
{
    UpdateRig rig;
    rig.sim.setBootloaderEntry(false);
    QVERIFY(rig.startLinked());
    QVERIFY(rig.runUpdate(frameImage(firmwareFrames())));
    QCOMPARE(lastValue(rig.progressRecord(), 1), -2);
    QVERIFY(freeAtFailure(rig.progressRecord()));
    QCOMPARE(rig.boot.takenFrames().size(), 0);
    QVERIFY(!rig.handler.isFirmwareUpdating());
}

void TestFwUpdater::damagedImageNotSent()
{
    UpdateRig rig;
    QVERIFY(rig.startLinked());
    // The last frame claims more bytes than the image holds.
    QByteArray image = frameImage(firmwareFrames());
    image.chop(3);
    QVERIFY(!Y5FwUpdater::isFrameImage(image));
    QVERIFY(Y5FwUpdater::isFrameImage(frameImage({"", "a"})));
    QVERIFY(!Y5FwUpdater::isFrameImage(QByteArray(1, 0)));
    QVERIFY(rig.runUpdate(image));
    QCOMPARE(lastValue(rig.progressRecord(), 1), -1);
    QVERIFY(rig.log().contains("Software update failed: the image is damaged"));
    // The unit was never reset into its bootloader.
    QCOMPARE(rig.sentCount("RS1"), 0);
    QCOMPARE(rig.boot.receivedFrameCount(), 0);
    QVERIFY(!rig.handler.isFirmwareUpdating());
}

void TestFwUpdater::stopEndsTransfer()
{
    UpdateRig rig;
    rig.boot.setSilentFrom(1);
    QVERIFY(rig.startLinked());
    rig.handler.startFirmwareUpdate(frameImage(firmwareFrames()));
    QPointer<QThread> thread = rig.handler.updaterThread();
    QVERIFY(thread);
    QVERIFY(rig.boot.waitReceivedFrames(2, 15000));
    rig.comm->requestStop();
    // The wait for the answer ends at once, and the page is told.
    QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), 10000);
    QCOMPARE(lastValue(rig.progressRecord(), 1), -2);
    QVERIFY(!rig.log().contains("Software update failed as device is not responding"));
    QVERIFY(!rig.handler.isFirmwareUpdating());
}

// Whoever stops the transport's loop may delete the transport next (a
// transport change, the window going): by then no updater may use it. The
// "BMS3" download, here waiting for a bootloader that never answers, gives up
// only within its transfer's time-out.
void TestFwUpdater::transportOutlivesTheUpdater()
{
    UpdateRig rig("bms3");
    SdoServer& server = rig.unit.canopenBootloader();
    server.setSilent(true);
    QVERIFY(rig.startLinked());
    rig.handler.startFirmwareUpdate(FirmwareImagesSim::sha1Image(0x120, "2.8.1"));
    QVERIFY(rig.handler.updaterThread());
    QVERIFY(server.waitForRequests(1, 20000));
    rig.EmulatedUnitLink::stop();
    QVERIFY(!rig.handler.updaterThread());
    QVERIFY(!rig.handler.isFirmwareUpdating());
    // The rig deletes the transport now; under the sanitizers nothing may
    // read it afterwards.
}

void TestFwUpdater::canopenPath_data()
{
    QTest::addColumn<QString>("variant");
    QTest::addColumn<int>("flashError");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("lastText");

    QTest::newRow("BMS3, written") << "bms3" << 0 << 100 << QString();
    QTest::newRow("BMS3, flash write error") << "bms3" << 5 << -2 << "Flash write error";
    QTest::newRow("BMS2 goes by frames") << "two-level" << 0 << 100 << QString();
}

// A "BMS3" unit takes its image through its CANopen bootloader; a flash
// error it reports ends the update as failed, with its reason shown last.
void TestFwUpdater::canopenPath()
{
    QFETCH(QString, variant);
    QFETCH(int, flashError);
    QFETCH(int, result);
    QFETCH(QString, lastText);

    UpdateRig rig(variant);
    SdoServer& server = rig.unit.canopenBootloader();
    if (flashError)
        server.setFlashErrorCode(flashError);
    const bool canopen = variant == "bms3";
    const QByteArray image =
        canopen ? FirmwareImagesSim::sha1Image(0x120, "2.8.1") : frameImage(firmwareFrames());
    QVERIFY(rig.startLinked());
    QVERIFY(rig.runUpdate(image, 60000));
    const QList<Progress> p = rig.progressRecord();
    QCOMPARE(lastValue(p, 1), result);
    QVERIFY(freeAtFailure(p));
    QVERIFY(!rig.handler.isFirmwareUpdating());
    if (!canopen) {
        QVERIFY(server.requests().isEmpty());
        QCOMPARE(rig.boot.takenImage(), image);
        return;
    }
    QCOMPARE(server.programData(), image);
    if (result == 100) {
        QVERIFY(rig.log().contains("Software update successfully complete"));
        QCOMPARE(server.programStarts(), 1);
        return;
    }
    // The failure code lets the page offer the update again; the download's
    // own reason is shown last.
    QVERIFY(rig.log().contains("Software update failed"));
    QCOMPARE(p.last().kind, 0);
    QCOMPARE(p.last().text, lastText);
    QCOMPARE(server.programStarts(), 0);
}

void TestFwUpdater::shippedFilesKeepTheUnit_data()
{
    QTest::addColumn<QString>("variant");
    QTest::addColumn<QString>("version");
    QTest::newRow("two-level") << "two-level" << "2.1.5.0";
    QTest::newRow("scib") << "scib" << "2.1.5.0_SCiB";
    QTest::newRow("bms3") << "bms3" << "2.1.5.0";
}

// The control-unit file bms-sim writes for its unit opens for that unit,
// and the unit then runs it as the same kind of unit: an SCiB unit keeps
// its lithium-titanate build.
void TestFwUpdater::shippedFilesKeepTheUnit()
{
    QFETCH(QString, variant);
    QFETCH(QString, version);
    UpdateRig rig(variant);
    QTemporaryDir dir;
    const QStringList files = EmulatedUnit::writeFirmwareFiles(dir.path(), rig.unit.options());
    QVERIFY(!files.isEmpty());
    QFile file(files.first());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const ControlUnitImageFile opened = readControlUnitImage(file, rig.sim.kind(), 0x1E240);
    QVERIFY2(opened.ok, qPrintable(opened.message.plainText()));
    QCOMPARE(opened.versionText, version);

    QVERIFY(rig.startLinked());
    QVERIFY(rig.runUpdate(opened.image, 60000));
    QCOMPARE(lastValue(rig.progressRecord(), 1), 100);
    QTRY_VERIFY_WITH_TIMEOUT(rig.comm->linked && !rig.handler.isBootMode()
                                 && rig.sim.mode() == ControlUnitSim::Mode::Firmware,
                             30000);
    QCOMPARE(rig.sim.versionReply(), QString("VR1,%1,0001E240,%2").arg(EmulatedUnit::kindOf(rig.unit.options()), version));
}

QTEST_GUILESS_MAIN(TestFwUpdater)
#include "tst_fwupdater.moc"
