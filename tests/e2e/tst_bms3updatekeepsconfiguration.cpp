// A "BMS3" control unit's firmware update as the user runs it from the Update
// page: the image goes through the emulated unit's own CANopen bootloader
// over the serial link, the unit starts the new firmware and comes back at
// its factory values, the kept copy puts every value back, the password is
// asked once and the unit ends up running its application.
#include "ConfigUnitRig.h"
#include "FirmwareImagesSim.h"
#include "RestoreAfterUpdate.h"
#include "HeldBox.h"
#include "UpdatePage.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QListWidget>
#include <QRegularExpression>

using namespace restore;

class TestBms3UpdateKeepsConfiguration : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(rig.startEmulator());
        // The reset that ends the restore leaves the unit's bootloader
        // waiting 30 s for an update, as long as this test may take in all:
        // here it waits long enough for a download to begin, not longer.
        rig.sim.setBootloaderWaitMs(8000);
    }
    void cleanupTestCase() { rig.closeWindow(); }
    void updateFromTheButtonRestoresEveryValue();

private:
    // The unit with its own statistics, logged in at level 1.
    static EmulatedUnit::Options unit()
    {
        EmulatedUnit::Options o;
        o.variant = "bms3";
        o.serial = "0000CAFE";
        o.loginLevel = 1;
        return o;
    }
    ConfigUnitRig rig{unit()};
};

void TestBms3UpdateKeepsConfiguration::updateFromTheButtonRestoresEveryValue()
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
    QByteArray file = FirmwareImagesSim::sha1Image(0x120, "2.1.5.0", 2300);
    file.replace(file.size() - 300, 2, "\x11\x13");
    file.replace(0, 20, QCryptographicHash::hash(file.mid(20), QCryptographicHash::Sha1));
    const QString path = rig.dir.filePath("bms3.bin");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(file);
    f.close();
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

    // The image reaches the bootloader, which restarts the unit. Every wait
    // below keeps the window's event loop running: the handler hears the
    // unit's replies through it.
    QTRY_COMPARE_WITH_TIMEOUT(rig.unit.canopenBoot().restarts(), 1, kLongWaitMs);
    QCOMPARE(rig.unit.canopenBootloader().programData(), file);

    checkRestoredAndRunning(rig, update, "51966", before, boxes);
    checkRunsVersion(rig, update, "2.1.5.0");
}

QTEST_MAIN(TestBms3UpdateKeepsConfiguration)
#include "tst_bms3updatekeepsconfiguration.moc"
