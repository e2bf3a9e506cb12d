// The user's latest configuration survives a second update. A write-back cut
// by the unit's power, its rest declined ("No"), then "Load..." of a file saved
// before the first update: the file's values are the unit's configuration, so
// the second update saves them and writes them back, never the copy kept at
// the first start (which holds the value changed after the file was saved).
// With no "Load..." and no value written after the "No", only the unit's
// configuration read out, the copy is still the user's latest: the second
// update writes it back whole, never the factory values the unit holds.
#include "FirmwareImagesSim.h"
#include "RestoreAfterUpdate.h"
#include "ConfigParam.h"
#include "SavedConfiguration.h"

#include <QFile>
#include <QLineEdit>
#include <QListWidget>

using namespace restore;

class TestUpdateAfterFileLoad : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(bench.rig.startEmulator()); }
    void cleanupTestCase() { bench.rig.closeWindow(); }
    void fileLoadedAfterDeclinedRestGoesBack();
    void readOutAfterDeclinedRestKeepsTheCopy();

private:
    bool showConfigPage()
    {
        QListWidget* pages = bench.rig.window->pageList();
        for (int i = 0; i < pages->count() && !bench.rig.page->isVisible(); ++i)
            pages->setCurrentRow(i);
        return QTest::qWaitFor([this] { return bench.rig.page->isVisible(); }, kLongWaitMs);
    }
    bool showUpdatePage()
    {
        bench.rig.window->pageList()->setCurrentRow(3);
        return QTest::qWaitFor([this] { return bench.update->isVisible(); }, kLongWaitMs);
    }
    QLineEdit* capacityEditor() const
    {
        for (ConfigParam* p : bench.rig.page->configParams())
            if (p->paramId() == kCapacity && qobject_cast<QLineEdit*>(p->widget))
                return static_cast<QLineEdit*>(p->widget);
        return nullptr;
    }
    // The capacity typed into its editor (in 0.1 Ah), taken by the unit.
    bool typeCapacity(quint32 tenths)
    {
        QLineEdit* editor = capacityEditor();
        return editor && showConfigPage()
               && testkit::typeInto(editor, QString::number(tenths / 10.0, 'f', 1))
               && QTest::qWaitFor([&] { return bench.rig.sim.param(kCapacity) == tenths; }, kLongWaitMs);
    }
    // The configuration read from the unit, the load question answered
    // Yes when the window asks it.
    bool configurationRead()
    {
        if (QTest::qWaitFor([this] { return bench.rig.waitLoadQuestion(100) || bench.rig.page->configurationLoaded; },
                            kLongWaitMs)
            && bench.rig.page->configurationLoaded && !bench.rig.waitLoadQuestion(0))
            return true;
        return bench.rig.loadConfiguration();
    }
    bool logIn(int level)
    {
        return showConfigPage()
               && testkit::logIn(bench.rig.page, bench.rig.prompter, level, &EmulatedUnit::password, kLongWaitMs);
    }

    // The capacity saved to a file (kInFile), then changed (kInCopy); the
    // first update's write-back cut by the unit's power; back on, the rest
    // declined; the configuration read out.
    void firstUpdateCutAndRestDeclined(const QString& file);
    // The second update, from the Update page; it ends on its own.
    void secondUpdate();

    static constexpr quint16 kCapacity = 0x01F5;
    static constexpr quint32 kInFile = 1011; // 101.1 Ah
    static constexpr quint32 kInCopy = 999;  // 99.9 Ah
    // The unit's bootloader, entered by a reset that is no update, starts
    // the firmware again this soon, not after the 5 s it waits for one.
    static constexpr int kRestartOnlyMs = 300;
    UpdateBench bench{"two-level"};
};

namespace {
int writesSince(const ControlUnitSim& sim, int from)
{
    int n = 0;
    const QList<ControlUnitSim::Received> record = sim.received();
    for (int i = from; i < record.size(); ++i)
        n += record.at(i).good && record.at(i).sentence.startsWith("CF2,") && !record.at(i).sentence.endsWith(",?");
    return n;
}

int indexOf(const ControlUnitSim& sim, const QString& sentence)
{
    const QList<ControlUnitSim::Received> record = sim.received();
    for (int i = 0; i < record.size(); ++i)
        if (record.at(i).good && record.at(i).sentence == sentence)
            return i;
    return -1;
}

QByteArray image()
{
    return FirmwareImagesSim::legacyFile("BMS2", "2.1.5.0", 0, FirmwareImagesSim::legacyFirmware("2.1.5.0"));
}
} // namespace

void TestUpdateAfterFileLoad::firstUpdateCutAndRestDeclined(const QString& file)
{
    ConfigUnitRig& rig = bench.rig;
    ControlUnitSim& sim = rig.sim;
    constexpr quint32 kSerial = 0xCAFE;
    QVERIFY(bench.openLoaded());

    // The capacity saved to a file, then changed (its editor opens at the
    // second level).
    QVERIFY(logIn(2));
    QVERIFY(typeCapacity(kInFile));
    rig.prompter.fileName = file;
    rig.prompter.answers = {QMessageBox::Yes, QMessageBox::No, QMessageBox::No};
    QVERIFY(testkit::press(rig.page->saveButton));
    QVERIFY(QFile::exists(file));
    QVERIFY(typeCapacity(kInCopy));

    // The first update, its write-back cut by the unit's power.
    QVERIFY(showUpdatePage());
    QVERIFY2(bench.startUpdate("bms2.hex", image()), qPrintable(bench.said().join('|')));
    QTRY_VERIFY_WITH_TIMEOUT(indexOf(sim, "FD1,") >= 0 && writesSince(sim, indexOf(sim, "FD1,")) >= 40,
                             kLongWaitMs);
    // The resets that follow only restart the unit: its bootloader need not
    // wait for an update.
    sim.setBootloaderWaitMs(kRestartOnlyMs);
    sim.switchOff();
    QTRY_VERIFY_WITH_TIMEOUT(!bench.update->updateActive, kLongWaitMs);
    // No unit answers: the page names none.
    QTRY_VERIFY_WITH_TIMEOUT(rig.window->windowTitle().startsWith("Trying to connect"), kLongWaitMs);
    for (Param* p : bench.update->deviceInfoParams)
        QTRY_COMPARE_WITH_TIMEOUT(qobject_cast<QLabel*>(p->widget)->text(), QString(), kLongWaitMs);
    QVERIFY(SavedConfiguration::valuesStillToWrite(QSettings(), kSerial) > 0);

    // Back on: the rest is offered, and declined.
    rig.dialogs.yesNoAnswer = false;
    rig.dialogs.questions.clear();
    sim.switchOn();
    QTRY_COMPARE_WITH_TIMEOUT(rig.dialogs.questions.size(), 1, kLongWaitMs);
    QCOMPARE(rig.dialogs.questions.first().kind, UserQuestion::RestoreOffer);
    QTRY_VERIFY_WITH_TIMEOUT(rig.linked(), kLongWaitMs);
    QVERIFY(configurationRead());
}

void TestUpdateAfterFileLoad::secondUpdate()
{
    ControlUnitSim& sim = bench.rig.sim;
    QVERIFY(logIn(1));
    QVERIFY(showUpdatePage());
    bench.pageBench.messages.clear();
    bench.pageBench.notices.clear();
    bench.pageBench.questions.clear();
    const int resetsBefore = sim.factoryResets();
    sim.setBootloaderWaitMs(-1); // as long as the update needs to begin there
    QVERIFY2(bench.startUpdate("bms2.hex", image()), qPrintable(bench.said().join('|')));
    QTRY_COMPARE_WITH_TIMEOUT(sim.factoryResets(), resetsBefore + 1, kLongWaitMs);
    // The image is in; the restore's reset only restarts the unit.
    sim.setBootloaderWaitMs(kRestartOnlyMs);
    QTRY_VERIFY_WITH_TIMEOUT(!bench.update->updateActive, kLongWaitMs);
    QCOMPARE(bench.update->statusText->text(), QString("Loading configuration complete."));
    QCOMPARE(bench.pageBench.questions, QStringList{});
}

void TestUpdateAfterFileLoad::fileLoadedAfterDeclinedRestGoesBack()
{
    ConfigUnitRig& rig = bench.rig;
    const QString file = rig.dir.filePath("unit.bcf");
    firstUpdateCutAndRestDeclined(file);
    if (QTest::currentTestFailed())
        return;

    // "Load..." of the file: the unit takes its capacity.
    QVERIFY(logIn(2));
    rig.prompter.asked.clear();
    rig.prompter.fileName = file;
    QVERIFY(testkit::press(rig.page->loadButton));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.page->isFileLoadRunning(), ConfigUnitRig::kLinkTimeoutMs);
    QVERIFY2(rig.prompter.asked.isEmpty(), qPrintable(rig.prompter.asked.join('|')));
    QCOMPARE(rig.sim.param(kCapacity), kInFile);
    // The load ends with a reset: the unit starts again logged out.
    QTRY_VERIFY_WITH_TIMEOUT(rig.page->loginButton->isEnabled() && rig.page->accessLevel == 0, kLongWaitMs);

    // The second update: the file's values are what goes back.
    QVERIFY(configurationRead());
    secondUpdate();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(rig.sim.param(kCapacity), kInFile);
}

void TestUpdateAfterFileLoad::readOutAfterDeclinedRestKeepsTheCopy()
{
    // The unit's factory values and the part written, read out after the No.
    firstUpdateCutAndRestDeclined(bench.rig.dir.filePath("unit.bcf"));
    if (QTest::currentTestFailed())
        return;

    // The second update writes the whole copy back: the value last typed
    // and every other of the user's.
    secondUpdate();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(bench.rig.sim.param(kCapacity), kInCopy);
    for (auto it = kUsedValues.cbegin(); it != kUsedValues.cend(); ++it)
        QVERIFY2(bench.rig.sim.param(it.key()) == it.value(), qPrintable(QString::number(it.key(), 16)));
}

QTEST_MAIN(TestUpdateAfterFileLoad)
#include "tst_updateafterfileload.moc"
