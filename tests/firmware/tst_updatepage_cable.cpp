// The Update page when the cable moves to another unit between opening an
// image and "Start update": two emulated units behind one cable, the main
// window on the cable's port. The image is checked against the unit linked
// at the start, as it was against the unit at its opening; an update's outcome
// stays on the page only while its unit answers. One process per row.
#include "FirmwareImagesSim.h"
#include "HeldBox.h"
#include "QuickTiming.h"
#include "TestImages.h"
#include "TwoUnitsOnACable.h"
#include "UpdatePage.h"
#include "UserEdits.h"
#include "Y5ProtocolHandler.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace windowlink;

namespace {

constexpr int kWaitMs = 40000;

EmulatedUnit::Options unitOptions(const QString& kind, const QString& serial)
{
    EmulatedUnit::Options o;
    if (kind == QLatin1String("BMS3"))
        o.variant = QStringLiteral("bms3");
    o.kind = kind;
    o.serial = serial;
    o.version = QStringLiteral("2.8.0");
    // Logged in at level 2 as it is switched on: "Start update" asks for no login.
    o.loginLevel = 2;
    return o;
}

// The window on two units behind one cable, the cable in the first; the
// Update page's boxes recorded and held like real ones.
struct CableBench
{
    CableBench(const QString& firstKind, const QString& secondKind)
        : first(unitOptions(firstKind, QStringLiteral("0001E240"))),
          second(unitOptions(secondKind, QStringLiteral("0001E241")))
    {
    }

    bool start()
    {
        prepareApplication(dir.path());
        if (!buildOnTwoUnits(dir.path(), first, second, cable, window, dialogs, prompter))
            return false;
        prompter.password = EmulatedUnit::password(2);
        window->protocolHandler()->setTiming(testkit::quickUnitTiming());
        page = window->updatePage();
        page->chooseFile = [this](QWidget*, const QString&) {
            testkit::holdLikeABox();
            return nextFile;
        };
        page->showMessage = [this](QWidget*, const QString& text) {
            testkit::holdLikeABox();
            messages << text;
        };
        page->showNotice = [this](const QString&, const QString& text) {
            testkit::holdLikeABox();
            messages << text;
        };
        return choosePort(*window, cable.portPath()) && linkedTo(first)
               && testkit::clickRow(window->pageList(), window->pageStack()->indexOf(page));
    }
    ~CableBench()
    {
        page = nullptr;
        window.reset();
        cable.stop();
    }

    bool linked() const { return window->communicator() && window->communicator()->linked; }
    // The window is linked to the unit and has asked whether to read its
    // configuration.
    bool linkedTo(EmulatedUnit& unit)
    {
        const quint32 serial = unit.cu().serial().toUInt(nullptr, 16);
        ConfigPage* config = window->configPage();
        return QTest::qWaitFor(
            [&] {
                return linked() && window->bmsSerialNumber() == serial && config->loadQuestion()
                       && config->loadQuestion()->isVisible();
            },
            kWaitMs);
    }
    void answerLoadQuestion(QMessageBox::StandardButton button)
    {
        QTest::mouseClick(window->configPage()->loadQuestion()->button(button), Qt::LeftButton);
    }
    // Yes to the load question; the configuration is read and the page
    // knows the unit's level.
    bool loadConfiguration()
    {
        ConfigPage* config = window->configPage();
        answerLoadQuestion(QMessageBox::Yes);
        return QTest::qWaitFor(
            [&] { return config->configurationLoaded && !config->parametersLoading && page->loggedIn; }, kWaitMs);
    }
    // Linked, the configuration read, the new image opened: the update can start.
    bool readyToUpdate() { return start() && loadConfiguration() && openNewFirmware(); }
    // An image of firmware 2.8.1 for the first unit's kind opened from the
    // page, and the update can be started.
    bool openNewFirmware()
    {
        openUnitFile("unit.img", FirmwareImagesSim::legacyFile("BMS2", "2.8.1", 0,
                                                               FirmwareImagesSim::legacyFirmware("2.8.1")));
        return QTest::qWaitFor([this] { return page->startUpdateButton->isEnabled(); }, kWaitMs);
    }
    void openUnitFile(const QString& name, const QByteArray& bytes)
    {
        QFile file(QDir(dir.path()).filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write a test file");
        nextFile = file.fileName();
        file.close();
        QTest::mouseClick(page->openFirmwareButton, Qt::LeftButton);
    }
    // Everything sent before has reached the unit: a marker behind it did.
    bool flushed(EmulatedUnit& unit)
    {
        const int from = unit.cu().received().size();
        window->protocolHandler()->sendVersionRequest();
        return unit.cu().waitUntil(
            [from](const QList<ControlUnitSim::Received>& rec) {
                for (int i = from; i < rec.size(); ++i)
                    if (rec[i].good && rec[i].sentence.startsWith("VR1,?"))
                        return true;
                return false;
            },
            kWaitMs);
    }
    static QStringList receivedSince(EmulatedUnit& unit, int from, const QString& prefix)
    {
        QStringList found;
        const QList<ControlUnitSim::Received> rec = unit.cu().received();
        for (int i = from; i < rec.size(); ++i)
            if (rec[i].good && rec[i].sentence.startsWith(prefix))
                found << rec[i].sentence;
        return found;
    }

    QTemporaryDir dir;
    EmulatedUnit first;
    EmulatedUnit second;
    PortRelay cable;
    ScriptedDialogs dialogs;
    testkit::ScriptedPrompter prompter;
    std::unique_ptr<BMS_GUI> window;
    UpdatePage* page = nullptr;
    QString nextFile;
    QStringList messages;
};

} // namespace

class TestUpdatePageCable : public QObject
{
    Q_OBJECT
private slots:
    void startChecksTheLinkedUnit_data();
    void startChecksTheLinkedUnit();
    void outcomeGoesWithItsUnit();
    void restoreLoginWaitSeesTheNextUnit();
    void restoreModeRequestStaysWithItsUnit_data();
    void restoreModeRequestStaysWithItsUnit();
    void restoreKeepsItsUnitInModeWhileThePasswordIsTyped();
    void restoreFirstModeRequestStaysWithItsUnit_data() { restoreModeRequestStaysWithItsUnit_data(); }
    void restoreFirstModeRequestStaysWithItsUnit();
};

void TestUpdatePageCable::startChecksTheLinkedUnit_data()
{
    QTest::addColumn<QString>("firstKind");
    QTest::addColumn<QString>("secondKind");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("openedUnlinked"); // opened with the cable hanging free, after the first unit
    QTest::addColumn<QString>("refusal");     // empty: the update goes on

    const QByteArray bms2 = FirmwareImagesSim::legacyFile("BMS2", "2.8.1", 0, FirmwareImagesSim::legacyFirmware("2.8.1"));
    TestImages::Sha1Image locked;
    locked.records = TestImages::versionRecord("2.8.1") + TestImages::serialRecord(123456); // the first unit's
    QTest::newRow("legacyOtherKind") << "BMS2" << "BMS1" << bms2 << false
                                     << "The firmware is for different device!";
    QTest::newRow("legacyOpenedUnlinked") << "BMS2" << "BMS1" << bms2 << true
                                          << "The firmware is for different device!";
    QTest::newRow("sha1OtherSerial") << "BMS3" << "BMS3" << locked.build() << false
                                     << "The firmware is for Control Unit Y5.5 with serial number 123456 !";
    QTest::newRow("sameKindNoLock") << "BMS2" << "BMS2" << bms2 << false << QString();
}

// An image opened for the first unit; the cable moves to the second, whose
// configuration is read, and "Start update" is pressed. An image that does
// not fit the second unit is refused with the text its opening would give,
// and nothing of the update reaches that unit (no save, no reset, no
// bootloader); one that fits goes into it.
void TestUpdatePageCable::startChecksTheLinkedUnit()
{
    QFETCH(QString, firstKind);
    QFETCH(QString, secondKind);
    QFETCH(QByteArray, file);
    QFETCH(bool, openedUnlinked);
    QFETCH(QString, refusal);
    CableBench b(firstKind, secondKind);
    b.second.bootloader().setSilentFrom(1);
    QVERIFY(b.start());
    UpdatePage* page = b.page;
    b.answerLoadQuestion(QMessageBox::No);
    if (openedUnlinked) {
        b.cable.plugInto(-1);
        QTRY_VERIFY_WITH_TIMEOUT(!b.linked() && isTrying(*b.window), kWaitMs);
    }
    b.openUnitFile("unit.img", file);
    QCOMPARE(b.messages, QStringList{});
    QVERIFY(!page->controlUnitImage.isEmpty());

    if (openedUnlinked)
        b.cable.plugInto(1);
    else
        b.cable.moveTo(1, 1200);
    QVERIFY(b.linkedTo(b.second));
    QVERIFY(b.loadConfiguration());
    QTRY_VERIFY_WITH_TIMEOUT(page->startUpdateButton->isEnabled(), kWaitMs);
    QVERIFY(b.flushed(b.second));
    const int mark = b.second.cu().received().size();
    QTest::mouseClick(page->startUpdateButton, Qt::LeftButton);

    if (refusal.isEmpty()) {
        // The image goes into the second unit's bootloader; it answers the
        // first frame only, so the update ends soon after.
        QTRY_VERIFY_WITH_TIMEOUT(!page->updateActive, kWaitMs);
        QCOMPARE(b.messages, QStringList{});
        QCOMPARE(page->statusText->text(), QString("Update failed! Device not responding."));
        QCOMPARE(CableBench::receivedSince(b.second, mark, "RS1").size(), 1);
        const QList<QByteArray> taken = b.second.bootloader().takenFrames();
        QCOMPARE(taken.size(), 1);
        QCOMPARE(taken.first(), FirmwareImagesSim::lengthFramed(FirmwareImagesSim::legacyFirmware("2.8.1").first()));
        return;
    }
    QCOMPARE(b.messages, QStringList{refusal});
    QCOMPARE(page->statusText->text(), refusal);
    QVERIFY(page->statusText->isVisible());
    QVERIFY(!page->updateActive);
    QVERIFY(!page->updateRunning);
    QVERIFY(b.flushed(b.second));
    for (const char* step : {"SS1", "FD1", "RS1"})
        QCOMPARE(CableBench::receivedSince(b.second, mark, step), QStringList{});
    QCOMPARE(b.second.cu().mode(), ControlUnitSim::Mode::Firmware);
    QCOMPARE(b.second.bootloader().receivedFrameCount(), 0);
    QCOMPARE(b.second.cu().factoryResets(), 0);
}

// The first unit's bootloader refuses the image and starts the old
// firmware: the failure stays on the page while that unit answers. The cable
// moved to the second unit, the page shows nothing of the first one's update
// for it.
void TestUpdatePageCable::outcomeGoesWithItsUnit()
{
    CableBench b("BMS2", "BMS2");
    b.first.bootloader().setRefusedImages(1);
    QVERIFY(b.readyToUpdate());
    UpdatePage* page = b.page;
    QTest::mouseClick(page->startUpdateButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!page->updateActive, kWaitMs);
    const QString failed = page->statusText->text();
    QVERIFY2(failed.startsWith("Update failed! The Control Unit did not take the new firmware 2.8.1"),
             qPrintable(failed));
    QVERIFY(b.flushed(b.first));
    QTRY_VERIFY_WITH_TIMEOUT(b.linked() && page->startUpdateButton->isEnabled(), kWaitMs);
    QCOMPARE(page->statusText->text(), failed);
    QVERIFY(page->statusText->isVisible());
    QVERIFY(page->progressBar->isVisible());

    b.cable.moveTo(1, 1200);
    QVERIFY(b.linkedTo(b.second));
    QTRY_VERIFY_WITH_TIMEOUT(!page->statusText->isVisible() && !page->progressBar->isVisible(), kWaitMs);
    QVERIFY(page->startUpdateButton->isEnabled());
}

// The first unit, updated, does not answer the login of the restore; the
// window's close is refused meanwhile, and says how to end the wait. The
// cable moves to the second unit: the wait keeps asking who answers, so the
// second unit is asked while the restore still waits, the wait ends, and the
// window links to it; nothing of the first unit's restore reaches it.
void TestUpdatePageCable::restoreLoginWaitSeesTheNextUnit()
{
    CableBench b("BMS2", "BMS2");
    QVERIFY(b.readyToUpdate());
    UpdatePage* page = b.page;
    b.first.cu().setHandler("PW1", [](ControlUnitSim&, const ControlUnitSim::Sentence&) {});
    QTest::mouseClick(page->startUpdateButton, Qt::LeftButton);
    Y5ProtocolHandler* h = b.window->protocolHandler();
    QTRY_VERIFY_WITH_TIMEOUT(h->isWaitingForUnit() && b.first.cu().versionReply().endsWith(",2.8.1"), kWaitMs);
    // The window stays while the restore waits, and says how to end the wait.
    b.dialogs.quitAnswer = true;
    QVERIFY(!b.window->close());
    QCOMPARE(b.dialogs.informations,
             QStringList{"The configuration restore after the firmware update is running.<br>Dadevoz Arezi can be "
                         "closed when it has finished.<br>\"Stop waiting\" on the Update page ends its wait for the "
                         "Control Unit."});
    QCOMPARE(b.dialogs.quitQuestions, 0);

    bool askedWhileWaiting = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        askedWhileWaiting = askedWhileWaiting
                            || (h->isWaitingForUnit() && !CableBench::receivedSince(b.second, 0, "VR1,?").isEmpty());
    });
    watch.start(5);
    b.second.cu().clearReceived();
    b.cable.moveTo(1, 1200);
    QVERIFY(b.linkedTo(b.second));
    QVERIFY(askedWhileWaiting);
    QVERIFY(!h->isWaitingForUnit());
    for (const char* step : {"PW1", "CM1", "FD1", "CF2", "RS1"})
        QVERIFY2(CableBench::receivedSince(b.second, 0, step).filter(QRegularExpression("[^?]$")).isEmpty(),
                 qPrintable(step));
    QCOMPARE(b.second.cu().factoryResets(), 0);
}

void TestUpdatePageCable::restoreModeRequestStaysWithItsUnit_data()
{
    QTest::addColumn<int>("freeMs");
    QTest::newRow("noBreak") << 0;
    QTest::newRow("break200") << 200;
    QTest::newRow("break1000") << 1000;
}

// The updated unit asks for its password after the update; the cable moves
// to the second unit right after that answer, while the user types. The
// restore keeps the unit in its configuration mode meanwhile, but only on
// an answer asked for after the request: the second unit is never put into
// the mode, and the one box says that nothing reached it.
void TestUpdatePageCable::restoreModeRequestStaysWithItsUnit()
{
    QFETCH(int, freeMs);
    CableBench b("BMS2", "BMS2");
    QVERIFY(b.readyToUpdate());
    ControlUnitSim& first = b.first.cu();
    const ControlUnitSim::Handler login = first.handler("PW1");
    std::atomic<bool> armed{false};
    first.setHandler("PW1", [&](ControlUnitSim& sim, const ControlUnitSim::Sentence& s) {
        // The login level asked by the new firmware: the cable leaves as it
        // is answered.
        if (s.fields.value(0) == QLatin1String("?") && sim.versionReply().endsWith(",2.8.1") && !armed.exchange(true))
            b.cable.leaveAfterReply("PW1,", 1, 1, freeMs);
        login(sim, s);
    });
    b.second.cu().clearReceived();
    const QString told = QStringLiteral("is waited for to log in");
    // The password box stays open until the wait has ended; then Cancel.
    b.prompter.passwords = QStringList{QString()};
    b.prompter.whileOpen = [&](const QString&) {
        (void)QTest::qWaitFor([&] { return !b.dialogs.informations.filter(told).isEmpty(); }, kWaitMs);
    };
    QTest::mouseClick(b.page->startUpdateButton, Qt::LeftButton);
    QVERIFY(b.linkedTo(b.second));
    QVERIFY(armed);
    QCOMPARE(b.prompter.prompts.size(), 1);
    const QStringList boxes = b.dialogs.informations.filter(told);
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.first().contains("nothing of the configuration restore was sent to it"), qPrintable(boxes.first()));
    QVERIFY(b.flushed(b.second));
    for (const char* step : {"CM1,1", "PW1", "CF2", "FD1", "RS1"})
        QVERIFY2(CableBench::receivedSince(b.second, 0, step).filter(QRegularExpression("[^?]$")).isEmpty(),
                 qPrintable(step));
}

// Nothing moves: while the password box is open the updated unit is kept in
// its configuration mode, each request asked only after the unit said who
// it is since its login answer.
void TestUpdatePageCable::restoreKeepsItsUnitInModeWhileThePasswordIsTyped()
{
    CableBench b("BMS2", "BMS2");
    QVERIFY(b.readyToUpdate());
    ControlUnitSim& first = b.first.cu();
    const ControlUnitSim::Handler login = first.handler("PW1");
    std::atomic<int> from{-1};
    first.setHandler("PW1", [&](ControlUnitSim& sim, const ControlUnitSim::Sentence& s) {
        if (s.fields.value(0) == QLatin1String("?") && sim.versionReply().endsWith(",2.8.1") && from < 0)
            from = sim.received().size();
        login(sim, s);
    });
    QStringList whileOpen;
    b.prompter.passwords = QStringList{QString()};
    b.prompter.whileOpen = [&](const QString&) {
        (void)QTest::qWaitFor(
            [&] { return from >= 0 && !CableBench::receivedSince(b.first, from, "CM1,1").isEmpty(); }, kWaitMs);
        whileOpen = CableBench::receivedSince(b.first, from, "");
    };
    QTest::mouseClick(b.page->startUpdateButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!whileOpen.isEmpty(), kWaitMs);
    const int mode = whileOpen.indexOf(QRegularExpression("^CM1,1"));
    const QString seen = whileOpen.join(' ');
    QVERIFY2(mode >= 0, qPrintable(seen));
    QVERIFY2(whileOpen.lastIndexOf(QRegularExpression("^VR1,\\?"), mode) >= 0, qPrintable(seen));
}

// The updated unit says who it is on its new firmware; the cable moves to
// the second unit right then, before the restore asks for the configuration
// mode ahead of its login. The request goes only once the unit kept has
// said who it is: the second unit is never put into the mode, and the one
// box says that nothing reached it.
void TestUpdatePageCable::restoreFirstModeRequestStaysWithItsUnit()
{
    QFETCH(int, freeMs);
    CableBench b("BMS2", "BMS2");
    QVERIFY(b.readyToUpdate());
    ControlUnitSim& first = b.first.cu();
    const ControlUnitSim::Handler version = first.handler("VR1");
    std::atomic<bool> armed{false};
    first.setHandler("VR1", [&](ControlUnitSim& sim, const ControlUnitSim::Sentence& s) {
        // The first answer of the new firmware: the cable leaves with it.
        if (sim.versionReply().endsWith(",2.8.1") && !armed.exchange(true))
            b.cable.leaveAfterReply("VR1,", 1, 1, freeMs);
        version(sim, s);
    });
    b.second.cu().clearReceived();
    const QString told = QStringLiteral("is waited for to log in");
    b.prompter.passwords = QStringList{QString()};
    QTest::mouseClick(b.page->startUpdateButton, Qt::LeftButton);
    QVERIFY(b.linkedTo(b.second));
    QVERIFY(armed);
    QTRY_COMPARE_WITH_TIMEOUT(b.dialogs.informations.filter(told).size(), 1, kWaitMs);
    const QString box = b.dialogs.informations.filter(told).first();
    QVERIFY2(box.contains("nothing of the configuration restore was sent to it"), qPrintable(box));
    QVERIFY(b.flushed(b.second));
    QCOMPARE(b.dialogs.informations.filter(told).size(), 1);
    for (const char* step : {"CM1,1", "PW1", "CF2", "FD1", "RS1"})
        QVERIFY2(CableBench::receivedSince(b.second, 0, step).filter(QRegularExpression("[^?]$")).isEmpty(),
                 qPrintable(step));
}

QTEST_MAIN(TestUpdatePageCable)
#include "tst_updatepage_cable.moc"
