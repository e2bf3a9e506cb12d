// A control-unit firmware update as the user runs it from the Update page,
// through the real transport into the emulated unit's own legacy bootloader:
// the unit starts the new firmware, comes back at its factory values, and
// the per-serial copy the page kept puts every value of the whole
// configuration back.
#include "ConfigUnitRig.h"
#include "FirmwareImagesSim.h"
#include "RestoreAfterUpdate.h"
#include "HeldBox.h"
#include "UpdatePage.h"

#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QListWidget>
#include <QRegularExpression>

using namespace restore;

class TestUpdateKeepsConfiguration : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(rig.startEmulator()); }
    void cleanupTestCase() { rig.closeWindow(); }
    void updateFromTheButtonRestoresEveryValue();

private:
    // The unit with its own statistics, logged in at level 1.
    static EmulatedUnit::Options unit()
    {
        EmulatedUnit::Options o;
        o.variant = "two-level";
        o.serial = "0000CAFE";
        o.loginLevel = 1;
        return o;
    }
    ConfigUnitRig rig{unit()};
};

void TestUpdateKeepsConfiguration::updateFromTheButtonRestoresEveryValue()
{
    rig.prompter.password = "1111"; // the unit asks for the login after its restart
    for (auto it = kUsedValues.cbegin(); it != kUsedValues.cend(); ++it)
        rig.sim.changeParam(it.key(), it.value());
    QVERIFY(rig.openWindow());
    // Any box the page runs (a rule's warning, a question) is a fault here.
    QStringList boxes;
    rig.page->setModalBoxRunner([&boxes](QMessageBox* box) {
        testkit::holdLikeABox();
        boxes << box->text() + " " + box->informativeText();
        box->setResult(QMessageBox::Cancel);
    });
    rig.window->pageList()->setCurrentRow(2);
    QVERIFY(rig.waitLoadQuestion());
    rig.answerLoadQuestion(QMessageBox::Yes);
    QVERIFY(rig.waitLoaded(kLongWaitMs));
    QCOMPARE(rig.dialogs.questions.size(), 0);
    const QMap<quint16, quint32> before = rig.sim.params();

    // "Open firmware file..." and "Start update" on the Update page.
    // The firmware carries the flow-control bytes 0x11 and 0x13.
    QList<QByteArray> firmware = FirmwareImagesSim::legacyFirmware("2.1.5.0", 2, 300);
    firmware[1].replace(0, 9, QByteArray("\x11\x13payload", 9));
    const QString path = rig.dir.filePath("bms2.hex");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(FirmwareImagesSim::legacyFile("BMS2", "2.1.5.0", 0, firmware));
    f.close();
    BootloaderSim& boot = rig.unit.bootloader();
    UpdatePage* update = rig.window->updatePage();
    QStringList messages;
    update->chooseFile = [path](QWidget*, const QString&) {
        testkit::holdLikeABox();
        return path;
    };
    update->showMessage = [&messages](QWidget*, const QString& text) {
        testkit::holdLikeABox();
        messages << text;
    };
    update->showNotice = [&messages](const QString&, const QString& text) {
        testkit::holdLikeABox();
        messages << text;
    };
    rig.window->pageList()->setCurrentRow(3);
    QTest::mouseClick(update->openFirmwareButton, Qt::LeftButton);
    QCOMPARE(messages, QStringList{});
    QVERIFY(update->startUpdateButton->isEnabled());
    QTest::mouseClick(update->startUpdateButton, Qt::LeftButton);
    QCOMPARE(messages, QStringList{});

    // The image reaches the bootloader, which starts it. Every wait below
    // keeps the window's event loop running: the handler hears the unit's
    // replies through it.
    QTRY_COMPARE_WITH_TIMEOUT(boot.restarts(), 1, kLongWaitMs);
    QByteArray image;
    for (const QByteArray& frame : firmware)
        image += FirmwareImagesSim::lengthFramed(frame);
    QCOMPARE(boot.takenImage(), image);

    checkRestoredAndRunning(rig, update, "51966", before, boxes);
    checkRunsVersion(rig, update, "2.1.5.0");
}

QTEST_MAIN(TestUpdateKeepsConfiguration)
#include "tst_updatekeepsconfiguration.moc"
