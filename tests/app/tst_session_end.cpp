// What the user began with one unit ends with the link session it was begun
// in, as a user meets it in the window: two emulated units behind one port
// (the cable's far end moves between them), a value typed and not yet left
// when the session ends in each way a session ends; and a slow unit whose
// feature report arrives after its link is announced.
#include "BmsGui.h"
#include "ConfigFile.h"
#include "ConfigPage.h"
#include "ConfigParam.h"
#include "CurrentSensorCompensation.h"
#include "GeneralTab.h"
#include "EmulatedUnit.h"
#include "FirmwareImagesSim.h"
#include "HeldBox.h"
#include "ParamFinder.h"
#include "ParamReplyWait.h"
#include "PortRelay.h"
#include "ScriptedDialogs.h"
#include "ScriptedPrompter.h"
#include "SocCustomProfile.h"
#include "StatisticsPage.h"
#include "StatusPage.h"
#include "TempBreakOutBoardSupport.h"
#include "TemperatureCalibrationWindow.h"
#include "UpdatePage.h"
#include "UpdatePageBoxes.h"
#include "UserEdits.h"
#include "TwoUnitsOnACable.h"
#include "WindowLink.h"
#include "Y5ProtocolHandler.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QCheckBox>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace windowlink;

namespace {

constexpr int kTimeoutMs = 40000;
constexpr quint16 kCapacity = 0x01F5; // "Capacity:", 0.1 Ah a step

} // namespace

class TestSessionEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void typedEditEndsWithItsSession_data();
    void typedEditEndsWithItsSession();
    void slowUnitsStatusRowsFollowItsFeatures();
    void passwordStaysWithItsUnit_data();
    void passwordStaysWithItsUnit();
    void answerActsOnlyInItsSession_data();
    void answerActsOnlyInItsSession();
    void typedCurrentEndsWithItsSession();
    void calibrationEndsWithItsSession_data();
    void calibrationEndsWithItsSession();
    void boardListEndsWithItsSession();
    void cellModelEditorEndsWithItsSession();

private:
    EmulatedUnit& unit(int index) { return index == 0 ? first : second; }
    EmulatedUnit& plugged() { return unit(cable.pluggedInto()); }
    // Linked, loaded and logged in at level 2 from the buttons.
    bool ready();
    // The value words the unit was sent for the id ("CF2,IIII,V"; reads left out).
    static QStringList heard(EmulatedUnit& u, const QString& start)
    {
        return u.cu().goodSentences().filter(QRegularExpression("^" + QRegularExpression::escape(start)));
    }
    // The cable moved to the other unit, which the window names.
    bool moveToOther()
    {
        const int other = 1 - cable.pluggedInto();
        cable.moveTo(other, 1200);
        const quint32 serial = unit(other).cu().serial().toUInt(nullptr, 16);
        return QTest::qWaitFor([&] { return window->bmsSerialNumber() == serial; }, kTimeoutMs);
    }
    static QStringList writes(EmulatedUnit& u, quint16 id)
    {
        QStringList found;
        const QString prefix = QString::asprintf("CF2,%04X,", unsigned(id));
        for (const QString& s : u.cu().goodSentences())
            if (s.startsWith(prefix) && !s.endsWith(",?"))
                found << s;
        return found;
    }

    QTemporaryDir dir;
    EmulatedUnit first{unitOptions("0001E240")};  // 123456
    EmulatedUnit second{unitOptions("0001E241")}; // 123457
    PortRelay cable;
    ScriptedDialogs dialogs;
    testkit::ScriptedPrompter prompter;
    std::unique_ptr<BMS_GUI> window;
    ConfigPage* page = nullptr;
    // The page's boxes, held like real ones unless a test runs its own.
    QStringList boxes;
    std::function<void()> whilePageBoxOpen;
};

void TestSessionEnd::initTestCase()
{
    prepareApplication(dir.path());
    first.cu().setParam(kCapacity, 1000);  // 100.0 Ah
    second.cu().setParam(kCapacity, 666); // 66.6 Ah
    QVERIFY(buildOnTwoUnits(dir.path(), first, second, cable, window, dialogs, prompter));
    page = window->configPage();
    page->setModalBoxRunner([this](QMessageBox* box) {
        boxes << box->text();
        if (!whilePageBoxOpen) {
            testkit::holdLikeABox();
            return;
        }
        whilePageBoxOpen();
        box->setResult(QMessageBox::Ok);
    });
    QVERIFY(choosePort(*window, cable.portPath()));
    QVERIFY(testkit::clickRow(window->pageList(), window->pageStack()->indexOf(page)));
}

void TestSessionEnd::cleanupTestCase()
{
    page = nullptr;
    window.reset();
    cable.stop();
}

bool TestSessionEnd::ready()
{
    const bool in = loadedAtLevelTwo(page, prompter, kTimeoutMs);
    prompter.asked.clear();
    prompter.prompts.clear();
    return in;
}

void TestSessionEnd::typedEditEndsWithItsSession_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<bool>("newSession"); // else the same session, the unit started again
    QTest::newRow("cableMoved") << "cable moved to another unit" << true;
    QTest::newRow("switchedOff") << "unit switched off and on" << true;
    QTest::newRow("otherSerial") << "another serial answers" << true;
    QTest::newRow("restarted") << "unit restarts" << false;
}

// "Capacity:" typed as 77.7 and not left; the session ends. Nothing of the
// edit reaches a unit afterwards, the window says it was not sent, and the
// editor never reads the typed value again: it shows what the unit answering
// now holds once it is read.
void TestSessionEnd::typedEditEndsWithItsSession()
{
    QFETCH(QString, ending);
    QFETCH(bool, newSession);
    QVERIFY(ready());
    boxes.clear();
    ConfigParam* capacity = testkit::findParam(page, kCapacity);
    QVERIFY(capacity);
    auto* edit = qobject_cast<QLineEdit*>(capacity->widget);
    QVERIFY(edit);
    QVERIFY(testkit::clickInto(edit));
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, "77.7");
    QCOMPARE(capacity->editState, int(ConfigPage::Edited));
    first.cu().clearReceived();
    second.cu().clearReceived();

    int next = cable.pluggedInto();
    if (ending == "cable moved to another unit") {
        next = 1 - next;
        cable.moveTo(next, 1200);
        const quint32 serial = unit(next).cu().serial().toUInt(nullptr, 16);
        QTRY_COMPARE_WITH_TIMEOUT(window->bmsSerialNumber(), serial, kTimeoutMs);
    } else if (ending == "unit switched off and on") {
        cable.plugInto(-1);
        QTRY_VERIFY_WITH_TIMEOUT(!window->communicator()->linked, kTimeoutMs);
        cable.plugInto(next);
    } else if (ending == "another serial answers") {
        plugged().cu().swapUnit("0000C003");
        QTRY_COMPARE_WITH_TIMEOUT(window->bmsSerialNumber(), 0xC003u, kTimeoutMs);
    } else {
        plugged().cu().restart();
    }
    // Said once, naming the edit.
    QTRY_COMPARE_WITH_TIMEOUT(boxes.filter("was not sent").size(), 1, kTimeoutMs);
    QVERIFY2(boxes.filter("was not sent").first().contains("Capacity"), qPrintable(boxes.join('|')));
    QVERIFY(capacity->editState != int(ConfigPage::Edited));
    QVERIFY(edit->text() != "77.7");
    if (newSession) {
        // Beside the load question the editor does not read the typed value;
        // once read, it shows the unit's.
        QTRY_VERIFY_WITH_TIMEOUT(page->loadQuestion() && page->loadQuestion()->isVisible(), kTimeoutMs);
        QVERIFY(edit->text() != "77.7");
        QVERIFY(ready());
    } else {
        // The unit's level, asked after it started again, is in: so is
        // anything the window would have written before.
        QTRY_COMPARE_WITH_TIMEOUT(page->loginButton->text(), QString("Login to access level 1"), kTimeoutMs);
        QVERIFY(page->configurationLoaded);
        QVERIFY(ready());
    }
    EmulatedUnit& now = unit(next);
    QCOMPARE(edit->text().toDouble() * 10, double(now.cu().param(kCapacity)));
    QVERIFY(now.cu().param(kCapacity) != 777u);
    QCOMPARE(writes(first, kCapacity), QStringList());
    QCOMPARE(writes(second, kCapacity), QStringList());
    QCOMPARE(boxes.filter("was not sent").size(), 1);
}

// Replies 300 ms late: the link is up before the feature report arrives.
// The General tab's rows are then those of the unit's report, not of the
// version table.
void TestSessionEnd::slowUnitsStatusRowsFollowItsFeatures()
{
    const int other = 1 - cable.pluggedInto();
    EmulatedUnit& slow = unit(other);
    slow.cu().setReplyDelay(300);
    cable.moveTo(other, 1200);
    const quint32 serial = slow.cu().serial().toUInt(nullptr, 16);
    QTRY_COMPARE_WITH_TIMEOUT(window->bmsSerialNumber(), serial, kTimeoutMs);
    QVERIFY(testkit::clickRow(window->pageList(), window->pageStack()->indexOf(window->statusPage())));
    const QList<int> reported = EmulatedUnit::features(slow.options().variant);
    // Rows whose firmware features the version table and the report tell
    // apart; a caption stands for every row of that name.
    const QList<QPair<QString, QList<int>>> rows = {
        {"Warning Status:", {111}},
        {"PSU Under-voltage Indication:", {103}},
        {"Current Sense In Range Indicator:", {109}},
        {"Fast Charge:", {51, 52}},
        {"Mains Sense:", {52}},
    };
    auto shownAsReported = [&](QStringList* wrong) {
        wrong->clear();
        for (const auto& row : rows) {
            bool expected = false;
            for (int f : row.second)
                expected = expected || reported.contains(f);
            bool shown = false;
            for (QLabel* label : window->statusPage()->findChildren<QLabel*>())
                if (label->text() == row.first && !label->isHidden())
                    shown = true;
            if (shown != expected)
                *wrong << row.first;
        }
        return wrong->isEmpty();
    };
    QStringList wrong;
    QTRY_VERIFY2_WITH_TIMEOUT(shownAsReported(&wrong), qPrintable(wrong.join('|')), kTimeoutMs);
    QVERIFY(window->protocolHandler()->isFeatureBitmapValid());
}

void TestSessionEnd::passwordStaysWithItsUnit_data()
{
    QTest::addColumn<bool>("identified");
    // The cable moved with a pause, and the wait lasts until the other unit
    // is identified behind the port.
    QTest::newRow("identified") << true;
    // The cable moved without a pause just after the updated unit, started
    // again by its factory defaults, said who it is; the wait ends at once,
    // the other unit not yet identified.
    QTest::newRow("notYetIdentified") << false;
}

// Logged in by typing the unit's password, an update that crosses 2.7 is
// started: the unit's factory defaults go in, and during the wait after them
// the cable moves to another unit. The update holds the remembered password
// for its login: before the login the unit behind the port is asked who it
// is, and the update stops there and says why: neither the first unit's
// password nor anything else of the update reaches the other unit.
void TestSessionEnd::passwordStaysWithItsUnit()
{
    QFETCH(bool, identified);
    QVERIFY(ready());
    EmulatedUnit& updated = plugged();
    const int other = 1 - cable.pluggedInto();
    EmulatedUnit& answering = unit(other);
    const quint32 answeringSerial = answering.cu().serial().toUInt(nullptr, 16);
    const QString image = dir.filePath("unit-2.7.0.hex");
    {
        QFile file(image);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(FirmwareImagesSim::legacyFile("BMS2", "2.7.0", 0, FirmwareImagesSim::legacyFirmware("2.7.0")));
    }
    UpdatePage* update = window->updatePage();
    testkit::UpdatePageBoxes updateBoxes(update, image, true);
    QVERIFY(testkit::clickRow(window->pageList(), window->pageStack()->indexOf(update)));
    QTest::mouseClick(update->openFirmwareButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(update->startUpdateButton->isEnabled() && update->loggedIn, kTimeoutMs);

    // The updated unit, started again, has answered every version query
    // that reached it since its banner (at least one): no answer of it is
    // still to come.
    const auto namedAfterRestart = [&updated] {
        qint64 bannerMs = -1;
        int replies = 0;
        for (const ControlUnitSim::Sent& s : updated.cu().sent()) {
            if (s.bytes.startsWith(updated.cu().bannerText().toLatin1())) {
                bannerMs = s.ms;
                replies = 0;
            } else if (bannerMs >= 0 && s.bytes.startsWith("VR1,")) {
                ++replies;
            }
        }
        int queries = 0;
        for (const ControlUnitSim::Received& r : updated.cu().received())
            queries += bannerMs >= 0 && r.ms >= bannerMs && r.good && r.sentence == "VR1,?";
        return replies > 0 && replies == queries;
    };
    update->factoryResetWaitSteps = 1 << 30;
    bool moved = false;
    QObject watch;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &watch, [&] {
        if (!moved && updated.cu().factoryResets() > 0 && (identified || namedAfterRestart())) {
            moved = true;
            answering.cu().clearReceived();
            cable.moveTo(other, identified ? 1200 : 0);
            if (!identified)
                update->factoryResetWaitSteps = 0;
        }
        quint32 serial = 0;
        if (moved && window->protocolHandler()->identifiedSerial(&serial) && serial == answeringSerial)
            update->factoryResetWaitSteps = 0;
    });
    poll.start(10);
    const int prompts = prompter.prompts.size();
    prompter.passwords = QStringList{EmulatedUnit::password(1)};
    QTest::mouseClick(update->startUpdateButton, Qt::LeftButton);
    poll.stop();
    QVERIFY(moved);
    // No login reached the other unit: no password asked for, none sent.
    QCOMPARE(prompter.prompts.size(), prompts);
    QCOMPARE(answering.cu().loginLevel(), 0);
    for (const QString& s : answering.cu().goodSentences())
        QVERIFY2(!s.startsWith("PW1,") || s == "PW1,?", qPrintable(s));
    // The image goes into no other unit, and the page says why.
    QVERIFY(!window->protocolHandler()->isFirmwareUpdating());
    QVERIFY(!update->updateActive);
    QVERIFY2(update->statusText->text().contains(QString("SN %1 answers").arg(answeringSerial)),
             qPrintable(update->statusText->text()));
    QCOMPARE(answering.cu().mode(), ControlUnitSim::Mode::Firmware);
    QCOMPARE(answering.cu().factoryResets(), 0);
}

void TestSessionEnd::answerActsOnlyInItsSession_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("sentence"); // what reaches neither unit
    QTest::newRow("defaults") << "Defaults..." << "FD1";
    QTest::newRow("setPassword") << "Set password..." << "PW2";
    QTest::newRow("login") << "Login..." << "PW1,2222";
    QTest::newRow("load") << "Load..." << QString::asprintf("CF2,%04X,", unsigned(kCapacity));
    QTest::newRow("setSoc") << "Set SOC" << "SC1";
    QTest::newRow("save") << "Save..." << QString();
    QTest::newRow("clearStatistics") << "Clear Statistics" << "SS1,c";
    QTest::newRow("canSpeed") << "CAN1 Speed:" << "CM1";
}

// An action's box is open when the cable moves to another unit, and the
// user answers it once the window names that unit. The answer acts on
// neither unit (a file chosen to save into is not written), and the window
// says why.
void TestSessionEnd::answerActsOnlyInItsSession()
{
    QFETCH(QString, action);
    QFETCH(QString, sentence);
    QVERIFY(ready());
    const int other = 1 - cable.pluggedInto();
    const quint32 otherSerial = unit(other).cu().serial().toUInt(nullptr, 16);
    const QString file = dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".bcf");
    QStringList criticals;
    bool moved = false;
    // The first box moves the cable and stays open until the other unit is
    // named; every later one is held as usual.
    const auto moveWhileOpen = [&] {
        if (moved) {
            testkit::holdLikeABox();
            return;
        }
        moved = true;
        cable.moveTo(other, 1200);
        if (!QTest::qWaitFor([&] { return window->bmsSerialNumber() == otherSerial; }, kTimeoutMs))
            qWarning("The other unit was not named");
    };
    QAbstractButton* button = nullptr;
    if (action == "CAN1 Speed:") {
        // The speed change's question is the page's own box.
        whilePageBoxOpen = moveWhileOpen;
    } else if (action == "Defaults...") {
        button = page->defaultsButton;
        prompter.answers = {QMessageBox::Yes};
    } else if (action == "Set password...") {
        button = page->setPasswordButton;
        prompter.passwords = QStringList{"abcd", "abcd"};
    } else if (action == "Login...") {
        // Logged out first: the password is typed for the first unit.
        QVERIFY(testkit::press(page->logoutButton));
        QTRY_VERIFY_WITH_TIMEOUT(page->accessLevel == 0 && page->loginButton->isEnabled(), kTimeoutMs);
        button = page->loginButton;
        prompter.passwords = QStringList{EmulatedUnit::password(2)};
    } else if (action == "Load...") {
        button = page->loadButton;
        ConfigFile::Writer writer(window->protocolHandler()->versionLine());
        writer.addParam(kCapacity, 321);
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(writer.bytes());
        f.close();
        prompter.fileName = file;
    } else if (action == "Set SOC") {
        button = page->setSocButton;
        prompter.ints = {55};
    } else if (action == "Save...") {
        button = page->saveButton;
        prompter.fileName = file;
    } else {
        StatisticsPage* statistics = window->statisticsPage();
        StatisticsPage::Dialogs d;
        d.confirm = [&](const QString&) {
            moveWhileOpen();
            return true;
        };
        d.critical = [&](const QString&, const QString& text) {
            testkit::holdLikeABox();
            criticals << text;
        };
        statistics->setDialogs(d);
        QVERIFY(testkit::clickRow(window->pageList(), window->pageStack()->indexOf(statistics)));
        button = testkit::buttonIn(statistics, action);
    }
    QVERIFY(button || whilePageBoxOpen);
    prompter.whileOpen = [&](const QString&) { moveWhileOpen(); };
    prompter.messages.clear();
    first.cu().clearReceived();
    second.cu().clearReceived();

    // The action runs to its end inside the click, its boxes included.
    if (button)
        QVERIFY(testkit::press(button));
    else
        QVERIFY(testkit::chooseItem(page->can1SpeedBox, 0)); // 1 Mbps
    prompter.whileOpen = nullptr;
    whilePageBoxOpen = nullptr;
    QVERIFY(moved);
    QCOMPARE(window->bmsSerialNumber(), otherSerial);
    QTRY_COMPARE_WITH_TIMEOUT(window->communicator()->pendingSentenceCount(), 0, kTimeoutMs);
    const QString why = "The link to the BMS changed while the question was open";
    if (!sentence.isEmpty()) {
        for (EmulatedUnit* u : {&first, &second}) {
            const QStringList heard = u->cu().goodSentences().filter(QRegularExpression("^" + sentence));
            QVERIFY2(heard.filter(QRegularExpression(",\\?$")).size() == heard.size(), qPrintable(heard.join(' ')));
        }
    }
    if (action == "Save...")
        QVERIFY(!QFile::exists(file));
    if (action == "CAN1 Speed:")
        QCOMPARE(writes(first, 0x0C02) + writes(second, 0x0C02), QStringList());
    QVERIFY2(!(prompter.messages + criticals).filter(why).isEmpty(),
             qPrintable((prompter.messages + criticals).join('|')));
    QCOMPARE(first.cu().param(kCapacity), 1000u);
    QCOMPARE(second.cu().param(kCapacity), 666u);
}

// The current measured on one pack, typed into "Compensate current.." and
// not yet applied when the cable moves: the window closes with the session,
// and nothing of it reaches either unit.
void TestSessionEnd::typedCurrentEndsWithItsSession()
{
    QVERIFY(ready());
    GeneralTabWidgets* g = page->general;
    QVERIFY(g && g->compensateButton);
    QVERIFY(testkit::press(g->compensateButton));
    CurrentSensorCompensation* compensation = g->compensationWindow;
    QTRY_VERIFY_WITH_TIMEOUT(compensation->isVisible(), kTimeoutMs);
    QVERIFY(testkit::clickInto(compensation->valueEdit()));
    QTest::keyClick(compensation->valueEdit(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(compensation->valueEdit(), "12.5");
    first.cu().clearReceived();
    second.cu().clearReceived();

    const int other = 1 - cable.pluggedInto();
    cable.moveTo(other, 1200);
    const quint32 serial = unit(other).cu().serial().toUInt(nullptr, 16);
    QTRY_COMPARE_WITH_TIMEOUT(window->bmsSerialNumber(), serial, kTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!compensation->isVisible(), kTimeoutMs);
    for (EmulatedUnit* u : {&first, &second})
        QVERIFY2(u->cu().goodSentences().filter(QRegularExpression("^RC2")).isEmpty(),
                 qPrintable(u->cu().goodSentences().join(' ')));
}

void TestSessionEnd::calibrationEndsWithItsSession_data()
{
    QTest::addColumn<bool>("allModules"); // else module 5
    QTest::addColumn<QString>("sentence");
    QTest::newRow("module") << false << "TC2,0005,14,00,00";
    QTest::newRow("allModules") << true << "TC2,0000,14,00,00";
}

// β typed into "Calibrate External Temperature ..." for one unit; the cable
// moves. The window closes with the session, and its "Calibrate", reached
// anyway, sends nothing to the unit behind the port now. Opened again for
// that unit, the window shows what was typed, and only then does its
// "Calibrate" reach that unit.
void TestSessionEnd::calibrationEndsWithItsSession()
{
    QFETCH(bool, allModules);
    QFETCH(QString, sentence);
    QVERIFY(ready());
    EmulatedUnit& before = plugged();
    EmulatedUnit& after = unit(1 - cable.pluggedInto());
    QVERIFY(testkit::press(page->general->calibrateExternalButton));
    TemperatureCalibrationWindow* w = page->temperatureCalibrationWindow();
    QTRY_VERIFY_WITH_TIMEOUT(w->isVisible(), kTimeoutMs);
    if (allModules)
        QVERIFY(testkit::press(w->selectAllBox()));
    else
        QVERIFY(testkit::typeInto(w->moduleIdEdit(), "5"));
    QVERIFY(testkit::typeInto(w->betaEdit(), "1.02"));
    QVERIFY(testkit::press(w->button("Calibrate")));
    QTRY_COMPARE_WITH_TIMEOUT(heard(before, "TC2"), QStringList{sentence}, kTimeoutMs);
    before.cu().clearReceived();
    after.cu().clearReceived();
    prompter.messages.clear();

    QVERIFY(moveToOther());
    QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), kTimeoutMs);
    // Brought forward without its button, it is still the ended session's.
    QVERIFY(testkit::press(w->button("Calibrate")));
    QVERIFY(!w->isVisible());
    QCOMPARE(prompter.messages.filter("The link to the BMS changed").size(), 1);

    QVERIFY(ready());
    QVERIFY(testkit::press(page->general->calibrateExternalButton));
    QTRY_VERIFY_WITH_TIMEOUT(w->isVisible(), kTimeoutMs);
    QCOMPARE(w->betaEdit()->text(), QString("1.02"));
    QVERIFY(testkit::press(w->button("Calibrate")));
    // In the order sent: nothing went before this one.
    QTRY_VERIFY_WITH_TIMEOUT(!heard(after, "TC2").isEmpty(), kTimeoutMs);
    QCOMPARE(heard(after, "TC2"), QStringList{sentence});
    QCOMPARE(heard(before, "TC2"), QStringList());
    QCOMPARE(prompter.messages.filter("The link to the BMS changed").size(), 1);
    w->close();
}

// The temperature boards found on one unit's bus are listed when the cable
// moves: the window closes with the session and its list goes, so "Enable
// all" on the next unit reaches no board before a discovery there.
void TestSessionEnd::boardListEndsWithItsSession()
{
    QVERIFY(ready());
    EmulatedUnit& after = unit(1 - cable.pluggedInto());
    TempBreakOutBoardSupport* boards = page->tempBoardWindow;
    QVERIFY(boards);
    QStringList told;
    boards->setRefusalReporter([&told](const QString& text) {
        testkit::holdLikeABox();
        told << text;
    });
    QVERIFY(testkit::press(page->advancedButton));
    QTRY_VERIFY_WITH_TIMEOUT(boards->isVisible() && boards->discoverButton()->isEnabled(), kTimeoutMs);
    // The window listens a fixed second for the boards; on a busy machine
    // the answer may come later, and the user discovers again.
    for (int attempt = 0; attempt < 3 && boards->table()->rowCount() == 0; ++attempt) {
        QVERIFY(testkit::press(boards->discoverButton()));
        QTRY_VERIFY_WITH_TIMEOUT(!boards->isBusy() && boards->discoverButton()->isEnabled(), kTimeoutMs);
    }
    QCOMPARE(boards->table()->rowCount(), 1);
    QCOMPARE(boards->table()->item(0, 0)->text(), QString::number(EmulatedBus::kBoardSerial));

    QVERIFY(moveToOther());
    QTRY_VERIFY_WITH_TIMEOUT(!boards->isVisible(), kTimeoutMs);
    QCOMPARE(boards->table()->rowCount(), 0);
    QVERIFY(ready());
    after.cu().clearReceived();
    QVERIFY(testkit::press(page->advancedButton));
    QTRY_VERIFY_WITH_TIMEOUT(boards->isVisible(), kTimeoutMs);
    QVERIFY(testkit::press(boards->enableButton()));
    QTRY_VERIFY_WITH_TIMEOUT(!boards->isBusy() && boards->enableButton()->isEnabled(), kTimeoutMs);
    // The unit left its configuration mode last: whatever the job sent
    // before has reached it.
    QTRY_VERIFY_WITH_TIMEOUT(!heard(after, "CM1,0").isEmpty(), kTimeoutMs);
    QCOMPARE(heard(after, "CN1,1FFFFEE5,"), QStringList()); // no route frame
    QCOMPARE(after.bus().bus().device(after.bus().temperatureBoard()).powerState, 0);
    QCOMPARE(boards->table()->rowCount(), 0);
    QCOMPARE(told, QStringList());
    boards->close();
}

// The SOC-OCV curve of one unit, open in its editor when the cable moves:
// the editor closes with the session, so the curve is not committed into
// the next unit.
void TestSessionEnd::cellModelEditorEndsWithItsSession()
{
    plugged().cu().setParam(0x2000, 1); // the estimator whose cell model the page shows
    QVERIFY(ready());
    auto* profile = page->findChild<SocCustomProfile*>();
    QVERIFY(profile);
    QVERIFY(testkit::press(testkit::buttonIn(profile, "SOC-OCV Curve")));
    QTRY_VERIFY_WITH_TIMEOUT(profile->curveEditor()->isVisible(), kTimeoutMs);

    const int other = 1 - cable.pluggedInto();
    cable.moveTo(other, 1200);
    const quint32 serial = unit(other).cu().serial().toUInt(nullptr, 16);
    QTRY_COMPARE_WITH_TIMEOUT(window->bmsSerialNumber(), serial, kTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!profile->curveEditor()->isVisible(), kTimeoutMs);
}

QTEST_MAIN(TestSessionEnd)
#include "tst_session_end.moc"
