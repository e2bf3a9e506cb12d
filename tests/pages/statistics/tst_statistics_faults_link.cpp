// The Statistics page against a control unit that answers badly: exports
// whose series never arrive whole fail after three requests, and an import
// that cannot read the unit keeps the saved values for a later try.
#include "StatisticsLinkRig.h"
#include "StatisticsView.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <functional>

class TestStatisticsFaultsLink : public QObject
{
    Q_OBJECT
private slots:
    void init() { useEmptyStatisticsStores(); }

    void incompleteSeriesFailTheExport();
    void failedImportKeepsTheSavedValues();
};

// Each store holds an export; a new one that fails leaves it as it was.
void TestStatisticsFaultsLink::incompleteSeriesFailTheExport()
{
    Rig rig;
    QVERIFY(rig.start({72}));
    struct Fault
    {
        const char* name;
        std::function<void(bool)> set;
        bool automatic; // the store exported before an update
        QString says;
    };
    const QString notWhole = "The control unit did not send its statistics whole.";
    const Fault faults[] = {
        {"never the last index", [&](bool on) { rig.store.setStopBefore(on ? 53 : -1); }, false, notWhole},
        // The pump ends a capture at the last index; a series that lacks one
        // in the middle must not count as whole.
        {"one index missing", [&](bool on) { rig.store.setOmittedIndex(on ? 3 : -1); }, false, notWhole},
        {"no reply", [&](bool on) { rig.store.setSilent(on); }, false, notWhole},
        {"replies that do not read", [&](bool on) { rig.store.setCorruptReplies(on); }, false,
         "The control unit sent values that could not be written back:\nSS1,Z0,1,2,00000003: the index is not two "
         "upper-case hexadecimal digits\n"},
        // Whole, but with a value an import would refuse.
        {"a value that does not read", [&](bool on) { rig.store.setDamagedStatistic(on ? 0x26 : -1); }, true,
         "The control unit sent values that could not be written back:\nSS1,26,126,ZZ,00001026: the additional "
         "information is not hexadecimal digits\n\nThe statistics exported before from the control unit "
         "SN:123456 are kept."},
    };
    auto contents = [](QSettings& store) {
        QStringList text;
        for (const QString& key : store.allKeys())
            text << key + "=" + store.value(key).toString();
        return text;
    };
    QSettings manual(kStatisticsOrganisation, kManualStatisticsStore);
    QSettings app;
    QVERIFY(rig.page().exportStatistics(false));
    QVERIFY(rig.page().exportStatistics(true));
    const QStringList manualBefore = contents(manual);
    const QStringList appBefore = contents(app);
    QCOMPARE(statisticsKeys(manual).size(), 54);
    QVERIFY(manualBefore.contains("SerialNumber=123456"));
    for (const Fault& fault : faults) {
        fault.set(true);
        const int queries = rig.store.queries("SS1");
        QVERIFY2(!rig.page().exportStatistics(fault.automatic), fault.name);
        QCOMPARE(rig.store.queries("SS1") - queries, 3);
        QVERIFY2(rig.page().lastExportProblem().startsWith(fault.says),
                 qPrintable(rig.page().lastExportProblem().replace("\n", "|")));
        QCOMPARE(contents(manual), manualBefore);
        QCOMPARE(contents(app), appBefore);
        fault.set(false);
    }

    // A saved export whose serial does not read is not named by a serial
    // it never had, and stays as it was.
    app.setValue("SerialNumber", "12G456");
    const QStringList damagedBefore = contents(app);
    rig.store.setDamagedStatistic(0x26);
    QVERIFY(!rig.page().exportStatistics(true));
    QVERIFY2(rig.page().lastExportProblem().endsWith("\n\nThe statistics exported before are kept."),
             qPrintable(rig.page().lastExportProblem().replace("\n", "|")));
    QCOMPARE(contents(app), damagedBefore);
}

void TestStatisticsFaultsLink::failedImportKeepsTheSavedValues()
{
    Rig rig;
    QVERIFY(rig.start({72}));
    StatisticsPage& page = rig.page();
    QSettings manual(kStatisticsOrganisation, kManualStatisticsStore);
    manual.setValue("Statistics", 0);
    manual.setValue("SS1,00,1,1,00000001", 0); // an older manual export
    QVERIFY(page.exportStatistics(true));
    QSettings app;
    const QStringList saved = statisticsKeys(app);
    QCOMPARE(saved.size(), 52);

    rig.store.setSilent(true);
    // While the import waits for the unit, the saved values are still in
    // the store: a program that ends here loses nothing.
    QStringList duringImport;
    QObject context;
    QTimer::singleShot(500, &context, [&] { duringImport = statisticsKeys(app); });
    QVERIFY(!page.importStatistics(true));
    QCOMPARE(duringImport, saved);
    QCOMPARE(rig.fx->criticals,
             QStringList{"Critical!|Importing saved statistic values failed.\nPlease try again manually from the\n"
                         "\"Options\" menu.\n\nThe control unit did not send its statistics whole."});
    QVERIFY(!app.contains("Statistics"));
    QVERIFY(statisticsKeys(app).isEmpty());
    QVERIFY(manual.contains("Statistics"));
    QCOMPARE(statisticsKeys(manual), saved);
    QVERIFY(rig.store.writeBacks().isEmpty());
    // The capture ended with the import: a later series reaches no store.
    QCOMPARE(page.StatisticsExportFlags, uint8_t(0));
    rig.store.setSilent(false);
    page.slotCurrentPageChanged(1);
    QTRY_VERIFY_WITH_TIMEOUT(!page.statisticsView()->keptRowTexts().at(53).isEmpty(), 8000);
    page.slotCurrentPageChanged(0);
    QCOMPARE(statisticsKeys(manual), saved);
    QVERIFY(statisticsKeys(app).isEmpty());
    rig.store.setSilent(true);

    // Again by hand: the same values stay for a later try.
    QVERIFY(!page.importStatistics(false));
    QCOMPARE(rig.fx->criticals.last(), QStringLiteral("Critical!|Importing saved statistic values failed.\nPlease "
                                                      "try again.\n\nThe control unit did not send its statistics "
                                                      "whole."));
    QVERIFY(manual.contains("Statistics"));
    QCOMPARE(statisticsKeys(manual), saved);

    // The unit answers again: the import sends nothing (all equal).
    rig.store.setSilent(false);
    QVERIFY(page.importStatistics(false));
    QVERIFY(!manual.contains("Statistics"));
    QTest::qWait(300);
    QVERIFY(rig.store.writeBacks().isEmpty());
}

QTEST_MAIN(TestStatisticsFaultsLink)
#include "tst_statistics_faults_link.moc"
