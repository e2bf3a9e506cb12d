// The statistics store's rules: the end of a series, whether a captured
// series is whole, and what an import writes back.
#include "FeatureBitmaps.h"
#include "FeatureSupportTable.h"
#include "StatisticsLogic.h"

#include <QSet>
#include <QTest>

using namespace StatisticsLogic;

namespace {
using Bitmap = testkit::FeatureBitmap;

// Builds an SS1 sentence with the index as two upper-case hex digits. toUpper runs before rest is
// put in, so rest keeps its own case: ss1(18) gives "SS1,12,10,2,00000E10".
QString ss1(int index, const QString& rest = "10,2,00000E10")
{
    return QStringLiteral("SS1,%1,%2").arg(index, 2, 16, QLatin1Char('0')).toUpper().arg(rest);
}

// Holds indices 0 to last inclusive, so series(53) has 54 sentences and position i holds index i.
// The rows below rely on this when they overwrite saved[0x32] or saved[7].
QStringList series(int last, const QString& rest = "10,2,00000E10")
{
    QStringList out;
    for (int i = 0; i <= last; ++i)
        out << ss1(i, rest);
    return out;
}

using Sends = StatisticsLogic::Sends;
} // namespace

class TestStatisticsLogic : public QObject
{
    Q_OBJECT
private slots:
    void lastIndexByFeatures_data();
    void lastIndexByFeatures();
    void completeSeries();
    void restore_data();
    void restore();
};

// Each row gives the feature numbers set in the bitmap, the firmware version, and the last SS1
// index expected. Feature 72 wins over 19, 62 and 96, and 19 wins over 62. With 96 alone, version
// 2.1.0_RC12 gives 39, the same as no features.
void TestStatisticsLogic::lastIndexByFeatures_data()
{
    QTest::addColumn<QList<int>>("features");
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("last");
    QTest::newRow("72 first") << QList<int>{72, 19, 62, 96} << "2.5.0" << 53;
    QTest::newRow("19") << QList<int>{19, 62} << "2.5.0" << 52;
    QTest::newRow("62") << QList<int>{62, 96} << "2.5.0" << 49;
    QTest::newRow("96") << QList<int>{96} << "2.5.0" << 44;
    QTest::newRow("96 on 2.1.0_RC1") << QList<int>{96} << "2.1.0_RC12" << 39;
    QTest::newRow("none") << QList<int>{} << "2.5.0" << 39;
}

void TestStatisticsLogic::lastIndexByFeatures()
{
    QFETCH(QList<int>, features);
    QFETCH(QString, version);
    QFETCH(int, last);
    Bitmap bitmap;
    bitmap.features = QSet<int>(features.begin(), features.end());
    // The table is given the bitmap's address, so the bitmap is filled first and outlives the
    // table in this scope.
    FeatureSupportTable table(&bitmap);
    QCOMPARE(lastSs1Index(table, version), last);
}

// Keys that are not SS1 sentences, here "Statistics" and one SS2 sentence, do not spoil the SS1
// series, and one SS2 sentence is not a series up to 7. With the last argument true, indices 0x12
// and 0x1E may be missing, but index 3 may not.
void TestStatisticsLogic::completeSeries()
{
    QStringList keys = series(53);
    keys << "Statistics" << "SS2,00,1,2,3";
    QVERIFY(isCompleteSeries(keys, "SS1", 53, false));
    QVERIFY(!isCompleteSeries(keys, "SS2", 7, false));
    keys.removeAll(ss1(0x12));
    keys.removeAll(ss1(0x1E));
    QVERIFY(!isCompleteSeries(keys, "SS1", 53, false));
    QVERIFY(isCompleteSeries(keys, "SS1", 53, true)); // never in the automatic store
    keys.removeAll(ss1(3));
    QVERIFY(!isCompleteSeries(keys, "SS1", 53, true)); // a series caught from its middle
}

// Each expected send is one of two kinds: a whole SR1 or SR2 sentence paired with an empty string,
// or an "SR1,<index>," prefix paired with "c" for a clear. Order counts, since restore compares
// the lists whole.
void TestStatisticsLogic::restore_data()
{
    QTest::addColumn<QStringList>("saved");
    QTest::addColumn<QStringList>("device");
    QTest::addColumn<bool>("clearAdded");
    QTest::addColumn<Sends>("sends");

    QStringList device = series(49);
    // Only the last field of index 5 differs, and the saved value, not the device's, is what is
    // written back.
    device[5] = ss1(5, "10,2,00000E11");
    QTest::newRow("only the time of index 5 differs")
        << series(49) << device << false << Sends{{"SR1,05,10,2,00000E10", ""}};
    QTest::newRow("equal sets send nothing") << series(49) << series(49) << true << Sends{};

    // Two entries differ, 0x32 and 7, and the expected list puts 0x32 first rather than in index
    // order.
    QStringList saved = series(53);
    saved[0x32] = ss1(0x32, "18,0,FFFFFFFF");
    saved[7] = ss1(7, "1,1,00000E10");
    QTest::newRow("variant byte first")
        << saved << series(53) << false
        << Sends{{"SR1,32,18,0,FFFFFFFF", ""}, {"SR1,07,1,1,00000E10", ""}};

    // The device reports up to 53 while the saved series ends at 49, so with clearAdded the
    // indices 0x32 to 0x35 are cleared, 0x32 among them.
    QStringList newer = series(53);
    QTest::newRow("added statistics cleared, 50 included")
        << series(49) << newer << true
        << Sends{{"SR1,32,", "c"}, {"SR1,33,", "c"}, {"SR1,34,", "c"}, {"SR1,35,", "c"}};
    QTest::newRow("no clears without the feature") << series(49) << newer << false << Sends{};

    QStringList gap = series(49);
    gap.removeAll(ss1(4));
    gap.removeAll(ss1(0x12));
    gap.removeAll(ss1(0x1E));
    QTest::newRow("a gap below the saved end is never cleared")
        << gap << series(49) << true << Sends{};

    // Saved ends at 0x11 and the device at 0x1E, so the clears run 0x13 to 0x1D and skip 0x12 and
    // 0x1E.
    QStringList withStarts = series(0x1E);
    QTest::newRow("18 and 30 are never cleared")
        << series(0x11) << withStarts << true
        << [] {
               Sends s;
               for (int i = 0x13; i <= 0x1D; ++i)
                   s << qMakePair(QStringLiteral("SR1,%1,").arg(i, 2, 16, QLatin1Char('0')).toUpper(),
                                  QStringLiteral("c"));
               return s;
           }();

    // A saved SS2 sentence is written back as SR2 only when the device sent SS2 sentences and they
    // differ.
    QTest::newRow("SS2 without device sentences is not sent")
        << (series(3) << "SS2,00,5,5,00000001") << series(3) << false << Sends{};
    QTest::newRow("SS2 differing is written back")
        << (series(3) << "SS2,00,5,5,00000001") << (series(3) << "SS2,00,0,0,00000001") << false
        << Sends{{"SR2,00,5,5,00000001", ""}};
}

void TestStatisticsLogic::restore()
{
    QFETCH(QStringList, saved);
    QFETCH(QStringList, device);
    QFETCH(bool, clearAdded);
    QFETCH(Sends, sends);
    QCOMPARE(restoreSentences(saved, device, clearAdded), sends);
}

QTEST_MAIN(TestStatisticsLogic)
#include "tst_statisticslogic.moc"
