// The external temperature calibration: curve arithmetic, the TC2 fields
// and the window's behaviour on a page without a unit.
#include "ConfigPageFixture.h"
#include "TemperatureCalibrationWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTableWidget>
#include <QTest>

#include <qcustomplot.h>

#include <cmath>

using namespace TemperatureCalibration;

class TstTemperatureCalibration : public QObject
{
    Q_OBJECT
private slots:
    void curveSets();
    void curveValue_data();
    void curveValue();
    void goalAndCurrentAgreeAtDefaults();
    void tc2_data();
    void tc2();
    void calibrateSends_data();
    void calibrateSends();
    void moduleChangeLoadsSet();
    void clearedTableKeepsCurves();
    void resetWithoutChangeDoesNotRefresh();
    void coefficientEdits();
    void curveDataShowsEveryPoint();
    void typedTextBeyondNumbers_data();
    void typedTextBeyondNumbers();
};

// Each set's three tables are as long as its point count, temperatures
// rise and ADC codes fall.
void TstTemperatureCalibration::curveSets()
{
    // Point counts: set A 19, set B 43, set C 37.
    const QList<QPair<const CurveSet*, int>> sets{{&curveSetA(), 19}, {&curveSetB(), 43}, {&curveSetC(), 37}};
    for (const auto& s : sets) {
        QCOMPARE(s.first->temperatures.size(), s.second);
        QCOMPARE(s.first->resistances.size(), s.second);
        QCOMPARE(s.first->adcCodes.size(), s.second);
        for (int i = 1; i < s.second; ++i) {
            QVERIFY(s.first->temperatures.at(i) > s.first->temperatures.at(i - 1));
            QVERIFY(s.first->adcCodes.at(i) < s.first->adcCodes.at(i - 1));
        }
    }
    QCOMPARE(curveSetB().temperatures.first(), -55);
    QCOMPARE(curveSetB().temperatures.last(), 155);
    QCOMPARE(curveSetC().pullUp, 10000.0);
    // Module −1 and module 8 fall back to set A, 1 and 5 map to set B, and 7 maps to set C.
    QCOMPARE(&curveSetForModule(-1), &curveSetA());
    QCOMPARE(&curveSetForModule(1), &curveSetB());
    QCOMPARE(&curveSetForModule(5), &curveSetB());
    QCOMPARE(&curveSetForModule(7), &curveSetC());
    QCOMPARE(&curveSetForModule(8), &curveSetA());
}

void TstTemperatureCalibration::curveValue_data()
{
    QTest::addColumn<QVector<double>>("keys");
    QTest::addColumn<QVector<int>>("temps");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");
    QTest::newRow("rounds to 9") << QVector<double>{100, 9.4} << QVector<int>{0, 50} << 1 << true << 155;
    QTest::newRow("rounds to 1016") << QVector<double>{1015.5, 900} << QVector<int>{0, 50} << 0 << true << -100;
    QTest::newRow("160 held at 154") << QVector<double>{100, 50} << QVector<int>{200, 120} << 0 << true << 154;
    QTest::newRow("midpoint of keys 0 and 1") << QVector<double>{800, 600, 400} << QVector<int>{0, 20, 40} << 1
                                              << true << 10;
    QTest::newRow("below every key") << QVector<double>{800, 600, 400.4} << QVector<int>{0, 20, 40} << 2 << true
                                     << 30;
    // 100.2 and 99.8 round to the same ADC code 100, so no value can be found and curveValue
    // reports failure.
    QTest::newRow("keys on one ADC code") << QVector<double>{100.2, 99.8} << QVector<int>{0, 10} << 0 << false
                                          << 0;
}

void TstTemperatureCalibration::curveValue()
{
    QFETCH(QVector<double>, keys);
    QFETCH(QVector<int>, temps);
    QFETCH(int, index);
    QFETCH(bool, ok);
    QFETCH(int, value);
    int t = 0;
    // false asks for the goal curve, with default coefficients. t is checked only when the call
    // succeeds.
    QCOMPARE(TemperatureCalibration::curveValue(keys, temps, index, false, Coefficients{}, &t), ok);
    if (ok)
        QCOMPARE(t, value);
}

void TstTemperatureCalibration::goalAndCurrentAgreeAtDefaults()
{
    const CurveSet& s = curveSetB();
    QVector<double> keys;
    // The keys are the ADC positions of set B's resistances with its pull-up.
    for (int r : s.resistances)
        keys.append(adcPosition(r, s.pullUp));
    for (int i = 0; i < keys.size(); ++i) {
        int goal = 0;
        int current = 0;
        const bool a = TemperatureCalibration::curveValue(keys, s.temperatures, i, false, Coefficients{}, &goal);
        const bool b = TemperatureCalibration::curveValue(keys, s.temperatures, i, true, Coefficients{}, &current);
        QCOMPARE(a, b);
        QCOMPARE(goal, current);
    }
    int shifted = 0;
    int plain = 0;
    // Only δ differs from the defaults here, and it moves the current curve's value by exactly −5.
    TemperatureCalibration::curveValue(keys, s.temperatures, 10, true, Coefficients{1000, 1000, -5}, &shifted);
    TemperatureCalibration::curveValue(keys, s.temperatures, 10, true, Coefficients{}, &plain);
    QCOMPARE(shifted, plain - 5);
}

void TstTemperatureCalibration::tc2_data()
{
    QTest::addColumn<unsigned>("id");
    QTest::addColumn<int>("beta");
    QTest::addColumn<int>("gamma");
    QTest::addColumn<int>("delta");
    QTest::addColumn<QString>("text");
    // The id is written as four hex digits, then β − 1000, γ − 1000 and δ each as a hex byte: 1023
    // − 1000 = 23 = 0x17, −3 = 0xFD. For the upper ends, 1150 − 1000 = 150 = 0x96, 127 = 0x7F, and
    // the lowest δ −128 = 0x80.
    QTest::newRow("module 5") << 5u << 1000 << 1023 << -3 << "0005,00,17,FD";
    QTest::newRow("upper ends") << 0u << 1150 << 1000 << 127 << "0000,96,00,7F";
    QTest::newRow("lowest delta") << 0x1ABu << 1000 << 1000 << -128 << "01AB,00,00,80";
}

void TstTemperatureCalibration::tc2()
{
    QFETCH(unsigned, id);
    QFETCH(int, beta);
    QFETCH(int, gamma);
    QFETCH(int, delta);
    QFETCH(QString, text);
    QCOMPARE(tc2Parameters(id, Coefficients{beta, gamma, delta}), text);
}

void TstTemperatureCalibration::calibrateSends_data()
{
    QTest::addColumn<bool>("all");
    QTest::addColumn<QString>("idText");
    QTest::addColumn<int>("cells");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<bool>("linkLost"); // after the cell count was read
    // With select all checked, id 0000 is sent whatever the edit holds, even with a cell count of
    // 0.
    QTest::newRow("select all ignores the id") << true << "junk" << 0 << "TC2,0000,00,00,00" << false;
    QTest::newRow("module 12") << false << "12" << 16 << "TC2,000C,00,00,00" << false;
    // Refused ids: above the cell count, with no count known, zero, or not a number.
    QTest::newRow("above the cell count") << false << "17" << 16 << "" << false;
    QTest::newRow("cells unknown") << false << "1" << 0 << "" << false;
    QTest::newRow("zero") << false << "0" << 16 << "" << false;
    QTest::newRow("not a number") << false << "a1" << 16 << "" << false;
    // The count read belongs to the unit of the lost link.
    QTest::newRow("cells of the last unit") << false << "12" << 16 << "" << true;
}

// A refused id gets the red border; the rule is replaced, never stacked.
void TstTemperatureCalibration::calibrateSends()
{
    QFETCH(bool, all);
    QFETCH(QString, idText);
    QFETCH(int, cells);
    QFETCH(QString, sent);
    QFETCH(bool, linkLost);
    PageFixture fx;
    fx.page->createParamWidget(QStringLiteral("Number of Cells"), 1, 0x0100, 2, 0, 65535, 0, 1.0);
    // The unit's reply is the cell count the window checks ids against.
    fx.reply(0x0100, quint32(cells), 4);
    if (linkLost)
        fx.page->setConnected(false);
    TemperatureCalibrationWindow w(fx.page.get());
    QStringList sentences;
    w.setSender([&](const QString& n, const QString& p) { sentences << n + p; });
    w.selectAllBox()->setChecked(all);
    QCOMPARE(w.moduleIdEdit()->isEnabled(), !all);
    w.moduleIdEdit()->setText(idText);
    // Calibrating twice shows an accepted id sent each time and a single border rule left in the
    // style sheet.
    w.calibrate();
    w.calibrate();
    const QStringList expected = sent.isEmpty() ? QStringList() : QStringList({sent, sent});
    QCOMPARE(sentences, expected);
    const QString sheet = w.moduleIdEdit()->styleSheet();
    QCOMPARE(sheet.count(QStringLiteral("border")), 1);
    QCOMPARE(sheet.contains(QStringLiteral("red")), sent.isEmpty());
}

// "TJ731" loads the 43-point set, fills the table and redraws both curves;
// the sliders keep their values.
void TstTemperatureCalibration::moduleChangeLoadsSet()
{
    PageFixture fx;
    TemperatureCalibrationWindow w(fx.page.get());
    // Set A is loaded at first with one graph; a slider move adds the current curve as a second
    // graph.
    QCOMPARE(w.plot()->graphCount(), 1);
    QCOMPARE(w.pointCount(), 19);
    QCOMPARE(w.curveTable()->rowCount(), 19);
    w.betaSlider()->setValue(1100);
    QCOMPARE(w.plot()->graphCount(), 2);
    w.moduleBox()->setCurrentIndex(1);
    QCOMPARE(w.pointCount(), 43);
    QCOMPARE(w.curveTable()->rowCount(), 43);
    QCOMPARE(w.curveTable()->item(42, 0)->text(), QStringLiteral("155"));
    // The table holds set B's data: last temperature 155 and first resistance 15985700.
    QCOMPARE(w.curveTable()->item(0, 1)->text(), QStringLiteral("15985700"));
    QCOMPARE(w.betaSlider()->value(), 1100);
    QCOMPARE(w.goalKeys().size(), 43);
    // The current curve has 41 points, set B's 43 without its two end points.
    QCOMPARE(w.currentKeys().size(), 41); // without its two end points
    QCOMPARE(w.plot()->graph(1)->data()->size(), 41);
    QCOMPARE(w.plot()->graph(1)->name(), QStringLiteral("Calibration thermistor curve (Current)"));
}

// After "Clear" a slider move leaves the current curve as it was and marks
// every resistance cell.
void TstTemperatureCalibration::clearedTableKeepsCurves()
{
    PageFixture fx;
    TemperatureCalibrationWindow w(fx.page.get());
    // A slider is moved first, so a current curve exists before the table is cleared.
    w.deltaSlider()->setValue(3);
    const QVector<double> before = w.currentValues();
    QVERIFY(!before.isEmpty());
    w.button(QStringLiteral("Clear"))->click();
    w.deltaSlider()->setValue(7);
    QCOMPARE(w.currentValues(), before);
    for (int i = 0; i < w.pointCount(); ++i)
        QCOMPARE(w.curveTable()->item(i, 1)->background().color(), QColor(255, 153, 153, 50));
    w.button(QStringLiteral("Confirm"))->click();
    // Confirming a cleared table keeps the goal curve's 19 points; after Reset, Confirm clears the
    // marking back to white.
    QCOMPARE(w.goalKeys().size(), 19); // the goal curve keeps its points
    w.button(QStringLiteral("Reset"))->click();
    w.button(QStringLiteral("Confirm"))->click();
    QCOMPARE(w.curveTable()->item(0, 1)->background().color(), QColor(Qt::white));
    QCOMPARE(w.goalKeys().size(), 19);
}

void TstTemperatureCalibration::resetWithoutChangeDoesNotRefresh()
{
    PageFixture fx;
    TemperatureCalibrationWindow w(fx.page.get());
    w.button(QStringLiteral("Reset calibration"))->click();
    // With nothing changed, the reset refreshes nothing.
    QCOMPARE(w.currentRefreshes(), 0);
    w.gammaSlider()->setValue(1020);
    w.button(QStringLiteral("Reset calibration"))->click();
    QCOMPARE(w.gammaSlider()->value(), 1000);
    // γ returns to 1000, shown as "1", with two refreshes counted in all.
    QCOMPARE(w.gammaEdit()->text(), QStringLiteral("1"));
    QCOMPARE(w.currentRefreshes(), 2);
}

void TstTemperatureCalibration::coefficientEdits()
{
    PageFixture fx;
    TemperatureCalibrationWindow w(fx.page.get());
    w.betaSlider()->setValue(1023);
    // The edit shows the slider value over 1000: 1023 becomes "1.023".
    QCOMPARE(w.betaEdit()->text(), QStringLiteral("1.023"));
    w.betaSlider()->setValue(1000);
    // Typing 5 holds the slider at its maximum 1150, and the edit is rewritten as "1.15".
    w.betaEdit()->setText(QStringLiteral("5"));
    emit w.betaEdit()->editingFinished();
    QCOMPARE(w.betaSlider()->value(), 1150);
    QCOMPARE(w.betaEdit()->text(), QStringLiteral("1.15"));
    // Typed again, 5 leaves the slider already at 1150, and this time the edit keeps the typed
    // "5".
    w.betaEdit()->setText(QStringLiteral("5"));
    emit w.betaEdit()->editingFinished();
    QCOMPARE(w.betaEdit()->text(), QStringLiteral("5"));
    // A lone "-" leaves δ at 0, and "-300" is held at its minimum −128.
    QTest::keyClicks(w.deltaEdit(), QStringLiteral("-"));
    QCOMPARE(w.deltaSlider()->value(), 0);
    w.deltaEdit()->clear();
    QTest::keyClicks(w.deltaEdit(), QStringLiteral("-300"));
    QCOMPARE(w.deltaSlider()->value(), -128);
}

// "Enter curve data" opens the table with every point in view: the window
// is as high as the table needs on a screen with room for it.
void TstTemperatureCalibration::curveDataShowsEveryPoint()
{
    PageFixture fx;
    TemperatureCalibrationWindow w(fx.page.get());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTest::mouseClick(w.button(QStringLiteral("Enter curve data")), Qt::LeftButton);
    QTRY_VERIFY(w.curveDataWindow()->isVisible());
    QTableWidget* table = w.curveTable();
    QCOMPARE(table->rowCount(), 19);
    // A scroll maximum of 0 means every row fits without scrolling.
    QTRY_COMPARE(table->verticalScrollBar()->maximum(), 0);
    QVERIFY(table->visualItemRect(table->item(18, 1)).bottom() < table->viewport()->height());
    w.curveDataWindow()->close();
}

void TstTemperatureCalibration::typedTextBeyondNumbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("inf") << "inf";
    QTest::newRow("nan") << "nan";
    QTest::newRow("huge") << "9e99";
    QTest::newRow("huge negative") << "-9e99";
    QTest::newRow("just below minus the pull-up") << "-99999.99";
    QTest::newRow("near the largest double") << "1e306";
}

// Whatever the user types into β and into a resistance cell, the window
// computes with it: a coefficient within its range, a goal curve of
// finite points within the curve's temperatures.
void TstTemperatureCalibration::typedTextBeyondNumbers()
{
    QFETCH(QString, text);
    PageFixture fx;
    TemperatureCalibrationWindow w(fx.page.get());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    QLineEdit* beta = w.betaEdit();
    beta->setFocus();
    // Ctrl+A selects the old text so the typed text replaces it, and Tab ends the edit.
    QTest::keyClick(beta, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(beta, text);
    QTest::keyClick(beta, Qt::Key_Tab);
    // Whatever was typed, β stays within 1000..1150.
    QVERIFY(w.betaSlider()->value() >= 1000 && w.betaSlider()->value() <= 1150);

    QTest::mouseClick(w.button(QStringLiteral("Enter curve data")), Qt::LeftButton);
    QTRY_VERIFY(w.curveDataWindow()->isVisible());
    QTableWidget* table = w.curveTable();
    const QRect cell = table->visualItemRect(table->item(5, 1));
    // A click then a double click opens the cell's editor, which the test waits for through the
    // focus widget.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QTRY_VERIFY(qobject_cast<QLineEdit*>(QApplication::focusWidget()));
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    editor->selectAll();
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    // The cell keeps exactly the typed text.
    QTRY_COMPARE(table->item(5, 1)->text(), text);
    QTest::mouseClick(w.button(QStringLiteral("Confirm")), Qt::LeftButton);
    QVERIFY(!w.curveDataWindow()->isVisible());
    // After Confirm the goal curve still has matching, non-empty key and value lists, with finite
    // keys and values within −100..155.
    QCOMPARE(w.goalKeys().size(), w.goalValues().size());
    QVERIFY(!w.goalKeys().isEmpty());
    for (int i = 0; i < w.goalKeys().size(); ++i) {
        QVERIFY2(std::isfinite(w.goalKeys().at(i)), qPrintable(QString::number(i)));
        QVERIFY(w.goalValues().at(i) >= -100 && w.goalValues().at(i) <= 155);
    }
}

QTEST_MAIN(TstTemperatureCalibration)
#include "tst_temperaturecalibration.moc"
