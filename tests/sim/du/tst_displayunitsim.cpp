// The display-unit emulator's command line: each option and fault knob as
// the unit then answers on a plain port, and what the command line refuses.
#include "DisplayUnitSim.h"

#include <QElapsedTimer>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

// One packet the tool sends, before framing: its command byte and payload.
struct Request {
    quint8 command;
    QByteArray payload;
};
// Lets QList<Request> be a QTest data column in knobs_data.
Q_DECLARE_METATYPE(Request)

namespace {

// Least significant byte first: 0x0800C000 gives 00 C0 00 08.
QByteArray le32(quint32 v)
{
    QByteArray b;
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
    return b;
}

const Request kIdentify{0x86, {}};
const Request kSerial{0x84, {}};
const Request kVersion{0x85, {}};
const Request kEnterBoot{0x81, {}};
const Request kStartApp{0x83, {}};
// Erases the sector at kAppStart, the application's first.
const Request kErase{0x80, le32(DisplayUnitSim::kAppStart)};
// Address, length 64, then exactly 64 bytes, so the length field matches the data carried.
const Request kWrite{0x82, le32(DisplayUnitSim::kAppStart) + le32(64) + QByteArray(64, 'w')};
// The same chunk of an application of version 2.5.0.
const Request kWriteVersioned{0x82, le32(DisplayUnitSim::kAppStart) + le32(64)
                                        + DisplayUnitSim::withVersion(QByteArray(64, 'w'), 0x02050000)};

// The tool's end of the unit's port, raw.
class Wire
{
public:
    // Non-blocking, so a read after poll never hangs; O_NOCTTY keeps the pty from becoming this
    // process's controlling terminal. fd_ stays -1 when open fails, as isOpen reports.
    explicit Wire(const QString& path)
        : fd_(::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
    }
    ~Wire()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool isOpen() const { return fd_ >= 0; }

    // Sends each request after the unit has handled the one before and
    // returns the reply to the last: a whole frame, or nothing when none
    // comes within the patience given.
    QByteArray exchange(const DisplayUnitSim& unit, const QList<Request>& requests, int patienceMs = 5000)
    {
        // Earlier replies are read and dropped; only the reply to the final request is returned.
        QByteArray last;
        for (int i = 0; i < requests.size(); ++i) {
            const QByteArray frame = DisplayUnitSim::frame(requests[i].command, requests[i].payload);
            // Waits until the unit has recorded i + 1 packets, which counts from an empty record
            // since nothing clears it; a write or record that fails gives a marker no expected
            // frame equals.
            if (::write(fd_, frame.constData(), size_t(frame.size())) != frame.size()
                || !unit.waitUntil([n = i + 1](const QList<DisplayUnitSim::Received>& r) { return r.size() >= n; },
                                   5000))
                return "(not received)";
            // Requests before the last always get 5000 ms; only the last uses patienceMs, so a
            // reply expected not to come costs just that.
            last = nextFrame(i + 1 < requests.size() ? 5000 : patienceMs);
        }
        return last;
    }

private:
    QByteArray nextFrame(int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        // Byte 1 is read as a count, and a frame is that count plus 3 bytes: a count of 0 means a
        // 3-byte frame. quint8 keeps counts above 127 from going negative.
        auto whole = [this] { return rx_.size() >= 2 && rx_.size() >= quint8(rx_[1]) + 3; };
        char buffer[512];
        while (!whole() && clock.elapsed() < timeoutMs) {
            pollfd p{fd_, POLLIN, 0};
            // A 10 ms poll re-checks the deadline at least that often; a timeout or poll error
            // just loops.
            if (::poll(&p, 1, 10) <= 0)
                continue;
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            // Stops at once instead of polling until the deadline.
            if (n <= 0)
                break; // the adapter is gone
            rx_.append(buffer, int(n));
        }
        // A partial frame stays in rx_ and the caller gets nothing.
        if (!whole())
            return QByteArray();
        // Bytes past this frame stay in rx_ for the next call.
        const QByteArray frame = rx_.left(quint8(rx_[1]) + 3);
        rx_.remove(0, frame.size());
        return frame;
    }

    // Kept across calls, so replies that arrive together are split one frame at a time.
    QByteArray rx_;
    int fd_ = -1;
};

} // namespace

class TestDisplayUnitSim : public QObject
{
    Q_OBJECT
private slots:
    void knobs_data();
    void knobs();
    void replyDelay();
    void refusedArguments();
};

// Each row: arguments for parseArguments, requests sent in order, the bytes expected as the last
// reply (empty when none may come) and whether the adapter is still present afterwards.
void TestDisplayUnitSim::knobs_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QList<Request>>("requests");
    QTest::addColumn<QByteArray>("lastReply");
    QTest::addColumn<bool>("present"); // false: the adapter is gone, nothing answered
    using F = DisplayUnitSim;
    // Status "0", a successful erase.
    const QByteArray ok = F::frame(0x80, "0");
    // The default version 0x01020300 comes back after the 04 as 00 03 02 01, least significant
    // byte first.
    QTest::newRow("defaults") << QStringList{} << QList<Request>{kVersion}
                              << F::frame(0x85, QByteArray::fromHex("0400030201")) << true;
    // 2.10.7 is 0x020A0700: its bytes 00 07 0a 02.
    QTest::newRow("--version") << QStringList{"--version", "2.10.7"} << QList<Request>{kVersion}
                               << F::frame(0x85, QByteArray::fromHex("0400070a02")) << true;
    // The serial is read as hex: "abcd" is 0xABCD, sent as cd ab 00 00.
    QTest::newRow("--serial") << QStringList{"--serial", "abcd"} << QList<Request>{kSerial}
                              << F::frame(0x84, QByteArray::fromHex("04cdab0000")) << true;
    // Started in the boot loader with nothing written, the start is answered 0x81, not 0x83.
    QTest::newRow("--boot") << QStringList{"--boot"} << QList<Request>{kStartApp}
                            << F::frame(0x81, {}) << true;
    // Recorded but unanswered; the empty expectation waits 100 ms only.
    QTest::newRow("--silent") << QStringList{"--silent"} << QList<Request>{kIdentify} << QByteArray() << true;
    // Both identify replies carry a bad CRC; the next row shows the third comes sound once the
    // count of 2 is used up.
    QTest::newRow("--corrupt-replies") << QStringList{"--corrupt-replies", "2"}
                                       << QList<Request>{kIdentify, kIdentify} << F::frame(0x86, {}, true) << true;
    QTest::newRow("--corrupt-replies, then sound") << QStringList{"--corrupt-replies", "2"}
                                                   << QList<Request>{kIdentify, kIdentify, kIdentify}
                                                   << F::frame(0x86, {}) << true;
    // The erase goes through the boot loader, so 0x81 is sent first; its reply is not compared.
    QTest::newRow("--fail-erase") << QStringList{"--fail-erase"} << QList<Request>{kEnterBoot, kErase}
                                  << F::frame(0x80, "1") << true;
    // The knob fails one erase only: the second is answered "0".
    QTest::newRow("--fail-erase, once") << QStringList{"--fail-erase"}
                                        << QList<Request>{kEnterBoot, kErase, kErase} << ok << true;
    QTest::newRow("--plain-status") << QStringList{"--plain-status"} << QList<Request>{kEnterBoot, kErase}
                                    << F::frame(0x80, QByteArray(1, '\0')) << true;
    QTest::newRow("--fail-write") << QStringList{"--fail-write"} << QList<Request>{kEnterBoot, kErase, kWrite}
                                  << F::frame(0x82, "1") << true;
    // The index is 0-based, so the second write is the one answered 0x87.
    QTest::newRow("--repeat-write") << QStringList{"--repeat-write", "1"}
                                    << QList<Request>{kEnterBoot, kErase, kWrite, kWrite}
                                    << F::frame(0x87, {}) << true;
    // Write 0 is the first: it goes unanswered and the adapter is gone afterwards.
    QTest::newRow("--unplug-at-write") << QStringList{"--unplug-at-write", "0"}
                                       << QList<Request>{kEnterBoot, kErase, kWrite} << QByteArray() << false;
    // Even after a whole erase and write, the start is answered 0x81.
    QTest::newRow("--stuck-in-boot") << QStringList{"--stuck-in-boot"}
                                     << QList<Request>{kEnterBoot, kErase, kWrite, kStartApp}
                                     << F::frame(0x81, {}) << true;
    // No reply to the start, yet the adapter is still present.
    QTest::newRow("--ignore-start") << QStringList{"--ignore-start"}
                                    << QList<Request>{kEnterBoot, kErase, kWrite, kStartApp} << QByteArray() << true;
    // The application started after the confirmed start never answers identify; the next row
    // checks the confirmation itself.
    QTest::newRow("--silent-after-start") << QStringList{"--silent-after-start"}
                                          << QList<Request>{kEnterBoot, kErase, kWrite, kStartApp, kIdentify}
                                          << QByteArray() << true;
    QTest::newRow("--silent-after-start, the start confirmed")
        << QStringList{"--silent-after-start"} << QList<Request>{kEnterBoot, kErase, kWrite, kStartApp}
        << F::frame(0x83, {}) << true;
    QTest::newRow("not stuck") << QStringList{} << QList<Request>{kEnterBoot, kErase, kWrite, kStartApp}
                               << F::frame(0x83, {}) << true;
    // Broken off by another request before its start: a checked image stays
    // invalid, an unchecked one is started half written.
    QTest::newRow("broken-off image") << QStringList{} << QList<Request>{kEnterBoot, kErase, kWrite, kIdentify, kStartApp}
                                      << F::frame(0x81, {}) << true;
    // Once the upgrade is whole the unit runs the application it was given,
    // of that one's version; broken off, or of no version, it says its own.
    QTest::newRow("image's version") << QStringList{}
                                     << QList<Request>{kEnterBoot, kErase, kWriteVersioned, kStartApp, kVersion}
                                     << F::frame(0x85, QByteArray::fromHex("0400000502")) << true;
    // kWrite carries no version record, so the unit keeps reporting 1.2.3.
    QTest::newRow("image without version") << QStringList{}
                                           << QList<Request>{kEnterBoot, kErase, kWrite, kStartApp, kVersion}
                                           << F::frame(0x85, QByteArray::fromHex("0400030201")) << true;
    // With an unchecked image the broken-off application starts, yet the version reply stays
    // 1.2.3, not the 2.5.0 written.
    QTest::newRow("versioned image broken off")
        << QStringList{"--unchecked-image"}
        << QList<Request>{kEnterBoot, kErase, kWriteVersioned, kIdentify, kStartApp, kVersion}
        << F::frame(0x85, QByteArray::fromHex("0400030201")) << true;
    // The identify between write and start breaks the upgrade off, and an unchecked image is still
    // started: 0x83, against the 0x81 of the checked row above.
    QTest::newRow("--unchecked-image") << QStringList{"--unchecked-image"}
                                       << QList<Request>{kEnterBoot, kErase, kWrite, kIdentify, kStartApp}
                                       << F::frame(0x83, {}) << true;
}

// Each row gets its own unit on a fresh pty; replies are compared as spaced hex so a mismatch
// prints readably.
void TestDisplayUnitSim::knobs()
{
    QFETCH(QStringList, args);
    QFETCH(QList<Request>, requests);
    QFETCH(QByteArray, lastReply);
    QFETCH(bool, present);
    DisplayUnitSim::CommandLine line;
    QString error;
    QVERIFY2(DisplayUnitSim::parseArguments(args, &line, &error), qPrintable(error));
    DisplayUnitSim unit(line.options);
    QVERIFY(unit.start());
    Wire wire(unit.portPath());
    QVERIFY(wire.isOpen());
    // A reply that must not come is waited for a moment only.
    QCOMPARE(wire.exchange(unit, requests, lastReply.isEmpty() ? 100 : 5000).toHex(' '), lastReply.toHex(' '));
    // Checked after the exchange, so the unplug row must leave the adapter gone.
    QCOMPARE(unit.isPresent(), present);
    // The help text must name each row's first argument.
    QVERIFY2(DisplayUnitSim::helpText().contains(args.value(0)), qPrintable(args.value(0)));
}

// A 300 ms delay is well inside the exchange's default 5000 ms patience.
void TestDisplayUnitSim::replyDelay()
{
    DisplayUnitSim::CommandLine line;
    QString error;
    // The value given lands in replyDelayMs.
    QVERIFY2(DisplayUnitSim::parseArguments({"--reply-delay", "300"}, &line, &error), qPrintable(error));
    QCOMPARE(line.options.replyDelayMs, 300);
    DisplayUnitSim unit(line.options);
    QVERIFY(unit.start());
    Wire wire(unit.portPath());
    // Late, the answer still comes whole.
    QCOMPARE(wire.exchange(unit, {kIdentify}), DisplayUnitSim::frame(0x86, {}));
    QVERIFY(DisplayUnitSim::helpText().contains("--reply-delay"));
}

// Each refused command line must fail, and its error must name the first word given, such as
// "--link" with no value after it.
void TestDisplayUnitSim::refusedArguments()
{
    const QList<QStringList> refused{
        {"--version", "1.2"},       {"--version", "1.2.100"}, {"--version", "0.0.0"},
        {"--serial", "123456789"},  {"--serial", "12g4"},     {"--reply-delay", "-1"},
        {"--corrupt-replies", "x"}, {"--link"},               {"--bogus"},
    };
    for (const QStringList& args : refused) {
        DisplayUnitSim::CommandLine line;
        QString error;
        QVERIFY2(!DisplayUnitSim::parseArguments(args, &line, &error), qPrintable(args.join(' ')));
        QVERIFY2(error.contains(args.first()), qPrintable(error));
    }
    // --help does not stop the parse: options before it are still stored and the call succeeds.
    DisplayUnitSim::CommandLine line;
    QString error;
    QVERIFY(DisplayUnitSim::parseArguments({"--link", "/tmp/du", "--image-file", "/tmp/du.img", "--help"}, &line, &error));
    QCOMPARE(line.link, QString("/tmp/du"));
    QCOMPARE(line.imageFile, QString("/tmp/du.img"));
    QVERIFY(line.help);
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestDisplayUnitSim)
#include "tst_displayunitsim.moc"
