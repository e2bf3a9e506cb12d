// The ".bcf" format and the per-serial cache names, without a page.
#include "ConfigFile.h"
#include "ParamCache.h"

#include <QBuffer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

class TestConfigFile : public QObject
{
    Q_OBJECT
private slots:
    void paramLineFollowsTheIdsWidth_data();
    void paramLineFollowsTheIdsWidth();
    void writerOrdersTheLines();
    void readRefuses_data();
    void readRefuses();
    void readKeepsASoundFile();
    void valueWidths_data();
    void valueWidths();
    void aLargeDamagedFileIsCountedWhole();
    void cacheNamesAndLifetime();
    void cacheTakesOnlyWellFormedEntries_data();
    void cacheTakesOnlyWellFormedEntries();
    void cacheSaveSaysWhenTheStoreRefuses();
};

// Each expected line has a digit count set by bits 8–9 of the id: 0x0C02 gives code 0, so 2
// digits; 0x1100 gives 1, so 4; 0x1600 gives 2, so 8; 0x0300 gives 3, which has no width.
void TestConfigFile::paramLineFollowsTheIdsWidth_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<quint32>("value");
    QTest::addColumn<QString>("line");
    QTest::newRow("byte") << 0x0C02 << 3u << "CF2,0C02,03";
    // A check box without mask holds all ones: the unit echoes the byte.
    QTest::newRow("byte of all ones") << 0x0C88 << 0xFFFFFFFFu << "CF2,0C88,FF";
    // Only the low 16 bits of 0x12345 fit the 4 digits, so "2345" is expected and the leading 1 is
    // dropped.
    QTest::newRow("16-bit") << 0x1100 << 0x12345u << "CF2,1100,2345";
    QTest::newRow("32-bit") << 0x1600 << 0xABCDEFu << "CF2,1600,00ABCDEF";
    // Width code 3 yields an empty string rather than a sentence.
    QTest::newRow("width code 3") << 0x0300 << 1u << "";
}

void TestConfigFile::paramLineFollowsTheIdsWidth()
{
    QFETCH(int, id);
    QFETCH(quint32, value);
    QFETCH(QString, line);
    QCOMPARE(ConfigFile::paramLine(id, value), line);
}

void TestConfigFile::writerOrdersTheLines()
{
    // The constructor takes the version line, and bytes() puts it right after the "BMSCFG" header.
    ConfigFile::Writer w("VR1,BMS2,0001E240,2.1.4");
    w.addParam(0x0004, 0x7B);
    // The width-code-3 id produces no line, so the expected bytes hold only the 0x0004 parameter.
    w.addParam(0x0300, 1); // never written
    // 100 is written in hex as "64", the same way SC1,64 is read back in readKeepsASoundFile.
    w.addStateOfCharge(100);
    // Passwords come out as two PW2 lines in argument order, after the state of charge, and each
    // line ends in CRLF.
    w.addPasswords("l2pass", "l1pass");
    QCOMPARE(w.bytes(), QByteArray("BMSCFG\r\nVR1,BMS2,0001E240,2.1.4\r\nCF2,0004,7B\r\nSC1,64\r\n"
                                   "PW2,l2pass\r\nPW2,l1pass\r\n"));
}

// Each row must make read() return false; none of them gets as far as producing entries.
void TestConfigFile::readRefuses_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("empty") << QByteArray();
    // A header with no version line after it is refused.
    QTest::newRow("header only") << QByteArray("BMSCFG\r\n");
    QTest::newRow("no header") << QByteArray("VR1,BMS2,1,2.1.4\r\nCF2,0004,7B\r\n");
    // Every field except the hardware kind can differ, as readKeepsASoundFile shows, but BMS1
    // against the expected BMS2 is refused.
    QTest::newRow("other hardware kind") << QByteArray("BMSCFG\r\nVR1,BMS1,1,2.1.4\r\nCF2,0004,7B\r\n");
    QTest::newRow("short version line") << QByteArray("BMSCFG\r\nVR1,BMS\r\n");
}

void TestConfigFile::readRefuses()
{
    QFETCH(QByteArray, file);
    QBuffer buffer(&file);
    QVERIFY(buffer.open(QIODevice::ReadOnly | QIODevice::Text));
    ConfigFile::Contents contents;
    // The last argument is the version line of the unit that the file is checked against.
    QVERIFY(!ConfigFile::read(&buffer, "VR1,BMS2,0001E240,2.1.4", &contents));
}

void TestConfigFile::readKeepsASoundFile()
{
    // The byte order mark, the blank line, the comment and the LF-only line must all be accepted
    // without being counted as problems.
    QByteArray file("\xEF\xBB\xBF" // an editor's byte order mark
                    "BMSCFG\r\n"
                    "VR1,BMS2,00000001,2.0.9\r\n" // another firmware and serial: accepted
                    "\r\n"
                    "# comment\r\n"
                    "CF2,0004,7B\r\n"
                    "CF2,1100,ffff\n"
                    "CF2,1600,00ABCDEF\r\n"
                    "SC1,64\r\n"
                    "PW2,secret\r\n"
                    "PW2,\r\n");
    QBuffer buffer(&file);
    QVERIFY(buffer.open(QIODevice::ReadOnly | QIODevice::Text));
    ConfigFile::Contents contents;
    QVERIFY(ConfigFile::read(&buffer, "VR1,BMS2,0001E240,2.1.4", &contents));
    QCOMPARE(contents.problemCount, 0);
    QCOMPARE(contents.lineCount, 10);
    // There are six entries: three CF2 lines, one SC1 and two PW2; the blank and comment lines
    // give none.
    QCOMPARE(contents.entries.size(), 6);
    const ConfigFile::Entry& first = contents.entries.at(0);
    QCOMPARE(first.kind, ConfigFile::Entry::Param);
    QCOMPARE(first.lineNumber, 5);
    QCOMPARE(first.id, 0x0004);
    QCOMPARE(first.valueText, QString("7B"));
    // name keeps the four-character sentence head with its comma, and parameters keeps everything
    // after it.
    QCOMPARE(first.name, QString("CF2,"));
    QCOMPARE(first.parameters, QString("0004,7B"));
    // The value text keeps the file's lower case as it was written.
    QCOMPARE(contents.entries.at(1).valueText, QString("ffff"));
    QCOMPARE(contents.entries.at(2).id, 0x1600);
    QCOMPARE(contents.entries.at(3).kind, ConfigFile::Entry::StateOfCharge);
    QCOMPARE(contents.entries.at(3).line, QString("SC1,64"));
    QCOMPARE(contents.entries.at(4).kind, ConfigFile::Entry::Password);
    QCOMPARE(contents.entries.at(4).parameters, QString("secret"));
    // An empty password is still an entry, with empty parameters.
    QCOMPARE(contents.entries.at(5).parameters, QString());
    QCOMPARE(contents.entries.at(5).lineNumber, 10);
}

// A value takes at least its id's width and at most a 32-bit word; what is
// sent is the value in the id's width.
void TestConfigFile::valueWidths_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("sent"); // the value digits sent; empty: the line is damaged
    QTest::addColumn<QString>("reason");
    // Each row's line is placed third in a small file, after the header and the version line.
    QTest::newRow("byte") << QByteArray("CF2,0C02,03") << "03" << "";
    // Id 0x1007 is a byte id, so a word of all ones is sent as its low byte "FF".
    QTest::newRow("byte as a word of ones") << QByteArray("CF2,1007,FFFFFFFF") << "FF" << "";
    QTest::newRow("byte as a word") << QByteArray("CF2,0C02,00000003") << "03" << "";
    // 0xfffffff6 is the byte 0xf6 with its top bit set, carried as ones; the byte "f6" is sent
    // with the file's case kept.
    QTest::newRow("negative byte as a word") << QByteArray("CF2,0C02,fffffff6") << "f6" << "";
    // A leading zero may widen a byte to 3 digits as long as the value still fits.
    QTest::newRow("byte in three digits") << QByteArray("CF2,0C02,0FF") << "FF" << "";
    QTest::newRow("16-bit as a word") << QByteArray("CF2,1100,0000ABCD") << "ABCD" << "";
    QTest::newRow("16-bit as a word of ones") << QByteArray("CF2,1100,FFFFFFFF") << "FFFF" << "";
    QTest::newRow("nine digits") << QByteArray("CF2,0C02,000000003") << ""
                                 << "the value has 9 digits; a value has at most 8";
    QTest::newRow("32-bit in nine digits") << QByteArray("CF2,1600,000ABCDEF") << ""
                                           << "the value has 9 digits; a value has at most 8";
    QTest::newRow("shorter than a byte") << QByteArray("CF2,0C02,3") << ""
                                         << "the value has 1 digits; id 0C02 takes 2";
    QTest::newRow("shorter than 16 bits") << QByteArray("CF2,1100,ABC") << ""
                                          << "the value has 3 digits; id 1100 takes 4";
    // 0x03E8 is 1000, which is larger than the 0xFF a 2-digit id holds.
    QTest::newRow("more than a byte") << QByteArray("CF2,1002,03E8") << ""
                                      << "the value does not fit the 2 digits of id 1002";
    // 0x7F has its top bit clear, so the ones above it cannot count as its sign and the line is
    // refused.
    QTest::newRow("ones before a clear top bit") << QByteArray("CF2,0C02,FFFFFF7F") << ""
                                                 << "the value does not fit the 2 digits of id 0C02";
    QTest::newRow("not hexadecimal") << QByteArray("CF2,0C02,0000000G") << "" << "the value is not hexadecimal digits";
}

void TestConfigFile::valueWidths()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, sent);
    QFETCH(QString, reason);
    // The serial 00000001 differs from the unit's 0001E240, which read() accepts.
    QByteArray file = "BMSCFG\r\nVR1,BMS2,00000001,2.1.4\r\n" + line + "\r\n";
    QBuffer buffer(&file);
    QVERIFY(buffer.open(QIODevice::ReadOnly | QIODevice::Text));
    ConfigFile::Contents contents;
    QVERIFY(ConfigFile::read(&buffer, "VR1,BMS2,0001E240,2.1.4", &contents));
    // A damaged line does not fail read(); it is dropped and recorded as one problem carrying its
    // reason.
    if (sent.isEmpty()) {
        QVERIFY(contents.entries.isEmpty());
        QCOMPARE(contents.problemCount, 1);
        QCOMPARE(contents.problems.at(0).reason, reason);
        return;
    }
    QCOMPARE(contents.problemCount, 0);
    QCOMPARE(contents.entries.size(), 1);
    const ConfigFile::Entry& e = contents.entries.at(0);
    QCOMPARE(e.valueText, sent);
    // The message and the skip list name the line as the file has it.
    QCOMPARE(e.line, QString(line));
    // mid(4) removes the "CF2," head, leaving the id and value as they were written.
    QCOMPARE(e.parameters, QString(line.mid(4)));
}

void TestConfigFile::aLargeDamagedFileIsCountedWhole()
{
    QByteArray file("BMSCFG\r\nVR1,BMS2,1,2.1.4\r\n");
    // Each of the 200 lines is damaged by the text that follows its value.
    for (int i = 0; i < 200; ++i)
        file += "CF2,0004,7B junk\r\n";
    QBuffer buffer(&file);
    QVERIFY(buffer.open(QIODevice::ReadOnly | QIODevice::Text));
    ConfigFile::Contents contents;
    QVERIFY(ConfigFile::read(&buffer, "VR1,BMS2,0001E240,2.1.4", &contents));
    QVERIFY(contents.entries.isEmpty());
    QCOMPARE(contents.problemCount, 200);
    // problems stops at kMaxProblems, while problemCount still counts all 200.
    QCOMPARE(contents.problems.size(), ConfigFile::Contents::kMaxProblems);
    const QStringList lines = ConfigFile::describeProblems(contents).split('\n', Qt::SkipEmptyParts);
    // The expected text is 15 listed problems plus one summary line, and 15 + 185 = 200.
    QCOMPARE(lines.size(), 16);
    QCOMPARE(lines.first(), QString("line 3: CF2,0004,7B junk: the value is not hexadecimal digits"));
    QCOMPARE(lines.last(), QString("and 185 more damaged lines"));
}

void TestConfigFile::cacheNamesAndLifetime()
{
    QCOMPARE(ParamCache::key(0, 0x0C02), QString("SN 0/CF2,0C02"));
    // The serial 0x80000000 appears in the key as the signed number -2147483648.
    QCOMPARE(ParamCache::key(0x80000000u, 0x1600), QString("SN -2147483648/CF2,1600"));
    QCOMPARE(ParamCache::groupName(123456), QString("SN 123456"));

    QSettings s;
    // One key sits in unit 7's group but is not a parameter, and one belongs to unit 8; these show
    // what save and remove leave alone.
    s.setValue("SN 7/other", 1);
    s.setValue("SN 8/CF2,0004", 9);
    ParamCache::save(s, 7, {{0x0004, 0x7B}, {0x1600, 0xFFFFFFFFu}});
    // A later save replaces the earlier values of the unit only.
    ParamCache::save(s, 7, {{0x1600, 0x12}});
    QList<ParamCache::Value> v = ParamCache::load(s, 7);
    // Only the second save's value remains, so 0x0004 from the first save is gone.
    QCOMPARE(v.size(), 1);
    QCOMPARE(v.at(0).id, 0x1600);
    QCOMPARE(v.at(0).value, 0x12u);
    // This key has no hex id, so storedCount counts it and load skips it, which is why 2 stored
    // gives 1 loaded.
    s.setValue("SN 7/CF2,zz", 1);
    QCOMPARE(ParamCache::storedCount(s, 7), 2);
    QCOMPARE(ParamCache::load(s, 7).size(), 1);
    // remove clears the whole group of unit 7, including the key that save never wrote.
    ParamCache::remove(s, 7);
    QVERIFY(!s.contains("SN 7/other"));
    QCOMPARE(ParamCache::storedCount(s, 7), 0);
    // Unit 8's value survives every operation on unit 7.
    QCOMPARE(s.value("SN 8/CF2,0004").toInt(), 9);
}

// What a damaged or hand-edited store holds is written back to the unit after
// its firmware update: an entry that is not a sound id and word is left out,
// not turned into another id or into the word's low bits.
void TestConfigFile::cacheTakesOnlyWellFormedEntries_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("id"); // -1: left out
    QTest::addColumn<quint32>("value");
    QTest::newRow("sound") << "CF2,0C02" << "3" << 0x0C02 << 3u;
    QTest::newRow("lower-case id") << "CF2,0c02" << "3" << 0x0C02 << 3u;
    // 4294967295 is the largest value a quint32 holds, so it is accepted whole.
    QTest::newRow("whole word") << "CF2,1600" << "4294967295" << 0x1600 << 0xFFFFFFFFu;
    // 2^32 must be refused rather than wrapped around to 0.
    QTest::newRow("wider than a word") << "CF2,1600" << "4294967296" << -1 << 0u;
    QTest::newRow("far wider than a word") << "CF2,1600" << "18446744073709551615" << -1 << 0u;
    QTest::newRow("negative") << "CF2,1600" << "-1" << -1 << 0u;
    // An id must be exactly four hex digits in either case; a sign, a "0x" prefix or a fifth digit
    // makes the entry unreadable.
    QTest::newRow("signed id") << "CF2,+10F" << "1" << -1 << 0u;
    QTest::newRow("negative id") << "CF2,-FFF" << "1" << -1 << 0u;
    QTest::newRow("0x id") << "CF2,0x1F" << "1" << -1 << 0u;
    QTest::newRow("five-digit id") << "CF2,01600" << "1" << -1 << 0u;
}

void TestConfigFile::cacheTakesOnlyWellFormedEntries()
{
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(int, id);
    QFETCH(quint32, value);
    QSettings s;
    // Clearing the group first leaves only this row's key for load to see.
    s.remove("SN 7");
    s.setValue("SN 7/" + key, stored);
    s.sync();
    QStringList unreadable;
    const QList<ParamCache::Value> loaded = ParamCache::load(s, 7, &unreadable);
    if (id < 0) {
        QVERIFY(loaded.isEmpty());
        // Named for the user, as it was kept.
        QCOMPARE(unreadable, QStringList{key + " (kept as \"" + stored + "\")"});
        return;
    }
    QVERIFY(unreadable.isEmpty());
    QCOMPARE(loaded.size(), 1);
    QCOMPARE(loaded.at(0).id, id);
    QCOMPARE(loaded.at(0).value, value);
}

// A store that cannot be written (its folder cannot be made, a full disk)
// keeps nothing: the update must not go on as if the configuration were kept.
void TestConfigFile::cacheSaveSaysWhenTheStoreRefuses()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A plain file named "plain" occupies the path, so the store's folder "plain/" can never be
    // created.
    QFile plain(dir.filePath("plain"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QSettings refusing(dir.filePath("plain/store.conf"), QSettings::IniFormat);
    // save() has to report the failure by returning false.
    QVERIFY(!ParamCache::save(refusing, 7, {{0x0004, 0x7B}}));
    // The same save to a writable path must succeed, so the refusal above comes from the path
    // alone.
    QSettings taking(dir.filePath("store.conf"), QSettings::IniFormat);
    QVERIFY(ParamCache::save(taking, 7, {{0x0004, 0x7B}}));
}

// The tests need no widgets, so they run without a GUI application.
QTEST_GUILESS_MAIN(TestConfigFile)
#include "tst_configfile.moc"
