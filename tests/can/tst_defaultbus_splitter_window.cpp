// The CAN Splitter set-up of the Master/Slave tab in the main window against
// the emulated unit's default CAN bus: the job finds the bus's splitter among
// its devices and writes the tab's parameters into it, and its end is told
// in a box.
#include "DefaultBusWindow.h"

#include "myTabWidget.h"

#include <QRegularExpression>

class TstDefaultBusSplitterWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { port_ = prepareBenchPort(dir_); }
    void splitterSetUp();
    void refusedParametersAreTold();

private:
    QTemporaryDir dir_;
    QString port_;
};

namespace {
// The page's own boxes, answered Ok once held open like a real box; their
// texts go to texts, in order.
void answerBoxesOk(ConfigPage* page, QStringList* texts)
{
    page->setModalBoxRunner([texts](QMessageBox* box) {
        testkit::holdLikeABox();
        *texts << box->text();
        box->button(QMessageBox::Ok)->click();
    });
}
} // namespace

void TstDefaultBusSplitterWindow::splitterSetUp()
{
    Bench b;
    QCOMPARE(b.start(port_), QString());
    ConfigPage* page = b.page();
    QStringList boxes;
    answerBoxesOk(page, &boxes);
    QVERIFY(testkit::clickTab(page->tabWidget, page->masterSlaveTab));
    QTRY_VERIFY_WITH_TIMEOUT(page->splitterCommitButton->isEnabled(), kJobMs);

    QTest::mouseClick(page->splitterCommitButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 2, kDiscoveryMs);
    QCOMPARE(boxes, (QStringList{"WARNING!", "CAN Splitter configuration finished."}));
    QCOMPARE(page->cursor().shape(), Qt::ArrowCursor);
    const CanBusSim::Device splitter = b.bus.device(b.unitBus.splitter());
    QVERIFY(!splitter.params.isEmpty());
    QVERIFY(!splitter.configMode);
    for (int i = 0; i < b.bus.deviceCount(); ++i)
        QVERIFY(b.bus.device(i).params.isEmpty() || i == b.unitBus.splitter());
    QTRY_VERIFY_WITH_TIMEOUT(!b.sim.configMode(), kJobMs);
}

// A parameter the splitter refuses is told in the window's own box, one for
// each, titled with the splitter's name; the set-up goes on to its end, where
// the splitter refuses to leave its configuration mode: the result says so,
// and when it is taken out of it.
void TstDefaultBusSplitterWindow::refusedParametersAreTold()
{
    Bench b;
    QCOMPARE(b.start(port_), QString());
    ConfigPage* page = b.page();
    QStringList boxes;
    answerBoxesOk(page, &boxes);
    b.bus.updateDevice(b.unitBus.splitter(), [](CanBusSim::Device& d) {
        d.paramStatus = 2;
        d.leaveStatus = 1;
    });
    QVERIFY(testkit::clickTab(page->tabWidget, page->masterSlaveTab));
    QTRY_VERIFY_WITH_TIMEOUT(page->splitterCommitButton->isEnabled(), kJobMs);

    QTest::mouseClick(page->splitterCommitButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 2, kDiscoveryMs);
    QCOMPARE(boxes, (QStringList{"WARNING!", "Error leaving BMS configuration mode .Please try again.\nThe CAN "
                                             "devices HTP230 SN 40001 (with the identifiers it had) may still be in "
                                             "their configuration mode; the next CAN job on the BMS SN 123456 takes "
                                             "them out of it before anything else."}));
    QCOMPARE(page->cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(b.bus.devicesInConfigMode(), QList<quint32>{40001});
    QVERIFY(b.bus.device(b.unitBus.splitter()).params.isEmpty());
    QCOMPARE(b.dialogs.warnings.size(), b.bus.routeRequestCount(0x0B));
    const QRegularExpression told("^Error setting CAN Splitter parameter .+ \\[0x[0-9a-f]+\\] = 0x[0-9a-f]+$");
    for (const UserQuestion& q : b.dialogs.warnings) {
        QCOMPARE(q.title, QString("CAN Splitter"));
        QVERIFY2(told.match(q.text).hasMatch(), qPrintable(q.text));
    }
    QVERIFY(!b.dialogs.warnings.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!b.sim.configMode(), kJobMs);
}

QTEST_MAIN(TstDefaultBusSplitterWindow)
#include "tst_defaultbus_splitter_window.moc"
