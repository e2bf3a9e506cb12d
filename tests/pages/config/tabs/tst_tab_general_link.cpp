// The current sensor's calibration and compensation windows of the General
// tab, used as an engineer on a German system uses them: the window opened
// from its button in the main window linked to the emulated unit, the
// measured current typed with a decimal comma or point and applied, and the
// sentence the unit receives. The sensor types offered are those of the
// unit linked now.
#include "LinkedWindow.h"

#include "CurrentSensorCompensation.h"
#include "GeneralTab.h"
#include "StatusPage.h"

#include <QAction>
#include <QComboBox>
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
    void sensorTypesAreTheLinkedUnits_data();
    void sensorTypesAreTheLinkedUnits();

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
        if (a->text().remove('&') == "Active Polling")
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

// Units linked one after the other, in the rows' order, with and without
// the IVT-S in their firmware: the sensor types offered are the linked
// unit's, and a type the unit does not have is not shown as its own.
void TestTabGeneralLink::sensorTypesAreTheLinkedUnits_data()
{
    QTest::addColumn<bool>("ivtS");   // the unit reports the IVT-S feature
    QTest::addColumn<quint32>("type"); // its current sensor type
    QTest::addColumn<QStringList>("offered");
    QTest::addColumn<QString>("shown");
    const QStringList kepo{"KEPO RV430/RV432 Current Sensor", "KEPO RV440 Current Sensor"};
    const QStringList all = kepo + QStringList{"Isabellenhütte IVT-S"};
    // The unit of initTestCase reports the IVT-S.
    QTest::newRow("unit without it, holding its type") << false << 2u << kepo << kepo.at(0);
    QTest::newRow("IVT-S unit again") << true << 2u << all << all.at(2);
}

void TestTabGeneralLink::sensorTypesAreTheLinkedUnits()
{
    QFETCH(bool, ivtS);
    QFETCH(quint32, type);
    QFETCH(QStringList, offered);
    QFETCH(QString, shown);
    GeneralTabWidgets* g = w->page->general;
    QVERIFY(w->rig.unplug());
    QList<int> features = EmulatedUnit::features(EmulatedUnit::defaultVariant());
    if (!ivtS)
        features.removeAll(85);
    w->rig.sim.setFeatureBitmap(features.last() + 1, EmulatedUnit::featureWords(features));
    w->rig.sim.setParam(0x1009, type);
    QVERIFY(w->rig.sim.reappear() && w->rig.loadConfiguration() && w->atLevel(2));

    QStringList items;
    for (int i = 0; i < g->sensorTypeCombo->count(); ++i)
        items << g->sensorTypeCombo->itemText(i);
    QCOMPARE(items, offered);
    QCOMPARE(g->sensorTypeCombo->currentText(), shown);
    // The rows of the sensor shown: the IVT-S's discovery, or the calibration.
    const bool ivtShown = shown == offered.value(2);
    QCOMPARE(!g->discoverButton->isHidden(), ivtShown);
    QCOMPARE(!g->lowButton->isHidden(), !ivtShown);
}

QTEST_MAIN(TestTabGeneralLink)
#include "tst_tab_general_link.moc"
