// A reset sent from the Status page's Debug tab leaves the Configuration page
// as "Reset BMS" does: no level shown and nothing editable until the unit,
// started again, says where it stands. The main window against the emulated
// unit; the Debug tab, which the window does not place, is opened from the
// Status page's own builder as a window of its own.
#include "ConfigUnitRig.h"

#include "ConfigParam.h"
#include "SignalWindowTab.h"
#include "StatusPage.h"

#include <QLineEdit>
#include <QListWidget>

class TestStatusResetLevel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(rig.startEmulator()); }
    void cleanupTestCase() { rig.closeWindow(); }
    void resetForgetsTheLevel_data();
    void resetForgetsTheLevel();

private:
    QPushButton* debugButton(const QString& text)
    {
        for (QPushButton* b : debugTab->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    ConfigUnitRig rig;
    SignalWindowTab* debugTab = nullptr;
};

void TestStatusResetLevel::resetForgetsTheLevel_data()
{
    QTest::addColumn<bool>("typed");
    QTest::newRow("button") << false;
    QTest::newRow("typed") << true;
}

void TestStatusResetLevel::resetForgetsTheLevel()
{
    QFETCH(bool, typed);
    QVERIFY(rig.linkUnit("00000201", 0, batteryPackValues()));
    rig.window->pageList()->setCurrentRow(2);
    QVERIFY(rig.loadConfiguration());
    ConfigPage* page = rig.page;
    rig.prompter.password = EmulatedUnit::password(2);
    QTest::mouseClick(page->loginButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(page->logoutButton->text(), QString("Logout of access level 2"),
                              ConfigUnitRig::kLinkTimeoutMs);
    QWidget* editor = page->paramSlot(0x006F)->params.first()->widget;
    QVERIFY(editor->isEnabled());

    StatusPage* status = rig.window->statusPage();
    if (!debugTab) {
        debugTab = status->createDebugTab(status);
        debugTab->setWindowFlags(Qt::Window);
    }
    rig.window->pageList()->setCurrentRow(0);
    debugTab->show();
    QVERIFY(QTest::qWaitForWindowExposed(debugTab));
    rig.sim.clearReceived();
    if (typed) {
        QLineEdit* line = status->sentenceLineEdit();
        QTest::mouseClick(line, Qt::LeftButton);
        line->clear();
        QTest::keyClicks(line, "RS1,");
        QTest::keyClick(line, Qt::Key_Return);
    } else {
        QTest::mouseClick(debugButton("Send Reset Command"), Qt::LeftButton);
    }
    QVERIFY(rig.sim.waitForSentence("RS1,", 5000));
    // The unit starts again logged out: the page no longer claims level 2.
    QCOMPARE(page->logoutButton->text(), QString("Logout..."));
    QCOMPARE(page->setPasswordButton->text(), QString("Set password..."));
    QVERIFY(!editor->isEnabled());
    QVERIFY(!page->loginButton->isEnabled());

    // Once the unit has answered, its level 0 is offered the first login.
    QTRY_COMPARE_WITH_TIMEOUT(page->loginButton->text(), QString("Login to access level 1"),
                              ConfigUnitRig::kLinkTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(page->loginButton->isEnabled(), ConfigUnitRig::kLinkTimeoutMs);
    QVERIFY(!editor->isEnabled());
    QCOMPARE(page->accessLevel, 0);
    debugTab->hide();
}

QTEST_MAIN(TestStatusResetLevel)
#include "tst_statusreset_level.moc"
