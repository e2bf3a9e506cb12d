// The consistency rules as a user meets them in the main window linked to the
// emulated unit: the manual charger-id flag that opens the chargers' CAN ids
// to editing, and a rule's box left open across the end of a link session.
#include "LinkedWindow.h"

#include "Y5ProtocolHandler.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScopeGuard>
#include <QThread>

#include <memory>

class TestConfigPageRulesWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init() { QVERIFY(w->atLevel(2)); }
    void cleanupTestCase() { w.reset(); }
    void manualIdFlagOpensTheChargerIds();
    void editOfAnEndedSessionIsNotWritten();

private:
    std::unique_ptr<LinkedWindow> w;
};

void TestConfigPageRulesWindow::initTestCase()
{
    w.reset(new LinkedWindow);
    QCOMPARE(w->open(), QString());
}

// "Manual CAN ID Control" clicked on and off: once the unit has taken it,
// the chargers' CAN ids can be edited, and after it is off again they
// cannot.
void TestConfigPageRulesWindow::manualIdFlagOpensTheChargerIds()
{
    ControlUnitSim& sim = w->rig.sim;
    QCOMPARE(sim.param(0x1608) & 0x200u, 0u);
    QVERIFY(testkit::clickTab(w->page->tabWidget, w->tab("Charging")));
    ConfigParam* flag = w->param("Charging", "BF_73_MANUAL_J1939_CHARGERS_ID_CONTROL");
    ConfigParam* id = w->param("Charging", "CH_RECEIVE_ID_1");
    QVERIFY(flag && id);
    auto* box = static_cast<QCheckBox*>(flag->widget);
    QVERIFY(!id->widget->isEnabled());
    for (const bool on : {true, false}) {
        QVERIFY(testkit::clickAndLeave(box));
        QTRY_COMPARE_WITH_TIMEOUT(bool(sim.param(0x1608) & 0x200u), on, LinkedWindow::kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(id->widget->isEnabled(), on, LinkedWindow::kWaitMs);
    }
    QVERIFY(w->boxes.isEmpty());
}

// "Allowed Disbalance" typed below 0.05 and left: the warning opens, and
// while it is open the link ends and the unit is linked again (a new link
// session) before the window has heard of either. The value typed in the
// session that ended reaches the unit of the next one neither when the
// warning is answered nor later; the window says it was not sent.
void TestConfigPageRulesWindow::editOfAnEndedSessionIsNotWritten()
{
    ConfigParam* p = w->param("Charging", "Allowed Disbalance");
    QVERIFY(p);
    QVERIFY(testkit::clickTab(w->page->tabWidget, w->tab("Charging")));
    Y5ProtocolHandler* handler = w->rig.window->protocolHandler();
    const quint64 before = handler->linkSession();
    ControlUnitSim& sim = w->rig.sim;
    bool relinked = false;
    w->boxes.clear();
    w->page->setModalBoxRunner([&](QMessageBox* box) {
        w->boxes << box->text();
        if (!box->text().contains("Allowed Disbalance")) {
            testkit::holdLikeABox();
            return;
        }
        // The link's own threads notice it; the window's turn has not come.
        sim.vanish();
        QElapsedTimer t;
        t.start();
        while (w->rig.linked() && t.elapsed() < LinkedWindow::kWaitMs)
            QThread::msleep(5);
        sim.reappear();
        const auto newSession = [&] { return handler->linkSession() != before && handler->linkSession() != 0; };
        while (!newSession() && t.elapsed() < 2 * LinkedWindow::kWaitMs)
            QThread::msleep(5);
        relinked = newSession();
        box->setResult(QMessageBox::Ok);
    });
    auto runnerBack = qScopeGuard([this] {
        w->page->setModalBoxRunner([this](QMessageBox* box) {
            testkit::holdLikeABox();
            w->boxes << box->text();
            box->setResult(w->answer);
        });
    });
    sim.clearReceived();
    QVERIFY(testkit::typeInto(p->widget, "0.04"));
    QVERIFY(relinked);
    QVERIFY(w->settle());
    QCOMPARE(w->writes(p->paramId()), QStringList());
    QVERIFY(p->editState != ConfigPage::Edited);
    QTRY_VERIFY_WITH_TIMEOUT(w->boxes.filter("was not sent").size() == 1, LinkedWindow::kWaitMs);
    QVERIFY2(w->boxes.filter("was not sent").first().contains("Allowed Disbalance"), qPrintable(w->boxes.join('|')));
}

QTEST_MAIN(TestConfigPageRulesWindow)
#include "tst_configpage_rules_window.moc"
