// The cell model page: its parameter declarations, the moving of values
// between the parameters and its two editor windows, Set SOC and the
// estimator restarts.
#include "FakeParamHost.h"
#include "ScriptedDialogs.h"
#include "SocCustomProfile.h"
#include "TemperatureDependencyEditWidget.h"
#include "ToolTipPlot.h"
#include "UserEdits.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolTip>

#include <cfloat>

using PointMap = SOCOCVCurveEditWidget::PointMap;

namespace {

struct Page
{
    FakeParamHost host;
    ScriptedDialogs dialogs;
    QWidget top;
    // The page is parented to top, which is declared after host and dialogs, so it is destroyed
    // before the two objects it was given pointers to.
    SocCustomProfile* page = new SocCustomProfile(&host, &top);

    // Routes every warning, question and number prompt to the scripted dialogs, which record them
    // and answer from their fields.
    Page() { page->setDialogs(&dialogs); }
    // Slots 0..n-1 hold the given points, the rest are unused.
    void loadCurve(const QList<QPair<int, QString>>& points)
    {
        for (int i = 0; i < 32; ++i) {
            // Slots past the given points get SOC 255 and OCV "1.0000"; the editor is expected to
            // skip them, so only the given points appear.
            host.texts[0x2420 + i] = i < points.size() ? QString::number(points[i].first) : "255";
            // OCV ids step by two per slot, so slot i sits at 0x2540 + 2 * i; slot 31 is 0x2540 +
            // 62.
            host.texts[0x2540 + 2 * i] = i < points.size() ? points[i].second : "1.0000";
        }
    }
    // Searches only the page's own children by exact text; buttons inside the editor windows are
    // reached through buttonIn instead.
    QPushButton* button(const QString& text) const
    {
        for (QPushButton* b : page->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    // Presses the page's button, or one of its editor windows'.
    void press(const QString& text, QWidget* window = nullptr)
    {
        QAbstractButton* b = window ? testkit::buttonIn(window, text) : button(text);
        // QVERIFY2 returns only from this helper, but the failure is still recorded against the
        // running test.
        QVERIFY2(b, qPrintable(text));
        testkit::press(b);
    }
};

} // namespace

class TestSocCustomProfile : public QObject
{
    Q_OBJECT
private slots:
    void declaresTheCellModelParameters();
    void curveEditorOpensWithTheStoredPoints();
    void curveCommitWritesEverySlot();
    void curveCommitNeedsFivePoints();
    void coefficientsAreReadAndWritten();
    void coefficientSlidersAndWhatACommitWrites();
    void plotsTipTheirCurves();
    void temperaturePolynomial();
    void setSocSendsTheValueInHex_data();
    void setSocSendsTheValueInHex();
    void restartsAskFirst_data();
    void restartsAskFirst();
};

void TestSocCustomProfile::declaresTheCellModelParameters()
{
    Page p;
    const QList<Declaration>& d = p.host.declarations;
    // The first 64 declarations alternate SOC and OCV for the 32 slots, and the next five are the
    // coefficients C1 onwards.
    QCOMPARE(d.size(), 64 + 5 + 4 + 1 + 6 + 1);
    QCOMPARE(d[0].name, QString("BSM_CELL_PARAM_SOC_POINT_00"));
    QCOMPARE(d[0].id, 0x2420);
    QCOMPARE(d[1].name, QString("BSM_CELL_PARAM_OCV_POINT_00"));
    QCOMPARE(d[1].id, 0x2540);
    QCOMPARE(d[63].name, QString("BSM_CELL_PARAM_OCV_POINT_31"));
    QCOMPARE(d[63].id, 0x2540 + 62);
    QCOMPARE(d[1].scale, 0.0001);
    QCOMPARE(d[64].name, QString("BSM_CELL_PARAM_SOC_TEMPDEP_C1"));
    // Coefficient ids step by four: C1 is 0x2A04, so d[66], the third coefficient, is 0x2A0C.
    QCOMPARE(d[66].id, 0x2A0C);
    QCOMPARE(d[66].scale, 0.0001);
    QCOMPARE(d[68].minimum, -0.00005);

    const Declaration* r0 = p.host.declaration("R0 Value");
    // R0 is a float parameter whose text is scaled by 1e-7; qFuzzyCompare avoids an exact
    // comparison of that tiny scale.
    QVERIFY(r0 && r0->isFloat && r0->kind == 4 && qFuzzyCompare(r0->scale, 1e-7));
    QVERIFY(r0->widget->isEnabled());
    QCOMPARE(r0->widget->styleSheet(), QString("QLineEdit{color: black; background: white;}"));
    QVERIFY(r0->widget->parent()); // placed
    QCOMPARE(p.host.declaration("Cp1 Value")->maximum, double(FLT_MAX));
    QCOMPARE(p.host.declaration("BSE_INIT_VPSOC_P_VP1")->minimum, double(FLT_MIN));
    const Declaration* cbat = p.host.declaration("Cbat Value");
    // Cbat, unlike R0, is an integer parameter with a scale of 0.1.
    QVERIFY(cbat && !cbat->isFloat && cbat->id == 0x0102 && cbat->scale == 0.1);

    const Declaration* msd = p.host.declaration("MSD Enable");
    QVERIFY(msd && msd->kind == 7 && msd->featureId == 111 && msd->id == 0x1608);
    QCOMPARE(msd->param->bitMask, 0x80u);
    const Declaration* debug = p.host.declaration("ESTIMATOR_DEBUG_ENABLE");
    QVERIFY(debug && debug->id == 0x2001 && debug->featureId == 110);
    QCOMPARE(debug->param->bitMask, 0x04u);
    // Every declaration except MSD Enable, which uses feature 111, is gated by feature 110.
    for (const Declaration& x : d)
        if (x.name != "MSD Enable")
            QVERIFY2(x.featureId == 110, qPrintable(x.name));

    // The point and coefficient editors are never placed.
    QVERIFY(!d[0].widget->parent());
    // The coefficient editors stay unparented because the temperature window edits those values.
    QVERIFY(!d[64].widget->parent());

    // "Set SOC", the diagnostics label and its check box follow feature 110.
    QCOMPARE(p.host.features.size(), 3);
    // The feature list is ordered: Set SOC comes first and the debug check box last, with the
    // diagnostics label between them.
    QCOMPARE(p.host.features[0].first, p.button("Set SOC"));
    QCOMPARE(p.host.features[2].first, debug->widget);
    for (const auto& f : p.host.features)
        QCOMPARE(f.second, 110);

    // Both editor windows exist from the start but stay hidden until their buttons are pressed.
    QVERIFY(p.page->curveEditor()->isHidden());
    QVERIFY(p.page->temperatureEditor()->isHidden());
}

void TestSocCustomProfile::curveEditorOpensWithTheStoredPoints()
{
    Page p;
    // Two points share SOC 50; the first one read (3.3 V) is kept and the second is dropped, as
    // the expected map shows.
    p.loadCurve({{0, "2.8"}, {50, "3.3"}, {50, "3.4"}, {100, "3.6"}});
    p.host.texts[0x2420 + 3] = "100.0"; // shown with decimals: still 100, not 0
    p.press("SOC-OCV Curve");
    QVERIFY(p.page->curveEditor()->isVisible());
    QCOMPARE(p.page->curveEditor()->modifiedPoints(), (PointMap{{0, 2.8}, {50, 3.3}, {100, 3.6}}));
    p.page->curveEditor()->hide();

    // Nothing loaded yet: one point at 0 %, 0 V.
    Page empty;
    empty.press("SOC-OCV Curve");
    // With no texts in the host, every slot reads as empty, leaving the single point 0 % at 0 V.
    QCOMPARE(empty.page->curveEditor()->modifiedPoints(), (PointMap{{0, 0.0}}));
    empty.page->curveEditor()->hide();
}

void TestSocCustomProfile::curveCommitWritesEverySlot()
{
    Page p;
    p.loadCurve({{0, "2.8"}, {100, "3.6"}});
    for (int i = 0; i < 32; ++i)
        p.host.texts[0x2540 + 2 * i] = "9.9999"; // so untouched OCV slots show
    p.press("SOC-OCV Curve");
    SOCOCVCurveEditWidget* editor = p.page->curveEditor();
    // Loads the 27 default points; point 97 is the 26th of them, so it lands in slot 25.
    p.press("Reset Points to\nDefault Values", editor); // 27 points
    editor->setPoints([&] {
        PointMap m = editor->modifiedPoints();
        // Given at five decimals, this OCV is written with four, so slot 25 receives "3.3639".
        m[97] = 3.36392;
        return m;
    }());

    QList<int> progress;
    bool pressedAgain = false;
    // The hook runs before each write, so the bar it reads shows progress up to the previous slot.
    p.host.onWrite = [&](int id, const QString&) {
        if (!pressedAgain) {
            pressedAgain = true;
            // A second commit pressed during the writes must start nothing; the exact write count
            // below proves that it did not.
            p.press("Commit Changes", editor); // while the writes run: ignored
        }
        // Only SOC-slot ids are recorded, so there is one progress sample for each of the 32
        // slots.
        if (id < 0x2420 || id >= 0x2440)
            return;
        auto* bar = p.page->findChild<QProgressBar*>("progressParameters");
        QVERIFY(bar);
        QCOMPARE(bar->format(), QString("%p% Completed"));
        progress << bar->value();
    };
    p.press("Commit Changes", editor);

    // Each of the 27 points writes a SOC and an OCV, and the 5 unused slots write only their SOC;
    // that gives 59 writes, matching the 32 SOC progress samples.
    QCOMPARE(p.host.writes.size(), 27 * 2 + 5);
    QCOMPARE(p.host.writes[0], qMakePair(0x2420, QString("0")));
    QCOMPARE(p.host.writes[1], qMakePair(0x2540, QString("2.8000")));
    QCOMPARE(p.host.texts[0x2540 + 2 * 25], QString("3.3639"));
    // The 27th point, 100 %, fills slot 26, the last one used.
    QCOMPARE(p.host.texts[0x2420 + 26], QString("100"));
    for (int i = 27; i < 32; ++i) {
        QCOMPARE(p.host.texts[0x2420 + i], QString("255"));
        QCOMPARE(p.host.texts[0x2540 + 2 * i], QString("9.9999"));
    }
    // Before each slot's write the bar shows the previous slot's share.
    QCOMPARE(progress.size(), 32);
    for (int i = 1; i < 32; ++i)
        QCOMPARE(progress[i], (i - 1) * 100 / 32);
    // The progress bar lives in a dialog that only exists while the commit runs.
    QVERIFY(!p.page->findChild<QProgressBar*>("progressParameters")); // gone with its dialog
    QVERIFY(p.dialogs.warnings.isEmpty());
    editor->hide();
}

void TestSocCustomProfile::curveCommitNeedsFivePoints()
{
    Page p;
    p.loadCurve({{0, "2.8"}, {30, "3.1"}, {60, "3.3"}, {100, "3.6"}});
    p.press("SOC-OCV Curve");
    p.press("Commit Changes", p.page->curveEditor());
    // A warning with an empty title is recorded as "|text"; four stored points are one short of
    // the five required.
    QCOMPARE(p.dialogs.warnings,
             QStringList{"|At least 5 SOC values should be added to table in order to use the SOC-SOH algorithm."});
    // A refused commit writes nothing and leaves the editor's four points in place.
    QVERIFY(p.host.writes.isEmpty());
    QCOMPARE(p.page->curveEditor()->pointCount(), 4);
    p.page->curveEditor()->hide();
}

void TestSocCustomProfile::coefficientsAreReadAndWritten()
{
    Page p;
    p.host.texts[0x2A04] = "0.1";
    p.host.texts[0x2A08] = "-0.02";
    p.host.texts[0x2A0C] = "0.0003";
    p.host.texts[0x2A10] = "0";
    p.host.texts[0x2A14] = "0.00001";
    TemperatureDependencyEditWidget* editor = p.page->temperatureEditor();
    // Although the value at 20 is set to 42 before opening, the label reads 100 once the window
    // opens with the stored coefficients.
    editor->setValueAt20(42);
    p.press("f(t°)");
    QVERIFY(editor->isVisible());
    QCOMPARE(editor->storedCoefficients(), (QVector<double>{0.1, -0.02, 0.0003, 0, 0.00001}));
    // Coefficient 2 moves in steps of 0.01, so -0.02 becomes slider step -2.
    QCOMPARE(editor->slider(1)->value(), -2);
    QCOMPARE(editor->valueLabel()->text(), QString("100"));

    p.press("Commit changes", editor);
    QCOMPARE(p.host.writes, (QList<QPair<int, QString>>{{0x2A04, "0.1"}, {0x2A08, "-0.02"}, {0x2A0C, "0.0003"},
                                                        {0x2A10, "0"}, {0x2A14, "1e-05"}}));
    editor->hide();
}

// The sliders count in the steps each coefficient is kept in by the unit;
// a value typed between two of them stays as typed and is not committed:
// the commit writes the coefficient read from the unit for it.
void TestSocCustomProfile::coefficientSlidersAndWhatACommitWrites()
{
    Page p;
    p.press("f(t°)");
    TemperatureDependencyEditWidget* editor = p.page->temperatureEditor();
    // Each slider spans -5 to 5 steps, so its ends are five steps: 0.1, 0.01, 0.0001, 1e-5 and
    // 1e-5 per step.
    const QStringList ends{"0.5", "0.05", "0.0005", "5e-05", "5e-05"};
    for (int k = 0; k < 5; ++k) {
        QCOMPARE(editor->slider(k)->minimum(), -5);
        QCOMPARE(editor->slider(k)->maximum(), 5);
        editor->slider(k)->setValue(-5);
        QCOMPARE(editor->editor(k)->text(), "-" + ends[k]);
    }
    editor->slider(0)->setValue(1);
    QCOMPARE(editor->editor(0)->text(), QString("0.1"));
    QVERIFY(testkit::clickInto(editor->editor(2)));
    QTest::keyClick(editor->editor(2), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor->editor(2), "0.00012");
    QTest::keyClick(editor->editor(2), Qt::Key_Return);
    // A typed value that falls between two steps leaves the slider where it was.
    QCOMPARE(editor->slider(2)->value(), -5);
    QCOMPARE(editor->editor(2)->text(), QString("0.00012"));

    p.press("Commit changes", editor);
    // Coefficient 2 goes out as 0, the value read from the empty host, rather than the typed
    // 0.00012; the others go out at their slider steps.
    QCOMPARE(p.host.writes, (QList<QPair<int, QString>>{{0x2A04, "0.1"}, {0x2A08, "-0.05"}, {0x2A0C, "0"},
                                                        {0x2A10, "-5e-05"}, {0x2A14, "-5e-05"}}));
    QCOMPARE(editor->editor(0)->text(), QString("0.1"));
    QCOMPARE(editor->slider(0)->value(), 1);
    QCOMPARE(editor->editor(2)->text(), QString("0.00012"));
    // After the commit, the stored value of coefficient 1 is still the 0 read at open, not the 0.1
    // just written.
    QCOMPARE(editor->storedCoefficients().at(0), 0.0); // the commit leaves what "Reset Coefficients" brings back
    editor->hide();
}

// The mouse resting on a point of a curve brings up the curve's tip.
void TestSocCustomProfile::plotsTipTheirCurves()
{
    Page p;
    p.loadCurve({{0, "2.8"}, {30, "3.1"}, {60, "3.3"}, {100, "3.6"}});
    auto hoverShows = [](QWidget* window, ToolTipPlot* plot, double x, double y, const QString& tip) {
        window->activateWindow();
        // Tooltips only follow the mouse in an active window; if activation fails, the helper
        // reports false instead of waiting.
        if (!QTest::qWaitForWindowActive(window))
            return false;
        // Replotting first makes the axis ranges current, so the pixel computed below lands on the
        // point.
        plot->replot();
        const QPoint at(qRound(plot->xAxis->coordToPixel(x)), qRound(plot->yAxis->coordToPixel(y)));
        QTest::mouseMove(plot, at);
        // The tip must both be visible and name this curve, so a tip left over from another plot
        // does not count.
        const bool shown = QTest::qWaitFor([&] { return QToolTip::isVisible() && QToolTip::text() == tip; }, 10000);
        QTest::mouseMove(plot, QPoint(plot->width() - 2, 2)); // off the curve: the tip goes
        const bool gone = QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 10000);
        window->hide();
        return shown && gone;
    };

    p.press("SOC-OCV Curve");
    SOCOCVCurveEditWidget* curve = p.page->curveEditor();
    QVERIFY(hoverShows(curve, curve->plot(), 30, 3.1, "SOC-OCV original curve"));

    p.press("f(t°)");
    TemperatureDependencyEditWidget* temperature = p.page->temperatureEditor();
    QVERIFY(hoverShows(temperature, temperature->plot(), 20, 100, "Temperature dependency"));
}

void TestSocCustomProfile::temperaturePolynomial()
{
    // The polynomial is the sum of c_k * t^k for k from 1 to 5, with no constant term: at t = 2
    // with all ones it gives 62.
    QCOMPARE(SocCustomProfile::evaluateTemperature(2, {1, 1, 1, 1, 1}), 2.0 + 4 + 8 + 16 + 32);
    QCOMPARE(SocCustomProfile::evaluateTemperature(-1, {0.5, 0, 0, 0, 0}), -0.5);
    // With only four coefficients given, the result is 0 instead of a partial sum.
    QCOMPARE(SocCustomProfile::evaluateTemperature(2, {1, 1, 1, 1}), 0.0);
}

void TestSocCustomProfile::setSocSendsTheValueInHex_data()
{
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("soc");
    QTest::addColumn<QStringList>("sent");
    // The SOC goes out as two hex digits: 5 becomes "05" and 100 becomes 0x64, "64".
    QTest::newRow("5") << true << 5 << QStringList{"SC1,05 @20"};
    QTest::newRow("100") << true << 100 << QStringList{"SC1,64 @20"};
    QTest::newRow("cancelled") << false << 50 << QStringList{};
}

void TestSocCustomProfile::setSocSendsTheValueInHex()
{
    QFETCH(bool, accepted);
    QFETCH(int, soc);
    QFETCH(QStringList, sent);
    Page p;
    p.dialogs.intAccepted = accepted;
    p.dialogs.intAnswer = soc;
    p.press("Set SOC");
    // The prompt appears once in every row; when it is cancelled, nothing is sent.
    QCOMPARE(p.dialogs.intPrompts, 1);
    QCOMPARE(p.host.sentences, sent);
}

void TestSocCustomProfile::restartsAskFirst_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("sent");
    QTest::newRow("estimator") << "Restart Estimator"
                               << "Restart Estimator?|Do you really want to reset the SOC/SOH estimator?" << "RE1, @20";
    QTest::newRow("soc") << "Restart SOC Estimator"
                         << "Restart SOC Estimator?|Do you really want to reset the SOC estimator?" << "RE1,2 @20";
    QTest::newRow("cbat") << "Restart Cbat Estimator"
                          << "Restart Cbat Estimator?|Do you really want to reset the Cbat estimator?" << "RE1,3 @20";
}

void TestSocCustomProfile::restartsAskFirst()
{
    QFETCH(QString, button);
    QFETCH(QString, question);
    QFETCH(QString, sent);
    Page p;
    // Answering No must send nothing, and the question is still recorded as "title|text".
    p.dialogs.answerYes = false;
    p.press(button);
    QCOMPARE(p.dialogs.questions, QStringList{question});
    QVERIFY(p.host.sentences.isEmpty());
    p.dialogs.answerYes = true;
    p.press(button);
    // The one sentence seen here comes from the second press, since the first one, refused, sent
    // nothing.
    QCOMPARE(p.host.sentences, QStringList{sent});
}

QTEST_MAIN(TestSocCustomProfile)
#include "tst_soccustomprofile.moc"
