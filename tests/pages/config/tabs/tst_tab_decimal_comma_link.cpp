// Numbers typed by an engineer on a German system, whose locale writes a
// decimal comma, in the main window linked to the emulated unit: the
// Configuration page's editors, the cell model editors of the SOC / SOH tab
// and the windows opened from them take a decimal typed with a comma as with
// a point, show it with a point, and the unit receives what
// was typed; an integer editor takes neither separator.
#include "LinkedWindow.h"

#include "GeneralTab.h"
#include "SocCustomProfile.h"
#include "TemperatureCalibrationWindow.h"
#include "TemperatureDependencyEditWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSlider>

#include <cstring>
#include <memory>

namespace {

QString floatWord(float f)
{
    quint32 bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return QString::asprintf("%08X", bits);
}

QPushButton* buttonNamed(QWidget* within, const QString& text)
{
    for (QPushButton* b : within->findChildren<QPushButton*>())
        if (b->text() == text && b->isEnabled())
            return b;
    return nullptr;
}

} // namespace

class TestTabDecimalCommaLink : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init() { QVERIFY(w->atLevel(2)); }
    void cleanupTestCase() { w.reset(); }
    void typedValues_data();
    void typedValues();
    void temperatureDependency_data();
    void temperatureDependency();
    void externalTemperatureCoefficient_data();
    void externalTemperatureCoefficient();

private:
    std::unique_ptr<LinkedWindow> w;
};

void TestTabDecimalCommaLink::initTestCase()
{
    // The system's locale writes numbers with a decimal comma.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QFontDatabase::addApplicationFont(QStringLiteral(":/tahoma.ttf"));
    QApplication::setFont(QFont(QStringLiteral("Tahoma"), 8));
    EmulatedUnit::Options unit;
    unit.variant = "older-charging";
    w.reset(new LinkedWindow(unit));
    QCOMPARE(w->open(), QString());
    // The cell model estimator, so that its editors show.
    QVERIFY(testkit::chooseItem(w->page->socEstimatorCombo, 1));
    QTRY_COMPARE_WITH_TIMEOUT(w->rig.sim.param(0x2000), 1u, LinkedWindow::kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!w->page->paramSlot(0x2000)->pending, LinkedWindow::kWaitMs);
}

void TestTabDecimalCommaLink::typedValues_data()
{
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("written"); // the word as sent
    auto row = [](const char* tag, const char* tab, const char* name, const char* typed, const char* shown,
                  const QString& written) {
        QTest::newRow(tag) << QString(tab) << QString(name) << QString(typed) << QString(shown) << written;
    };
    row("cell voltage, comma", "Protections", "Minimum Allowed Cell Voltage", "3,65", "3.65", "A5");
    row("cell voltage, point", "Protections", "Minimum Allowed Cell Voltage", "3.6", "3.60", "A0");
    row("delay in tenths, comma", "Protections", "Cell under-heat protection activation delay", "0,3", "0.3", "03");
    row("pack voltage, comma", "Protections", "Pack over-voltage protection activation threshold", "350,5",
        "350.50", "000088EA");
    row("pack voltage, point", "Protections", "Pack over-voltage protection activation threshold", "351.25",
        "351.25", "00008935");
    row("current, comma", "Charging", "Slow charge current", "12,5", "12.5", "007D");
    row("current, point", "Charging", "Slow charge current", "10.5", "10.5", "0069");
    row("warning voltage, comma", "Warnings", "Low Voltage Warning", "2,5", "2.50", "32");
    // The cell model editors: single-precision values in 'g' format.
    row("R0, comma", "SOC / SOH", "R0 Value", "0,0012", "0.0012", floatWord(0.0012f));
    row("R0, point", "SOC / SOH", "R0 Value", "0.0015", "0.0015", floatWord(0.0015f));
    row("capacity, comma", "SOC / SOH", "Cbat Value", "100,5", "100.5", "03ED");
    // A whole number only: neither separator makes it one; nothing is
    // written and the text stays as typed.
    row("node id, comma", "CAN", "BMS Node Id", "12,7", "12,7", "");
    row("node id, point", "CAN", "BMS Node Id", "12.5", "12.5", "");
}

void TestTabDecimalCommaLink::typedValues()
{
    QFETCH(QString, tab);
    QFETCH(QString, name);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QString, written);
    ConfigParam* p = w->param(tab, name);
    QVERIFY(p);
    auto* edit = qobject_cast<QLineEdit*>(p->widget);
    QVERIFY(edit);
    QTRY_VERIFY_WITH_TIMEOUT(!p->slot->pending, LinkedWindow::kWaitMs);
    w->rig.sim.clearReceived();
    QVERIFY(testkit::typeInto(edit, typed));
    QVERIFY(w->settle());
    QCOMPARE(w->writes(p->paramId()), written.isEmpty() ? QStringList() : QStringList{written});
    if (written.isEmpty()) {
        QCOMPARE(edit->text(), shown);
        QVERIFY(testkit::clickInto(edit));
        QTest::keyClick(edit, Qt::Key_Escape);
        QVERIFY(testkit::leave(edit));
        return;
    }
    // The unit's echo is shown with a point, and can be changed again.
    QTRY_VERIFY_WITH_TIMEOUT(!p->slot->pending && !edit->styleSheet().contains("yellow"), LinkedWindow::kWaitMs);
    QCOMPARE(edit->text(), shown);
    QString text = edit->text();
    int at = 0;
    QVERIFY(edit->validator());
    QCOMPARE(edit->validator()->validate(text, at), QValidator::Acceptable);
}

void TestTabDecimalCommaLink::temperatureDependency_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("written"); // C1 (0x2A04) in its steps of 0.1
    QTest::newRow("comma") << "0,3" << "0.3" << "00000003";
    QTest::newRow("point") << "0.2" << "0.2" << "00000002";
    QTest::newRow("negative, comma") << "-0,4" << "-0.4" << "FFFFFFFC";
}

// The SOC dependency on temperature: a coefficient typed with a comma moves
// its slider and is what "Commit changes" writes.
void TestTabDecimalCommaLink::temperatureDependency()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QString, written);
    auto* profile = w->page->findChild<SocCustomProfile*>();
    QVERIFY(profile);
    QVERIFY(testkit::clickTab(w->page->tabWidget, w->tab("SOC / SOH")));
    QVERIFY(!profile->isHidden());
    QPushButton* open = buttonNamed(profile, QString::fromUtf8("f(t°)"));
    QVERIFY(open);
    TemperatureDependencyEditWidget* editor = profile->temperatureEditor();
    if (!editor->isVisible())
        QVERIFY(testkit::press(open));
    QTRY_VERIFY_WITH_TIMEOUT(editor->isVisible(), LinkedWindow::kWaitMs);
    QLineEdit* c1 = editor->editor(0);
    QVERIFY(testkit::typeInto(c1, typed));
    QCOMPARE(c1->text(), shown);
    QVERIFY2(!c1->styleSheet().contains("red"), qPrintable(c1->styleSheet()));
    w->rig.sim.clearReceived();
    QPushButton* commit = buttonNamed(editor, "Commit changes");
    QVERIFY(commit);
    QVERIFY(testkit::press(commit));
    QVERIFY(w->settle());
    QCOMPARE(w->writes(0x2A04), QStringList{written});
    QCOMPARE(c1->text(), shown);
}

void TestTabDecimalCommaLink::externalTemperatureCoefficient_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("slider");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("sentence"); // as the unit receives it, all modules
    QTest::newRow("comma") << "1,05" << 1050 << "1.05" << "TC2,0000,32,00,00";
    QTest::newRow("point") << "1.023" << 1023 << "1.023" << "TC2,0000,17,00,00";
}

// β of the external temperature calibration typed with a comma.
void TestTabDecimalCommaLink::externalTemperatureCoefficient()
{
    QFETCH(QString, typed);
    QFETCH(int, slider);
    QFETCH(QString, shown);
    QFETCH(QString, sentence);
    QVERIFY(testkit::clickTab(w->page->tabWidget, w->tab("General")));
    TemperatureCalibrationWindow* window = w->page->temperatureCalibrationWindow();
    if (!window->isVisible())
        QVERIFY(testkit::press(w->page->general->calibrateExternalButton));
    QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), LinkedWindow::kWaitMs);
    QVERIFY(testkit::typeInto(window->betaEdit(), typed));
    QCOMPARE(window->betaSlider()->value(), slider);
    QCOMPARE(window->betaEdit()->text(), shown);
    if (!window->selectAllBox()->isChecked())
        QVERIFY(testkit::press(window->selectAllBox()));
    w->rig.sim.clearReceived();
    QVERIFY(testkit::press(window->button("Calibrate")));
    QTRY_COMPARE_WITH_TIMEOUT(w->rig.received("TC2"), QStringList{sentence}, LinkedWindow::kWaitMs);
}

QTEST_MAIN(TestTabDecimalCommaLink)
#include "tst_tab_decimal_comma_link.moc"
