#pragma once

// The main window linked to the emulated unit as bms-sim runs it, its CAN bus
// (an IVT-S sensor among its devices) included, as a user has it: the window
// connects, loads the configuration and the user logs in from the Login
// button with the unit's passwords; the page's questions are answered by a
// script.
#include "BmsGui.h"
#include "CanBusSim.h"
#include "EmulatedBus.h"
#include "EmulatedUnit.h"
#include "ConfigPage.h"
#include "ConfigParam.h"
#include "ConfigParamLoader.h"
#include "ParamReplyWait.h"
#include "ControlUnitSim.h"
#include "GeneralTab.h"
#include "IvtSensorSim.h"
#include "PortList.h"
#include "RigWait.h"
#include "ScriptedDialogs.h"
#include "ScriptedPrompter.h"
#include "StartupRules.h"
#include "UserEdits.h"
#include "myTabWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace {

// Waits for a link step and for a whole job: what a machine running other
// builds at ten times its cores needs (each ends once its condition holds).
constexpr int kLinkMs = 40000;
constexpr int kJobMs = 60000;

const QString kConfigModeText = "This action requires entering configuration mode.\nWhile in configuration mode, "
                                "normal operation of\ncontrol unit will be stopped. Continue?";
const QString kChargingText = "Charging is in progress, and the action \nyou are trying to execute may cause "
                              "\nundefined behavior. Please disconnect the \ncharger before configuring any "
                              "parameters.";

// The unit as bms-sim runs it (EmulatedUnit: its features, its whole
// configuration, its pack and CAN bus), the user logged in at level 2; the
// options take devices off its bus. deviceBase false: firmware without the
// device CAN id base (feature 6). The unit comes with an RV430 current sensor
// chosen and the IVT-S sensor's factory CAN id on the bus.
struct Bench
{
    EmulatedUnit unit;
    ControlUnitSim& sim = unit.cu();
    EmulatedBus& unitBus = unit.bus();
    CanBusSim& bus = unitBus.bus();
    // Null when the options removed it.
    IvtSensorSim* sensor = unitBus.currentSensor();
    ScriptedDialogs dialogs;
    // The page's questions and boxes; every text shown, in order.
    testkit::ScriptedPrompter prompter;
    std::unique_ptr<BMS_GUI> w;
    GeneralTabWidgets* g = nullptr;

    static EmulatedUnitOptions unitOptions(const BusOptions& bus, const QString& variant)
    {
        EmulatedUnitOptions o;
        o.bus = bus;
        if (!variant.isEmpty())
            o.variant = variant;
        return o;
    }

    // variant: one of bms-sim's units (EmulatedUnit::variants()); empty: its default.
    explicit Bench(bool deviceBase = true, const BusOptions& options = BusOptions(),
                   const QString& variant = QString())
        : unit(unitOptions(options, variant))
    {
        if (!deviceBase) {
            QList<int> features = EmulatedUnit::features(EmulatedUnit::defaultVariant());
            features.removeAll(6);
            sim.setFeatureBitmap(features.last() + 1, EmulatedUnit::featureWords(features));
        }
    }
    // The user chooses "Isabellenhütte IVT-S" on the General tab by keys;
    // the unit takes it and the sensor's rows show.
    bool useIvtSensor()
    {
        if (!testkit::chooseItem(g->sensorTypeCombo, 2))
            return false;
        return QTest::qWaitFor([this] { return sim.param(0x1009) == 2 && !page()->paramSlot(0x1009)->pending; },
                               kJobMs)
               && !g->discoverButton->isHidden();
    }
    ~Bench()
    {
        w.reset();
        unit.stop();
    }

    // Connects, answers the load question with Yes and waits until the
    // configuration is loaded and the user is logged in. Empty when done,
    // else the step that failed. unitPath: where the unit's own port is when
    // a cable (PortRelay) joins it to the port, laid by cableUp once the
    // unit runs; empty: the port is the unit's.
    QString start(const QString& port, const QString& unitPath = QString(),
                  const std::function<bool()>& cableUp = {})
    {
        if (!unit.start(unitPath.isEmpty() ? port : unitPath))
            return "emulator";
        if (cableUp && !cableUp())
            return "cable";
        w.reset(new BMS_GUI);
        w->setDialogs(&dialogs);
        ConfigPage* page = w->configPage();
        page->setPrompter(&prompter);
        page->setModalBoxRunner([this](QMessageBox* box) {
            testkit::holdLikeABox();
            prompter.asked << box->text();
        });
        g = page->general;
        // The window appears; the user brings the General tab of the
        // Configuration page to the front, then picks the unit's port.
        if (!QTest::qWaitFor([this] { return w->isVisible(); }, kLinkMs))
            return "window shown; " + testkit::lastReceived(sim);
        if (!testkit::clickRow(w->pageList(), w->pageStack()->indexOf(page)))
            return "page list";
        if (!testkit::clickTab(page->tabWidget, page->tabWidget->widget(1)))
            return "General tab";
        for (int i = 0; i < w->portCombo()->count(); ++i)
            if (portNameFromEntry(w->portCombo()->itemText(i)) == port)
                w->portCombo()->setCurrentIndex(i);
        if (!QTest::qWaitFor([page] { return page->loadQuestion() && page->loadQuestion()->isVisible(); }, kLinkMs))
            return QString("load question (linked %1); ").arg(int(w->communicator() && w->communicator()->linked))
                   + testkit::lastReceived(sim);
        QTest::mouseClick(page->loadQuestion()->button(QMessageBox::Yes), Qt::LeftButton);
        if (!waitLoaded(page)) {
            QString why = "load";
            for (const UserQuestion& q : dialogs.questions)
                why += QString::asprintf(" %04X", q.paramId);
            why += QString::asprintf(" (linked %d, loading %d, progress %d)",
                                     int(w->communicator() && w->communicator()->linked),
                                     int(bool(page->parametersLoading)),
                                     page->progressDialog() ? page->progressDialog()->value() : -1);
            return why + "; " + testkit::lastReceived(sim);
        }
        if (!activate())
            return "window activation after the load";
        if (!testkit::logIn(page, prompter, 2, &EmulatedUnit::password, kLinkMs))
            return "login; " + testkit::lastReceived(sim);
        prompter.asked.clear();
        prompter.prompts.clear();
        return QString();
    }
    // The whole configuration is read: on a loaded machine under the
    // sanitizers that takes longer than any fixed time. The read has failed
    // once it ended without the page loaded, or stood still for kLinkMs:
    // neither its progress moved nor did the unit receive another parameter
    // query (the keep-alive's version queries go on when the reading hangs).
    bool waitLoaded(ConfigPage* page) const
    {
        QElapsedTimer still;
        still.start();
        int progress = -1;
        int scanned = 0;
        while (!page->configurationLoaded && page->paramLoader && still.elapsed() < kLinkMs) {
            const int now = page->progressDialog() ? page->progressDialog()->value() : -1;
            bool queried = false;
            {
                // Let go of the record before waiting: the unit adds to it.
                const QList<ControlUnitSim::Received> record = sim.received();
                for (; scanned < record.size(); ++scanned) {
                    const ControlUnitSim::Received& r = record.at(scanned);
                    queried = queried || (r.good && r.sentence.endsWith(",?") && !r.sentence.startsWith("VR1"));
                }
            }
            if (now != progress || queried) {
                progress = now;
                still.restart();
            }
            QTest::qWait(10);
        }
        return page->configurationLoaded;
    }
    bool activate()
    {
        w->activateWindow();
        return QTest::qWaitForWindowActive(w.get());
    }
    ConfigPage* page() const { return w->configPage(); }
    bool waitCursor() const
    {
        return page()->testAttribute(Qt::WA_SetCursor) && page()->cursor().shape() == Qt::WaitCursor;
    }
    // The commands the tool put on the bus for the sensor (on 0x411), with
    // or without a sensor there.
    QList<quint8> sensorCommands() const
    {
        QList<quint8> list;
        for (const CanBusSim::Frame& f : bus.frames())
            if (!f.extended && f.id == 0x411 && f.data.size() == 8)
                list << quint8(f.data.at(0));
        return list;
    }
    // When the unit received its first sentence starting with prefix; -1 if never.
    qint64 receivedAt(const QString& prefix) const
    {
        for (const ControlUnitSim::Received& r : sim.received())
            if (r.good && r.sentence.startsWith(prefix))
                return r.ms;
        return -1;
    }
    // The sentences the unit received after the first one starting with
    // prefix, once at least one has come (the window keeps polling).
    QStringList receivedAfter(const QString& prefix) const
    {
        QStringList after;
        sim.waitUntil(
            [&](const QList<ControlUnitSim::Received>& record) {
                after.clear();
                bool seen = false;
                for (const ControlUnitSim::Received& r : record) {
                    if (seen && r.good)
                        after << r.sentence;
                    seen = seen || (r.good && r.sentence.startsWith(prefix));
                }
                return !after.isEmpty();
            },
            kJobMs);
        return after;
    }
    // Types text into a line edit of the page and moves the focus on, as a
    // user does to commit it.
    static bool type(QLineEdit* edit, const QString& text) { return testkit::typeInto(edit, text); }
    // Clicks a check box on its indicator and moves on.
    static bool check(QCheckBox* box) { return testkit::clickAndLeave(box); }
    // The current sensor's frames on the bus whose data begins with the
    // command ("1205" zero, "1407" settings), as "id:data" (an extended id
    // marked with x).
    QStringList sensorFrames(const QByteArray& command) const
    {
        QStringList out;
        for (const CanBusSim::Frame& f : bus.frames())
            if (f.data.startsWith(QByteArray::fromHex(command)))
                out << QString::asprintf("%X%s:", f.id, f.extended ? "x" : "") + f.data.toHex().toUpper();
        return out;
    }
};

// Settings of the test's own and the emulator's port among the serial
// ports; returns the port's path. For initTestCase.
inline QString prepareBenchPort(const QTemporaryDir& dir)
{
    QCoreApplication::setOrganizationName(kOrganisationName);
    QCoreApplication::setApplicationName(kApplicationName);
    QSettings().setValue("LogFileDir", dir.path());
    const QString port = dir.filePath("ttyBMS0");
    qputenv(kExtraPortsVariable, port.toLocal8Bit());
    // A loaded machine under the sanitizers can hold the GUI thread longer
    // than a parameter's reply time-out while the load starts.
    ParamReplyWait::setReplyTimeoutMs(2000);
    return port;
}

} // namespace
