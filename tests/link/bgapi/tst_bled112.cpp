// The dongle driver byte by byte: scripted dongle messages in, the exact
// commands out, and the user events between them.

#include "Bled112.h"
#include "BgapiTestKit.h"

#include <QTest>

#include <functional>

// Registers std::function<int()> with the meta-type system so that moduleCommands and
// strayConnectionIsEnded can keep a call as a QTest data column and take it back with QFETCH.
Q_DECLARE_METATYPE(std::function<int()>)

namespace {

// Six address bytes of the scripted module; scanFound and upToPasskey advertise and connect with
// it, and connStatus reports it unless told otherwise.
const QByteArray kModuleAddress = hex("a1a2a3a4a5a6");
// A second advertiser: scanResponses and crowdedScan use it to show that other devices take list
// slots, and strayConnectionIsEnded gives it a module advert so it holds index 2.
const QByteArray kOtherAddress = hex("b1b2b3b4b5b6");

// Copies the entry's first length bytes of uuid in reverse order, so the last stored byte goes out
// first, which is the order the scripted adverts and info-found events carry.
QByteArray wire(const UuidEntry& e)
{
    QByteArray b;
    for (int i = e.length - 1; i >= 0; --i)
        b.append(char(e.uuid[i]));
    return b;
}

// Builds a connection-status event for handle conn; flags, interval and bonding vary per test,
// address defaults to the module, and the other fields are fixed because no test here varies them.
QByteArray connStatus(int conn, int flags, int interval, int bonding, const QByteArray& address = kModuleAddress)
{
    // The bonding byte comes last; tests pass 0xFF where no bond exists and 0 or 2 where the
    // driver later sees a bond handle, e.g. 2 becomes the argument of the bond delete in
    // bondingFailure.
    return evt(3, 0, Pl().u8(conn).u8(flags).raw(address).u8(0).u16(interval).u16(100).u16(0).u8(bonding));
}

// Wraps raw advertising bytes in a scan-response event from the given address; only data and
// address vary, so all other bytes are constant.
QByteArray scanResponse(const QByteArray& address, const QByteArray& data)
{
    // arr presumably prefixes data with its length, whereas raw writes the address bare, as the
    // fixed six-byte field it is.
    return evt(6, 0, Pl().u8(0xC4).u8(0).raw(address).u8(1).u8(0xFF).arr(data));
}

// Advertising data the driver accepts as the module: a flags element, a 128-bit service UUID list
// and a manufacturer element whose last four bytes are value, which DEVICE_FOUND reports back.
QByteArray moduleAdvert(quint32 value = 0x01020304)
{
    // Element lengths count the type byte: 17 is one type byte plus the 16 UUID bytes, and 7 is
    // the type byte 0xFF, two bytes 0x0059 and four value bytes.
    return hex("020106") + char(17) + char(7) + wire(BLED112_SERVICE_UUID) + Pl().u8(7).u8(0xFF).u16(0x0059).u32(value).b;
}

// A complete-name element: for "HRM" the bytes are 04 09 'H' 'R' 'M', the length being name size
// plus the type byte.
QByteArray nameAdvert(const QByteArray& name) { return QByteArray(1, char(name.size() + 1)) + char(9) + name; }

// An information-found event on connection 0, pairing one attribute handle with its UUID bytes;
// upToPasskey chains several of these.
QByteArray infoFound(int handle, const QByteArray& uuid) { return evt(4, 4, Pl().u8(0).u16(handle).arr(uuid)); }
// A procedure-completed event on connection 0: result 0 is success and handle is the end of the
// finished range, 0xFFFF after the group read.
QByteArray completed(int result, int handle) { return evt(4, 1, Pl().u8(0).u16(result).u16(handle)); }

// The status attribute value: status word, stored passkey, a zero word and the lock byte, 4+4+4+1
// = 13 bytes; statusRecordOf12Bytes drops the last byte to show shorter records are refused.
QByteArray statusRecord(quint32 word, quint32 passkey, int lock)
{
    return Pl().u32(word).u32(passkey).u32(0).u8(lock);
}

// Handles of the emulated module's attributes.
enum { kNotify = 0x12, kCccd = 0x13, kData = 0x15, kCommand = 0x17, kStatus = 0x19 };

// Ends opening with one connection slot: the answer reports 1 slot, and the single status (flags
// 0) finishes opening without a disconnect command.
void openDone(DriverRig& rig)
{
    rig.feed(rsp(0, 6, Pl().u8(1)) + connStatus(0, 0, 0, 0xFF));
}

// Starts a scan and lets the module advertise once, so it is entry 1 of the new list and
// BLED112_connect(1) can name it.
void scanFound(DriverRig& rig)
{
    QCOMPARE(BLED112_startScan(), int(BLED_OK));
    rig.feed(scanResponse(kModuleAddress, moduleAdvert()));
}

// Connect, discover and encrypt up to the passkey request.
void upToPasskey(DriverRig& rig)
{
    // Each step feeds only what the driver asked for next; changing the order would leave the
    // driver waiting in an earlier stage.
    openDone(rig);
    scanFound(rig);
    // Must come after scanFound, since index 1 only exists once the module has advertised in the
    // current scan.
    QCOMPARE(BLED112_connect(1), int(BLED_OK));
    // The connect answer with result 0 and handle 0, then a status with no bond (0xFF), which
    // makes the driver start service discovery.
    rig.feed(rsp(6, 3, Pl().u16(0).u8(0)) + connStatus(0, 0x05, 40, 0xFF));
    // The group range 0x10..0x19 found here becomes the find-information range 0x11..0x19 seen in
    // connectToReady's command list.
    rig.feed(evt(4, 2, Pl().u8(0).u16(0x10).u16(0x19).arr(wire(BLED112_SERVICE_UUID))) + completed(0, 0xFFFF));
    // One attribute per handle from 0x11 to 0x19; the driver takes the notify, CCCD, data, command
    // and status handles from this list, and the final completion at 0x19 ends discovery.
    rig.feed(infoFound(0x11, hex("0328")) + infoFound(kNotify, wire(BLED112_NOTIFY_UUID)) + infoFound(kCccd, hex("0229"))
             + infoFound(0x14, hex("0328")) + infoFound(kData, wire(BLED112_DATA_UUID))
             + infoFound(0x16, hex("0328")) + infoFound(kCommand, wire(BLED112_COMMAND_UUID))
             + infoFound(0x18, hex("0328")) + infoFound(kStatus, wire(BLED112_STATUS_UUID)) + completed(0, 0x19));
    // After this event connectToReady finds BLED112_PASSKEY_REQUESTED as the last user event, so
    // every helper that builds on this one can call BLED112_enterPasskey.
    rig.feed(evt(5, 3, Pl().u8(0)));
}

// Default record: status word 0x11223344, passkey 123456 and unlocked; tests pass other records to
// reach the passkey and lock cases.
void toReady(DriverRig& rig, const QByteArray& status = statusRecord(0x11223344, 123456, 0))
{
    upToPasskey(rig);
    // 123456 is 0x0001E240, sent little-endian as 40 e2 01 00 in the passkey command checked by
    // connectToReady.
    QCOMPARE(BLED112_enterPasskey("123456"), int(BLED_OK));
    // The passkey answer and a status showing an encrypted, bonded link (flags 0x03, bond 0) lead
    // the driver to read the status attribute.
    rig.feed(rsp(5, 4, Pl().u16(0)) + connStatus(0, 0x03, 40, 0));
    // A valid record makes the driver write 01 00 to the CCCD at 0x13; the write's answer and
    // completion below then make it ready.
    rig.feed(evt(4, 5, Pl().u8(0).u16(kStatus).u8(0).arr(status)));
    // The CCCD write's completion is what makes the module ready; until then BLED112_write answers
    // BLED_NOT_READY, as connectToReady checks.
    rig.feed(rsp(4, 5, Pl().u8(0).u16(0)) + completed(0, kCccd));
}

} // namespace

// Slots run in one thread; the rig records bytes the driver writes and user events it raises, and
// rig.feed hands in scripted dongle bytes synchronously.
class TestBled112 : public QObject
{
    Q_OBJECT

private slots:
    // Open: five commands; leftover connections are ended and opening ends
    // with the last status.
    void openSequence()
    {
        // Constructing the rig starts opening: the five pieces are the exact writes, compared
        // whole before any answer arrives.
        DriverRig rig;
        QCOMPARE(rig.pieces, (QList<QByteArray>{hex("00000604"), hex("0001050101"), hex("00030503000702"),
                                                hex("0001070c0e"), hex("00000006")}));
        // Cleared so that commands() below lists only what opening sends in reply to the statuses.
        rig.pieces.clear();
        QVERIFY(BLED112_isOpening());
        // Three slots announced: opening now waits for three statuses, so it is still running
        // after the second.
        rig.feed(rsp(0, 6, Pl().u8(3)));
        // Slots 0 and 2 report nonzero flags and are each ended with a disconnect; slot 1 reports
        // 0 and gets no command.
        rig.feed(connStatus(0, 0x01, 40, 0xFF));
        rig.feed(connStatus(1, 0x00, 0, 0xFF));
        QVERIFY(BLED112_isOpening());
        rig.feed(connStatus(2, 0x03, 60, 0));
        QVERIFY(!BLED112_isOpening());
        // Exactly two disconnects, with handles 00 and 02, in the order the statuses came.
        QCOMPARE(rig.commands(), (QList<Cmd>{{3, 0, hex("00")}, {3, 0, hex("02")}}));
        QVERIFY(rig.events.isEmpty());
    }

    // With zero slots no status will follow, so the slot-count answer alone ends opening.
    void openWithoutConnectionSlots()
    {
        DriverRig rig;
        rig.feed(rsp(0, 6, Pl().u8(0)));
        QVERIFY(!BLED112_isOpening());
    }

    // The service filter is added once however often a scan starts.
    void scanStart()
    {
        DriverRig rig;
        openDone(rig);
        rig.pieces.clear();
        // Calling twice sends the scan parameters and discovery each time, but scanFilterCount
        // stays 1: the service filter is not added again.
        QCOMPARE(BLED112_startScan(), int(BLED_OK));
        QCOMPARE(BLED112_startScan(), int(BLED_OK));
        QCOMPARE(scanFilterCount(), 1);
        const Cmd params{6, 7, hex("4b003200" "01")};
        const Cmd discover{6, 2, hex("01")};
        QCOMPARE(rig.commands(), (QList<Cmd>{params, discover, params, discover}));
        QCOMPARE(rig.kinds(), (QVector<int>{BLED112_SCAN_STARTED, BLED112_SCAN_STARTED}));
        rig.pieces.clear();
        // Stopping sends the end-procedure command with an empty payload and raises
        // BLED112_SCAN_STOPPED.
        BLED112_stopScan();
        QCOMPARE(rig.commands(), QList<Cmd>{Cmd({6, 4, {}})});
        QCOMPARE(rig.kinds().last(), int(BLED112_SCAN_STOPPED));
    }

    void scanResponses()
    {
        DriverRig rig;
        openDone(rig);
        BLED112_startScan();
        rig.events.clear();
        // Only an advert carrying the module's service UUID raises an event, but the name seen
        // here is remembered for this address.
        rig.feed(scanResponse(kModuleAddress, nameAdvert("BMS Kiel")));          // name only: no event
        rig.feed(scanResponse(kOtherAddress, hex("03030d18") + nameAdvert("HRM"))); // 16-bit service: no event
        // The event carries the name from the earlier name-only response (events[0].name) together
        // with this advert's value 0xCAFE.
        rig.feed(scanResponse(kModuleAddress, moduleAdvert(0xCAFE)));
        // A repeat from the same address raises a second event with the same index 1 instead of a
        // new entry.
        rig.feed(scanResponse(kModuleAddress, moduleAdvert(0xCAFE)));
        // A 128-bit UUID other than the module's service raises no event, yet this address still
        // takes a list slot.
        rig.feed(scanResponse(kOtherAddress, Pl().u8(17).u8(7).raw(wire(BLED112_DATA_UUID)).b)); // other 128-bit
        QCOMPARE(rig.kinds(), (QVector<int>{BLED112_DEVICE_FOUND, BLED112_DEVICE_FOUND}));
        QCOMPARE(rig.events[0].index, 1);
        QCOMPARE(rig.events[0].name, QByteArray("BMS Kiel"));
        QCOMPARE(rig.events[0].value, quint32(0xCAFE));
        QCOMPARE(rig.events[1].index, 1);

        const QByteArray third = hex("c1c2c3c4c5c6");
        rig.feed(scanResponse(third, moduleAdvert()));
        // kOtherAddress took index 2 through its earlier responses, so the third address is entry
        // 3 even though only module adverts raise events.
        QCOMPARE(rig.events.last().index, 3); // the other advertiser holds index 2
        QVERIFY(scanFindDevice(2));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(scanFindDevice(3)->address), 6), third);

        // A new scan starts a new list: an index names one module only.
        BLED112_startScan();
        rig.feed(scanResponse(third, moduleAdvert()));
        QCOMPARE(rig.events.last().index, 1);
        QCOMPARE(scanDeviceCount(), 1);
    }

    // A crowd of other advertisers neither grows the list without bound nor
    // hides the module, and the index reported still names it.
    void crowdedScan()
    {
        DriverRig rig;
        openDone(rig);
        BLED112_startScan();
        rig.feed(scanResponse(kModuleAddress, moduleAdvert()));
        // 400 distinct addresses, two counter bytes plus four fixed bytes; each is a name-only
        // advert that raises no event.
        for (int i = 0; i < 400; ++i)
            rig.feed(scanResponse(Pl().u16(i).u32(0xEEEEEEEE).b, nameAdvert("phone")));
        // The list stops growing at BLED112_MAX_DEVICES instead of taking all 400.
        QCOMPARE(scanDeviceCount(), BLED112_MAX_DEVICES);
        const QByteArray late = hex("c1c2c3c4c5c6");
        rig.feed(scanResponse(late, moduleAdvert()));
        // Even with a full list, the late module gets a DEVICE_FOUND whose index is in 1..255 and
        // resolves to its own address.
        const UserEvent* found = rig.last(BLED112_DEVICE_FOUND);
        QVERIFY(found->index >= 1 && found->index <= 255);
        const ScanDevice* d = scanFindDevice(found->index);
        QVERIFY(d);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(d->address), 6), late);
        // Filling the list must not evict the module already at index 1.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(scanFindDevice(1)->address), 6), kModuleAddress);
    }

    // Connect → discovery → encryption → passkey → status read →
    // notifications → ready, with every command as sent.
    void connectToReady()
    {
        DriverRig rig;
        openDone(rig);
        scanFound(rig);
        rig.pieces.clear();
        // Index 7 names no list entry: BLED112_INVALID and no byte written.
        QCOMPARE(BLED112_connect(7), int(BLED_INVALID));
        QVERIFY(rig.pieces.isEmpty());
        upToPasskey(rig);
        QCOMPARE(rig.kinds().last(), int(BLED112_PASSKEY_REQUESTED));
        QCOMPARE(BLED112_enterPasskey("123456"), int(BLED_OK));
        rig.feed(rsp(5, 4, Pl().u16(0)) + connStatus(0, 0x03, 40, 0));
        rig.feed(evt(4, 5, Pl().u8(0).u16(kStatus).u8(0).arr(statusRecord(0x11223344, 654321, 0))));
        // Between the status read and the CCCD completion the module is not ready, so writes are
        // refused.
        QCOMPARE(BLED112_write(reinterpret_cast<const uint8_t*>("x"), 1), int(BLED_NOT_READY));
        rig.feed(rsp(4, 5, Pl().u8(0).u16(0)) + completed(0, kCccd));

        QList<Cmd> cmds = rig.commands();
        // Opening and the scan ran before; compare from the connection on.
        while (!cmds.isEmpty() && !(cmds.first().cls == 6 && cmds.first().id == 3))
            cmds.removeFirst();
        // The full connection dialogue in order; the passkey command carries 123456 little-endian,
        // and the CCCD write sends 01 00 to handle 0x13.
        QCOMPARE(cmds, (QList<Cmd>{
            {6, 3, kModuleAddress + hex("01" "0600" "2700" "9600" "0000")},
            {4, 1, hex("00" "0100" "ffff" "02" "0028")},
            {4, 3, hex("00" "1100" "1900")},
            {5, 0, hex("0001")},
            {5, 4, hex("00" "40e20100")},
            {4, 4, hex("00" "1900")},
            {4, 5, hex("00" "1300" "02" "0100")},
        }));
        const UserEvent* c = rig.last(BLED112_CONNECTED);
        QVERIFY(c);
        // locked, statusWord and the passkey all come from the status record; value comes from the
        // module's advert (0x01020304 by default).
        QCOMPARE(c->locked, 0);
        QCOMPARE(c->statusWord, quint32(0x11223344));
        QCOMPARE(c->value, quint32(0x01020304));
        QCOMPARE(BLED112_getModuleState(), int(BLED_OK));
        char digits[6];
        // getPasskey gives the record's 654321 as six ASCII digits with no terminator, hence a
        // six-byte buffer.
        QCOMPARE(BLED112_getPasskey(digits), int(BLED_OK));
        QCOMPARE(QByteArray(digits, 6), QByteArray("654321"));
        // While connected, neither a new scan nor a second connect is allowed.
        QCOMPARE(BLED112_startScan(), int(BLED_NOT_READY));
        QCOMPARE(BLED112_connect(1), int(BLED_NOT_READY));

        // Notifications now reach the user.
        rig.feed(evt(4, 5, Pl().u8(0).u16(kNotify).u8(1).arr("VR1,?")));
        QCOMPARE(rig.events.last().kind, int(BLED112_DATA_RECEIVED));
        QCOMPARE(rig.events.last().data, QByteArray("VR1,?"));
    }

    void notificationsBeforeReadyDropped()
    {
        DriverRig rig;
        upToPasskey(rig);
        // Same notification as in connectToReady, but before the CCCD write completes: it is
        // dropped.
        rig.feed(evt(4, 5, Pl().u8(0).u16(kNotify).u8(1).arr("x")));
        QVERIFY(!rig.last(BLED112_DATA_RECEIVED));
    }

    void statusRecordOf12Bytes()
    {
        DriverRig rig;
        upToPasskey(rig);
        BLED112_enterPasskey("123456");
        rig.feed(connStatus(0, 0x03, 40, 0));
        rig.pieces.clear();
        // left(12) cuts the 13-byte record by one byte: the driver then sends nothing, raises no
        // CONNECTED and stays not ready.
        rig.feed(evt(4, 5, Pl().u8(0).u16(kStatus).u8(0).arr(statusRecord(1, 2, 0).left(12))));
        QVERIFY(rig.pieces.isEmpty());
        QVERIFY(!rig.last(BLED112_CONNECTED));
        QCOMPARE(BLED112_getModuleState(), int(BLED_NOT_READY));
    }

    // Rows map a write length to expected chunk sizes: 0 sends nothing, 20 fits one chunk, 41
    // gives 20+20+1 and 45 gives 20+20+5.
    void chunking_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<QVector<int>>("chunks");
        QTest::newRow("0") << 0 << QVector<int>{};
        QTest::newRow("20") << 20 << QVector<int>{20};
        QTest::newRow("41") << 41 << QVector<int>{20, 20, 1};
        QTest::newRow("45") << 45 << QVector<int>{20, 20, 5};
    }
    void chunking()
    {
        QFETCH(int, length);
        QFETCH(QVector<int>, chunks);
        DriverRig rig;
        toReady(rig);
        rig.pieces.clear();
        QByteArray data;
        for (int i = 0; i < length; ++i)
            data.append(char('A' + i % 26));
        QCOMPARE(BLED112_write(reinterpret_cast<const uint8_t*>(data.constData()), length), int(BLED_OK));
        QVector<int> sizes;
        QByteArray joined;
        for (const Cmd& c : rig.commands()) {
            QCOMPARE(c.cls, 4);
            QCOMPARE(c.id, 6);
            // Each chunk is an attribute write to kData: connection 0, handle, then a length byte
            // equal to payload size minus the four header bytes.
            QCOMPARE(c.payload.left(4), Pl().u8(0).u16(kData).u8(c.payload.size() - 4).b);
            sizes.append(c.payload.size() - 4);
            joined += c.payload.mid(4);
        }
        QCOMPARE(sizes, chunks);
        // Concatenating the chunk bodies must give back the input exactly, in order.
        QCOMPARE(joined, data);
    }

    // A failed write response is reported and later writes still go out.
    void writeRefusedByDongle()
    {
        DriverRig rig;
        toReady(rig);
        // A failed answer to the data write is reported as stage 15 with the driver's text for
        // that code.
        rig.feed(rsp(4, 6, Pl().u8(0).u16(0x0182)));
        QCOMPARE(rig.events.last().stage, 15);
        QCOMPARE(rig.events.last().text, QString("Device has run out of memory"));
        // A completion with an error while no procedure runs is reported as stage 9.
        rig.feed(completed(0x0401, 0)); // no procedure running: stage 9
        QCOMPARE(rig.events.last().stage, 9);
        rig.pieces.clear();
        // The refused write leaves nothing pending: the next write still sends exactly one chunk.
        QCOMPARE(BLED112_write(reinterpret_cast<const uint8_t*>("abc"), 3), int(BLED_OK));
        QCOMPARE(rig.commands().size(), 1);
    }

    void moduleCommands_data()
    {
        QTest::addColumn<quint32>("passkey");
        QTest::addColumn<int>("lock");
        QTest::addColumn<std::function<int()>>("op");
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("bytes"); // empty: nothing written
        // Stored passkey meaning no PIN; clearing a PIN is refused (2) in that case.
        const quint32 none = 0xFFFFFFFF;
        // Captures the name by value so the bytes stay alive until moduleCommands calls the stored
        // function.
        auto name = [](QByteArray n) { return std::function<int()>([n] {
            return BLED112_setName(reinterpret_cast<const uint8_t*>(n.constData()), n.size()); }); };
        // Names are written as raw bytes, 1 to 20 long; empty or 21-byte names give 3 and send
        // nothing.
        QTest::newRow("set name") << quint32(1) << 0 << name("BMS Kiel") << 0 << QByteArray("BMS Kiel");
        QTest::newRow("name of 20") << quint32(1) << 0 << name(QByteArray(20, 'n')) << 0 << QByteArray(20, 'n');
        QTest::newRow("empty name") << quint32(1) << 0 << name("") << 3 << QByteArray();
        QTest::newRow("name of 21") << quint32(1) << 0 << name(QByteArray(21, 'n')) << 3 << QByteArray();
        // Every other module command here begins with 0xFF, and a name starting with 0xFF is
        // refused with 2.
        QTest::newRow("name starting 0xFF") << quint32(1) << 0 << name(hex("ff41")) << 2 << QByteArray();
        QTest::newRow("clear name") << quint32(1) << 0 << std::function<int()>(BLED112_clearName) << 0 << hex("ff51");
        // The PIN goes out as ff 52 followed by its six ASCII digits; any non-digit gives 2.
        QTest::newRow("set pin") << quint32(1) << 0 << std::function<int()>([] { return BLED112_setPin("012345"); }) << 0 << hex("ff52") + "012345";
        QTest::newRow("pin not digits") << quint32(1) << 0 << std::function<int()>([] { return BLED112_setPin("01234x"); }) << 2 << QByteArray();
        QTest::newRow("clear pin") << quint32(1) << 0 << std::function<int()>(BLED112_clearPin) << 0 << hex("ff53");
        QTest::newRow("clear pin, none") << none << 0 << std::function<int()>(BLED112_clearPin) << 2 << QByteArray();
        // The no-PIN check comes before the lock check: with both, the result is 2, not the locked
        // 4.
        QTest::newRow("clear pin, none, locked") << none << 1 << std::function<int()>(BLED112_clearPin) << 2 << QByteArray();
        QTest::newRow("lock") << quint32(1) << 0 << std::function<int()>(BLED112_lock) << 0 << hex("ff54");
        QTest::newRow("reset") << quint32(1) << 0 << std::function<int()>(BLED112_reset) << 0 << hex("ff55");
        QTest::newRow("locked: name") << quint32(1) << 1 << name("x") << 4 << QByteArray();
        QTest::newRow("locked: clear name") << quint32(1) << 1 << std::function<int()>(BLED112_clearName) << 4 << QByteArray();
        QTest::newRow("locked: pin") << quint32(1) << 1 << std::function<int()>([] { return BLED112_setPin("012345"); }) << 4 << QByteArray();
        QTest::newRow("locked: clear pin") << quint32(1) << 1 << std::function<int()>(BLED112_clearPin) << 4 << QByteArray();
        QTest::newRow("locked: lock") << quint32(1) << 1 << std::function<int()>(BLED112_lock) << 4 << QByteArray();
        QTest::newRow("locked: reset") << quint32(1) << 1 << std::function<int()>(BLED112_reset) << 4 << QByteArray();
    }
    void moduleCommands()
    {
        QFETCH(quint32, passkey);
        QFETCH(int, lock);
        QFETCH(std::function<int()>, op);
        QFETCH(int, result);
        QFETCH(QByteArray, bytes);
        DriverRig rig;
        // Before the module is ready every operation is refused, even with a fresh rig that is
        // still opening.
        QCOMPARE(op(), int(BLED_NOT_READY));
        toReady(rig, statusRecord(0, passkey, lock));
        // The lock byte of the status record decides whether the ready module reports BLED_LOCKED
        // or BLED_OK.
        QCOMPARE(BLED112_getModuleState(), lock ? int(BLED_LOCKED) : int(BLED_OK));
        rig.pieces.clear();
        QCOMPARE(op(), result);
        if (bytes.isEmpty()) {
            QVERIFY(rig.pieces.isEmpty());
        } else {
            // Expected: a single attribute write to kCommand whose body is the row's bytes.
            const QList<Cmd> sent{Cmd{4, 6, Pl().u8(0).u16(kCommand).arr(bytes).b}};
            QCOMPARE(rig.commands(), sent);
        }
    }

    void passkeyText_data()
    {
        QTest::addColumn<quint32>("stored");
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("digits");
        // Stored 123 is padded to six digits, "000123"; 1234567 keeps its last six digits,
        // "234567".
        QTest::newRow("leading zeros") << quint32(123) << 0 << QByteArray("000123");
        QTest::newRow("last six digits") << quint32(1234567) << 0 << QByteArray("234567");
        // 0xFFFFFFFF means no passkey: result 2 and the buffer left as prefilled.
        QTest::newRow("none") << quint32(0xFFFFFFFF) << 2 << QByteArray("------");
    }
    void passkeyText()
    {
        QFETCH(quint32, stored);
        QFETCH(int, result);
        QFETCH(QByteArray, digits);
        DriverRig rig;
        // Prefilled with dashes so the "none" row can show that nothing was written.
        char out[6] = {'-', '-', '-', '-', '-', '-'};
        QCOMPARE(BLED112_getPasskey(out), int(BLED_NOT_READY));
        toReady(rig, statusRecord(0, stored, 0));
        // A null buffer still yields the same result as a real one.
        QCOMPARE(BLED112_getPasskey(nullptr), result);
        QCOMPARE(BLED112_getPasskey(out), result);
        QCOMPARE(QByteArray(out, 6), digits);
    }

    // A mistyped passkey can be entered again; a valid entry ends the request.
    void passkeyEntry()
    {
        DriverRig rig;
        openDone(rig);
        // No passkey was requested yet, so entry is refused.
        QCOMPARE(BLED112_enterPasskey("123456"), int(BLED_NOT_READY));
        upToPasskey(rig);
        rig.pieces.clear();
        // Non-digit or null entries are refused without sending, and the request stays open for
        // another try.
        QCOMPARE(BLED112_enterPasskey("12a456"), int(BLED_INVALID));
        QCOMPARE(BLED112_enterPasskey(nullptr), int(BLED_INVALID));
        QVERIFY(rig.pieces.isEmpty());
        QCOMPARE(BLED112_enterPasskey("000042"), int(BLED_OK));
        // "000042" is 42 = 0x2a, sent little-endian as 2a 00 00 00 after the connection byte.
        QCOMPARE(rig.commands(), QList<Cmd>{Cmd({5, 4, hex("00" "2a000000")})});
        // The valid entry ended the request, so a repeat is not ready.
        QCOMPARE(BLED112_enterPasskey("000042"), int(BLED_NOT_READY));
    }

    // A wrong passkey ends the connection instead of leaving it unusable.
    void wrongPasskey()
    {
        DriverRig rig;
        upToPasskey(rig);
        BLED112_enterPasskey("999999");
        rig.pieces.clear();
        // A pairing failure with this code after the entry raises INCORRECT_PASSKEY and ends the
        // connection.
        rig.feed(evt(5, 1, Pl().u8(0).u16(0x0304)));
        QCOMPARE(rig.kinds().last(), int(BLED112_INCORRECT_PASSKEY));
        QCOMPARE(rig.commands(), QList<Cmd>{Cmd({3, 0, hex("00")})});
        // The disconnect answer and the disconnected event close the connection, raising
        // DISCONNECTED.
        rig.feed(rsp(3, 0, Pl().u8(0).u16(0)) + evt(3, 4, Pl().u8(0).u16(0x0216)));
        QCOMPARE(rig.kinds().last(), int(BLED112_DISCONNECTED));
        // A new attempt starts from scratch.
        rig.pieces.clear();
        QCOMPARE(BLED112_connect(1), int(BLED_OK));
        // Starting from scratch: the reconnect sends only the connect command.
        QCOMPARE(rig.commands().size(), 1);
    }

    void bondingFailure()
    {
        DriverRig rig;
        openDone(rig);
        scanFound(rig);
        BLED112_connect(1);
        // Bond 2 is reported, so the driver pairs without asking for a passkey and later deletes
        // bond 2.
        rig.feed(connStatus(0, 0x05, 40, 2)); // a bond from an earlier pairing
        rig.feed(evt(4, 2, Pl().u8(0).u16(0x10).u16(0x11).arr(wire(BLED112_SERVICE_UUID))) + completed(0, 0xFFFF));
        // Completes information discovery for the short range 0x10..0x11 so the driver moves on
        // past discovery.
        rig.feed(completed(0, 0x11));
        rig.pieces.clear();
        rig.events.clear();
        // The module lost the bond: drop it and pair again.
        rig.feed(evt(5, 1, Pl().u8(0).u16(0x0206)));
        // With a bond present, this failure deletes bond 2 rather than reporting an error.
        QCOMPARE(rig.commands(), QList<Cmd>{Cmd({5, 2, hex("02")})});
        rig.pieces.clear();
        rig.feed(rsp(5, 2, Pl().u16(0)));
        // A successful delete starts encryption again, with no user event.
        QCOMPARE(rig.commands(), QList<Cmd>{Cmd({5, 0, hex("0001")})});
        QVERIFY(rig.events.isEmpty());
        // Failing again without a bond is an error, not another deletion:
        // pairing is over, and so is the connection.
        rig.pieces.clear();
        // The same failure with no bond left is reported as stage 1 and the connection is ended.
        rig.feed(evt(5, 1, Pl().u8(0).u16(0x0206)));
        QCOMPARE(rig.commands(), QList<Cmd>{Cmd({3, 0, hex("00")})});
        QCOMPARE(rig.events.last().kind, int(BLED112_ERROR));
        QCOMPARE(rig.events.last().stage, 1);
        QCOMPARE(rig.events.last().code, 0x0206);
        QCOMPARE(rig.events.last().text, QString("Pairing failed because of missing PIN, or authentication failed because of missing Key."));
        // A later pairing failure is still reported as stage 1.
        rig.feed(evt(5, 1, Pl().u8(0).u16(0x0305)));
        QCOMPARE(rig.events.last().stage, 1);
    }

    void bondDeleteFails()
    {
        DriverRig rig;
        openDone(rig);
        scanFound(rig);
        BLED112_connect(1);
        rig.feed(connStatus(0, 0x05, 40, 2));
        rig.feed(evt(5, 1, Pl().u8(0).u16(0x0206)));
        rig.pieces.clear();
        // A failed bond delete leaves no way to pair: error stage 1 with its text, and a
        // disconnect is sent.
        rig.feed(rsp(5, 2, Pl().u16(0x0181)));
        QCOMPARE(rig.events.last().stage, 1);
        QCOMPARE(rig.events.last().text, QString("Bonding delete error."));
        // It can pair no more: the connection ends.
        QCOMPARE(rig.commands(), QList<Cmd>{Cmd({3, 0, hex("00")})});
    }

    // A pairing that fails while the passkey is asked for ends the
    // connection: the question is over, and the user can connect again
    // rather than wait for a module that never becomes ready.
    void pairingFailureEndsTheConnection_data()
    {
        QTest::addColumn<int>("result");
        QTest::newRow("passkey entry failed") << 0x0301;
        QTest::newRow("pairing not supported") << 0x0305;
        QTest::newRow("missing key, no bond") << 0x0206;
    }
    void pairingFailureEndsTheConnection()
    {
        QFETCH(int, result);
        DriverRig rig;
        upToPasskey(rig);
        rig.pieces.clear();
        rig.events.clear();
        // Each code raises a single stage-1 error with that code, ends the connection and closes
        // the passkey request.
        rig.feed(evt(5, 1, Pl().u8(0).u16(result)));
        QCOMPARE(rig.kinds(), QVector<int>{BLED112_ERROR});
        QCOMPARE(rig.events[0].stage, 1);
        QCOMPARE(rig.events[0].code, result);
        QCOMPARE(rig.commands(), QList<Cmd>{Cmd({3, 0, hex("00")})});
        QCOMPARE(BLED112_enterPasskey("123456"), int(BLED_NOT_READY));
        rig.feed(rsp(3, 0, Pl().u8(0).u16(0)) + evt(3, 4, Pl().u8(0).u16(0x0216)));
        QCOMPARE(rig.kinds().last(), int(BLED112_DISCONNECTED));
        // After DISCONNECTED a new connect is accepted.
        QCOMPARE(BLED112_connect(1), int(BLED_OK));
    }

    // Disconnecting before the module is ready still ends a held connection.
    void disconnectBeforeReady()
    {
        DriverRig rig;
        openDone(rig);
        rig.pieces.clear();
        // With no connection or request, disconnect is refused and sends nothing.
        QCOMPARE(BLED112_disconnect(), int(BLED_NOT_READY));
        QVERIFY(rig.pieces.isEmpty());
        upToPasskey(rig);
        rig.pieces.clear();
        rig.events.clear();
        // During pairing, disconnect ends the held connection and raises a stage-0 warning.
        QCOMPARE(BLED112_disconnect(), int(BLED_OK));
        QCOMPARE(rig.commands(), QList<Cmd>{Cmd({3, 0, hex("00")})});
        QCOMPARE(rig.events.size(), 1);
        QCOMPARE(rig.events[0].stage, 0);
        QCOMPARE(rig.events[0].text, QString("Warning: BLED112_disconnect() called while BLED112_connect() still in processing."));
        QCOMPARE(BLED112_enterPasskey("123456"), int(BLED_NOT_READY));
    }

    void disconnectWhileConnecting()
    {
        DriverRig rig;
        openDone(rig);
        scanFound(rig);
        BLED112_connect(1);
        rig.pieces.clear();
        // Before the connect is answered there is no connection handle, so the driver ends the
        // procedure instead.
        QCOMPARE(BLED112_disconnect(), int(BLED_OK));
        QCOMPARE(rig.commands(), QList<Cmd>{Cmd({6, 4, {}})});
    }

    // A request the module never answers can be given up quietly; one it
    // answered cannot (the link's own supervision watches it then).
    void cancelUnansweredConnect()
    {
        DriverRig rig;
        openDone(rig);
        // No request pending: nothing to cancel.
        QCOMPARE(BLED112_cancelConnect(), int(BLED_NOT_READY));
        scanFound(rig);
        QCOMPARE(BLED112_connect(1), int(BLED_OK));
        QVERIFY(BLED112_isConnecting());
        rig.pieces.clear();
        rig.events.clear();
        // Cancelling an unanswered request ends the procedure quietly, with no event, and clears
        // isConnecting.
        QCOMPARE(BLED112_cancelConnect(), int(BLED_OK));
        QCOMPARE(rig.commands(), QList<Cmd>{Cmd({6, 4, {}})});
        QVERIFY(rig.events.isEmpty());
        QVERIFY(!BLED112_isConnecting());
        QCOMPARE(BLED112_cancelConnect(), int(BLED_NOT_READY));

        QCOMPARE(BLED112_connect(1), int(BLED_OK));
        // Once the connect is answered and a status arrives, isConnecting is false and cancel is
        // refused without sending.
        rig.feed(rsp(6, 3, Pl().u16(0).u8(0)) + connStatus(0, 0x05, 40, 0xFF));
        QVERIFY(!BLED112_isConnecting());
        rig.pieces.clear();
        QCOMPARE(BLED112_cancelConnect(), int(BLED_NOT_READY));
        QVERIFY(rig.pieces.isEmpty());
    }

    // A connection nobody waits for any more, or from another module than
    // the one asked for, is ended at once: it never pairs nor reaches the
    // user. A new request then connects as usual.
    void strayConnectionIsEnded_data()
    {
        QTest::addColumn<std::function<int()>>("request");
        // Each row leaves the driver with no wanted connection to kModuleAddress; the last row
        // asks for index 2, which is kOtherAddress.
        QTest::newRow("request cancelled") << std::function<int()>([] {
            BLED112_connect(1);
            return BLED112_cancelConnect();
        });
        QTest::newRow("request given up by disconnect") << std::function<int()>([] {
            BLED112_connect(1);
            return BLED112_disconnect();
        });
        QTest::newRow("another module answers") << std::function<int()>([] { return BLED112_connect(2); });
    }
    void strayConnectionIsEnded()
    {
        QFETCH(std::function<int()>, request);
        DriverRig rig;
        openDone(rig);
        scanFound(rig);
        rig.feed(scanResponse(kOtherAddress, moduleAdvert(7)));
        QCOMPARE(request(), int(BLED_OK));
        rig.pieces.clear();
        rig.events.clear();

        // The status comes from kModuleAddress on handle 0 although nobody waits for it: the
        // driver ends it at once.
        rig.feed(connStatus(0, 0x05, 40, 0xFF, kModuleAddress));
        QCOMPARE(rig.commands(), QList<Cmd>{Cmd({3, 0, hex("00")})});
        rig.feed(rsp(3, 0, Pl().u8(0).u16(0)) + evt(3, 4, Pl().u8(0).u16(0x0216)));
        // Ending a stray connection raises no user event, and the module stays not ready.
        QVERIFY(rig.events.isEmpty());
        QCOMPARE(BLED112_getModuleState(), int(BLED_NOT_READY));

        QCOMPARE(BLED112_connect(1), int(BLED_OK));
        rig.pieces.clear();
        // Handle 1 this time: the driver follows the handle from the answer and starts service
        // discovery on it.
        rig.feed(rsp(6, 3, Pl().u16(0).u8(1)) + connStatus(1, 0x05, 40, 0xFF, kModuleAddress));
        QCOMPARE(rig.commands().size(), 1);
        QCOMPARE(rig.commands().first().cls, 4); // service discovery
        QCOMPARE(rig.commands().first().id, 1);
    }

    void disconnectWhenReady()
    {
        DriverRig rig;
        toReady(rig);
        rig.pieces.clear();
        QCOMPARE(BLED112_disconnect(), int(BLED_OK));
        QCOMPARE(rig.commands(), QList<Cmd>{Cmd({3, 0, hex("00")})});
        // Writes are refused right after the disconnect request, before the disconnected event
        // arrives.
        QCOMPARE(BLED112_write(reinterpret_cast<const uint8_t*>("x"), 1), int(BLED_NOT_READY));
        rig.feed(evt(3, 4, Pl().u8(0).u16(0x0216)));
        QCOMPARE(rig.kinds().last(), int(BLED112_DISCONNECTED));
    }

    void linkLost()
    {
        DriverRig rig;
        toReady(rig);
        // A disconnect on handle 1 is not the driver's connection (handle 0) and changes nothing.
        rig.feed(evt(3, 4, Pl().u8(1).u16(0x0208))); // not ours
        QCOMPARE(BLED112_getModuleState(), int(BLED_OK));
        rig.feed(evt(3, 4, Pl().u8(0).u16(0x0208)));
        QCOMPARE(rig.kinds().last(), int(BLED112_DISCONNECTED));
        QCOMPARE(BLED112_getModuleState(), int(BLED_NOT_READY));
        // After losing the link the driver is idle again and may scan.
        QCOMPARE(BLED112_startScan(), int(BLED_OK));
    }

    void responseErrors_data()
    {
        QTest::addColumn<QByteArray>("response");
        // -1 marks responses that raise no event.
        QTest::addColumn<int>("stage"); // -1: not reported
        QTest::addColumn<QString>("text");
        QTest::newRow("connect_direct") << rsp(6, 3, Pl().u16(0x0185).u8(0)) << 3 << "Command or Procedure failed due to timeout";
        QTest::newRow("discover") << rsp(6, 2, Pl().u16(0x0181)) << 4 << "Device is in wrong state to receive command";
        QTest::newRow("scan parameters") << rsp(6, 7, Pl().u16(0x0180)) << 4 << "Command contained invalid parameter";
        // End procedure refused for wrong state raises nothing; other codes on it are reported as
        // stage 5.
        QTest::newRow("end_procedure, wrong state") << rsp(6, 4, Pl().u16(0x0181)) << -1 << "";
        // An unknown code gives the text "Unknown".
        QTest::newRow("end_procedure, other") << rsp(6, 4, Pl().u16(0x0999)) << 5 << "Unknown";
        QTest::newRow("disconnect") << rsp(3, 0, Pl().u8(0).u16(0x0186)) << 0 << "Connection handle passed is to command is not a valid handle";
        QTest::newRow("passkey entry") << rsp(5, 4, Pl().u16(0x0180)) << 1 << "Command contained invalid parameter";
        // Codes in the application-error range share one text, unlike 0x0410 below, which has its
        // own.
        QTest::newRow("application error") << rsp(6, 3, Pl().u16(0x0480).u8(0)) << 3
                                            << "Application error code defined by a higher layer specification.";
        QTest::newRow("unsupported group type") << rsp(6, 3, Pl().u16(0x0410).u8(0)) << 3
                                                << "The attribute type is not a supported grouping attribute as defined by a higher layer specification.";
    }
    void responseErrors()
    {
        QFETCH(QByteArray, response);
        QFETCH(int, stage);
        QFETCH(QString, text);
        DriverRig rig;
        openDone(rig);
        // Fed right after opening, with no request pending, so the answer alone decides the event.
        rig.feed(response);
        if (stage < 0) {
            QVERIFY(rig.events.isEmpty());
            return;
        }
        QCOMPARE(rig.events.size(), 1);
        QCOMPARE(rig.events[0].kind, int(BLED112_ERROR));
        QCOMPARE(rig.events[0].stage, stage);
        QCOMPARE(rig.events[0].text, text);
    }

    // Close ends the connection and writes nothing afterwards.
    void close()
    {
        QList<QByteArray> after;
        {
            DriverRig rig;
            toReady(rig);
            rig.pieces.clear();
            rig.events.clear();
            QCOMPARE(BLED112_close(), int(BLED_OK));
            // Close ends any procedure and then the connection, raising no event.
            QCOMPARE(rig.commands(), (QList<Cmd>{{6, 4, {}}, {3, 0, hex("00")}}));
            QVERIFY(rig.events.isEmpty());
            rig.pieces.clear();
            // After close, further dongle input and BLED112_startScan write nothing, although
            // startScan still returns BLED_OK.
            rig.feed(rsp(0, 6, Pl().u8(1)) + connStatus(0, 5, 40, 0));
            QCOMPARE(BLED112_startScan(), int(BLED_OK));
            QVERIFY(rig.pieces.isEmpty());
        }
        DriverRig rig;
        // A fresh rig is still opening: close is refused and only a warning is raised.
        QCOMPARE(BLED112_close(), int(BLED_NOT_READY));
        QCOMPARE(rig.events.size(), 1); // still opening: a warning
        QCOMPARE(rig.events[0].text, QString("Warning: BLED112_close() called while BLED112_open() still in processing."));
    }
};

// No QApplication is created; every test drives the driver synchronously through the rig.
QTEST_APPLESS_MAIN(TestBled112)
#include "tst_bled112.moc"
