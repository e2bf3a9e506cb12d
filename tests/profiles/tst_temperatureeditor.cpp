// The temperature dependency window: sliders and editors kept in step, the
// acceptable-text rule (a text between the unit's steps is none), the
// anchored curve, reset and commit.
#include "EditorNote.h"
#include "TemperatureDependencyEditWidget.h"
#include "UserEdits.h"

#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTest>

#include "ToolTipPlot.h"

namespace {

// Sums c[i]·t^(i+1) with no constant term. For t = 2 and c = {0.5, 0.1} it gives 0.5·2 + 0.1·4 =
// 1.4.
double polynomial(double t, const QVector<double>& c)
{
    // power starts at t and not at 1, so the first coefficient multiplies t, as the "·t" suffix of
    // the first range says.
    double sum = 0, power = t;
    for (double x : c) {
        sum += x * power;
        power *= t;
    }
    return sum;
}

// Each range's slider spans min·10^decimals to max·10^decimals, which comes to ±50 for all five.
// For example, 0.5·10² = 50 and 0.0005·10⁵ = 50, which slidersSpanTheCoefficientRanges checks.
const QVector<TemperatureCoefficientRange> kRanges = {
    {"c1", "·t", -0.5, 0.5, 2},
    {"c2", "·t²", -0.05, 0.05, 3},
    {"c3", "·t³", -0.0005, 0.0005, 5},
    {"c4", "·t⁴", -0.00005, 0.00005, 6},
    {"c5", "·t⁵", -0.00005, 0.00005, 6},
};

struct Editor
{
    QList<QVector<double>> commits;
    // commits is declared before w, so it is constructed first and the commit callback can append
    // to it from the start.
    TemperatureDependencyEditWidget w{"SoC", "%", kRanges, polynomial,
                                      [this](const QVector<double>& c) { commits << c; }};

    // Typing a text into the editor and pressing Return.
    void type(int index, const QString& text)
    {
        QLineEdit* e = w.editor(index);
        QVERIFY(testkit::clickInto(e));
        // Ctrl+A selects the editor's current text, so the typed text replaces it instead of being
        // added to it.
        QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(e, text);
        // Return ends the edit, which is when the widget decides whether the text is taken.
        QTest::keyClick(e, Qt::Key_Return);
    }
    void press(const QString& text)
    {
        // QVERIFY2 returns from this helper on a missing button, but the calling test keeps going;
        // it fails through the flagged result.
        QAbstractButton* b = testkit::buttonIn(&w, text);
        QVERIFY2(b, qPrintable(text));
        testkit::press(b);
    }
    // An editor whose text was not taken is marked by a style sheet that mentions red.
    bool red(int index) const { return w.editor(index)->styleSheet().contains("red"); }
};

} // namespace

class TestTemperatureEditor : public QObject
{
    Q_OBJECT
private slots:
    void slidersSpanTheCoefficientRanges();
    void sliderAndEditorFollowEachOther_data();
    void sliderAndEditorFollowEachOther();
    void unacceptableTextFallsBackToTheStoredCoefficient();
    void unitStepsOnly();
    void curvePassesThroughTheValueAt20();
    void setCoefficientsNeedsOneValuePerCoefficient();
    void resetBringsBackTheLastGivenCoefficients();
};

void TestTemperatureEditor::slidersSpanTheCoefficientRanges()
{
    Editor e;
    for (int i = 0; i < kRanges.size(); ++i) {
        QCOMPARE(e.w.slider(i)->minimum(), -50);
        QCOMPARE(e.w.slider(i)->maximum(), 50);
        QCOMPARE(e.w.editor(i)->text(), QString("0"));
    }
    QCOMPARE(e.w.windowTitle(), QString("SoC dependency on Temperature"));
    QCOMPARE(e.w.windowModality(), Qt::ApplicationModal);
    QVERIFY(e.w.isHidden());
}

void TestTemperatureEditor::sliderAndEditorFollowEachOther_data()
{
    QTest::addColumn<int>("sliderBefore");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("sliderAfter");
    QTest::addColumn<QString>("textAfter");
    QTest::newRow("a step") << 0 << "0.12" << 12 << "0.12";
    QTest::newRow("a step with zeros") << 0 << "-0.120" << -12 << "-0.12";
    // Finer than a step is no value the unit keeps: it stays as typed.
    QTest::newRow("between two steps") << 12 << "0.123" << 12 << "0.123";
    QTest::newRow("between two steps, slider elsewhere") << 0 << "-0.125" << 0 << "-0.125";
    QTest::newRow("out of range leaves the slider") << 3 << "0.7" << 3 << "0.7";
    QTest::newRow("not a number leaves the slider") << 3 << "abc" << 3 << "abc";
}

void TestTemperatureEditor::sliderAndEditorFollowEachOther()
{
    QFETCH(int, sliderBefore);
    QFETCH(QString, typed);
    QFETCH(int, sliderAfter);
    QFETCH(QString, textAfter);
    Editor e;
    e.w.slider(0)->setValue(sliderBefore);
    // The editor shows the slider value over 100 in 'g' format. For example, 12 shows as "0.12"
    // and 0 shows as "0".
    QCOMPARE(e.w.editor(0)->text(), QString::number(sliderBefore / 100.0, 'g', 6));
    e.type(0, typed);
    QCOMPARE(e.w.slider(0)->value(), sliderAfter);
    QCOMPARE(e.w.editor(0)->text(), textAfter);
    // A text not taken is marked and said at its editor.
    const bool taken = textAfter == QString::number(sliderAfter / 100.0, 'g', 6);
    QCOMPARE(e.red(0), !taken);
    const EditorNote* note = EditorNote::current();
    QCOMPARE(note && note->editor() == e.w.editor(0) && note->text().contains("(it takes -0.5 to 0.5 in steps of "
                                                                                "0.01)"),
             !taken);
}

void TestTemperatureEditor::unacceptableTextFallsBackToTheStoredCoefficient()
{
    Editor e;
    e.w.setCoefficients({0.3, 0.01, 0, 0, 0});
    QVERIFY(!e.red(0));
    e.type(0, "0.7");
    QVERIFY(e.red(0));
    // 0.7 lies outside -0.5..0.5, so the current coefficient stays at the stored 0.3.
    QCOMPARE(e.w.currentCoefficients().at(0), 0.3);
    e.press("Commit changes");
    QCOMPARE(e.commits.size(), 1);
    QCOMPARE(e.commits.first().at(0), 0.3);
    QCOMPARE(e.commits.first().at(1), double(0.01f)); // editors are read in single precision
    QCOMPARE(e.w.storedCoefficients().at(0), 0.3);     // a commit does not store

    e.type(0, "0.2");
    QVERIFY(!e.red(0));
    QCOMPARE(e.w.currentCoefficients().at(0), double(0.2f));
}

// A coefficient the unit keeps in steps coarser than its decimals: the
// slider offers those steps only, a text between two of them stays as typed
// and is committed as the stored coefficient, and Escape brings that back.
void TestTemperatureEditor::unitStepsOnly()
{
    const QVector<TemperatureCoefficientRange> ranges = {
        {"c1", "·t", -0.5, 0.5, 2, 0.1}, {"c2", "·t²", -0.05, 0.05, 3, 0.01}};
    QList<QVector<double>> commits;
    TemperatureDependencyEditWidget w("SoC", "%", ranges, polynomial,
                                      [&](const QVector<double>& c) { commits << c; });
    w.setCoefficients({0.2, 0.01});
    // With a step of 0.1 the slider counts steps: -0.5/0.1 = -5, 0.5/0.1 = 5, and 0.2 lands on 2.
    QCOMPARE(w.slider(0)->minimum(), -5);
    QCOMPARE(w.slider(0)->maximum(), 5);
    QCOMPARE(w.slider(0)->value(), 2);
    QLineEdit* c1 = w.editor(0);
    QVERIFY(testkit::typeInto(c1, "0.12"));
    QCOMPARE(c1->text(), QString("0.12"));
    // "0.12" falls between the steps 0.1 and 0.2, so the slider keeps 2 and a note names the step.
    QCOMPARE(w.slider(0)->value(), 2);
    QVERIFY(EditorNote::current() && EditorNote::current()->editor() == c1);
    QVERIFY2(EditorNote::current()->text().contains("(it takes -0.5 to 0.5 in steps of 0.1)"),
             qPrintable(EditorNote::current()->text()));
    QVERIFY(testkit::press(testkit::buttonIn(&w, "Commit changes")));
    QCOMPARE(commits.size(), 1);
    // The untaken text is committed as the stored 0.2, not as 0.12.
    QCOMPARE(commits.first().at(0), 0.2);
    QVERIFY(testkit::clickInto(c1));
    // Escape puts back the stored text "0.2" and removes the note.
    QTest::keyClick(c1, Qt::Key_Escape);
    QCOMPARE(c1->text(), QString("0.2"));
    QVERIFY(!EditorNote::current());
    QVERIFY(testkit::typeInto(c1, "-0.3"));
    QCOMPARE(w.slider(0)->value(), -3);
    QVERIFY(!EditorNote::current());
    w.slider(0)->setValue(4);
    QCOMPARE(c1->text(), QString("0.4"));
}

void TestTemperatureEditor::curvePassesThroughTheValueAt20()
{
    Editor e;
    e.w.setValueAt20(100);
    e.w.setCoefficients({0.5, -0.05, 0.0005, -0.00005, 0.00004});
    QCPGraph* curve = e.w.curve();
    // There is one point per degree from -45 to 85 inclusive: 85 − (−45) + 1 = 131.
    QCOMPARE(curve->data()->size(), 131);
    QCOMPARE(curve->data()->begin()->key, -45.0);
    QCOMPARE((curve->data()->end() - 1)->key, 85.0);
    // With its second argument false, findBegin returns the point at key 20 itself rather than the
    // one before it.
    auto at20 = curve->data()->findBegin(20.0, false);
    QCOMPARE(at20->key, 20.0);
    // Evaluated on its own, the polynomial does not give 100 at t = 20, so the curve is anchored
    // to the value set by setValueAt20.
    QVERIFY(qAbs(at20->value - 100.0) < 1e-9);
    QCOMPARE(e.w.valueLabel()->text(), QString("100"));
}

void TestTemperatureEditor::setCoefficientsNeedsOneValuePerCoefficient()
{
    Editor e;
    // Four values for five coefficients leave every editor and every stored coefficient at zero.
    e.w.setCoefficients({0.1, 0.01, 0.0001, 0.00001});
    for (int i = 0; i < 5; ++i)
        QCOMPARE(e.w.editor(i)->text(), QString("0"));
    QCOMPARE(e.w.storedCoefficients(), (QVector<double>{0, 0, 0, 0, 0}));
}

void TestTemperatureEditor::resetBringsBackTheLastGivenCoefficients()
{
    Editor e;
    const QVector<double> given{0.2, -0.01, 0.0001, 0, 0.00002};
    e.w.setCoefficients(given);
    // 0.2·10² = 20 for the first slider, and 0.0001·10⁵ = 10 for the third.
    QCOMPARE(e.w.slider(0)->value(), 20);
    QCOMPARE(e.w.slider(2)->value(), 10);
    e.w.slider(0)->setValue(-40);
    e.type(1, "0.04");
    // Reset goes back to the coefficients last passed to setCoefficients, undoing both the slider
    // move and the typed text.
    e.press("Reset Coefficients");
    QCOMPARE(e.w.slider(0)->value(), 20);
    // -0.01·10³ = -10.
    QCOMPARE(e.w.slider(1)->value(), -10);
    QCOMPARE(e.w.editor(0)->text(), QString("0.2"));
    QCOMPARE(e.w.editor(1)->text(), QString("-0.01"));
    // In 'g' format with 6 digits, 0.00002 renders as "2e-05".
    QCOMPARE(e.w.editor(4)->text(), QString("2e-05"));
}

// The .moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestTemperatureEditor)
#include "tst_temperatureeditor.moc"
