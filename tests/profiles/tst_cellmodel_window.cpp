// The cell model page in the main window on the emulated unit, as a user
// meets it: once the link to the unit has gone, its editor windows open
// with no values rather than those of the unit that was there.
#include "LinkedWindow.h"

#include "SocCustomProfile.h"
#include "TemperatureDependencyEditWidget.h"

#include <QAbstractButton>

namespace {

using PointMap = SOCOCVCurveEditWidget::PointMap;

constexpr quint16 kSocPoint = 0x2420;  // + slot
constexpr quint16 kOcvPoint = 0x2540;  // + 2 * slot
constexpr quint16 kCoefficient = 0x2A04; // + 4 * (k - 1)

} // namespace

class TestCellModelWindow : public QObject
{
    Q_OBJECT
private slots:
    void editorsKeepNoValuesOfAUnitGone();
};

void TestCellModelWindow::editorsKeepNoValuesOfAUnitGone()
{
    LinkedWindow w;
    // Points 0, 30, 60, 80 and 100 %, the other slots unused; C1 = 0.2.
    const QList<QPair<quint32, quint32>> curve{{0, 28000}, {30, 31000}, {60, 33000}, {80, 33500}, {100, 36000}};
    for (int i = 0; i < 32; ++i) {
        w.rig.sim.setParam(quint16(kSocPoint + i), i < curve.size() ? curve[i].first : 255u);
        w.rig.sim.setParam(quint16(kOcvPoint + 2 * i), i < curve.size() ? curve[i].second : 10000u);
    }
    w.rig.sim.setParam(kCoefficient, 2);
    w.rig.sim.setParam(0x2000, 1); // the estimator whose cell model the page shows
    QCOMPARE(w.open(), QString());
    auto* profile = w.page->findChild<SocCustomProfile*>();
    QVERIFY(profile);
    QVERIFY(testkit::clickTab(w.page->tabWidget, w.tab("SOC / SOH")));
    QAbstractButton* curveButton = testkit::buttonIn(profile, "SOC-OCV Curve");
    QAbstractButton* temperatureButton = testkit::buttonIn(profile, QString::fromUtf8("f(t°)"));
    QVERIFY(curveButton && temperatureButton);
    SOCOCVCurveEditWidget* curveEditor = profile->curveEditor();
    TemperatureDependencyEditWidget* temperatureEditor = profile->temperatureEditor();

    QVERIFY(testkit::press(curveButton));
    QCOMPARE(curveEditor->givenPoints(), (PointMap{{0, 2.8}, {30, 3.1}, {60, 3.3}, {80, 3.35}, {100, 3.6}}));
    curveEditor->close();
    QVERIFY(testkit::press(temperatureButton));
    QCOMPARE(temperatureEditor->storedCoefficients(), (QVector<double>{0.2, 0, 0, 0, 0}));
    temperatureEditor->close();

    // The unit goes: what the page showed of it is no value any more.
    QVERIFY(w.rig.unplug());
    QVERIFY(testkit::press(curveButton));
    QCOMPARE(curveEditor->givenPoints(), (PointMap{{0, 0.0}}));
    curveEditor->close();
    QVERIFY(testkit::press(temperatureButton));
    QCOMPARE(temperatureEditor->storedCoefficients(), (QVector<double>{0, 0, 0, 0, 0}));
    temperatureEditor->close();
}

QTEST_MAIN(TestCellModelWindow)
#include "tst_cellmodel_window.moc"
