// Start-up and link-status rules: splash and window geometry, command line,
// titles, charging state, style sheet and the URL-scheme entry.
#include "FeatureBitmaps.h"
#include "FeatureSupportTable.h"
#include "MainWindowServices.h"
#include "NotSentActions.h"
#include "StartupRules.h"
#include "StatisticsLogic.h"
#include "UriScheme.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Data-driven Qt Test cases: each slot ending in "_data" fills a table, and QTest runs the slot of
// the same name without the suffix once per row, with QFETCH reading that row's columns.
class TestStartupRules : public QObject
{
    Q_OBJECT
private slots:
    void splashIsCentredSquare_data();
    void splashIsCentredSquare();
    void firstShowFitsTheScreen_data();
    void firstShowFitsTheScreen();
    void commandLine_data();
    void commandLine();
    void uriWithoutColonOnlyTellsTheDebugOutput();
    void titles_data();
    void titles();
    void connectingDotsCount();
    void chargingState_data();
    void chargingState();
    void styleSheetIsReadUpToNulAndMissingOneIsReported();
    void lastStatisticsIndexFollowsFirmware_data();
    void lastStatisticsIndexFollowsFirmware();
    void startRegistersTheSchemeInTheUsersHome();
    void notSentMessages_data();
    void notSentMessages();
};

void TestStartupRules::splashIsCentredSquare_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QRect>("splash");
    // The expected squares have a side of four ninths of the shorter screen side, truncated
    // (768*4/9 = 341), placed at half the leftover room, rounded down ((1366-341)/2 = 512,
    // (768-341)/2 = 213).
    QTest::newRow("1920x1080") << QSize(1920, 1080) << QRect(720, 300, 480, 480);
    QTest::newRow("1366x768") << QSize(1366, 768) << QRect(512, 213, 341, 341);
    QTest::newRow("portrait 1080x1920") << QSize(1080, 1920) << QRect(300, 720, 480, 480);
}

void TestStartupRules::splashIsCentredSquare()
{
    QFETCH(QSize, screen);
    QFETCH(QRect, splash);
    QCOMPARE(splashGeometry(screen), splash);
}

void TestStartupRules::firstShowFitsTheScreen_data()
{
    QTest::addColumn<QSize>("hint");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QSize>("bars");
    QTest::addColumn<QRect>("window");
    const QSize none(0, 0);
    const QSize bars(17, 15);
    // The expected rectangles keep 40 pixels across and 60 down free of the available area and
    // centre in the rest, rounded down: (1600-1400-40)/2 = 80, and the height is capped at 900-60
    // = 840.
    QTest::newRow("taller than the screen") << QSize(1400, 900) << QRect(0, 0, 1600, 900) << none
                                            << QRect(80, 0, 1400, 840);
    // 1000x700 fits as it is: x = (1920-1000-40)/2 = 440, y = (1080-700-60)/2 = 160.
    QTest::newRow("fits") << QSize(1000, 700) << QRect(0, 0, 1920, 1080) << bars << QRect(440, 160, 1000, 700);
    // The width is capped at 1366-40 = 1326, so x is 0, and y = (768-505-60)/2 = 101.5, which is
    // truncated to 101.
    QTest::newRow("wider than the screen") << QSize(2000, 505) << QRect(0, 0, 1366, 768) << none
                                           << QRect(0, 101, 1326, 505);
    // A bar in one dimension takes room from the other.
    QTest::newRow("taller: widens by the vertical bar") << QSize(1000, 900) << QRect(0, 0, 1366, 768) << bars
                                                        << QRect(154, 0, 1017, 708);
    // The height grows by the horizontal bar, 505+15 = 520, so y = (768-520-60)/2 = 94; the capped
    // width stays 1326.
    QTest::newRow("wider: higher by the horizontal bar") << QSize(2000, 505) << QRect(0, 0, 1366, 768) << bars
                                                         << QRect(0, 94, 1326, 520);
    // 700+15 = 715 exceeds the height limit of 768-60 = 708, so the height is capped again and y
    // becomes 0.
    QTest::newRow("the horizontal bar makes it too high") << QSize(2000, 700) << QRect(0, 0, 1366, 768) << bars
                                                          << QRect(0, 0, 1326, 708);
    // 1320+17 = 1337 exceeds the width limit of 1326, so the width is capped after the bar is
    // added, not before.
    QTest::newRow("widened by the bar past the screen") << QSize(1320, 900) << QRect(0, 0, 1366, 768) << bars
                                                        << QRect(0, 0, 1326, 708);
    // The area left beside a panel.
    QTest::newRow("available area off the origin") << QSize(1000, 700) << QRect(60, 30, 1860, 1050) << bars
                                                   << QRect(470, 175, 1000, 700);
}

// Off the origin, the available rectangle's corner is added: x = 60+(1860-1000-40)/2 = 470, y =
// 30+(1050-700-60)/2 = 175.
void TestStartupRules::firstShowFitsTheScreen()
{
    QFETCH(QSize, hint);
    QFETCH(QRect, available);
    QFETCH(QSize, bars);
    QFETCH(QRect, window);
    QCOMPARE(fitWindowGeometry(hint, available, bars), window);
}

void TestStartupRules::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("factory");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    const QString p = "/usr/bin/bms-gui";
    // In the rows, "-m" sets factory mode wherever it stands, but "-M" does not. A URI with two
    // colons keeps only the last two fields, and one with three colons sets neither field.
    QTest::newRow("nothing") << QStringList{p} << false << "" << "";
    QTest::newRow("-m last") << QStringList{p, "x", "-m"} << true << "" << "";
    QTest::newRow("-m first") << QStringList{p, "-m", "y"} << true << "" << "";
    QTest::newRow("upper-case M") << QStringList{p, "-M"} << false << "" << "";
    QTest::newRow("-uri last is ignored") << QStringList{p, "-uri"} << false << "" << "";
    QTest::newRow("one colon") << QStringList{p, "-uri", "rmskepo:open"} << false << "rmskepo" << "open";
    QTest::newRow("two colons") << QStringList{p, "-uri", "rmskepo:sn:123"} << false << "sn" << "123";
    QTest::newRow("three colons") << QStringList{p, "-uri", "a:b:c:d"} << false << "" << "";
    // The "-m" after "-uri" is read twice: as the URI value, which has no colon and so draws the
    // debug message, and as the factory flag.
    QTest::newRow("value is also an argument") << QStringList{p, "-uri", "-m"} << true << "" << "";
}

void TestStartupRules::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(bool, factory);
    QFETCH(QString, first);
    QFETCH(QString, second);
    // The parser writes process-wide globals, so each row starts from cleared values; otherwise a
    // row that expects empty fields could see an earlier row's values.
    g_factoryMode = false;
    g_uriFirst.clear();
    g_uriSecond.clear();
    // The debug message is expected only when "-uri" has a following value without a colon.
    // ignoreMessage also fails the row if that message never comes, so a bare trailing "-uri" must
    // not expect it.
    if (args.contains("-uri") && args.indexOf("-uri") + 1 < args.size()
        && !args.at(args.indexOf("-uri") + 1).contains(':'))
        QTest::ignoreMessage(QtDebugMsg, "Wrong uri string");
    parseCommandLine(args);
    QCOMPARE(g_factoryMode, factory);
    QCOMPARE(g_uriFirst, first);
    QCOMPARE(g_uriSecond, second);
}

void TestStartupRules::uriWithoutColonOnlyTellsTheDebugOutput()
{
    g_uriFirst = "kept";
    QTest::ignoreMessage(QtDebugMsg, "Wrong uri string");
    // A value without a colon only logs the message and leaves the previous field untouched.
    parseUri("rmskepo");
    QCOMPARE(g_uriFirst, QString("kept"));
}

void TestStartupRules::titles_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("expected");
    // The serial is read as hexadecimal and shown in decimal: 0x0001E240 = 123456. windowTitleFor
    // appends the application's name after " - ".
    QTest::newRow("linked") << windowTitleFor(linkedTitle("COM3", "0001E240", "2.1.4.2"))
                            << "COM3: BMS SN:123456 ver.:2.1.4.2 - KEPO BMS Dadevoz Arezi";
    // The serial is unsigned: the high bit does not make it 0.
    QTest::newRow("serial with the high bit") << linkedTitle("COM3", "80000000", "2.2.0")
                                              << "COM3: BMS SN:2147483648 ver.:2.2.0";
    QTest::newRow("largest serial") << linkedTitle("COM3", "FFFFFFFE", "2.2.0") << "COM3: BMS SN:4294967294 ver.:2.2.0";
    // A serial that does not parse as hexadecimal shows as 0.
    QTest::newRow("unreadable serial") << linkedTitle("COM3", "XYZ", "2.2.0") << "COM3: BMS SN:0 ver.:2.2.0";
    QTest::newRow("bootloader") << windowTitleFor(bootloaderTitle("/dev/ttyUSB0"))
                                << "/dev/ttyUSB0: BMS in bootloader mode - KEPO BMS Dadevoz Arezi";
    // Text from " - " onward is cut off, but a dash without the spaces around it stays, as in
    // "/tmp/run-1". A name without " - " comes back whole.
    QTest::newRow("port entry") << titlePortText("COM3 - USB Serial Port") << "COM3";
    QTest::newRow("path with a dash") << titlePortText("/tmp/run-1/ttyBMS0 - USB Serial Port") << "/tmp/run-1/ttyBMS0";
    QTest::newRow("bare path") << titlePortText("/dev/serial/by-id/usb-FTDI-if00") << "/dev/serial/by-id/usb-FTDI-if00";
}

void TestStartupRules::titles()
{
    QFETCH(QString, title);
    QFETCH(QString, expected);
    QCOMPARE(title, expected);
}

void TestStartupRules::connectingDotsCount()
{
    // Dots and trailing spaces always add up to five, so the title keeps one length as the dots
    // count up: 0 dots give 5 spaces, 2 give 3, and 4 give 1.
    QCOMPARE(connectingTitle(0), QString("Trying to connect     "));
    QCOMPARE(connectingTitle(2), QString("Trying to connect..   "));
    QCOMPARE(connectingTitle(4), QString("Trying to connect.... "));
    QCOMPARE(windowTitleFor(connectingTitle(1)), QString("Trying to connect.     - KEPO BMS Dadevoz Arezi"));
}

void TestStartupRules::chargingState_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("charging");
    // In the rows, only CS1 can clear the state, CS1 with "01" or CS3/CS4 with "01" set it, CS2
    // with "00" and any CS5 change nothing, and a CS1 with no field clears it.
    QTest::newRow("CS1 01") << QStringList{"CS1,01"} << true;
    QTest::newRow("CS1 00 clears") << QStringList{"CS1,01", "CS1,00"} << false;
    QTest::newRow("CS2 00 leaves charging") << QStringList{"CS1,01", "CS2,00"} << true;
    QTest::newRow("CS3 01 sets") << QStringList{"CS1,00", "CS3,01"} << true;
    QTest::newRow("CS4 01 sets") << QStringList{"CS4,01"} << true;
    QTest::newRow("CS5 ignored") << QStringList{"CS1,01", "CS5,00"} << true;
    QTest::newRow("CS1 without field clears") << QStringList{"CS1,01", "CS1"} << false;
}

void TestStartupRules::chargingState()
{
    QFETCH(QStringList, lines);
    QFETCH(bool, charging);
    // The state is folded through the lines in order, each call getting the result of the one
    // before, starting from not charging.
    bool state = false;
    for (const QString& l : lines)
        state = chargingAfterCsLine(l, state);
    QCOMPARE(state, charging);
}

void TestStartupRules::styleSheetIsReadUpToNulAndMissingOneIsReported()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("style.css");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The length is given explicitly: the 23 characters of CSS, the NUL and the 7 of "garbage"
    // make 31 bytes. Without it, QByteArray would stop at the NUL, and the read would not be
    // tested past it.
    f.write(QByteArray("QWidget { color: red; }\0garbage", 31));
    f.close();
    QString css;
    QVERIFY(readStyleSheet(path, &css));
    QCOMPARE(css, QString("QWidget { color: red; }"));
    // A missing file is reported by a false return.
    QVERIFY(!readStyleSheet(dir.filePath("missing.css"), &css));
}

void TestStartupRules::lastStatisticsIndexFollowsFirmware_data()
{
    QTest::addColumn<QList<int>>("features");
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("last");
    // Each row lists lower-ranked features besides the deciding one, so the highest-ranked present
    // feature wins: 72 over 19, over 62, over 96.
    QTest::newRow("72") << QList<int>{72, 19, 62, 96} << "2.5.0" << 0x35;
    QTest::newRow("19") << QList<int>{19, 62} << "2.5.0" << 0x34;
    QTest::newRow("62") << QList<int>{62, 96} << "2.5.0" << 0x31;
    QTest::newRow("96") << QList<int>{96} << "2.1.2" << 0x2C;
    // Feature 96 counts only on firmware newer than 2.1.0_RC1; at that version the result is the
    // same 0x27 as with no listed feature.
    QTest::newRow("96 on 2.1.0_RC1") << QList<int>{96} << "2.1.0_RC1" << 0x27;
    QTest::newRow("none") << QList<int>{1} << "2.0.0" << 0x27;
}

void TestStartupRules::lastStatisticsIndexFollowsFirmware()
{
    QFETCH(QList<int>, features);
    QFETCH(QString, version);
    QFETCH(int, last);
    testkit::FeatureBitmap bitmap;
    bitmap.features = QSet<int>(features.begin(), features.end());
    FeatureSupportTable table(&bitmap);
    QCOMPARE(StatisticsLogic::lastSs1Index(table, version), last);
}

void TestStartupRules::startRegistersTheSchemeInTheUsersHome()
{
    // The test runs with its own HOME and XDG folders.
    QVERIFY(!qEnvironmentVariableIsEmpty("BMS_TEST_HOME"));
    // The run must point HOME at a test folder, checked above, so the desktop entry is written
    // there and not into the real user's data folder.
    registerUriScheme(QCoreApplication::applicationFilePath());
    QFile entry(QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                    .filePath(QString("applications/") + kUriSchemeDesktopFile));
    QVERIFY(entry.fileName().startsWith(qEnvironmentVariable("BMS_TEST_HOME")));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    // The Exec line quotes the program path and passes the URI after "-uri", the form
    // parseCommandLine reads.
    QVERIFY2(text.contains("Exec=\"" + QCoreApplication::applicationFilePath() + "\" -uri %u"), qPrintable(text));
    QVERIFY(text.contains("x-scheme-handler/rmskepo"));
}

void TestStartupRules::notSentMessages_data()
{
    QTest::addColumn<QStringList>("sentences"); // given up, without check sums
    QTest::addColumn<bool>("otherUnit");         // another unit answers than the one they were meant for
    QTest::addColumn<QString>("first");         // the message's first line
    QTest::addColumn<QString>("advice");        // what the message asks of the user
    // This advice closes every message whose actions can be sent again to the same unit.
    const QString again = "try again once the BMS answers.";
    QTest::newRow("a button") << QStringList{"RS1,"} << false << "\"Reset BMS\" did not reach the BMS." << again;
    // A value names its parameter as the window shows it, in quotes of its
    // own, not in two pairs.
    QTest::newRow("a value") << QStringList{"CF2,0C89,20"} << false
                             << "The new value of \"CHG IND\" on the I/O Pins tab did not reach the BMS." << again;
    // nameOf gives 0x0C8A no name, so the message falls back to the parameter's hexadecimal id and
    // quotes the whole phrase once.
    QTest::newRow("a value of no caption") << QStringList{"CF2,0C8A,20"} << false
                                           << "\"The new value of parameter 0C8A\" did not reach the BMS." << again;
    // Two different actions turn the first line into a heading, with the actions listed after it.
    QTest::newRow("two") << QStringList{"RS1,", "CF2,0C89,20"} << false << "These did not reach the BMS:" << again;
    // No button leaves the mode: no retry is asked for.
    QTest::newRow("the mode's leave") << QStringList{"CM1,0"} << false
                                      << "\"Leave the configuration mode\" did not reach the BMS."
                                      << "restart it with \"Reset BMS\".";
    // Trying again would reach the unit that answers now, not the one meant.
    QTest::newRow("another unit answers") << QStringList{"RS1,", "CF2,0C89,20"} << true
                                          << "These did not reach the BMS:"
                                          << "another one does now. Nothing of it was done on either.";
    // Eleven points of the curve, each of two values, are counted.
    QStringList curve;
    // Each point i gives two sentences, 0x2420+i and 0x2540+2i, in 4-digit upper-case hexadecimal:
    // 22 sentences in all for 11 points.
    for (int i = 0; i < 11; ++i)
        curve << QString("CF2,%1,50").arg(0x2420 + i, 4, 16).toUpper()
              << QString("CF2,%1,8000").arg(0x2540 + 2 * i, 4, 16).toUpper();
    QTest::newRow("a curve") << curve << false
                             << "The new values of 11 points of the SOC-OCV curve did not reach the BMS." << again;
    // The first six sentences are the two of each of points 1 to 3. These are listed one by one,
    // not summed up as the curve.
    QTest::newRow("three points") << QStringList(curve.mid(0, 6)) << false << "These did not reach the BMS:" << again;
}

void TestStartupRules::notSentMessages()
{
    QFETCH(QStringList, sentences);
    QFETCH(bool, otherUnit);
    QFETCH(QString, first);
    QFETCH(QString, advice);
    // The window's names: the curve's points are on no tab.
    const auto nameOf = [](int id) {
        // The first range has one id per point: 0x2420 is point 1.
        if (id >= 0x2420 && id < 0x2440)
            return QString("\"point %1 of the SOC-OCV curve\"").arg(id - 0x2420 + 1);
        // The second range has two ids per point: 0x2540 and 0x2541 are both point 1, and
        // (0x2542-0x2540)/2+1 = 2.
        if (id >= 0x2540 && id < 0x2580)
            return QString("\"point %1 of the SOC-OCV curve\"").arg((id - 0x2540) / 2 + 1);
        return id == 0x0C89 ? QString("\"CHG IND\" on the I/O Pins tab") : QString();
    };
    QStringList actions;
    for (const QString& s : sentences) {
        const QString action = userActionOfSentence(s, nameOf);
        // Both sentences of a curve point yield the same action, so this check brings the 22 curve
        // sentences down to 11 actions.
        if (!actions.contains(action))
            actions << action; // as the window gathers them
    }
    const QString text = notSentMessage(actions, otherUnit);
    QCOMPARE(text.section('\n', 0, 0), first);
    // Names already come with their quotes, so the message must not wrap them in quotes of its
    // own.
    QVERIFY(!text.contains("\"\""));
    // Every cause, another unit answering among them, while it is not known.
    QCOMPARE(text.contains("the link to the BMS was lost, another BMS answers now, or a firmware update held the "
                           "port"),
             !otherUnit);
    QVERIFY2(text.endsWith(advice), qPrintable(text));
    // The retry advice appears exactly in the rows that expect it: never after the mode was left,
    // nor when another unit answers.
    QCOMPARE(text.contains("try again"), advice == "try again once the BMS answers.");
}

// The GUI-less main still creates a core application, which applicationFilePath in the scheme test
// needs.
QTEST_GUILESS_MAIN(TestStartupRules)
#include "tst_startuprules.moc"
