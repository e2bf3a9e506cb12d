// The link session belongs to the unit that answers on the port, as a user
// meets it in the window: the unit resets into its bootloader and comes
// back, starts again on its own, and the cable's far end is moved to another
// unit while the adapter stays plugged in (two emulated units behind one
// port that stays open). One window for the whole test; the scenes follow
// each other.
#include "BmsGui.h"
#include "ConfigPage.h"
#include "ConfigParam.h"
#include "EmulatedUnit.h"
#include "HeldBox.h"
#include "LogWriter.h"
#include "ParamReplyWait.h"
#include "ParamFinder.h"
#include "PortRelay.h"
#include "ScriptedDialogs.h"
#include "ScriptedPrompter.h"
#include "UserEdits.h"
#include "TwoUnitsOnACable.h"
#include "WindowLink.h"
#include "Y5ProtocolHandler.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include <memory>

using namespace windowlink;

namespace {

constexpr int kTimeoutMs = 40000;

EmulatedUnit::Options unitOptions(const QString& serial, int level)
{
    EmulatedUnit::Options o;
    o.serial = serial;
    o.loginLevel = level;
    return o;
}

} // namespace

class TestLinkSession : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void sameUnitStartsAgain();
    void cableMovedToAnotherUnit();

private:
    bool loadConfiguration();
    QString titleOf(const QString& serialDecimal) const
    {
        return titleLinkedTo(cable.portPath(), serialDecimal, EmulatedUnit::versionOf(EmulatedUnit::Options()));
    }
    QString logFile(quint32 serial) const
    {
        return QDir(dir.path()).filePath(LogWriter::fileName(serial, QDate::currentDate(), 0));
    }

    QTemporaryDir dir;
    // Two units of the same build; the first is logged in at level 1.
    EmulatedUnit first{unitOptions("0000A001", 1)};
    EmulatedUnit second{unitOptions("0000B002", 0)};
    PortRelay cable;
    ScriptedDialogs dialogs;
    testkit::ScriptedPrompter prompter;
    std::unique_ptr<BMS_GUI> window;
    ConfigPage* page = nullptr;
    // The page's boxes, held like real ones.
    QStringList boxes;
};

void TestLinkSession::initTestCase()
{
    prepareApplication(dir.path());
    // The log files are part of what follows the unit.
    QSettings().setValue("WriteLog", true);
    QVERIFY(buildOnTwoUnits(dir.path(), first, second, cable, window, dialogs, prompter));
    page = window->configPage();
    page->setModalBoxRunner([this](QMessageBox* box) {
        testkit::holdLikeABox();
        boxes << box->text();
    });
    QVERIFY(choosePort(*window, cable.portPath()));
    QTRY_COMPARE_WITH_TIMEOUT(window->windowTitle(), titleOf("40961"), kTimeoutMs);
}

void TestLinkSession::cleanupTestCase()
{
    page = nullptr;
    window.reset();
    cable.stop();
}

// Yes to the load question from the Configuration page, and the reading
// completes.
bool TestLinkSession::loadConfiguration()
{
    if (!testkit::clickRow(window->pageList(), 2))
        return false;
    if (!QTest::qWaitFor([this] { return page->loadQuestion() && page->loadQuestion()->isVisible(); }, kTimeoutMs)) {
        qWarning("no load question");
        return false;
    }
    QTest::mouseClick(page->loadQuestion()->button(QMessageBox::Yes), Qt::LeftButton);
    return QTest::qWaitFor([this] { return page->configurationLoaded && !page->parametersLoading; }, kTimeoutMs);
}

// A reset from the button: while the bootloader answers, the title does not
// name the firmware; then the firmware answers again, logged out, in the
// same session. A unit that starts again on its own is logged out too, and
// the window must not go on showing the level it had.
void TestLinkSession::sameUnitStartsAgain()
{
    QVERIFY(loadConfiguration());
    QTRY_COMPARE_WITH_TIMEOUT(int(page->accessLevel), 1, kTimeoutMs);
    QCOMPARE(window->accessLevel(), 1);

    prompter.answers = {QMessageBox::Yes};
    QVERIFY(testkit::press(page->resetButton));
    QVERIFY(first.cu().waitForSentence("RS1,", kTimeoutMs));
    QTRY_COMPARE_WITH_TIMEOUT(window->windowTitle(), bootloaderTitle(cable.portPath()) + appSuffix(), kTimeoutMs);
    // The firmware starts again on its own after a while.
    QTRY_COMPARE_WITH_TIMEOUT(window->windowTitle(), titleOf("40961"), kTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(page->loginButton->isEnabled(), kTimeoutMs);
    QCOMPARE(page->loginButton->text(), QString("Login to access level 1"));
    QCOMPARE(window->accessLevel(), 0);
    // The same session: what was loaded stays.
    QVERIFY(page->configurationLoaded);

    QVERIFY(testkit::logIn(page, prompter, 1, &EmulatedUnit::password));
    QCOMPARE(window->accessLevel(), 1);
    first.cu().restart();
    QTRY_COMPARE_WITH_TIMEOUT(page->loginButton->text(), QString("Login to access level 1"), kTimeoutMs);
    QCOMPARE(window->accessLevel(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(page->loginButton->isEnabled(), kTimeoutMs);
    QVERIFY(page->configurationLoaded);
    QCOMPARE(window->windowTitle(), titleOf("40961"));
}

// The adapter stays plugged in; its far end goes from the first unit to the
// second. The window follows the second unit without the link being lost:
// title, level, load question and log file are the second unit's, and an
// edit typed for the first unit never reaches the second.
void TestLinkSession::cableMovedToAnotherUnit()
{
    QVERIFY(testkit::logIn(page, prompter, 2, &EmulatedUnit::password));
    second.cu().changeParam(0x0100, 48);
    ConfigParam* cells = testkit::findParam(page, 0x0100);
    QVERIFY(cells);
    auto* edit = qobject_cast<QLineEdit*>(cells->widget);
    QVERIFY(edit);
    QVERIFY(testkit::clickInto(edit));
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, "60");
    QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(logFile(0xA001)),
                              qPrintable(window->logFilePath() + " | " + QDir(dir.path()).entryList().join(' ')),
                              kTimeoutMs);

    second.cu().clearReceived();
    cable.moveTo(1, 1200);
    QTRY_COMPARE_WITH_TIMEOUT(window->windowTitle(), titleOf("45058"), kTimeoutMs);
    QCOMPARE(window->bmsSerialNumber(), 0xB002u);
    QCOMPARE(window->accessLevel(), 0);
    QVERIFY(!page->configurationLoaded);
    QVERIFY(!edit->isEnabled());
    // The edit went with its unit, and the window said so.
    QTRY_COMPARE_WITH_TIMEOUT(boxes.filter("was not sent").size(), 1, kTimeoutMs);
    QVERIFY(edit->text() != "60");
    QTRY_VERIFY_WITH_TIMEOUT(page->loadQuestion() && page->loadQuestion()->isVisible(), kTimeoutMs);
    // The second unit's level, before anything is loaded.
    QTRY_COMPARE_WITH_TIMEOUT(page->loginButton->text(), QString("Login to access level 1"), kTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(window->logFilePath(), logFile(0xB002), kTimeoutMs);

    // Its configuration, read from it.
    QTest::mouseClick(page->loadQuestion()->button(QMessageBox::Yes), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(page->configurationLoaded && !page->parametersLoading, kTimeoutMs);
    QCOMPARE(page->paramValue(0x0100), 48u);
    QCOMPARE(second.cu().param(0x0100), 48u);
    for (const QString& s : second.cu().goodSentences()) {
        const QStringList f = s.split(',');
        QVERIFY2(!(f.value(0) == "CF2" && f.value(2) != "?"), qPrintable(s));
        QVERIFY2(!(f.value(0) == "PW1" && f.value(1) != "?"), qPrintable(s));
    }
    // The link never went silent long enough to be lost: the session ended
    // because another unit answered.
    const QString logs = fileText(logFile(0xA001)) + fileText(logFile(0xB002));
    QVERIFY(!logs.contains("keep-alive expiry"));
    QVERIFY(fileText(logFile(0xB002)).contains("Another BMS answers on port"));
}

QTEST_MAIN(TestLinkSession)
#include "tst_link_session.moc"
