// The emulated unit as bms-sim runs it: every variant a unit that could
// exist, and a past that belongs to its pack.
#include "EmulatedUnit.h"
#include "FirmwareImagesSim.h"
#include "SerialPort.h"
#include "Y5ProtocolHandler.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
QStringList only(const QStringList& lines, const QString& prefix)
{
    QStringList out;
    for (const QString& l : lines)
        if (l.startsWith(prefix))
            out << l;
    return out;
}

// Sends the sentences and collects the good replies (without check suffix)
// that start with prefix, until count of them came or the time is up; the
// unit's own lines in between (its master/slave rows) are left out.
QStringList replies(SerialPort& port, const QStringList& sentences, const QString& prefix, int count,
                    int timeoutMs = 10000)
{
    for (const QString& s : sentences) {
        const QByteArray f = ControlUnitSim::frame(s);
        port.write(f.constData(), f.size());
    }
    QElapsedTimer t;
    t.start();
    QStringList out;
    QByteArray pending;
    char buf[1024];
    while (only(out, prefix).size() < count && t.elapsed() < timeoutMs) {
        const qint64 n = port.read(buf, sizeof buf);
        if (n > 0)
            pending.append(buf, int(n));
        for (int end = pending.indexOf('\r'); end >= 0; end = pending.indexOf('\r')) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            int len = line.size();
            if (len && Y5ProtocolHandler::checkSentenceCrc(line.constData(), len))
                out << QString::fromLatin1(line.left(len));
        }
    }
    return only(out, prefix);
}

// Field i of a reply, read as hexadecimal.
quint32 field(const QString& line, int i)
{
    return line.section(QLatin1Char(','), i, i).toUInt(nullptr, 16);
}
} // namespace

class TestEmulatedUnit : public QObject
{
    Q_OBJECT
private slots:
    void variants_data();
    void variants();
    void pastBelongsToThePack();
    void clearedStatisticsAreNotAvailableRatherThanZero();
    void resetIsANewPowerUp();
    void helpNamesPasswordsAndVariants();
    void scibUnitHasModulesOnItsBus();
    void firmwareFilesNameTheirTargets();
    void faultKnobsFromTheCommandLine();
};

void TestEmulatedUnit::variants_data()
{
    QTest::addColumn<QString>("variant");
    QTest::addColumn<QString>("version");  // the start of the "VR1" reply
    QTest::addColumn<QList<int>>("has");
    QTest::addColumn<QList<int>>("lacks");
    const QList<int> showing{17, 34, 77, 107, 159};
    QTest::newRow("two-level") << "two-level" << "VR1,BMS2,0001E240,2.1.4.2"
                               << (showing + QList<int>{14, 62, 64, 71, 95, 50}) << QList<int>{61, 63, 70, 94, 47};
    QTest::newRow("older-ranges") << "older-ranges" << "VR1,BMS2,0001E240,2.1.4.2"
                                  << (showing + QList<int>{14, 61, 63, 70, 94, 47})
                                  << QList<int>{62, 64, 71, 95, 50};
    QTest::newRow("older-charging") << "older-charging" << "VR1,BMS2,0001E240,2.1.4.2"
                                    << (showing + QList<int>{14, 15, 62}) << QList<int>{16, 61};
    QTest::newRow("one-level") << "one-level" << "VR1,BMS2,0001E240,2.1.4.2" << (showing + QList<int>{62})
                               << QList<int>{14, 61};
    QTest::newRow("scib") << "scib" << "VR1,BMS2,0001E240,2.1.4.2_SCiB" << (showing + QList<int>{14})
                          << QList<int>{61};
    QTest::newRow("bms3") << "bms3" << "VR1,BMS3,0001E240,2.1.4.2" << (showing + QList<int>{14}) << QList<int>{61};
    QTest::newRow("boot") << "boot" << "VR1,BMS2,0001E240,boot" << showing << QList<int>{61};
}

void TestEmulatedUnit::variants()
{
    QFETCH(QString, variant);
    QFETCH(QString, version);
    QFETCH(QList<int>, has);
    QFETCH(QList<int>, lacks);
    QVERIFY(EmulatedUnit::isVariant(variant));
    EmulatedUnit unit(variant);
    QVERIFY(unit.start());
    SerialPort port;
    port.setPortName(unit.cu().portPath());
    QVERIFY(port.open());
    port.setTimeout(20);

    const QStringList vr = replies(port, {"VR1,?"}, "VR1", 1);
    QCOMPARE(vr.size(), 1);
    QVERIFY2(vr.first().startsWith(version), qPrintable(vr.first()));

    // The bitmap the tool reads; a bootloader answers nothing else.
    const QList<int> features = EmulatedUnit::features(variant);
    for (int f : has)
        QVERIFY2(features.contains(f), qPrintable(QString::number(f)));
    for (int f : lacks)
        QVERIFY2(!features.contains(f), qPrintable(QString::number(f)));
    const QStringList fp = replies(port, {"FP1,?"}, "FP1", 1, variant == "boot" ? 500 : 10000);
    if (variant == "boot") {
        QVERIFY(fp.isEmpty());
        return;
    }
    QCOMPARE(fp.size(), 1);
    const QStringList words = fp.first().split(',').mid(2);
    for (int f : features)
        QVERIFY2(words.value(f / 32).toUInt(nullptr, 16) & (1u << (f % 32)), qPrintable(QString::number(f)));
    for (int f : lacks)
        QVERIFY2(!(words.value(f / 32).toUInt(nullptr, 16) & (1u << (f % 32))), qPrintable(QString::number(f)));
}

void TestEmulatedUnit::pastBelongsToThePack()
{
    EmulatedUnit unit;
    QVERIFY(unit.start());
    SerialPort port;
    port.setPortName(unit.cu().portPath());
    QVERIFY(port.open());
    port.setTimeout(20);
    const QStringList td1 = replies(port, {"TD1,?"}, "TD1", 1), ss1 = replies(port, {"SS1,?"}, "SS1", 54),
                      lg1 = replies(port, {"LG1,?"}, "LG1", unit.statistics().events().size());
    QCOMPARE(ss1.size(), 54);
    QCOMPARE(td1.size(), 1);
    const auto stat = [&](int i) { return ss1.value(i); };

    // One power-up: the uptime, the start counted and the last start logged.
    const quint32 now = quint32(QDateTime::currentDateTimeUtc().toSecsSinceEpoch() - 946684800);
    const quint32 uptime = field(td1.first(), 8);
    const quint32 powerUp = field(stat(18), 4);
    QVERIFY2(qAbs(qint64(now - uptime) - qint64(powerUp)) <= 3, qPrintable(td1.first() + " " + stat(18)));
    QString lastStart;
    for (const QString& e : lg1)
        if (field(e, 2) == 1)
            lastStart = e;
    QCOMPARE(field(lastStart, 4), powerUp);

    // Pack voltage extremes around the pack's own voltage (16 cells near 3.3 V).
    const double minPack = field(stat(13), 2) / 100.0, maxPack = field(stat(14), 2) / 100.0;
    QVERIFY2(minPack > 16 * 2.5 && minPack < 52.8 && maxPack > 52.8 && maxPack < 16 * 3.7,
             qPrintable(QString("%1 %2").arg(minPack).arg(maxPack)));
    // The cell extremes bound the pack's.
    QVERIFY(16 * (field(stat(10), 2) + 200) <= field(stat(13), 2));
    QVERIFY(16 * (field(stat(11), 2) + 200) >= field(stat(14), 2));

    // Counters agree with each other and with the log: every logged charger
    // connection was counted, and so was its disconnection, at the same times.
    int connects = 0, disconnects = 0;
    quint32 lastConnect = 0, lastDisconnect = 0;
    for (const QString& e : lg1) {
        if (field(e, 2) == 22)
            ++connects, lastConnect = field(e, 4);
        if (field(e, 2) == 23)
            ++disconnects, lastDisconnect = field(e, 4);
    }
    QVERIFY(connects >= 1);
    QCOMPARE(connects, disconnects);
    QCOMPARE(field(stat(29), 3), field(stat(30), 3)); // the charger is off now
    QVERIFY(field(stat(29), 3) >= quint32(connects));
    QCOMPARE(field(stat(29), 4), lastConnect);
    QCOMPARE(field(stat(30), 4), lastDisconnect);
    for (int stage : {31, 32, 33, 34, 35})
        QVERIFY2(field(stat(stage), 3) <= field(stat(29), 3), qPrintable(stat(stage)));
    // A counter that never counted holds no count at all, so that it reads
    // 0 without a "Last event" that has no time.
    QList<int> counters{7};
    for (int i = 18; i <= 53; ++i)
        if (i <= 46 || i >= 51)
            counters << i;
    for (int i : counters)
        if (field(stat(i), 4) == 0xFFFFFFFF)
            QVERIFY2(stat(i).section(',', 3, 3) == "FFFFFFFF", qPrintable(stat(i)));
}

void TestEmulatedUnit::clearedStatisticsAreNotAvailableRatherThanZero()
{
    EmulatedUnit unit;
    QVERIFY(unit.start());
    SerialPort port;
    port.setPortName(unit.cu().portPath());
    QVERIFY(port.open());
    port.setTimeout(20);
    const QStringList before = replies(port, {"SS1,?"}, "SS1", 54);
    QCOMPARE(before.size(), 54);
    QTRY_COMPARE_WITH_TIMEOUT(unit.statistics().queries("SS1"), 1, 10000);
    const QStringList after = replies(port, {"SS1,c", "SS1,?"}, "SS1", 54);
    QCOMPARE(after.size(), 54);
    // Lifetime totals and the unit-variant byte stay.
    for (int i : {0, 5, 7, 50})
        QCOMPARE(after[i], before[i]);
    // Voltage and temperature extremes: nothing measured since (all "F"),
    // not raw zeros that read as 2.00 V or -100 degC.
    for (int i : {10, 11, 13, 14, 15, 16, 47, 48})
        QCOMPARE(after[i], QString("SS1,%1,FFFFFFFF,FFFFFFFF,FFFFFFFF").arg(i, 2, 16, QChar('0')).toUpper());
    // Currents from 0; counters with no event since; no times.
    QCOMPARE(after[8], QString("SS1,08,0,0,FFFFFFFF"));
    for (int i : {18, 29, 30, 38})
        QCOMPARE(after[i], QString("SS1,%1,0,FFFFFFFF,FFFFFFFF").arg(i, 2, 16, QChar('0')).toUpper());
}

void TestEmulatedUnit::resetIsANewPowerUp()
{
    EmulatedUnit unit;
    QVERIFY(unit.start());
    SerialPort port;
    port.setPortName(unit.cu().portPath());
    QVERIFY(port.open());
    port.setTimeout(20);
    const quint32 startsBefore = unit.statistics().statistic(18).info;
    const int eventsBefore = unit.statistics().events().size();
    // The "#?" goes unanswered: the firmware starts again with its banner.
    QVERIFY(replies(port, {"RS1,"}, "DB1", 1).size() == 1);
    QTRY_COMPARE_WITH_TIMEOUT(unit.statistics().statistic(18).info, startsBefore + 1, 5000);
    const QStringList td1 = replies(port, {"TD1,?"}, "TD1", 1);
    QCOMPARE(td1.size(), 1);
    QVERIFY2(field(td1.first(), 8) < 60, qPrintable(td1.first()));
    const quint32 powerUp = unit.statistics().statistic(18).time;
    const QList<StatisticsSim::Event> events = unit.statistics().events();
    QCOMPARE(events.size(), eventsBefore + 1);
    QCOMPARE(events.last().code, 1);
    QCOMPARE(events.last().time, powerUp);
}

void TestEmulatedUnit::helpNamesPasswordsAndVariants()
{
    const QString help = EmulatedUnit::helpText();
    QVERIFY(help.contains("level 1 \"1111\", level 2 \"2222\""));
    for (const EmulatedUnit::Variant& v : EmulatedUnit::variants())
        QVERIFY2(help.contains(v.name), qPrintable(v.name));
    QCOMPARE(EmulatedUnit::variants().first().name, EmulatedUnit::defaultVariant());

    EmulatedUnit::Options o;
    QString link, error;
    QStringList rest;
    QVERIFY(EmulatedUnit::parseArguments({"--variant", "one-level", "--level", "2", "--no-sensor",
                                          "--damaged-statistic", "38", "--unstartable-images", "1", "--lone-xoff",
                                          "3", "--debug-line", "7", "--noise", "20", "--noise-burst", "500", "--help"},
                                         &o, &link, &rest, &error));
    QCOMPARE(o.variant, QString("one-level"));
    QCOMPARE(o.loginLevel, 2);
    QCOMPARE(o.damagedStatistic, 38);
    QCOMPARE(o.unstartableImages, 1);
    QCOMPARE(o.loneXoffSeconds, 3);
    QCOMPARE(o.debugLineSeconds, 7);
    QCOMPARE(o.noiseSeconds, 20);
    QCOMPARE(o.noiseBurstMs, 500);
    QVERIFY(!o.bus.currentSensor);
    QCOMPARE(rest, QStringList{"--help"});
    for (const QStringList& wrong : {QStringList{"--variant", "nine-level"}, QStringList{"--level", "x"},
                                     QStringList{"--cells"}, QStringList{"--damaged-statistic", "54"},
                                     QStringList{"--lone-xoff", "0"}, QStringList{"--noise", "0"},
                                     QStringList{"--noise-burst", "50"}, QStringList{"--debug-line", "x"}}) {
        QVERIFY(!EmulatedUnit::parseArguments(wrong, &o, &link, &rest, &error));
        QVERIFY(!error.isEmpty());
    }
}

// An SCiB unit's bus answers the module polls in configuration mode: twelve-
// and nine-cell modules, one of them on its second reply id; nothing answers
// for a module number not on the bus.
void TestEmulatedUnit::scibUnitHasModulesOnItsBus()
{
    EmulatedUnit unit("scib");
    QVERIFY(unit.start());
    SerialPort port;
    port.setPortName(unit.cu().portPath());
    QVERIFY(port.open());
    port.setTimeout(20);
    QCOMPARE(replies(port, {"CM1,1"}, "CM1", 1), QStringList{"CM1,01"});
    QStringList polls;
    for (int n = 1; n <= 32; ++n)
        polls << QStringLiteral("CN1,%1,0,0,0,").arg(0x504 + 0x10 * n, 8, 16, QLatin1Char('0')).toUpper();
    QStringList answers = replies(port, polls, "CN1", 8);
    answers.sort();
    QCOMPARE(answers.size(), 8);
    QCOMPARE(answers.first(), QString("CN1,00000514,0,0,8,01010C0000000000"));
    QCOMPARE(answers.at(1), QString("CN1,0000052C,0,0,8,02010C0000000000")); // module 2, second id
    QCOMPARE(answers.last(), QString("CN1,00000584,0,0,8,0801AAAAAAAAAAAA"));
    // Outside configuration mode the unit passes no bus frames.
    replies(port, {"CM1,0"}, "CM1", 1);
    QVERIFY(replies(port, polls.mid(0, 1), "CN1", 1, 500).isEmpty());

    // The other variants have none.
    EmulatedUnit plain("two-level");
    QVERIFY(!plain.bus().scibModules());
}

// The files bms-sim writes name the unit's kind and each device's product
// and carry the version each then runs.
void TestEmulatedUnit::firmwareFilesNameTheirTargets()
{
    QTemporaryDir dir;
    EmulatedUnit::Options o;
    const QStringList files = EmulatedUnit::writeFirmwareFiles(dir.filePath("fw"), o);
    QCOMPARE(files.size(), 5);
    auto read = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray legacy = QByteArray::fromHex(read(files.at(0)));
    QVERIFY(legacy.mid(2, 4) == "BMS2");
    QVERIFY(legacy.contains("KEPOFW1"));
    QVERIFY(read(dir.filePath("fw/MWB140-2.6.hex")).startsWith("$1$1a$\r\n:"));
    QString version;
    const QByteArray board = read(dir.filePath("fw/HXTM641-1.5.0.bin"));
    QVERIFY(FirmwareImagesSim::sha1Version(board, &version));
    QCOMPARE(version, QString("1.5.0"));
    QCOMPARE(FirmwareImagesSim::sha1Product(board), quint32(EmulatedBus::kBoardType));

    // A second-generation splitter takes a file of its own product.
    QString link, error;
    QStringList rest;
    QVERIFY(EmulatedUnit::parseArguments({"--splitter-gen2"}, &o, &link, &rest, &error));
    QVERIFY(EmulatedUnit::writeFirmwareFiles(dir.filePath("gen2"), o).contains(dir.filePath("gen2/HTP240-2.7.hex")));
    QVERIFY(read(dir.filePath("gen2/HTP240-2.7.hex")).startsWith("$d$1b$\r\n:"));
    EmulatedUnit gen2(o);
    QCOMPARE(gen2.bus().bus().device(gen2.bus().splitter()).type, EmulatedBus::kSplitterGen2Type);

    o.variant = "bms3";
    const QStringList bms3 = EmulatedUnit::writeFirmwareFiles(dir.filePath("bms3"), o);
    QVERIFY(bms3.value(0).endsWith("BMS3-2.1.5.0.bin"));
    QVERIFY(FirmwareImagesSim::sha1Version(read(bms3.value(0)), &version));
    QCOMPARE(version, EmulatedUnit::newFirmwareVersion());
    // A folder that cannot be made gives nothing.
    QVERIFY(EmulatedUnit::writeFirmwareFiles(dir.filePath("fw/MWB140-2.6.hex/x"), o).isEmpty());
}

// Each fault knob as bms-sim's command line sets it, seen at the unit's port.
void TestEmulatedUnit::faultKnobsFromTheCommandLine()
{
    EmulatedUnit::Options o;
    QString link, error;
    QStringList rest;
    QVERIFY2(EmulatedUnit::parseArguments({"--current", "10.5", "--refuse-writes", "0010,1901", "--reply-delay", "300",
                                           "--swap-serial", "beef", "--swap-after", "0", "--module-leaves", "20001",
                                           "--module-replaced", "40001,40777", "--module-after", "0"},
                                          &o, &link, &rest, &error),
             qPrintable(error));
    QVERIFY(rest.isEmpty());
    EmulatedUnit unit(o);
    QVERIFY(unit.start());
    SerialPort port;
    port.setPortName(unit.cu().portPath());
    QVERIFY(port.open());
    port.setTimeout(20);

    // Another unit answers behind the port, late.
    QTRY_COMPARE(unit.cu().serial(), QString("0000BEEF"));
    unit.cu().clearReceived();
    QCOMPARE(replies(port, {"VR1,?"}, "VR1", 1), QStringList{"VR1,BMS2,0000BEEF,2.1.4.2"});
    // Late by the delay, by the unit's own clock: from the query's arrival
    // to its answer's leaving.
    const QList<ControlUnitSim::Received> asked = unit.cu().received();
    QVERIFY(!asked.isEmpty());
    const qint64 answered = unit.cu().lineLeftMs("VR1,BMS2,0000BEEF", asked.first().ms);
    QVERIFY2(answered - asked.first().ms >= 300, qPrintable(QString::number(answered - asked.first().ms)));
    // The refused ids keep their values; others take the write.
    const QString period = replies(port, {"CF2,0010,?"}, "CF2", 1).value(0);
    QVERIFY(!period.isEmpty());
    QCOMPARE(replies(port, {"CF2,0010,4B", "CF2,0010,?"}, "CF2", 2), (QStringList{period, period}));
    QCOMPARE(replies(port, {"CF2,000B,97"}, "CF2", 1), QStringList{"CF2,000B,97"});
    // The pack current held where it was set: 10.5 A.
    const QStringList cv1 = replies(port, {"CV1,?"}, "CV1", 1);
    QCOMPARE(cv1.value(0).section(',', 2, 2), QString("0069"));

    // On the bus the module that left answers no discovery, and the
    // replaced one answers with its new serial.
    auto serialHex = [](quint32 serial) {
        QByteArray le(4, 0);
        for (int i = 0; i < 4; ++i)
            le[i] = char(serial >> (8 * i));
        return QString::fromLatin1(le.toHex().toUpper());
    };
    QCOMPARE(replies(port, {"CM1,1"}, "CM1", 1), QStringList{"CM1,01"});
    const QString answers = replies(port, {"CN1,1FFFFEE5,1,0,2,00FF"}, "CN1,1FFFFEE6", 5).join(' ');
    QVERIFY2(answers.contains(serialHex(EmulatedBus::kGen1Serial + 1)), qPrintable(answers));
    QVERIFY2(!answers.contains(serialHex(EmulatedBus::kGen1Serial)), qPrintable(answers));
    QVERIFY2(answers.contains(serialHex(40777)) && !answers.contains(serialHex(EmulatedBus::kSplitterSerial)),
             qPrintable(answers));

    // Wrong values are named.
    for (const QStringList& wrong :
         {QStringList{"--current", "1600"}, QStringList{"--refuse-writes", "10"}, QStringList{"--reply-delay", "-1"},
          QStringList{"--swap-serial", "xyz"}, QStringList{"--module-leaves", "0x20"},
          QStringList{"--module-replaced", "40001"}, QStringList{"--swap-every", "0"}}) {
        QVERIFY(!EmulatedUnit::parseArguments(wrong, &o, &link, &rest, &error));
        QVERIFY2(error.startsWith(wrong.first()), qPrintable(error));
    }
    QVERIFY(EmulatedUnit::parseArguments({"--refuse-writes", "all"}, &o, &link, &rest, &error));
    QVERIFY(o.allWritesRefused);

    // The two units keep taking turns behind the port.
    EmulatedUnit::Options turns;
    QVERIFY2(EmulatedUnit::parseArguments({"--swap-serial", "beef", "--swap-after", "0", "--swap-every", "1"}, &turns,
                                          &link, &rest, &error),
             qPrintable(error));
    EmulatedUnit taking(turns);
    QVERIFY(taking.start());
    const QString own = QStringLiteral("0001E240"); // its own, by default
    QTRY_COMPARE(taking.cu().serial(), QString("0000BEEF"));
    QTRY_COMPARE_WITH_TIMEOUT(taking.cu().serial(), own, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(taking.cu().serial(), QString("0000BEEF"), 5000);
}

QTEST_GUILESS_MAIN(TestEmulatedUnit)
#include "tst_emulatedunit.moc"
