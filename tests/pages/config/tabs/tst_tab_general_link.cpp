// The current sensor's calibration and compensation windows of the General
// tab, used as an engineer on a German system uses them: the window opened
// from its button in the main window linked to the emulated unit, the
// measured current typed with a decimal comma or point and applied, and the
// sentence the unit receives.
#include "LinkedWindow.h"

#include "CurrentSensorCompensation.h"
#include "GeneralTab.h"
#include "StatusPage.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>

#include <memory>

class TestTabGeneralLink : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase() { w.reset(); }
    void measuredCurrent_data();
    void measuredCurrent();

private:
    std::unique_ptr<LinkedWindow> w;
};

void TestTabGeneralLink::initTestCase()
{
    // The system's locale writes numbers with a decimal comma.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EmulatedUnit::Options unit;
    unit.currentDeciAmps = 100; // a bench load: 10.0 A, steady
    w.reset(new LinkedWindow(unit));
    QCOMPARE(w->open(), QString());
    // The engineer reads the pack current on the Status page, then goes back
    // to the Configuration page.
    BMS_GUI* window = w->rig.window.get();
    QAction* polling = nullptr;
    for (QAction* a : window->findChildren<QAction*>())
        if (a->text() == "Active Polling")
            polling = a;
    QVERIFY(polling);
    if (!polling->isChecked())
        polling->trigger();
    QVERIFY(testkit::clickRow(window->pageList(), window->pageStack()->indexOf(window->statusPage())));
    GeneralTabWidgets* g = w->page->general;
    QTRY_VERIFY_WITH_TIMEOUT(g->shownCurrent && g->shownCurrent().contains('1'), LinkedWindow::kWaitMs);
    QVERIFY(testkit::clickRow(window->pageList(), window->pageStack()->indexOf(w->page)));
}

void TestTabGeneralLink::measuredCurrent_data()
{
    QTest::addColumn<int>("window"); // 0 low, 1 high calibration, 2 compensation
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("sentence"); // as the unit receives it
    // The unit's L value 5000 scaled by 10.5 A measured / 10.0 A shown.
    QTest::newRow("L value, comma") << 0 << "10,5" << "CF2,1100,1482";
    QTest::newRow("L value, point") << 0 << "10.5" << "CF2,1100,1482";
    QTest::newRow("L value, whole amperes") << 0 << "12" << "CF2,1100,1770";
    QTest::newRow("H value, comma") << 1 << "100,5" << "CF2,1103,2742";
    QTest::newRow("compensation, comma") << 2 << "-0,4" << "RC2,FFFC";
    QTest::newRow("compensation, point") << 2 << "12.5" << "RC2,007D";
}

void TestTabGeneralLink::measuredCurrent()
{
    QFETCH(int, window);
    QFETCH(QString, typed);
    QFETCH(QString, sentence);
    GeneralTabWidgets* g = w->page->general;
    QVERIFY(w->atLevel(2));
    // The unit's factory calibration values, also after an earlier row's
    // recalibration: L 5000, H 1000.
    for (const auto& [id, value] : {std::pair<int, quint32>{0x1100, 5000}, {0x1103, 1000}}) {
        w->rig.sim.setParam(quint16(id), value);
        w->rig.window->protocolHandler()->sendParamRequest(id);
        QTRY_COMPARE_WITH_TIMEOUT(w->page->paramValue(id), value, LinkedWindow::kWaitMs);
    }

    QPushButton* button = QList<QPushButton*>{g->lowButton, g->highButton, g->compensateButton}.at(window);
    CurrentSensorCompensation* dialog =
        QList<CurrentSensorCompensation*>{g->lowWindow, g->highWindow, g->compensationWindow}.at(window);
    QVERIFY(testkit::press(button));
    QTRY_VERIFY_WITH_TIMEOUT(dialog->isVisible(), LinkedWindow::kWaitMs);
    QVERIFY(testkit::clickInto(dialog->valueEdit()));
    QTest::keyClick(dialog->valueEdit(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(dialog->valueEdit(), typed);
    w->rig.sim.clearReceived();
    w->boxes.clear();
    QTest::mouseClick(dialog->applyButton(), Qt::LeftButton);

    // Accepted: the window goes, with no word of a range, and the unit hears it.
    QVERIFY2(!dialog->isVisible() && dialog->rangeLabel()->isHidden(),
             qPrintable(dialog->valueEdit()->text() + " refused: " + dialog->rangeLabel()->text()));
    const QString name = sentence.left(3);
    QTRY_COMPARE_WITH_TIMEOUT(w->rig.received(name).filter(QRegularExpression(",[0-9A-F]+$")),
                              QStringList{sentence}, LinkedWindow::kWaitMs);
    QVERIFY2(w->boxes.isEmpty(), qPrintable(w->boxes.join('|')));
}

QTEST_MAIN(TestTabGeneralLink)
#include "tst_tab_general_link.moc"
