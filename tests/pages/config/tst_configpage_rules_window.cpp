// The consistency rules as a user meets them in the main window linked to the
// emulated unit: a rule's box left open across the end of a link session.
#include "LinkedWindow.h"

#include "Y5ProtocolHandler.h"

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
    void editOfAnEndedSessionIsNotWritten();

private:
    std::unique_ptr<LinkedWindow> w;
};

void TestConfigPageRulesWindow::initTestCase()
{
    w.reset(new LinkedWindow);
    QCOMPARE(w->open(), QString());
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
