// An assistive technology presses buttons through their accessibility
// actions, which no modal dialog blocks: with "Calibrate Cells Temperature
// ..." asking for its temperature, the user opens "Calibrate External
// Temperature ...", presses the calibration window's buttons, opens its
// curve data and asks for a second calibration over the first. Nothing of it
// may crash (the sanitizers watch), every prompt closes, and the page works
// on afterwards.
#include "ConfigUnitRig.h"

#include "GeneralTab.h"
#include "TemperatureCalibrationWindow.h"
#include "myTabWidget.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QComboBox>
#include <QInputDialog>
#include <QListWidget>
#include <QPointer>
#include <QTimer>

namespace {

// As an assistive technology presses a button.
void press(QWidget* w)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    QVERIFY(iface && iface->actionInterface());
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

} // namespace

class TestCalibrationBeneathPrompt : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(rig.startEmulator()); }
    void cleanupTestCase() { rig.closeWindow(); }
    void pressesBeneathTheTemperaturePrompt();

private:
    ConfigUnitRig rig;
};

void TestCalibrationBeneathPrompt::pressesBeneathTheTemperaturePrompt()
{
    QVERIFY(rig.linkUnit("00000301", 2, batteryPackValues()));
    rig.window->pageList()->setCurrentRow(2);
    QVERIFY(rig.loadConfiguration());
    if (rig.page->accessLevel != 2) {
        rig.prompter.password = EmulatedUnit::password(2);
        QTest::mouseClick(rig.page->loginButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(rig.page->accessLevel, 2, ConfigUnitRig::kLinkTimeoutMs);
    }
    rig.page->tabWidget->setCurrentIndex(1); // "General"
    QPushButton* cells = rig.page->general->calibrateCellsButton;
    QPushButton* external = rig.page->general->calibrateExternalButton;
    QVERIFY(cells->isEnabled() && external->isEnabled());
    // The page's real prompts: their modality is what is pressed beneath.
    testkit::ScriptedPrompter* scripted = &rig.prompter;
    rig.page->setPrompter(nullptr);

    // A prompt over the first is cancelled soon; the first once its round is done.
    QPointer<QWidget> first;
    bool roundDone = false;
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [&] {
        if (!first)
            return;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* prompt = qobject_cast<QInputDialog*>(top))
                if (prompt->isVisible() && (prompt != first || roundDone))
                    prompt->reject();
    });
    closer.start(120);
    for (int round = 0; round < 4; ++round) {
        roundDone = false;
        first = nullptr;
        QTimer::singleShot(100, this, [&] {
            first = QApplication::activeModalWidget();
            QVERIFY(qobject_cast<QInputDialog*>(first.data()));
            press(external);
            QTest::qWait(150); // a press is an animated click
            TemperatureCalibrationWindow* w = rig.page->temperatureCalibrationWindow();
            QVERIFY(w->isVisible());
            for (const char* text : {"Calibrate", "Reset calibration", "Enter curve data", "Confirm", "Clear",
                                     "Reset", "Confirm", "Calibrate"}) {
                press(w->button(QString::fromLatin1(text)));
                QTest::qWait(round % 2 ? 150 : 5);
            }
            w->moduleBox()->setCurrentIndex((round + 1) % w->moduleBox()->count());
            press(external);
            press(cells);
            QTest::qWait(300);
            w->curveDataWindow()->close();
            if (round % 2)
                w->close();
            roundDone = true;
        });
        QTest::mouseClick(cells, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(roundDone, ConfigUnitRig::kLinkTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), ConfigUnitRig::kLinkTimeoutMs);
    }
    closer.stop();
    rig.page->temperatureCalibrationWindow()->close();

    // The page works on: a calibration asked for now reaches the unit.
    rig.page->setPrompter(scripted);
    scripted->ints = {25};
    rig.sim.clearReceived();
    QTest::mouseClick(cells, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(rig.received("TC1"), QStringList{"TC1,7D"}, ConfigUnitRig::kLinkTimeoutMs);
}

QTEST_MAIN(TestCalibrationBeneathPrompt)
#include "tst_calibration_beneath_prompt.moc"
