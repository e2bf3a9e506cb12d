// The two views of the Statistics page fed with "LG1" and "SS1" replies as
// the sentence dispatch hands them over (the text after the name's comma).
#include "MyEventsView.h"
#include "StatisticsView.h"

#include <QDateTime>
#include <QLocale>
#include <QFontMetrics>
#include <QStandardItemModel>
#include <QStyle>
#include <QTest>

#include <functional>

namespace {
// Returns the display text of the item at (row, column), or a null QString when no item was ever
// set there. Rows left empty by a reply can then be compared to "" without dereferencing a null
// item.
QString cell(QStandardItemModel* m, int row, int column)
{
    const QStandardItem* item = m->item(row, column);
    return item ? item->data(Qt::DisplayRole).toString() : QString();
}

// Builds the expected date in the system locale's short format, so the expected info texts match
// the view on any machine's locale.
QString shortDate(int y, int mo, int d)
{
    return QLocale::system().toString(QDate(y, mo, d), QLocale::ShortFormat);
}
} // namespace

class TestStatisticsViews : public QObject
{
    Q_OBJECT
private slots:
    void eventReplies_data();
    void eventReplies();
    void eventInfo_data();
    void eventInfo();
    void eventRewriteKeepsTheCopyOfLaterRows();
    void eventTextReplacedForLaterRows();

    void statisticReplies_data();
    void statisticReplies();
    void variantByteSelectsLargeUnits();
    void descriptionsShowWhole();
    void cellVoltageOffsetBySCiBOrLto();
    void malformedStatisticsChangeNothing();
    void clearValuesEmptiesRowsAndCopies();
    void sizeHintFollowsEveryChange_data();
    void sizeHintFollowsEveryChange();
};

// Each reply is hex fields "index,code,parameter,time". The expected counts are taken after the
// reply is applied to a view that already holds row 0. For example, "5,1,0,0" writes row 5 and
// leaves rows 1 to 4 without items, which gives 6 rows and 6 kept lines.
void TestStatisticsViews::eventReplies_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("rows");     // after the reply, on a view holding row 0
    QTest::addColumn<int>("copyLines");

    QTest::newRow("index 5 fills 0..4 empty") << "5,1,0,0" << 6 << 6;
    // Code 41 hex is 65, and the view rejects it. A reply that is rejected leaves the single
    // seeded row in place.
    QTest::newRow("code 41 hex (65) ignored") << "1,41,0,0" << 1 << 1;
    QTest::newRow("three fields ignored") << "1,1,0" << 1 << 1;
    QTest::newRow("five fields ignored") << "1,1,0,0,0" << 1 << 1;
    QTest::newRow("negative index ignored") << "-1,1,0,0" << 1 << 1;
    QTest::newRow("index not hex ignored") << "G,1,0,0" << 1 << 1;
    // 100000000 hex is 2^32, one past the largest 32-bit time, so the whole reply is dropped.
    QTest::newRow("time above 32 bits ignored") << "1,1,0,100000000" << 1 << 1;
    // A parameter that does not read as hex does not reject the reply. Only the index, code and
    // time fields do.
    QTest::newRow("parameter not hex still adds") << "1,17,XYZ,0" << 2 << 2;
    // FFFF is 65535, the largest index the view takes. Writing it gives 65536 rows and 65536 kept
    // lines.
    QTest::newRow("index at the cap") << "FFFF,1,0,0" << 0x10000 << 0x10000;
    // 10000 hex is 65536, one past the cap. It is dropped like the much larger damaged index
    // below.
    QTest::newRow("index beyond the cap ignored") << "10000,1,0,0" << 1 << 1;
    QTest::newRow("damaged huge index ignored") << "7FFFFFFF,1,0,0" << 1 << 1;
    // An empty reply clears the log instead of being ignored: no rows and no kept lines remain.
    QTest::newRow("empty reply empties the log") << "" << 0 << 0;
}

void TestStatisticsViews::eventReplies()
{
    QFETCH(QString, reply);
    QFETCH(int, rows);
    QFETCH(int, copyLines);
    MyEventsView view;
    // Seeds row 0 so every case starts from one row. This is what lets an ignored reply be told
    // apart from one that empties the log.
    view.updateEvents("0,1,FFFFFFFF,0");
    QCOMPARE(view.eventModel()->rowCount(), 1);
    view.updateEvents(reply);
    QCOMPARE(view.eventModel()->rowCount(), rows);
    QCOMPARE(view.keptRowTexts().size(), copyLines);

    // Only the gap-filling case checks the cell contents: the new row, an empty row in between,
    // the kept text and the item flags.
    if (reply == "5,1,0,0") {
        // Time 0 shows as midnight on the first of January 2000, UTC. The time field therefore
        // counts from that moment.
        const QDateTime start(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC);
        QCOMPARE(view.eventModel()->item(5, 0)->data(Qt::DisplayRole).toDateTime(), start);
        QCOMPARE(cell(view.eventModel(), 5, 1), QStringLiteral("BMS Started"));
        QVERIFY(!view.eventModel()->item(3, 1)); // rows between stay empty
        // Each kept line reads "<date text>: <event text>\t<info>\n". Here the info is empty, so
        // the tab is followed directly by the newline.
        QCOMPARE(view.keptRowTexts().at(5), start.toString(Qt::TextDate) + ": BMS Started\t\n");
        // The flags are exactly ItemIsEnabled, so the cell can be neither selected nor edited.
        QCOMPARE(view.eventModel()->item(5, 1)->flags(), Qt::ItemIsEnabled);
    }
}

// Code is decimal here, and eventInfo writes it into the reply in hex. Parameter 7FF reads 2047
// Wh. "800123" reads 291 kWh, which is 0x123, and "800005" reads 5 kWh. All F, empty or non-hex
// parameters give no info, and codes other than 22 and 23 give none either.
void TestStatisticsViews::eventInfo_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("parameter");
    QTest::addColumn<QString>("info");
    QTest::newRow("charger connected, Wh") << 22 << "7FF" << "Last discharge energy 2047 Wh";
    QTest::newRow("charger connected, kWh") << 22 << "800123" << "Last discharge energy 291 kWh";
    QTest::newRow("charger disconnected, kWh") << 23 << "800005" << "Last charge energy 5 kWh";
    QTest::newRow("all F: no value") << 23 << "FFFFFF" << "";
    QTest::newRow("empty") << 23 << "" << "";
    QTest::newRow("not hex") << 23 << "12Q" << "";
    QTest::newRow("other code") << 1 << "7FF" << "";
    QTest::newRow("code 21") << 21 << "7FF" << "";
}

void TestStatisticsViews::eventInfo()
{
    QFETCH(int, code);
    QFETCH(QString, parameter);
    QFETCH(QString, info);
    MyEventsView view;
    QCOMPARE(view.eventInfoText(code, parameter), info);
    // arg(code, 0, 16) writes the code in hex, so 22 becomes "16", 23 becomes "17" and 21 becomes
    // "15". Time E10 is 3600 s.
    view.updateEvents(QStringLiteral("0,%1,%2,E10").arg(code, 0, 16).arg(parameter));
    // The row's info column must agree with what eventInfoText returned for the same code and
    // parameter.
    QCOMPARE(cell(view.eventModel(), 0, 2), info);
    // The whole-log text ends with a tab, the info and a newline even when the info is empty.
    QVERIFY(view.allText().endsWith("\t" + info + "\n"));
}

void TestStatisticsViews::eventRewriteKeepsTheCopyOfLaterRows()
{
    MyEventsView view;
    // Builds rows 0 to 9, all code 1, with times i*60 written in hex (0, 3C, 78 and so on).
    for (int i = 0; i < 10; ++i)
        view.updateEvents(QStringLiteral("%1,1,0,%2").arg(i, 0, 16).arg(i * 60, 0, 16));
    // Rewrites row 4 with code 16 hex (22), whose parameter 7FF adds the info "Last discharge
    // energy 2047 Wh".
    view.updateEvents("4,16,7FF,0");
    QCOMPARE(view.eventModel()->rowCount(), 10);
    QCOMPARE(cell(view.eventModel(), 4, 1), QStringLiteral("Charger connected"));
    // The copy holds what the view shows: ten lines, row 4 rewritten.
    const QStringList lines = view.allText().split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 10);
    // The rewritten kept line carries both the new event text and its info, separated by a tab.
    QVERIFY(lines.at(4).contains("Charger connected\tLast discharge energy 2047 Wh"));
    // Rows after the rewritten one keep their own lines.
    QVERIFY(lines.at(9).contains("BMS Started"));
}

void TestStatisticsViews::eventTextReplacedForLaterRows()
{
    MyEventsView view;
    view.updateEvents("0,C,0,0");
    // Replaces the text for code 12 (C hex). Only rows written after this call show the new text;
    // row 0 keeps the text it was written with.
    view.setEventText(12, "Cell module temperature critically high");
    view.updateEvents("1,C,0,0");
    QCOMPARE(cell(view.eventModel(), 0, 1), QStringLiteral("Cells temperature critically high"));
    QCOMPARE(cell(view.eventModel(), 1, 1), QStringLiteral("Cell module temperature critically high"));
}

// Each reply is hex fields "row,value,second,time". The second field is a zero-based cell number
// shown plus one, or a count on the count rows. A time of FFFFFFFF means no time.
void TestStatisticsViews::statisticReplies_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("info");

    // Time E10 is 3600 s after the start, which shows as the locale's short date followed by " at
    // 01:00:00".
    const QString at1h = shortDate(2000, 1, 1) + " at 01:00:00";
    QTest::newRow("charge energy Wh") << "03,1F4,0,FFFFFFFF" << 3 << "500 Wh" << "";
    QTest::newRow("charge time s") << "04,E10,0,FFFFFFFF" << 4 << "3600 s" << "";
    QTest::newRow("charge Ah") << "01,64,0,FFFFFFFF" << 1 << "100 Ah" << "";
    QTest::newRow("distance") << "06,2A,0,FFFFFFFF" << 6 << "42 pulses" << "";
    // 7B is 123, shown in tenths as 12.3 A.
    QTest::newRow("current") << "08,7B,0,FFFFFFFF" << 8 << "12.3 A" << "";
    // 96 is 150, which reads 1.50 plus an offset of 2, giving 3.50 V. The second field 3 shows as
    // cell# 4.
    QTest::newRow("min cell voltage, cell 4") << "0A,96,3,FFFFFFFF" << 10 << "3.50 V" << "On cell# 4";
    QTest::newRow("cell voltage diff") << "0C,7B,0,FFFFFFFF" << 12 << "1.23 V" << "";
    QTest::newRow("pack voltage") << "0D,1388,0,FFFFFFFF" << 13 << "50.00 V" << "";
    // 7D is 125, and 125 minus 100 gives 25 °C. Row 16 below reads 5A (90) as -10 °C.
    QTest::newRow("temperature") << "0F,7D,0,00000E10" << 15 << "25 °C" << "On cell# 1 on " + at1h;
    // A value of FF leaves the value cell empty, but the cell number is still shown.
    QTest::newRow("temperature all F") << "0F,FF,0,FFFFFFFF" << 15 << "" << "On cell# 1";
    QTest::newRow("temperature below zero") << "10,5A,1,FFFFFFFF" << 16 << "-10 °C" << "On cell# 2";
    QTest::newRow("temperature difference") << "11,7,0,FFFFFFFF" << 17 << "7 °C" << "";
    QTest::newRow("power-up count") << "12,0,2A,00000E10" << 18 << "42" << "Last power-up on " + at1h;
    QTest::newRow("event count with time") << "13,0,0000000C,00000E10" << 19 << "12" << "Last event on " + at1h;
    // A count of FFFFFFFF reads 0, and a time of all F drops the "Last event" info altogether.
    QTest::newRow("event count all F") << "13,0,FFFFFFFF,FFFFFFFF" << 19 << "0" << "";
    // A count that does not read as hex leaves both the value and the info empty.
    QTest::newRow("event count not hex") << "13,0,ZZ,00000E10" << 19 << "" << "";
    QTest::newRow("count without prefix, time only") << "1D,0,5,00000E10" << 29 << "5" << "On " + at1h;
    // A time that is not exactly eight digits is dropped, but the row's prefix text stays.
    QTest::newRow("time of 7 digits") << "13,0,1,0000E10" << 19 << "1" << "Last event";
    QTest::newRow("time of 9 digits") << "13,0,1,000000E10" << 19 << "1" << "Last event";
    QTest::newRow("value not hex") << "08,XY,0,FFFFFFFF" << 8 << "" << "";
    // Row 3D (61) is the last row that is written.
    QTest::newRow("row 61") << "3D,0,3,FFFFFFFF" << 61 << "3" << "Last event";
}

void TestStatisticsViews::statisticReplies()
{
    QFETCH(QString, reply);
    QFETCH(int, row);
    QFETCH(QString, value);
    QFETCH(QString, info);
    StatisticsView view;
    // The context holds a firmware-version source and a flag. This version has no suffix and the
    // flag is false, so cell voltages use an offset of 2.
    view.setContext({[] { return QStringLiteral("2.1.4.2"); }, [] { return false; }});
    view.updateStatistics(reply);
    QCOMPARE(cell(view.statisticsModel(), row, 1), value);
    QCOMPARE(cell(view.statisticsModel(), row, 2), info);
    // The kept text is the value, a space, the info and a newline. When both are empty it is "
    // \n".
    QCOMPARE(view.keptRowTexts().at(row), value + " " + info + "\n");
}

// No description is cut short, the ones a firmware's features put in
// included: Qt elides a text wider than its cell less the cell's margins.
void TestStatisticsViews::descriptionsShowWhole()
{
    StatisticsView view;
    // A two-line description. Each of its lines is measured on its own in the loop below.
    view.setRowDescription(46, "High cell module temperature\npower reduction count");
    view.setRowDescription(23, "Cell module overheat protection count");
    // The view must be shown before its column widths are final.
    view.show();
    // Each side of a cell loses the focus-frame margin plus one pixel, which is what the existing
    // comment means by the cell's margins.
    const int margins = 2 * (view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1);
    const QFontMetrics metrics(view.font());
    for (int row = 0; row < StatisticsView::kRowCount; ++row)
        for (const QString& line : cell(view.statisticsModel(), row, 0).split('\n'))
            QVERIFY2(metrics.horizontalAdvance(line) <= view.columnWidth(0) - margins, qPrintable(line));
}

void TestStatisticsViews::variantByteSelectsLargeUnits()
{
    StatisticsView view;
    view.updateStatistics("03,1F4,0,FFFFFFFF");
    QCOMPARE(cell(view.statisticsModel(), 3, 1), QStringLiteral("500 Wh"));
    // Row 32 hex (50) holds the variant byte 18 hex. It is stored, but neither shown nor kept, as
    // the two checks below confirm.
    view.updateStatistics("32,18,0,FFFFFFFF"); // bits 3 and 4
    QCOMPARE(view.variantByte(), uint8_t(0x18));
    QVERIFY(cell(view.statisticsModel(), 50, 1).isEmpty());
    QVERIFY(view.keptRowTexts().at(50).isEmpty());
    view.updateStatistics("03,1F4,0,FFFFFFFF");
    // With bits 3 and 4 set, the same 500 that read 500 Wh now reads 5.00 kWh.
    QCOMPARE(cell(view.statisticsModel(), 3, 1), QStringLiteral("5.00 kWh"));
    view.updateStatistics("04,E10,0,FFFFFFFF");
    // Likewise, 3600 now reads 10.00 h instead of 3600 s.
    QCOMPARE(cell(view.statisticsModel(), 4, 1), QStringLiteral("10.00 h"));
    view.updateStatistics("00,1F4,0,FFFFFFFF"); // bit 0 clear
    // Bit 0 is clear, so row 0 keeps its small unit and 500 reads 500 Ah.
    QCOMPARE(cell(view.statisticsModel(), 0, 1), QStringLiteral("500 Ah"));
    // A variant value that does not read as hex sets every row back to small units, as the next
    // check shows.
    view.updateStatistics("32,ZZ,0,FFFFFFFF"); // does not read: all small units
    view.updateStatistics("03,1F4,0,FFFFFFFF");
    QCOMPARE(cell(view.statisticsModel(), 3, 1), QStringLiteral("500 Wh"));
    // Cleared with the link: the next unit's rows are not read in the
    // units of the one before.
    view.updateStatistics("32,18,0,FFFFFFFF");
    // clearValues also resets the variant byte to 0.
    view.clearValues();
    QCOMPARE(view.variantByte(), uint8_t(0));
    view.updateStatistics("03,1F4,0,FFFFFFFF");
    QCOMPARE(cell(view.statisticsModel(), 3, 1), QStringLiteral("500 Wh"));
}

void TestStatisticsViews::cellVoltageOffsetBySCiBOrLto()
{
    StatisticsView view;
    QString version = "2.1.4.2";
    bool lto = false;
    // The lambdas capture by reference. Changes to version and lto are therefore seen by the next
    // formatValue call without calling setContext again.
    view.setContext({[&] { return version; }, [&] { return lto; }});
    QCOMPARE(view.formatValue(10, "96", "3"), QStringLiteral("3.50 V"));
    // A version with this suffix, or the lto flag set, lowers the offset to 1, so 150 reads 2.50 V
    // on rows 10 and 11 alike.
    version = "2.3.0_SCiB";
    QCOMPARE(view.formatValue(11, "96", "3"), QStringLiteral("2.50 V"));
    version = "2.1.4.2";
    lto = true;
    QCOMPARE(view.formatValue(10, "96", "3"), QStringLiteral("2.50 V"));
}

void TestStatisticsViews::malformedStatisticsChangeNothing()
{
    StatisticsView view;
    view.updateStatistics("13,0,5,FFFFFFFF");
    const QStringList before = view.keptRowTexts();
    // The replies are row 3E (62, past the last row), five fields, three fields, a negative row, a
    // non-hex row, and an empty reply.
    for (const char* reply : {"3E,0,5,FFFFFFFF", "13,0,6,FFFFFFFF,0", "13,0,6", "-1,0,6,FFFFFFFF", "QQ,0,6,FFFFFFFF",
                              ""})
        view.updateStatistics(reply);
    QCOMPARE(view.keptRowTexts(), before);
    QCOMPARE(view.statisticsModel()->rowCount(), StatisticsView::kRowCount);
    // The variant row stays hidden whatever arrives.
    QVERIFY(view.isRowHidden(StatisticsView::kVariantRow, QModelIndex()));
}

void TestStatisticsViews::clearValuesEmptiesRowsAndCopies()
{
    StatisticsView view;
    view.updateStatistics("13,0,5,00000E10");
    view.setRowDescription(23, "Cell module overheat protection count");
    // clearValues empties the value and info columns and the kept texts. It keeps the row count
    // and the descriptions, including the ones set by setRowDescription.
    view.clearValues();
    QVERIFY(cell(view.statisticsModel(), 19, 1).isEmpty());
    QVERIFY(cell(view.statisticsModel(), 19, 2).isEmpty());
    QVERIFY(view.keptRowTexts().at(19).isEmpty());
    QCOMPARE(view.keptRowTexts().size(), StatisticsView::kRowCount);
    QCOMPARE(cell(view.statisticsModel(), 23, 0), QStringLiteral("Cell module overheat protection count"));
    QCOMPARE(view.rowDescription(23), QStringLiteral("Cell module overheat protection count"));
}

using ViewChange = std::function<void(StatisticsView&)>;
// Registering the type lets a std::function serve as a QTest data column.
Q_DECLARE_METATYPE(ViewChange)

void TestStatisticsViews::sizeHintFollowsEveryChange_data()
{
    QTest::addColumn<ViewChange>("change");
    QTest::addColumn<bool>("changes"); // the hint of the view before the change
    QTest::newRow("font") << ViewChange([](StatisticsView& v) { v.setFont(QFont(QStringLiteral("Tahoma"), 14)); })
                          << true;
    QTest::newRow("style sheet") << ViewChange(
        [](StatisticsView& v) { v.setStyleSheet(QStringLiteral("QTreeView::item { padding: 7px; }")); }) << true;
    QTest::newRow("rows hidden") << ViewChange([](StatisticsView& v) {
        for (int row = 10; row < 20; ++row)
            v.setRowHidden(row, QModelIndex(), true);
    }) << true;
    QTest::newRow("wide info") << ViewChange(
        [](StatisticsView& v) { v.setRowValues(3, QStringLiteral("1 Wh"), QString(80, QLatin1Char('W'))); }) << true;
    QTest::newRow("two-line description") << ViewChange(
        [](StatisticsView& v) { v.setRowDescription(2, QStringLiteral("Total\ndischarge\nenergy")); }) << true;
    // Measuring in between fills whatever the hint depends on. Clearing must then bring the hint
    // back to that of an untouched view, so this case expects no change.
    QTest::newRow("values cleared") << ViewChange([](StatisticsView& v) {
        v.setRowValues(3, QStringLiteral("1 Wh"), QString(80, QLatin1Char('W')));
        (void)v.sizeHint();
        v.clearValues();
    }) << false;
    QTest::newRow("header hidden") << ViewChange([](StatisticsView& v) { v.setHeaderHidden(true); }) << true;
}

// The view measured once and changed afterwards asks for what a view that
// never measured asks for.
void TestStatisticsViews::sizeHintFollowsEveryChange()
{
    QFETCH(ViewChange, change);
    QFETCH(bool, changes);
    StatisticsView measured;
    // Measures before the change, so any stored hint is stale afterwards. The fresh view below is
    // measured only after the change.
    const QSize before = measured.sizeHint();
    change(measured);
    StatisticsView fresh;
    change(fresh);
    QCOMPARE(measured.sizeHint(), fresh.sizeHint());
    // The change moves the hint away from the untouched view's hint only where the data expects it
    // to.
    QCOMPARE(fresh.sizeHint() != before, changes);
}

// QTEST_MAIN creates the application object that the widgets need.
QTEST_MAIN(TestStatisticsViews)
#include "tst_statisticsviews.moc"
