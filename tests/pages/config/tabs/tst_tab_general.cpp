// The General tab: the sensor-type rows, how the unit's values show, and the
// compensation windows opened from their buttons, typed into and applied:
// what each accepts, and the recalibration and compensation as jobs of the
// page's runner on the emulated unit (the sentence it received).
// The sensor type and battery id chosen against the unit are
// tst_tab_typed_values's, the zero-current reset tst_currentsensor_window's.
#include "TabTestSupport.h"

#include "CurrentSensorCompensation.h"
#include "GeneralTab.h"
#include "ScriptedPrompter.h"
#include "SimLink.h"
#include "UserEdits.h"
#include "myRadioBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

namespace {

// A page whose jobs run on the pump's runner; the rows that send link it
// to the emulated unit as the window does.
struct GeneralFixture : PageFixture
{
    std::unique_ptr<SimLink> link; // once a row sends to the unit
    testkit::ScriptedPrompter prompter;
    QString shownCurrent = "10.0";

    GeneralFixture()
    {
        page->setPrompter(&prompter);
        page->general->shownCurrent = [this] { return shownCurrent; };
    }
    ~GeneralFixture()
    {
        page.reset();
        pump.handler = &handler;
    }
    // The page's lines come from the unit through the pump, and its jobs run
    // there, as the window joins them.
    bool linkUnit()
    {
        if (link)
            return true;
        link.reset(new SimLink);
        link->sim.setLoginLevel(2); // as the page's level
        if (!link->start() || !link->waitLinked())
            return false;
        page->setProtocolHandler(&link->handler);
        pump.handler = &link->handler;
        joinSentencePump(&pump, link->comm);
        return true;
    }
    void resetForRow()
    {
        PageFixture::resetForRow();
        if (link)
            link->sim.clearReceived();
        prompter.messages.clear();
        shownCurrent = "10.0";
        GeneralTabWidgets* g = page->general;
        // The sensor type's first refresh adds the IVT-S item for good.
        while (g->sensorTypeCombo->count() > 2)
            g->sensorTypeCombo->removeItem(g->sensorTypeCombo->count() - 1);
        for (CurrentSensorCompensation* w : {g->lowWindow, g->highWindow, g->compensationWindow}) {
            w->hide();
            w->rangeLabel()->hide();
            w->valueEdit()->clear();
            w->valueEdit()->setStyleSheet(QString());
        }
    }
    // The user opens the window of the low or high calibration or of the
    // compensation (0, 1, 2) from its button; the compensation's is a unit
    // action of firmware with feature 107, usable once a load has ended.
    bool openWindow(int which)
    {
        GeneralTabWidgets* g = page->general;
        if (which == 2 && !g->compensateButton->isEnabled()) {
            reportFeatures(*this, {107});
            page->updateFeatureVisibility(QString());
            page->finishLoading();
        }
        QPushButton* button = QList<QPushButton*>{g->lowButton, g->highButton, g->compensateButton}.at(which);
        QWidget* window = QList<QWidget*>{g->lowWindow, g->highWindow, g->compensationWindow}.at(which);
        return testkit::press(button) && QTest::qWaitForWindowExposed(window);
    }
    // Once the job has ended: the calibration values and compensations the
    // unit received.
    QStringList sent()
    {
        if (!link)
            return {};
        if (!QTest::qWaitFor([this] { return !page->jobRunner()->isRunning(); }, 20000))
            return {"the job did not end"};
        return link->sim.goodSentences().filter(QRegularExpression("^(CF2,110[03],[0-9A-F]+|RC2,.*)$"));
    }
};

} // namespace

class TestTabGeneral : public QObject
{
    Q_OBJECT
private slots:
    void init() { m_pages.startRow(); }
    void cleanupTestCase() { m_pages.release(); }
    void sensorTypeRows_data();
    void sensorTypeRows();
    void compensationWindow_data();
    void compensationWindow();
    void reopenResetsEntry();
    void compensationWindowsByKeys();
    void recalibration_data();
    void recalibration();
    void compensationSentence_data();
    void compensationSentence();
    void encodings_data();
    void encodings();
    void communicationTypeAndGroup10();

private:
    PagePerFunction<GeneralFixture> m_pages;
};

void TestTabGeneral::sensorTypeRows_data()
{
    QTest::addColumn<bool>("feature85");
    QTest::addColumn<quint32>("type");
    QTest::addColumn<int>("items");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("sohShown"); // the IVT-S (or its fallback) shows the state of health
    QTest::newRow("IVT-S") << true << 2u << 3 << 2 << true;
    QTest::newRow("RV440 with 85") << true << 1u << 3 << 1 << false;
    QTest::newRow("IVT-S without 85") << false << 2u << 2 << 0 << true;
    QTest::newRow("RV430") << false << 0u << 2 << 0 << false;
}

void TestTabGeneral::sensorTypeRows()
{
    QFETCH(bool, feature85);
    QFETCH(quint32, type);
    QFETCH(int, items);
    QFETCH(int, index);
    QFETCH(bool, sohShown);
    GeneralFixture& f = m_pages.get();
    reportFeatures(f, feature85 ? QList<int>{85} : QList<int>{});
    GeneralTabWidgets* g = f.page->general;
    QList<bool> soh;
    f.page->setSohVisibility([&soh](bool shown) { soh << shown; });
    f.reply(0x1009, type);
    f.reply(0x1009, type); // a later refresh adds no item
    QCOMPARE(g->sensorTypeCombo->count(), items);
    QCOMPARE(g->sensorTypeCombo->currentIndex(), index);
    const bool ivt = index == 2;
    for (QWidget* w : {static_cast<QWidget*>(g->serialEditor), static_cast<QWidget*>(g->canIdEditor),
                       static_cast<QWidget*>(g->discoverButton), static_cast<QWidget*>(g->commitButton)})
        QCOMPARE(w->isHidden(), !ivt);
    for (QWidget* w : {g->lowEditor, static_cast<QWidget*>(g->lowButton), g->highEditor,
                       static_cast<QWidget*>(g->highCaption)})
        QCOMPARE(w->isHidden(), ivt);
    QVERIFY(!g->serialEditor->isEnabled());
    QCOMPARE(!soh.isEmpty(), sohShown);
    if (ivt)
        QVERIFY(!g->commitButton->isEnabled());
}

void TestTabGeneral::compensationWindow_data()
{
    QTest::addColumn<int>("window");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("range");
    QTest::newRow("low in range") << 0 << "10.5" << true << "Value range: from 0A to 100A";
    QTest::newRow("decimal comma") << 0 << "10,5" << true << "Value range: from 0A to 100A";
    QTest::newRow("high below") << 1 << "99" << false << "Value range: from 100A to 1500A";
    // A second decimal stays as typed: nothing is applied.
    QTest::newRow("two decimals") << 1 << "150.25" << false << "Value range: from 100A to 1500A";
    QTest::newRow("negative") << 2 << "-0.4" << true << "Value range: from -1500A to 1500A";
    QTest::newRow("empty") << 2 << "" << false << "";
}

void TestTabGeneral::compensationWindow()
{
    QFETCH(int, window);
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    QFETCH(QString, range);
    GeneralFixture& f = m_pages.get();
    GeneralTabWidgets* g = f.page->general;
    CurrentSensorCompensation* w = QList<CurrentSensorCompensation*>{g->lowWindow, g->highWindow,
                                                                     g->compensationWindow}.at(window);
    QCOMPARE(w->size(), QSize(350, 120));
    QVERIFY(f.openWindow(window));
    QList<float> applied;
    QObject context;
    connect(w, &CurrentSensorCompensation::ApplyCompensation, &context, [&applied](float x) { applied << x; });
    QVERIFY(testkit::typeInto(w->valueEdit(), typed));
    QVERIFY(testkit::press(w->applyButton()));
    QCOMPARE(applied.size(), accepted ? 1 : 0);
    QCOMPARE(w->isVisible(), !accepted);
    QCOMPARE(w->valueEdit()->styleSheet() == "background-color: #ffaaaa", !accepted);
    QCOMPARE(!w->rangeLabel()->isHidden(), !accepted && !typed.isEmpty());
    if (!range.isEmpty())
        QCOMPARE(w->rangeLabel()->text(), range);
    // An applied value is said not sent: no calibration value was read, and
    // no unit is linked.
    QTRY_COMPARE(f.prompter.messages.size() + f.modalBoxes, accepted ? 1 : 0);
    if (accepted && window == 2)
        QCOMPARE(f.prompter.messages, QStringList{"The current compensation was not started: no BMS answers on the "
                                                  "port. Nothing was sent."});
    w->hide();
}

void TestTabGeneral::reopenResetsEntry()
{
    GeneralFixture& f = m_pages.get();
    CurrentSensorCompensation* w = f.page->general->highWindow;
    QVERIFY(f.openWindow(1));
    QVERIFY(testkit::typeInto(w->valueEdit(), "99"));
    QVERIFY(testkit::press(w->applyButton()));
    QVERIFY(f.openWindow(1));
    QCOMPARE(w->valueEdit()->text(), QString("0.0"));
    QCOMPARE(w->valueEdit()->styleSheet(), QString("background-color: #ffffff"));
    QVERIFY(!w->rangeLabel()->isHidden());
    w->hide();
}

// Each window by keys: its field named with its unit for a screen reader and
// given the focus as it opens; Escape, or Cancel, closes it with nothing
// applied; Return in the field applies what is typed.
void TestTabGeneral::compensationWindowsByKeys()
{
    GeneralFixture& f = m_pages.get();
    GeneralTabWidgets* g = f.page->general;
    const QList<CurrentSensorCompensation*> windows{g->lowWindow, g->highWindow, g->compensationWindow};
    const QStringList typed{"10.5", "150", "-0.4"};
    for (int which = 0; which < 3; ++which) {
        CurrentSensorCompensation* w = windows.at(which);
        QList<float> applied;
        QObject context;
        connect(w, &CurrentSensorCompensation::ApplyCompensation, &context, [&applied](float x) { applied << x; });
        for (const bool byEscape : {true, false}) {
            QVERIFY(f.openWindow(which));
            QTRY_VERIFY(w->valueEdit()->hasFocus());
            QCOMPARE(w->valueEdit()->accessibleName(), QString("Momentary current value in A"));
            QTest::keyClicks(w->valueEdit(), typed.at(which));
            if (byEscape) {
                QTest::keyClick(w->valueEdit(), Qt::Key_Escape);
            } else {
                QTest::keyClick(w->valueEdit(), Qt::Key_Tab);
                QTRY_VERIFY(w->cancelButton()->hasFocus());
                QTest::keyClick(w->cancelButton(), Qt::Key_Space);
            }
            QTRY_VERIFY(!w->isVisible());
            QVERIFY(applied.isEmpty());
        }
        QVERIFY(f.openWindow(which));
        QTRY_VERIFY(w->valueEdit()->hasFocus());
        QTest::keyClicks(w->valueEdit(), typed.at(which));
        QTest::keyClick(w->valueEdit(), Qt::Key_Return);
        QCOMPARE(applied, QList<float>({typed.at(which).toFloat()}));
        QVERIFY(!w->isVisible());
        // Said not sent (no unit is linked), or refused before: one box.
        QTRY_COMPARE(f.prompter.messages.size() + f.modalBoxes, which + 1);
    }
}

// The stored calibration, the current shown and entered, and the sentence.
void TestTabGeneral::recalibration_data()
{
    QTest::addColumn<bool>("low");
    QTest::addColumn<qint64>("stored"); // -1: never read
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("entered");
    QTest::addColumn<QString>("sentence"); // empty: nothing sent, a warning instead
    QTest::newRow("low scaled") << true << qint64(1000) << "10.0" << "10.5" << "CF2,1100,041A";
    QTest::newRow("high scaled") << false << qint64(20000) << "200.0" << "150" << "CF2,1103,3A98";
    QTest::newRow("truncates") << true << qint64(7) << "3.0" << "1.0" << "CF2,1100,0002";
    QTest::newRow("shown zero") << true << qint64(1000) << "0.0" << "10.5" << "";
    QTest::newRow("shown nothing") << true << qint64(1000) << "" << "10.5" << "";
    QTest::newRow("opposite sign") << true << qint64(1000) << "-10.0" << "10.5" << "";
    QTest::newRow("never read") << true << qint64(-1) << "10.0" << "10.5" << "";
    QTest::newRow("above range") << true << qint64(60000) << "1.0" << "2.0" << "";
    // A calibration value of 0 would leave the sensor reading 0 for good.
    QTest::newRow("entered zero") << true << qint64(1000) << "10.0" << "0" << "";
    QTest::newRow("scaled down to zero") << true << qint64(7) << "100.0" << "1.0" << "";
}

void TestTabGeneral::recalibration()
{
    QFETCH(bool, low);
    QFETCH(qint64, stored);
    QFETCH(QString, shown);
    QFETCH(QString, entered);
    QFETCH(QString, sentence);
    GeneralFixture& f = m_pages.get();
    QVERIFY(f.linkUnit());
    const int id = low ? 0x1100 : 0x1103;
    if (stored >= 0)
        f.reply(id, quint32(stored));
    f.shownCurrent = shown;
    CurrentSensorCompensation* w = low ? f.page->general->lowWindow : f.page->general->highWindow;
    QVERIFY(f.openWindow(low ? 0 : 1));
    QVERIFY(testkit::typeInto(w->valueEdit(), entered));
    QVERIFY(testkit::press(w->applyButton()));
    if (sentence.isEmpty()) {
        QVERIFY(f.sent().isEmpty());
        QCOMPARE(f.modalBoxes, 1);
    } else {
        QCOMPARE(f.sent(), QStringList{sentence});
        QCOMPARE(f.modalBoxes, 0);
        QVERIFY2(f.prompter.messages.isEmpty(), qPrintable(f.prompter.messages.join('|')));
    }
}

void TestTabGeneral::compensationSentence_data()
{
    QTest::addColumn<QString>("entered");
    QTest::addColumn<QString>("sentence");
    QTest::newRow("negative") << "-0.4" << "RC2,FFFC";
    QTest::newRow("positive") << "12.3" << "RC2,007B";
    QTest::newRow("lowest") << "-1500" << "RC2,C568";
}

void TestTabGeneral::compensationSentence()
{
    QFETCH(QString, entered);
    QFETCH(QString, sentence);
    GeneralFixture& f = m_pages.get();
    QVERIFY(f.linkUnit());
    QVERIFY(f.openWindow(2));
    CurrentSensorCompensation* w = f.page->general->compensationWindow;
    QVERIFY(testkit::typeInto(w->valueEdit(), entered));
    QVERIFY(testkit::press(w->applyButton()));
    QCOMPARE(f.sent(), QStringList{sentence});
    QVERIFY2(f.prompter.messages.isEmpty(), qPrintable(f.prompter.messages.join('|')));
}

void TestTabGeneral::encodings_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<quint32>("raw");
    QTest::addColumn<QString>("shown");
    QTest::newRow("balancing full") << "Balancing Current" << 255u << "100";
    QTest::newRow("active period") << "Active State Display Period" << 5u << "0.5";
    QTest::newRow("sensor id") << "Current CAN ID" << 0x1A5u << "0x01A5";
    QTest::newRow("deadzone") << "Current sensor Deadzone" << 50u << "0.50";
    QTest::newRow("capacity") << "Capacity" << 1000u << "100.0";
    QTest::newRow("H ref") << "Current sensor H Ref Value" << 1u << "1";
}

void TestTabGeneral::encodings()
{
    QFETCH(QString, name);
    QFETCH(quint32, raw);
    QFETCH(QString, shown);
    GeneralFixture& f = m_pages.get();
    checkEncoding(f, name, raw, shown);
}

void TestTabGeneral::communicationTypeAndGroup10()
{
    GeneralFixture& f = m_pages.get();
    ConfigParam* p = paramNamed(f, "BF17_USE_SERIAL_CELLS_COMM");
    auto* radio = static_cast<myRadioBox*>(p->widget);
    f.reply(0x1600, 0x00010000);
    QVERIFY(radio->isChecked(0)); // "Serial"
    f.reply(0x1600, 0);
    QVERIFY(radio->isChecked(1)); // "CAN"
    // Hidden on Toshiba SCiB units: poll period, balancing, communication
    // type and both calibration buttons.
    const QList<QWidget*> group = f.page->widgetGroup(10);
    QVERIFY(group.size() >= 10); // the CAN tab adds its own
    QVERIFY(group.contains(paramNamed(f, "Cells Poll Period")->widget));
    QVERIFY(group.contains(paramNamed(f, "Balancing Current")->widget));
    QVERIFY(group.contains(radio));
    QVERIFY(group.contains(f.page->general->calibrateCellsButton));
    QVERIFY(group.contains(f.page->general->calibrateExternalButton));
    QVERIFY(!group.contains(paramNamed(f, "Number of Cells")->widget));
}

QTEST_MAIN(TestTabGeneral)
#include "tst_tab_general.moc"
