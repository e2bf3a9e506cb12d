// "Clear Events Log" and "Clear Statistics" answered Yes while the control
// unit's firmware is written, in the main window linked to the emulated unit:
// nothing may go to the unit then, and the window says the clear did not
// reach it, in the box of any sentence that did not; the view keeps what the
// unit last reported. One process per row.
#include "UpdatePageBench.h"
#include "UserEdits.h"

#include "FirmwareImagesSim.h"
#include "MyEventsView.h"
#include "StatisticsPage.h"
#include "StatisticsView.h"
#include "Y5FwUpdater.h"
#include "Y5ProtocolHandler.h"

#include <QPushButton>

class TestStatisticsClearDuringUpdate : public QObject
{
    Q_OBJECT
private slots:
    void clearNotSentWhileTheFirmwareIsWritten_data();
    void clearNotSentWhileTheFirmwareIsWritten();
};

void TestStatisticsClearDuringUpdate::clearNotSentWhileTheFirmwareIsWritten_data()
{
    QTest::addColumn<bool>("events");
    QTest::addColumn<QString>("sentence");
    QTest::addColumn<QString>("action");
    QTest::newRow("clearEventsLog") << true << "LG1,c" << "Clear Events Log";
    QTest::newRow("clearStatistics") << false << "SS1,c" << "Clear Statistics";
}

void TestStatisticsClearDuringUpdate::clearNotSentWhileTheFirmwareIsWritten()
{
    QFETCH(bool, events);
    QFETCH(QString, sentence);
    QFETCH(QString, action);
    UpdatePageBench b;
    b.loginLevel = 2;
    // The bootloader never answers the first frame: the update waits for it
    // until the test ends it.
    b.rig.unit.bootloader().setSilentFrom(0);
    QVERIFY(b.start(true));
    Y5ProtocolHandler* handler = b.rig.window->protocolHandler();
    Y5FwTiming timing;
    timing.ackPolls = 20000;
    handler->setFirmwareUpdaterFactory(Y5FwUpdater::factory(timing));

    StatisticsPage* statistics = b.rig.window->statisticsPage();
    QStringList questions;
    StatisticsPage::Dialogs dialogs;
    dialogs.confirm = [&questions](const QString& text) {
        testkit::holdLikeABox();
        questions << text;
        return true;
    };
    dialogs.critical = [&questions](const QString& title, const QString& text) {
        testkit::holdLikeABox();
        questions << title + "|" + text;
    };
    statistics->setDialogs(dialogs);
    QWidget* view = events ? static_cast<QWidget*>(statistics->eventsView()) : statistics->statisticsView();
    const auto shown = [&] {
        return events ? statistics->eventsView()->keptRowTexts() : statistics->statisticsView()->keptRowTexts();
    };
    const auto filled = [&] {
        for (const QString& row : shown())
            if (!row.trimmed().isEmpty())
                return true;
        return false;
    };
    QListWidget* pages = b.rig.window->pageList();
    QVERIFY(testkit::clickRow(pages, b.rig.window->pageStack()->indexOf(statistics)));
    QVERIFY(testkit::bringForward(view));
    QTRY_VERIFY_WITH_TIMEOUT(filled(), b.kWaitMs);

    QVERIFY(testkit::clickRow(pages, b.rig.window->pageStack()->indexOf(b.page)));
    b.openUnitFile(b.writeFile("unit.hex", FirmwareImagesSim::legacyFile("BMS2", "2.1.5.0", 0,
                                                                        FirmwareImagesSim::legacyFirmware("2.1.5.0"))));
    QTRY_VERIFY_WITH_TIMEOUT(b.page->startUpdateButton->isEnabled(), b.kWaitMs);
    QTest::mouseClick(b.page->startUpdateButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(b.rig.unit.bootloader().receivedFrameCount() >= 1, b.kWaitMs);
    QVERIFY(handler->updateRunning);

    QVERIFY(testkit::clickRow(pages, b.rig.window->pageStack()->indexOf(statistics)));
    const QStringList before = shown();
    const int from = b.mark();
    b.rig.dialogs.warnings.clear();
    QVERIFY(testkit::press(events ? statistics->clearEventsButton() : statistics->clearStatisticsButton()));
    QCOMPARE(questions.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(b.rig.dialogs.warnings.size(), 1, 20000);
    QCOMPARE(b.rig.dialogs.warnings.first().title, QString("Not sent"));
    QVERIFY2(b.rig.dialogs.warnings.first().text.startsWith("\"" + action + "\" did not reach the BMS."),
             qPrintable(b.rig.dialogs.warnings.first().text));
    QCOMPARE(shown(), before);
    QVERIFY(handler->updateRunning);
    QCOMPARE(b.receivedSince(from, sentence), QStringList());

    // The update ends as a stop ends it; nothing of the clear comes after.
    QVERIFY(handler->endFirmwareUpdate());
    QTRY_VERIFY_WITH_TIMEOUT(!b.page->updateRunning, b.kWaitMs);
    QCOMPARE(b.receivedSince(from, sentence), QStringList());
    QCOMPARE(b.rig.dialogs.warnings.size(), 1);
}

QTEST_MAIN(TestStatisticsClearDuringUpdate)
#include "tst_statistics_clear_during_update.moc"
