// The CAN Devices and SCiB tabs of the main window against the emulated unit's
// default CAN bus, from their buttons: the user discovers the devices, maps
// the modules onto the strings with the mouse and commits. Every commit ends
// with the cells sorted or a plain failure, writes a mapping whose module
// count and cell count agree, or nothing, and leaves no window of its own.
#include "DefaultBusWindow.h"

#include "CanDeviceCatalog.h"
#include "ConfigModeOwner.h"
#include "RouteProtocol.h"
#include "canConfig.h"
#include "JobRunner.h"
#include "LogLines.h"
#include "PortRelay.h"
#include "RigWait.h"
#include "TempBreakOutBoardSupport.h"
#include "ToshibaSCiBMappingTables.h"
#include "ToshibaSCiBModuleConfig.h"
#include "Y5ProtocolHandler.h"

#include <QElapsedTimer>
#include <QtEndian>
#include <QLoggingCategory>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSpinBox>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

const QString kSortText = "There are some cells to sort.\nIt will take some time. Continue?";
const QString kRetryText = "Sorting of cells failed.\nRetry?";
const QString kFinished = "Internal CAN devices configuration finished.";
const QString kFailed = "CAN Devices Configuration has failed.\nPlease retry CAN Devices Configuration.";
const QString kSortFailed = "Sorting of cells failed: the cells are not sorted.";
const QString kLinkLost = "The link to the BMS was lost: nothing more was sent to the devices.";

const quint32 kGen1 = EmulatedBus::kGen1Serial;
const quint32 kGen2 = EmulatedBus::kGen2Serial;
const quint32 kModuleCount = 0x0C05, kCellCount = 0x0100, kStrings = 0x0013;

// The row of the listed module with this serial (a SCiB module's id); -1
// when none.
int listRow(const MappingList* list, quint32 serial)
{
    for (int i = 0; i < list->entryCount(); ++i)
        if (list->entry(i).serial == serial)
            return i;
    return -1;
}

// The listed module dragged onto the first place of a string: it leaves the
// list for the string.
bool mapModule(MappingList* list, MappingGrid* table, quint32 serial, int string)
{
    const int i = listRow(list, serial);
    return i >= 0 && testkit::dragItem(list, list->model()->index(i, 0), table, table->model()->index(0, string))
           && table->cell(string, 0).serial == serial && listRow(list, serial) < 0;
}

// The module at a cell dragged back to the list.
bool unmapModule(MappingGrid* table, MappingList* list, int string, int position)
{
    const quint32 serial = table->cell(string, position).serial;
    return testkit::dragItem(table, table->model()->index(position, string), list, QModelIndex())
           && !table->find(serial, nullptr, nullptr, nullptr);
}

// The progress windows on screen.
QList<QProgressDialog*> progressWindows()
{
    QList<QProgressDialog*> shown;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QProgressDialog*>(w))
            if (d->isVisible())
                shown << d;
    return shown;
}

// Longest a progress window waits before it shows itself.
int longestShowDelay()
{
    int ms = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QProgressDialog*>(w))
            ms = qMax(ms, d->minimumDuration());
    return ms;
}

int deviceIndex(const CanBusSim& bus, quint32 serial)
{
    for (int i = 0; i < bus.deviceCount(); ++i)
        if (bus.device(i).serial == serial)
            return i;
    return -1;
}

// Values the unit was sent for an id ("CF2,IIII,V"; reads excluded).
QStringList writesOf(const ControlUnitSim& sim, quint16 id)
{
    const QString prefix = QString::asprintf("CF2,%04X,", id);
    QStringList values;
    for (const QString& s : sim.goodSentences())
        if (s.startsWith(prefix) && !s.endsWith(",?"))
            values << s.mid(prefix.size());
    return values;
}

// What reaches the bus or changes the unit's configuration mode, but the
// current sensor's settings frame (14 07 ...), which the window sends after
// every report of those settings by the unit, whatever job runs.
QStringList canJobSentences(const QList<ControlUnitSim::Received>& record)
{
    QStringList out;
    for (const ControlUnitSim::Received& r : record) {
        const QStringList f = r.sentence.split(',');
        const bool sensorSettings = f.value(0) == "CN1" && f.value(4) == "6" && f.value(5).startsWith("1407");
        if (r.good && !sensorSettings
            && (r.sentence.startsWith("CN1,") || r.sentence.startsWith("CM1,") || r.sentence.startsWith("CM2,")))
            out << r.sentence;
    }
    return out;
}

// What the window sent that writes or reaches the bus: parameter writes,
// configuration modes, CAN frames.
QStringList writingSentences(const ControlUnitSim& sim)
{
    QStringList out;
    for (const QString& s : sim.goodSentences())
        if ((s.startsWith("CF2,") && !s.endsWith(",?")) || s.startsWith("CM1,1") || s.startsWith("CM2,1")
            || s.startsWith("CN1,"))
            out << s;
    return out;
}

// The main window on the emulated unit, its CAN Devices tab in front and the
// devices discovered; every box shown is recorded and answered Ok, or as
// answer says.
struct DevicesTab
{
    Bench b;
    ConfigPage* page = nullptr;
    QStringList boxes;
    std::function<QMessageBox::StandardButton(const QString&)> answer;

    explicit DevicesTab(const QString& variant = QString(), const BusOptions& bus = BusOptions())
        : b(true, bus, variant)
    {
    }

    bool start(const QString& port, const QString& unitPath = QString(), const std::function<bool()>& cableUp = {})
    {
        const QString failed = b.start(port, unitPath, cableUp);
        if (!failed.isEmpty()) {
            qWarning("start: %s", qPrintable(failed));
            return false;
        }
        page = b.page();
        page->setModalBoxRunner([this](QMessageBox* box) {
            testkit::holdLikeABox();
            const QString text = box->informativeText().isEmpty() ? box->text() : box->informativeText();
            boxes << text;
            box->setResult(answer ? answer(text) : QMessageBox::Ok);
        });
        return true;
    }
    // The unit's devices get 29-bit identifiers: the CAN tab's box, as the
    // user ticks it and moves on.
    bool useExtendedIds()
    {
        for (int i = 0; i < page->tabWidget->count(); ++i)
            if (page->tabWidget->widget(i)->isAncestorOf(page->extendedIdBox))
                page->tabWidget->setCurrentIndex(i);
        Bench::check(page->extendedIdBox);
        QTest::keyClick(page->extendedIdBox, Qt::Key_Tab);
        return testkit::waitFor({{"the unit's 0x1600 with 29-bit ids", [this] { return b.sim.param(0x1600) & 0x800; }},
                                 {"the page's 0x1600 with 29-bit ids", [this] { return page->paramValue(0x1600) & 0x800; }}},
                                testkit::kRigWaitMs, state());
    }
    // What a wait that gives up says: the unit's record and the boxes.
    std::function<QString()> state() const
    {
        return [this] { return testkit::lastReceived(b.sim) + " | boxes: " + boxes.join(" | "); };
    }
    // Discover pressed; true once the list shows this many devices.
    bool discover(int listed = 6)
    {
        page->tabWidget->setCurrentWidget(page->canDevicesTab);
        if (!testkit::waitFor({{"\"Discover Devices\" shown", [this] { return page->discoverButton->isVisible(); }},
                               {"\"Discover Devices\" enabled", [this] { return page->discoverButton->isEnabled(); }}},
                              testkit::kRigWaitMs, state()))
            return false;
        QTest::mouseClick(page->discoverButton, Qt::LeftButton);
        if (!testkit::waitFor({{"the discovery's end (no wait cursor)", [this] { return !b.waitCursor(); }},
                               {"\"Discover Devices\" enabled again", [this] { return page->discoverButton->isEnabled(); }}},
                              kDiscoveryMs, state()))
            return false;
        const int shown = page->unconfiguredTree->deviceCount();
        return testkit::holds(QString("%1 devices listed (%2 are)").arg(listed).arg(shown), shown == listed, state());
    }
    // One module per string, in this order.
    bool mapStrings(const QList<quint32>& serials)
    {
        while (page->parallelStringsBox->value() < serials.size())
            QTest::keyClick(page->parallelStringsBox, Qt::Key_Up);
        for (int s = 0; s < serials.size(); ++s)
            if (!testkit::holds(QString("module %1 dragged onto string %2").arg(serials.at(s)).arg(s),
                                mapModule(page->unconfiguredTree, page->configuredTable, serials.at(s), s), state()))
                return false;
        return testkit::holds("\"Commit\" enabled", page->commitButton->isEnabled(), state());
    }
    // Commit pressed; true once its last box (finished or failed) is shown.
    bool commit()
    {
        boxes.clear();
        b.sim.clearReceived();
        QTest::mouseClick(page->commitButton, Qt::LeftButton);
        return testkit::waitFor(
            {{"the commit's last box (finished or failed)",
              [this] {
                  return !boxes.isEmpty() && (boxes.last().startsWith(kFinished) || boxes.last().startsWith(kFailed));
              }},
             {"\"Commit\" enabled again", [this] { return page->commitButton->isEnabled(); }}},
            kDiscoveryMs, state());
    }
    // Module k's record in the unit: serial/string/cells.
    QString record(int k) const
    {
        return QString("%1/%2/%3")
            .arg(b.sim.param(quint16(0x0D27 + 2 * k)))
            .arg(b.sim.param(quint16(0x0C67 + k)))
            .arg(b.sim.param(quint16(0x0C07 + k)));
    }
    // The unit and every device out of their configuration modes.
    bool released() const
    {
        if (!testkit::waitFor("the unit out of its configuration mode", [this] { return !b.sim.configMode(); },
                              testkit::kRigWaitMs, state()))
            return false;
        for (int i = 0; i < b.bus.deviceCount(); ++i)
            if (!testkit::holds(QString("device SN %1 out of its configuration mode").arg(b.bus.device(i).serial),
                                !b.bus.device(i).configMode))
                return false;
        return true;
    }
};


// The window on the emulated unit behind a cable whose far end can move to
// another unit (serial 0000B002), for a job whose link session ends under
// it as end says: "cable-moved", "unit-off" (switched on again once the
// window said so) or "restart" (the unit starts again on its own).
struct JobUnderCable
{
    EmulatedUnit other{otherOptions()};
    PortRelay cable;
    DevicesTab t;
    QString end;

    explicit JobUnderCable(const QString& how, const QString& variant = QString(), const BusOptions& bus = BusOptions())
        : t(variant, bus), end(how)
    {
    }
    static EmulatedUnitOptions otherOptions()
    {
        EmulatedUnitOptions o;
        o.serial = "0000B002";
        return o;
    }
    bool start(const QTemporaryDir& dir, const QString& port)
    {
        const QString unitPath = dir.filePath("unitA"), otherPath = dir.filePath("unitB");
        if (!testkit::holds("the other unit (0000B002) started", other.start(otherPath)))
            return false;
        return t.start(port, unitPath, [=] {
            if (!cable.start({unitPath, otherPath}, port))
                return false;
            cable.plugInto(0);
            return true;
        });
    }
    // The unit whose record shows what reaches a unit after the end.
    ControlUnitSim& after() { return end == "cable-moved" ? other.cu() : t.b.sim; }
    QString endText(const QString& to) const
    {
        return CanJobSession::endText(end == "restart" ? CanJobSession::UnitRestarted : CanJobSession::LinkLost, to);
    }
    bool frameHeard(quint32 id, const QByteArray& start) const
    {
        const QList<CanBusSim::Frame> frames = t.b.bus.frames();
        return std::any_of(frames.cbegin(), frames.cend(),
                           [&](const CanBusSim::Frame& f) { return f.id == id && f.data.startsWith(start); });
    }
    bool routeRequestHeard(char code) const { return frameHeard(0x1FFFFEE5, QByteArray(1, code)); }
    void endSession()
    {
        if (end == "cable-moved") {
            other.cu().clearReceived();
            cable.moveTo(1, 2000);
        } else if (end == "unit-off") {
            t.b.sim.switchOff();
            t.b.sim.clearReceived();
        } else {
            t.b.sim.restart();
        }
    }
    // Called once the window has said that the job ended. The unit behind
    // the cable linked again (after the load question, or after its restart)
    // and asked who it is after its level query: by then a job left running
    // would have gone on. Nothing of it reached the unit: no frames, no
    // configuration mode.
    bool nothingOfTheJobAfter()
    {
        ControlUnitSim& unit = after();
        if (end == "unit-off")
            t.b.sim.switchOn();
        if (end == "restart") {
            // What went out before the window heard the banner is the job's
            // own, though a busy unit may take it in later; from here on
            // nothing may.
            unit.clearReceivedUpToNow();
        } else if (!QTest::qWaitFor(
                       [this] { return t.page->loadQuestion() && t.page->loadQuestion()->isVisible(); }, kJobMs)) {
            qWarning("no load question");
            return false;
        }
        const auto askedAfterLevel = [&unit] {
            bool askedLevel = false;
            for (const ControlUnitSim::Received& r : unit.received()) {
                askedLevel = askedLevel || (r.good && r.sentence == "PW1,?");
                if (askedLevel && r.good && r.sentence == "VR1,?")
                    return true;
            }
            return false;
        };
        const auto askedWho = [&unit] {
            for (const ControlUnitSim::Received& r : unit.received())
                if (r.good && r.sentence == "VR1,?")
                    return true;
            return false;
        };
        if (!QTest::qWaitFor(end == "restart" ? std::function<bool()>(askedWho) : std::function<bool()>(askedAfterLevel), kDiscoveryMs)) {
            qWarning("the unit was not asked who it is");
            return false;
        }
        QStringList sent = canJobSentences(unit.received());
        // The same unit may be told to leave its configuration mode (a mode
        // request may have crossed its restart): that takes nothing.
        if (end != "cable-moved")
            sent.removeAll("CM1,0");
        if (!sent.isEmpty() || unit.configMode()) {
            qWarning("after the end: %s%s", qPrintable(sent.join(' ')), unit.configMode() ? " (configuration mode)" : "");
            return false;
        }
        return true;
    }
};

// A job that puts the unit into its configuration mode, started from its
// button: discovery and commit (CAN Devices tab), scib (SCiB tab's
// "Discover"), sensor (the General tab's current sensor "Discover"), boards
// ("Enable all" of the temperature board window), splitter (the Master/Slave
// tab's "Commit configuration"). True once it is under way, the unit in its
// configuration mode. The devices of the last three keep them waiting (the
// sensor and the board answer nothing, the splitter does not take its
// parameters). failed: how its failure box begins; boxes: where its boxes
// are recorded.
bool startJob(JobUnderCable& j, const QString& job, QString* failed, QStringList** boxes)
{
    DevicesTab& t = j.t;
    Bench& b = t.b;
    ConfigPage* page = t.page;
    *boxes = &t.boxes;
    const auto under = [&](const std::function<bool()>& heard, const char* what) {
        return testkit::waitFor({{QString("%1: its request on the bus").arg(what), heard},
                                 {QString("%1: the unit in its configuration mode").arg(what),
                                  [&b] { return b.sim.configMode(); }}},
                                kDiscoveryMs, t.state());
    };
    if (job == "discovery" || job == "commit") {
        const bool commit = job == "commit";
        if (commit && !(t.discover() && t.mapStrings({kGen1, kGen1 + 1, kGen1 + 2})))
            return false;
        page->tabWidget->setCurrentWidget(page->canDevicesTab);
        if (!testkit::waitFor("\"Discover Devices\" enabled", [page] { return page->discoverButton->isEnabled(); },
                              testkit::kRigWaitMs, t.state()))
            return false;
        t.boxes.clear();
        b.bus.clearFrames();
        QTest::mouseClick(commit ? page->commitButton : page->discoverButton, Qt::LeftButton);
        *failed = commit ? "CAN Devices Configuration has failed." : "CAN Devices Discovery has failed.";
        return under([&] { return j.routeRequestHeard(commit ? 0x01 : 0x03); }, "CAN job");
    }
    if (job == "scib") {
        page->tabWidget->setCurrentWidget(page->scibTab);
        if (!testkit::waitFor("the SCiB tab's \"Discover\" enabled",
                              [page] { return page->scibDiscoverButton->isEnabled(); }, testkit::kRigWaitMs, t.state()))
            return false;
        t.boxes.clear();
        b.bus.clearFrames();
        QTest::mouseClick(page->scibDiscoverButton, Qt::LeftButton);
        *failed = "SCiB modules discovery has failed.";
        return under([&] { return j.frameHeard(ToshibaSCiBModuleConfig::pollId(3), QByteArray()); }, "scib");
    }
    if (job == "sensor") {
        b.sensor->update([](IvtSensorSim::State& s) { s.silent = true; });
        if (!testkit::holds("the IVT-S sensor chosen", b.useIvtSensor(), t.state()))
            return false;
        b.prompter.asked.clear();
        b.prompter.confirms = {true};
        b.prompter.found = QMessageBox::Discard;
        b.bus.clearFrames();
        *boxes = &b.prompter.asked;
        QTest::mouseClick(b.g->discoverButton, Qt::LeftButton);
        *failed = "The current sensor discovery has failed.";
        return under([&] { return b.sensorCommands().contains(0x7B); }, "sensor");
    }
    if (job == "boards") {
        TempBreakOutBoardSupport* boards = page->tempBoardWindow;
        boards->setRefusalReporter([&t](const QString& text) {
            testkit::holdLikeABox();
            t.boxes << text;
        });
        page->tabWidget->setCurrentWidget(page->canDevicesTab);
        if (!testkit::waitFor("\"Advanced configuration...\" enabled", [page] { return page->advancedButton->isEnabled(); },
                              testkit::kRigWaitMs, t.state()))
            return false;
        QTest::mouseClick(page->advancedButton, Qt::LeftButton);
        for (int attempt = 1; attempt <= kBoardDiscoveries && boardRows(boards).isEmpty(); ++attempt) {
            QTest::mouseClick(boards->discoverButton(), Qt::LeftButton);
            if (!testkit::waitFor({{"the board discovery's end", [boards] { return !boards->isBusy(); }},
                                   {"\"Enable all\" enabled", [boards] { return boards->enableButton()->isEnabled(); }}},
                                  kDiscoveryMs, t.state()))
                return false;
        }
        b.bus.updateDevice(b.unitBus.temperatureBoard(), [](CanBusSim::Device& d) { d.powerSilent = true; });
        t.boxes.clear();
        b.bus.clearFrames();
        QTest::mouseClick(boards->enableButton(), Qt::LeftButton);
        *failed = "The temperature board operation has failed.";
        return under([&] { return j.routeRequestHeard(0x0E); }, "boards");
    }
    if (job == "splitter") {
        b.bus.updateDevice(b.unitBus.splitter(), [](CanBusSim::Device& d) { d.paramSilent = true; });
        if (!testkit::holds("the Master/Slave tab clicked", testkit::clickTab(page->tabWidget, page->masterSlaveTab))
            || !testkit::waitFor("the splitter's \"Commit configuration\" enabled",
                                 [page] { return page->splitterCommitButton->isEnabled(); }, testkit::kRigWaitMs,
                                 t.state()))
            return false;
        t.boxes.clear();
        b.bus.clearFrames();
        QTest::mouseClick(page->splitterCommitButton, Qt::LeftButton);
        *failed = "CAN Splitter configuration has failed: the link to the BMS was lost.";
        return under([&] { return j.routeRequestHeard(0x0B); }, "splitter");
    }
    return false;
}

// The sentences the unit received since the record's entry from, good ones.
QStringList receivedSince(const ControlUnitSim& unit, int from)
{
    QStringList out;
    const QList<ControlUnitSim::Received> record = unit.received();
    for (int i = from; i < record.size(); ++i)
        if (record.at(i).good)
            out << record.at(i).sentence;
    return out;
}

// The bus with its cell group modules alone: shorter jobs.
BusOptions groupModulesOnly(bool secondGeneration)
{
    BusOptions o;
    o.currentSensor = o.temperatureBoard = o.splitter = false;
    o.secondGeneration = secondGeneration;
    return o;
}

// The route request the tool sends, as its "CN1" line begins.
QByteArray routeLine(const QByteArray& bytes)
{
    return "CN1,1FFFFEE5,1,0," + QByteArray::number(bytes.size(), 16).toUpper() + "," + bytes.toHex().toUpper();
}

// The unit answers (again): the user answers its load question and logs in
// where it asks; true once "Discover Devices" can be pressed on it.
bool linkedTo(DevicesTab& t, const ControlUnitSim& unit)
{
    ConfigPage* page = t.page;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kDiscoveryMs) {
        if (page->loadQuestion() && page->loadQuestion()->isVisible()) {
            QTest::mouseClick(page->loadQuestion()->button(QMessageBox::Yes), Qt::LeftButton);
            t.b.waitLoaded(page);
            t.b.activate();
        }
        // A restarted unit asks for the password again.
        if (page->configurationLoaded && page->accessLevel < 2 && page->loginButton->isEnabled()
            && !testkit::logIn(page, t.b.prompter, 2, &EmulatedUnit::password, kLinkMs))
            return false;
        page->tabWidget->setCurrentWidget(page->canDevicesTab);
        Y5ProtocolHandler* handler = page->protocolHandler();
        const bool same = handler && handler->isConnected() && !handler->isUnitInDoubt()
                          && handler->deviceSerial() == unit.serial();
        if (same && page->configurationLoaded && page->accessLevel >= 2 && page->discoverButton->isEnabled())
            return true;
        QTest::qWait(20);
    }
    Y5ProtocolHandler* handler = page->protocolHandler();
    qWarning("gave up after %d ms waiting for the unit SN %s linked, loaded, at level 2 with \"Discover Devices\" "
             "enabled (linked to %s%s, loaded %d, level %d, discover %d); %s",
             kDiscoveryMs, qPrintable(unit.serial()), handler ? qPrintable(handler->deviceSerial()) : "nothing",
             handler && handler->isUnitInDoubt() ? " in doubt" : "", int(page->configurationLoaded),
             int(page->accessLevel), int(page->discoverButton->isEnabled()), qPrintable(testkit::lastReceived(unit)));
    return false;
}

// Group modules the unconfigured list and the strings show, by serial: the
// module id each shows, and its state.
QMap<quint32, QPair<quint16, int>> shownModules(ConfigPage* page)
{
    QMap<quint32, QPair<quint16, int>> shown;
    for (int i = 0; i < page->unconfiguredTree->entryCount(); ++i) {
        const ListedModule& m = page->unconfiguredTree->entry(i);
        if (canDeviceIsGroupModule(m.typeId))
            shown.insert(m.serial, {m.id, m.state});
    }
    for (int s = 0; s < ConfiguredTable::kStrings; ++s)
        for (int p = 0; p < ConfiguredTable::kPositions; ++p) {
            const ModuleCell& c = page->configuredTable->cell(s, p);
            if (c.occupied)
                shown.insert(c.serial, {c.id, c.state});
        }
    return shown;
}

} // namespace

class TstCanJobsWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        port_ = prepareBenchPort(dir_);
        QLoggingCategory::setFilterRules(QStringLiteral("bms.can.debug=false"));
    }
    void commitSortsWhereverTheModuleSits_data();
    void commitSortsWhereverTheModuleSits();
    void sortGivenUpIsAFailure();
    void mappingTheUnitKeepsIsAFailure();
    void failedModulesLeaveCountsThatAgree_data();
    void failedModulesLeaveCountsThatAgree();
    void emptyMappingRefused();
    void commitNeedsALevelThatEdits();
    void emptyScibMappingRefused();
    void replacedModuleCommitted();
    void moduleOnTwoStringsRefused();
    void stringCheckCountsModulesByTheirRecords();
    void jobEndsWithItsLink_data();
    void jobEndsWithItsLink();
    void otherJobsEndWithTheirLink_data();
    void otherJobsEndWithTheirLink();
    void modeRequestCrossingTheRestart();
    void unconfirmedLeaveIsTold_data();
    void unconfirmedLeaveIsTold();
    void shortAnswerConfirmsNothing_data();
    void shortAnswerConfirmsNothing();
    void moduleLeftInItsModeStopsTheCommit_data();
    void moduleLeftInItsModeStopsTheCommit();
    void modeTakenBackWhenTheUnitAnswers_data();
    void modeTakenBackWhenTheUnitAnswers();
    void closeWaitsForTheJob_data();
    void closeWaitsForTheJob();
    void cutCommitLeavesNoModuleInItsMode_data();
    void cutCommitLeavesNoModuleInItsMode();
    void modulesSharingAnIdAreNotConfirmed();
    void moduleNotFoundIsNotCalled();
    void moduleFoundInItsModeLeavesItFirst();
    void deviceInItsBootloaderIsSaidSo();
    void modulesLeftAreNotOtherUnits();
    void speedChangeCutSaysWhichSideHoldsWhich_data();
    void speedChangeCutSaysWhichSideHoldsWhich();
    void splitterCutIsTakenOutByTheNextJob();
    void cutCommitSaysOnlyWhatWentOut_data();
    void cutCommitSaysOnlyWhatWentOut();
    void anotherRunnerJobStartsNothing_data();
    void anotherRunnerJobStartsNothing();
    void filteredModeRequestGoesThroughTheGate_data();
    void filteredModeRequestGoesThroughTheGate();

private:
    QTemporaryDir dir_;
    QString port_;
};

void TstCanJobsWindow::commitSortsWhereverTheModuleSits_data()
{
    QTest::addColumn<QList<quint32>>("strings");
    QTest::addColumn<bool>("extended");
    // Then, on the General tab, the current sensor's "Discover".
    QTest::addColumn<bool>("thenSensor");
    // Where the second-generation module sits among the strings.
    const QList<QPair<QString, QList<quint32>>> layouts{
        {"first", {kGen2, kGen1, kGen1 + 1, kGen1 + 2}},
        {"middle", {kGen1, kGen1 + 1, kGen2, kGen1 + 2}},
        {"last", {kGen1, kGen1 + 1, kGen1 + 2, kGen2}},
    };
    for (const auto& l : layouts) {
        QTest::newRow(qPrintable(l.first + "-11bit")) << l.second << false << (l.first == "last");
        QTest::newRow(qPrintable(l.first + "-29bit")) << l.second << true << false;
    }
}

// The sorting reaches the second-generation module wherever the commit
// takes it, and the commit ends with its cells sorted: one sort question,
// no retry, the finish box. Each module gets its identifiers in mapping
// order, and the unit the mapping, each value written once. The sort's
// progress window goes with the commit: it does not come back later over
// the General tab, whose current sensor "Discover" then reaches the unit.
void TstCanJobsWindow::commitSortsWhereverTheModuleSits()
{
    QFETCH(QList<quint32>, strings);
    QFETCH(bool, extended);
    QFETCH(bool, thenSensor);
    DevicesTab t;
    QVERIFY(t.start(port_));
    if (extended)
        QVERIFY(t.useExtendedIds());
    if (thenSensor)
        QVERIFY(t.b.useIvtSensor());
    QVERIFY(t.discover());
    QVERIFY(t.mapStrings(strings));

    QVERIFY(t.commit());
    QCOMPARE(t.boxes.mid(0, 2), (QStringList{kConfigModeText, kSortText}));
    QCOMPARE(t.boxes.size(), 3);
    QVERIFY2(t.boxes.last().startsWith(kFinished), qPrintable(t.boxes.last()));
    QCOMPARE(t.b.bus.device(t.b.unitBus.secondGenerationModule()).sortRequests, 1);
    const quint32 base = t.page->paramValue(0x0D03);
    for (int k = 0; k < strings.size(); ++k) {
        const quint32 id = extended ? 0x80000000u | ((base << 16) + 8 + 4 * k) : (base + 8 + 4 * k) & 0x7FF;
        QCOMPARE(t.b.bus.device(deviceIndex(t.b.bus, strings.at(k))).baseId, id);
    }
    QVERIFY(t.released());

    // The mapping's last writes: the pack's cell and string counts (the
    // unit held both before).
    QTRY_COMPARE_WITH_TIMEOUT(writesOf(t.b.sim, kStrings), QStringList{"04"}, kJobMs);
    QCOMPARE(writesOf(t.b.sim, kCellCount), QStringList{"0040"});
    QCOMPARE(t.b.sim.param(kModuleCount), 4u);
    for (int k = 0; k < strings.size(); ++k)
        QCOMPARE(t.record(k), QString("%1/%2/16").arg(strings.at(k)).arg(k));
    if (!thenSensor)
        return;

    // Past the delay after which a progress window shows itself, none is on
    // screen.
    QElapsedTimer since;
    since.start();
    const int delay = longestShowDelay();
    QTRY_VERIFY_WITH_TIMEOUT(!progressWindows().isEmpty() || since.elapsed() > delay + 500, delay + 10000);
    for (QProgressDialog* shown : progressWindows())
        QFAIL(qPrintable("on screen: " + shown->labelText()));
    t.b.prompter.asked.clear();
    t.b.prompter.confirms = {true};
    t.b.prompter.found = QMessageBox::Discard;
    t.b.bus.clearFrames();
    QVERIFY(testkit::press(t.b.g->discoverButton));
    QTRY_VERIFY_WITH_TIMEOUT(t.b.sensorCommands().contains(0x7B), kJobMs);
    QTRY_VERIFY_WITH_TIMEOUT(t.b.prompter.asked.contains("Sensor found SN: 1234567"), kJobMs);
    QVERIFY(t.released());
}

// The module never finishes its sorting: Cancel at the retry question ends
// the commit as a failure that says the cells are not sorted.
void TstCanJobsWindow::sortGivenUpIsAFailure()
{
    DevicesTab t;
    t.b.bus.updateDevice(t.b.unitBus.secondGenerationModule(), [](CanBusSim::Device& d) { d.sortingMs = -1; });
    t.answer = [](const QString& text) { return text == kRetryText ? QMessageBox::Cancel : QMessageBox::Ok; };
    QVERIFY(t.start(port_));
    QVERIFY(t.discover());
    QVERIFY(t.mapStrings({kGen2}));

    QVERIFY(t.commit());
    QCOMPARE(t.boxes.mid(0, 3), (QStringList{kConfigModeText, kSortText, kRetryText}));
    QCOMPARE(t.boxes.size(), 4);
    QVERIFY2(t.boxes.last().startsWith(kFailed) && t.boxes.last().contains(kSortFailed), qPrintable(t.boxes.last()));
    QVERIFY(!t.boxes.last().contains(kFinished));
    QVERIFY(t.released());
    // The module itself took its configuration: the mapping is its.
    QTRY_COMPARE_WITH_TIMEOUT(t.b.sim.param(kCellCount), 16u, kJobMs);
    QCOMPARE(t.b.sim.param(kModuleCount), 1u);
}

// The unit keeps its own module count: the commit that took the devices
// ends as a failure that says the mapping was not stored, not as finished.
void TstCanJobsWindow::mappingTheUnitKeepsIsAFailure()
{
    DevicesTab t;
    t.b.sim.setParamWritesRefused({quint16(kModuleCount)});
    QVERIFY(t.start(port_));
    QVERIFY(t.discover());
    QVERIFY(t.mapStrings({kGen2}));

    QVERIFY(t.commit());
    QVERIFY2(t.boxes.last().startsWith(kFailed), qPrintable(t.boxes.last()));
    QVERIFY2(t.boxes.last().contains("The BMS did not store the module mapping: it did not confirm 0x0C05."),
             qPrintable(t.boxes.last()));
    QVERIFY(!t.boxes.last().contains(kFinished));
    QVERIFY(t.released());
}

void TstCanJobsWindow::failedModulesLeaveCountsThatAgree_data()
{
    QTest::addColumn<QList<quint32>>("refusing");
    QTest::newRow("one") << QList<quint32>{kGen1 + 1};
    QTest::newRow("every") << QList<quint32>{kGen1, kGen1 + 1, kGen1 + 2, kGen2};
}

// Modules that refuse their identifier get no record; the module count and
// the pack's cell count written are those of the modules that worked, and
// when none did, the unit keeps the mapping it had.
void TstCanJobsWindow::failedModulesLeaveCountsThatAgree()
{
    QFETCH(QList<quint32>, refusing);
    DevicesTab t;
    for (quint32 serial : refusing)
        t.b.bus.updateDevice(deviceIndex(t.b.bus, serial), [](CanBusSim::Device& d) { d.idStatus = 1; });
    const quint32 cellsBefore = t.b.sim.param(kCellCount);
    const quint32 modulesBefore = t.b.sim.param(kModuleCount);
    QVERIFY(t.start(port_));
    QVERIFY(t.discover());
    const QList<quint32> strings{kGen1, kGen1 + 1, kGen1 + 2, kGen2};
    QVERIFY(t.mapStrings(strings));

    QVERIFY(t.commit());
    QVERIFY2(t.boxes.last().startsWith(kFailed), qPrintable(t.boxes.last()));
    for (quint32 serial : refusing)
        QVERIFY2(t.boxes.last().contains(QString("SN: %1 did not take its CAN identifier").arg(serial)),
                 qPrintable(t.boxes.last()));
    QVERIFY(t.released());
    if (refusing.size() == strings.size()) {
        QVERIFY(!t.boxes.contains(kSortText));
        QCOMPARE(writesOf(t.b.sim, kModuleCount), QStringList());
        QCOMPARE(writesOf(t.b.sim, kCellCount), QStringList());
        QCOMPARE(t.b.sim.param(kModuleCount), modulesBefore);
        QCOMPARE(t.b.sim.param(kCellCount), cellsBefore);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(t.b.sim.param(kCellCount), 48u, kJobMs);
    QCOMPARE(t.b.sim.param(kModuleCount), 3u);
    QCOMPARE(t.record(0), QString("%1/0/16").arg(kGen1));
    QCOMPARE(t.record(1), QString("%1/2/16").arg(kGen1 + 2));
    QCOMPARE(t.record(2), QString("%1/3/16").arg(kGen2));
    QCOMPARE(writesOf(t.b.sim, kCellCount), QStringList{"0030"});
}

// Every module dragged back off the strings: Commit says so and writes
// nothing, not to the unit and not on the bus.
void TstCanJobsWindow::emptyMappingRefused()
{
    DevicesTab t;
    QVERIFY(t.start(port_));
    QVERIFY(t.discover());
    QVERIFY(t.mapStrings({kGen1}));
    QVERIFY(unmapModule(t.page->configuredTable, t.page->unconfiguredTree, 0, 0));
    QVERIFY(t.page->commitButton->isEnabled());

    t.boxes.clear();
    t.b.sim.clearReceived();
    QTest::mouseClick(t.page->commitButton, Qt::LeftButton);
    QCOMPARE(t.boxes, QStringList{"No CAN Group Module is placed on the strings.\nPlace the modules, then commit "
                                  "the configuration."});
    QCOMPARE(writingSentences(t.b.sim), QStringList());
    QVERIFY(t.page->commitButton->isEnabled());
    QCOMPARE(t.page->unconfiguredTree->deviceCount(), 6);
}

// A logout after the discovery takes the CAN actions with it: a module
// moved afterwards does not give the commit back.
void TstCanJobsWindow::commitNeedsALevelThatEdits()
{
    DevicesTab t;
    QVERIFY(t.start(port_));
    QVERIFY(t.discover());
    QVERIFY(testkit::press(t.page->logoutButton));
    QTRY_COMPARE_WITH_TIMEOUT(t.page->accessLevel, 0, kJobMs);
    QVERIFY(!t.page->discoverButton->isEnabled());
    QVERIFY(!t.page->moduleRecords[0].commitButton->isEnabled());
    QVERIFY(mapModule(t.page->unconfiguredTree, t.page->configuredTable, kGen1, 0));
    QVERIFY(!t.page->commitButton->isEnabled());
}

// The SCiB tab: the module of the unit's stored mapping dragged off the
// strings after a discovery; Commit says so and writes nothing.
void TstCanJobsWindow::emptyScibMappingRefused()
{
    DevicesTab t("scib");
    // Module 5 with 12 cells on string 0.
    for (const auto& p : QList<QPair<quint16, quint32>>{{kModuleCount, 1}, {0x0D27, 5}, {0x0C67, 0}, {0x0C07, 12}})
        t.b.sim.setParam(p.first, p.second);
    QVERIFY(t.start(port_));
    ConfigPage* page = t.page;
    page->tabWidget->setCurrentWidget(page->scibTab);
    QTRY_VERIFY_WITH_TIMEOUT(page->scibDiscoverButton->isVisible() && page->scibDiscoverButton->isEnabled(), kJobMs);
    QVERIFY(page->scibTable->cell(0, 0).occupied);
    QTest::mouseClick(page->scibDiscoverButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!t.b.sim.configMode() && page->scibDiscoverButton->isEnabled(), kDiscoveryMs);
    QVERIFY(unmapModule(page->scibTable, page->scibList, 0, 0));
    QVERIFY(page->scibCommitButton->isEnabled());

    t.boxes.clear();
    t.b.sim.clearReceived();
    QTest::mouseClick(page->scibCommitButton, Qt::LeftButton);
    QCOMPARE(t.boxes, QStringList{"No SCiB module is placed on the strings.\nPlace the modules, then commit the "
                                  "configuration."});
    QCOMPARE(writingSentences(t.b.sim), QStringList());
    QCOMPARE(t.b.sim.param(kModuleCount), 1u);
}

void TstCanJobsWindow::shortAnswerConfirmsNothing_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("named");
    QTest::newRow("leave") << 0x02 << "did not answer";
    QTest::newRow("speed") << 0x06 << "did not take the CAN speed";
}

// The last module mapped refuses a step, but its answer is cut short before
// the status byte: that confirms nothing. The commit fails and names it.
void TstCanJobsWindow::shortAnswerConfirmsNothing()
{
    QFETCH(int, command);
    QFETCH(QString, named);
    DevicesTab t;
    t.b.bus.updateDevice(deviceIndex(t.b.bus, kGen1 + 1), [command](CanBusSim::Device& d) {
        (command == 0x02 ? d.leaveStatus : d.speedStatus) = 1;
        d.shortAnswers.insert(quint8(command), 2);
    });
    QVERIFY(t.start(port_));
    QVERIFY(t.discover());
    QVERIFY(t.mapStrings({kGen1, kGen1 + 1}));

    QVERIFY(t.commit());
    QVERIFY2(t.boxes.last().startsWith(kFailed), qPrintable(t.boxes.last()));
    QVERIFY2(t.boxes.last().contains(QString("SN: %1 %2").arg(kGen1 + 1).arg(named)), qPrintable(t.boxes.last()));
    QVERIFY2(!t.boxes.last().contains(QString("SN: %1 ").arg(kGen1)), qPrintable(t.boxes.last()));
}

// Route requests on the bus addressed to this device, of any command.
static int routeRequestsTo(const CanBusSim& bus, quint32 serial)
{
    int n = 0;
    for (const CanBusSim::Frame& f : bus.frames())
        if (f.extended && f.id == 0x1FFFFEE5 && f.data.size() == 8
            && qFromLittleEndian<quint32>(f.data.constData() + 4) == serial)
            ++n;
    return n;
}

void TstCanJobsWindow::moduleLeftInItsModeStopsTheCommit_data()
{
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QString>("named");
    QTest::newRow("refused") << false << "did not leave its configuration mode";
    QTest::newRow("unanswered") << true << "did not answer";
}

// The first module mapped stays in its configuration mode. It would take the
// unaddressed identifier and speed requests meant for the next modules: the
// commit goes no further, the later modules keep what they had, no two
// devices share an identifier, and the window names the module and says the
// rest were not configured.
void TstCanJobsWindow::moduleLeftInItsModeStopsTheCommit()
{
    QFETCH(bool, silent);
    QFETCH(QString, named);
    DevicesTab t;
    t.b.bus.updateDevice(deviceIndex(t.b.bus, kGen1), [silent](CanBusSim::Device& d) {
        d.leaveStatus = silent ? 0 : 1;
        d.leaveSilent = silent;
    });
    QVERIFY(t.start(port_));
    QVERIFY(t.discover());
    const QList<quint32> later{kGen1 + 1, kGen1 + 2};
    QVERIFY(t.mapStrings(QList<quint32>{kGen1} + later));
    QList<CanBusSim::Device> before;
    for (quint32 serial : later)
        before << t.b.bus.device(deviceIndex(t.b.bus, serial));
    t.b.bus.clearFrames();

    QVERIFY(t.commit());
    QTRY_VERIFY_WITH_TIMEOUT(!t.b.sim.configMode(), kJobMs);
    QVERIFY(t.b.bus.device(deviceIndex(t.b.bus, kGen1)).configMode);
    QSet<quint32> ids;
    for (int i = 0; i < t.b.bus.deviceCount(); ++i) {
        const CanBusSim::Device d = t.b.bus.device(i);
        QVERIFY2(!ids.contains(d.baseId), qPrintable(QString("shared by SN: %1").arg(d.serial)));
        ids.insert(d.baseId);
    }
    for (int k = 0; k < later.size(); ++k) {
        const CanBusSim::Device d = t.b.bus.device(deviceIndex(t.b.bus, later.at(k)));
        QCOMPARE(routeRequestsTo(t.b.bus, later.at(k)), 0);
        QCOMPARE(d.baseId, before.at(k).baseId);
        QCOMPARE(d.secondaryId, before.at(k).secondaryId);
        QCOMPARE(d.speed, before.at(k).speed);
    }
    const QString said = t.boxes.last();
    QVERIFY2(said.startsWith(kFailed), qPrintable(said));
    QVERIFY2(said.contains(QString("SN: %1 %2\n").arg(kGen1).arg(named)), qPrintable(said));
    // It is named once more with what becomes of it.
    QVERIFY2(said.contains("\nThe remaining devices were not configured.\nThe CAN devices MWB140 SN "
                           + QString::number(kGen1) + " (")
                 && said.endsWith("may still be in their configuration mode; the next CAN job on the BMS SN 123456 "
                                  "takes them out of it before anything else."),
             qPrintable(said));
    for (quint32 serial : later)
        QVERIFY2(!said.contains(QString("SN: %1 ").arg(serial)), qPrintable(said));

    // Committed again, the module is first told to leave its mode; it still
    // does not: nothing else reaches the bus, and the box says why.
    if (silent)
        return; // the same, some seconds later
    t.b.bus.clearFrames();
    QVERIFY(t.commit());
    const QString again = t.boxes.last();
    QVERIFY2(again.startsWith(kFailed + "\n\nNothing was sent to the devices. The CAN devices MWB140 SN "
                              + QString::number(kGen1) + " (")
                 && again.contains("did not confirm leaving their configuration mode"),
             qPrintable(again));
    QList<QByteArray> routed;
    for (const CanBusSim::Frame& f : t.b.bus.frames())
        if (f.id == 0x1FFFFEE5)
            routed << f.data;
    QCOMPARE(routed, QList<QByteArray>{route::addressed(route::LeaveConfig, 1, kGen1)});
    QTRY_VERIFY_WITH_TIMEOUT(!t.b.sim.configMode(), kJobMs);
    QCOMPARE(t.b.bus.devicesInConfigMode(), QList<quint32>{kGen1});
}

// The unit holds the mapping of a pack built in an earlier sitting: the
// window shows its modules, typeless until a discovery finds them, when the
// first string's module is replaced. A discovery leaves the old module
// unconfirmed on its string and lists the new one; the user drags the old
// one off the string and the new one on, and commits. The old module, gone
// from the bus, is not called and fails nothing: the commit ends finished,
// and the unit's mapping holds the new module. Then the same within the
// sitting: the new module replaced in its turn.
void TstCanJobsWindow::replacedModuleCommitted()
{
    DevicesTab t;
    // kGen1 on string 0, kGen2 on string 1, 16 cells each.
    for (const auto& p : QList<QPair<quint16, quint32>>{{kModuleCount, 2}, {0x0D27, kGen1}, {0x0C67, 0}, {0x0C07, 16},
                                                        {0x0D29, kGen2}, {0x0C68, 1}, {0x0C08, 16}, {kStrings, 2}})
        t.b.sim.setParam(p.first, p.second);
    QVERIFY(t.start(port_));
    ConfiguredTable* table = t.page->configuredTable;
    QCOMPARE(table->cell(0, 0).serial, kGen1);
    QCOMPARE(int(table->cell(0, 0).typeId), 0);

    quint32 old = kGen1;
    for (const quint32 replacement : {kGen1 + 100, kGen1 + 200}) {
        QVERIFY(t.b.unitBus.replaceModule(old, replacement));
        QVERIFY(t.discover(5));
        QCOMPARE(table->cell(0, 0).serial, old);
        QCOMPARE(int(table->cell(0, 0).state), int(CellUnconfirmed));
        QCOMPARE(int(table->cell(1, 0).state), int(CellConfirmed));
        QVERIFY(unmapModule(table, t.page->unconfiguredTree, 0, 0));
        QVERIFY(mapModule(t.page->unconfiguredTree, table, replacement, 0));

        t.b.bus.clearFrames();
        QVERIFY(t.commit());
        QCOMPARE(t.boxes.mid(0, 2), (QStringList{kConfigModeText, kSortText}));
        QCOMPARE(t.boxes.size(), 3);
        QVERIFY2(t.boxes.last().startsWith(kFinished), qPrintable(t.boxes.last()));
        QVERIFY(t.released());
        QCOMPARE(routeRequestsTo(t.b.bus, old), 0);
        QTRY_COMPARE_WITH_TIMEOUT(t.record(0), QString("%1/0/16").arg(replacement), kJobMs);
        QCOMPARE(t.b.sim.param(kModuleCount), 2u);
        QCOMPARE(t.record(1), QString("%1/1/16").arg(kGen2));
        QCOMPARE(int(table->cell(0, 0).state), int(CellConfirmed));
        QCOMPARE(table->headerLabel(0), QString("Str0 (Cells: 16)"));
        old = replacement;
    }
}

// The unit's stored mapping names one module on two strings (the table
// crosses the second copy; after the discovery, the copy the module
// answered for has the check mark): Commit says so and sends nothing. With
// the other copy dragged off and the module moved to the first string, the
// commit records it once.
void TstCanJobsWindow::moduleOnTwoStringsRefused()
{
    DevicesTab t;
    for (const auto& p : QList<QPair<quint16, quint32>>{{kModuleCount, 2}, {0x0D27, kGen1}, {0x0C67, 0}, {0x0C07, 16},
                                                        {0x0D29, kGen1}, {0x0C68, 1}, {0x0C08, 16}, {kStrings, 2}})
        t.b.sim.setParam(p.first, p.second);
    QVERIFY(t.start(port_));
    ConfiguredTable* table = t.page->configuredTable;
    QCOMPARE(int(table->cell(1, 0).state), int(CellFailed));
    QVERIFY(t.discover(5));
    QVERIFY(t.page->commitButton->isEnabled());

    t.boxes.clear();
    t.b.sim.clearReceived();
    t.b.bus.clearFrames();
    QTest::mouseClick(t.page->commitButton, Qt::LeftButton);
    QCOMPARE(t.boxes, QStringList{QString("CAN Group Module SN: %1 is placed on more than one string.\nTake it off "
                                          "all but one, then commit the configuration.")
                                      .arg(kGen1)});
    QCOMPARE(writingSentences(t.b.sim), QStringList());
    QVERIFY(t.b.bus.frames().isEmpty());
    QVERIFY(t.page->commitButton->isEnabled());

    QCOMPARE(int(table->cell(0, 0).state), int(CellUnconfirmed));
    QCOMPARE(int(table->cell(1, 0).state), int(CellConfirmed));
    QVERIFY(testkit::dragItem(table, table->model()->index(0, 0), t.page->unconfiguredTree, QModelIndex()));
    QVERIFY(testkit::dragItem(table, table->model()->index(0, 1), table, table->model()->index(0, 0)));
    QTest::keyClick(t.page->parallelStringsBox, Qt::Key_Down);
    QCOMPARE(table->cell(0, 0).serial, kGen1);
    QVERIFY(!table->cell(1, 0).occupied);
    QVERIFY(t.commit());
    QVERIFY2(t.boxes.last().startsWith(kFinished), qPrintable(t.boxes.join(" | ").replace('\n', ' ')));
    QVERIFY(t.released());
    QTRY_COMPARE_WITH_TIMEOUT(t.b.sim.param(kModuleCount), 1u, kJobMs);
    QCOMPARE(t.record(0), QString("%1/0/16").arg(kGen1));
}

// The unit's stored mapping holds two empty records on the first string and
// one module twice on the second: the check names the module, on the one
// string it sits on, and never an empty record. With one copy dragged off,
// Commit goes on to its question.
void TstCanJobsWindow::stringCheckCountsModulesByTheirRecords()
{
    DevicesTab t;
    for (const auto& p : QList<QPair<quint16, quint32>>{
             {kModuleCount, 4}, {0x0D27, 0}, {0x0C67, 0}, {0x0C07, 0}, {0x0D29, 0}, {0x0C68, 0}, {0x0C08, 0},
             {0x0D2B, kGen1}, {0x0C69, 1}, {0x0C09, 16}, {0x0D2D, kGen1}, {0x0C6A, 1}, {0x0C0A, 16}, {kStrings, 2}})
        t.b.sim.setParam(p.first, p.second);
    QVERIFY(t.start(port_));
    ConfiguredTable* table = t.page->configuredTable;
    QVERIFY(table->cell(0, 1).occupied && table->cell(1, 1).occupied);
    QVERIFY(t.discover(5));

    t.boxes.clear();
    t.b.sim.clearReceived();
    QTest::mouseClick(t.page->commitButton, Qt::LeftButton);
    QCOMPARE(t.boxes, QStringList{QString("CAN Group Module SN: %1 is placed more than once on string 1.\nTake it "
                                          "off all but one, then commit the configuration.")
                                      .arg(kGen1)});
    QCOMPARE(writingSentences(t.b.sim), QStringList());

    const int copy = table->cell(1, 0).serial == kGen1 && table->cell(1, 1).serial == kGen1 ? 1 : -1;
    QCOMPARE(copy, 1);
    QVERIFY(testkit::dragItem(table, table->model()->index(copy, 1), t.page->unconfiguredTree, QModelIndex()));
    QVERIFY(t.commit());
    QCOMPARE(t.boxes.first(), kConfigModeText);
    QVERIFY2(t.boxes.filter("is placed").isEmpty(), qPrintable(t.boxes.join(" | ")));
    QVERIFY(t.released());
}

QTEST_MAIN(TstCanJobsWindow)
#include "tst_canjobs_window.moc"

void TstCanJobsWindow::jobEndsWithItsLink_data()
{
    QTest::addColumn<bool>("commit");
    // How the session ends: the cable's far end moved to another unit, the
    // unit switched off, or the unit started again on its own.
    QTest::addColumn<QString>("end");
    for (const char* end : {"cable-moved", "unit-off", "restart"}) {
        QTest::newRow(qPrintable(QString("discovery-") + end)) << false << QString(end);
        QTest::newRow(qPrintable(QString("commit-") + end)) << true << QString(end);
    }
}

// A CAN job whose link ends under it, or whose unit starts again, ends with
// it: the window says once, at once, that it failed and why, and nothing of
// it reaches a unit afterwards: not the unit now behind the cable, not the
// same unit switched on or started again (no frames, no configuration mode),
// while the window goes on linked to it.
void TstCanJobsWindow::jobEndsWithItsLink()
{
    QFETCH(bool, commit);
    QFETCH(QString, end);
    JobUnderCable j(end);
    QVERIFY(j.start(dir_, port_));
    DevicesTab& t = j.t;
    if (commit)
        QVERIFY(t.discover() && t.mapStrings({kGen1, kGen1 + 1, kGen1 + 2}));
    else
        t.page->tabWidget->setCurrentWidget(t.page->canDevicesTab);
    QTRY_VERIFY_WITH_TIMEOUT(t.page->discoverButton->isEnabled(), kJobMs);
    t.boxes.clear();

    // The job under way, with the devices still to go: the commit enters
    // its first device, the discovery reads its first device's identifier.
    t.b.bus.clearFrames();
    QTest::mouseClick(commit ? t.page->commitButton : t.page->discoverButton, Qt::LeftButton);
    const char step = commit ? 0x01 : 0x03;
    QTRY_VERIFY_WITH_TIMEOUT(j.routeRequestHeard(step), kJobMs);
    QVERIFY(t.boxes == QStringList{kConfigModeText});

    j.endSession();
    // Said once, as soon as the end is seen.
    QTRY_COMPARE_WITH_TIMEOUT(t.boxes.size(), 2, kJobMs);
    const QString said = t.boxes.last();
    QVERIFY2(said.startsWith(commit ? "CAN Devices Configuration has failed." : "CAN Devices Discovery has failed.")
                 && said.contains(j.endText("the devices")),
             qPrintable(said));
    QVERIFY(!t.b.waitCursor());
    QVERIFY(progressWindows().isEmpty());
    QVERIFY(j.nothingOfTheJobAfter());
    QCOMPARE(t.boxes.size(), 2);
}

void TstCanJobsWindow::otherJobsEndWithTheirLink_data()
{
    // scib: the SCiB tab's "Discover"; boards: "Enable all" of the
    // temperature board window; sensor: the General tab's current sensor
    // "Discover"; sensor-found: the same, the session ending while "Sensor
    // found" is open (then answered Save).
    QTest::addColumn<QString>("job");
    QTest::addColumn<QString>("end");
    for (const char* job : {"scib", "boards", "sensor", "sensor-found"})
        for (const char* end : {"cable-moved", "unit-off", "restart"})
            QTest::newRow(qPrintable(QString(job) + "-" + end)) << QString(job) << QString(end);
}

// The SCiB discovery, the temperature boards' power switching and the
// current sensor's discovery run in engines of their own, and end with their
// link session as the CAN jobs do: the window says once that the job failed
// and why, shows nothing of it as found, and nothing of it reaches a unit
// afterwards.
void TstCanJobsWindow::otherJobsEndWithTheirLink()
{
    QFETCH(QString, job);
    QFETCH(QString, end);
    JobUnderCable j(end, job == "scib" ? "scib" : QString());
    DevicesTab& t = j.t;
    Bench& b = t.b;
    // Each job waits on its devices when the session ends: the board does
    // not answer its power switch (once found), the sensor nothing at all.
    const bool sensor = job.startsWith("sensor");
    if (job == "sensor")
        b.sensor->update([](IvtSensorSim::State& s) { s.silent = true; });
    QVERIFY(j.start(dir_, port_));
    ConfigPage* page = t.page;
    TempBreakOutBoardSupport* boards = page->tempBoardWindow;
    boards->setRefusalReporter([&t](const QString& text) {
        testkit::holdLikeABox();
        t.boxes << text;
    });
    QString failed;
    QString to;
    if (job == "scib") {
        page->tabWidget->setCurrentWidget(page->scibTab);
        QTRY_VERIFY_WITH_TIMEOUT(page->scibDiscoverButton->isVisible() && page->scibDiscoverButton->isEnabled(),
                                 kJobMs);
        t.boxes.clear();
        b.bus.clearFrames();
        QTest::mouseClick(page->scibDiscoverButton, Qt::LeftButton);
        // The discovery polls its third module.
        QTRY_VERIFY_WITH_TIMEOUT(j.frameHeard(ToshibaSCiBModuleConfig::pollId(3), QByteArray()), kDiscoveryMs);
        QCOMPARE(t.boxes, QStringList{kConfigModeText});
        failed = "SCiB modules discovery has failed.";
        to = "the modules";
    } else if (job == "boards") {
        page->tabWidget->setCurrentWidget(page->canDevicesTab);
        QTRY_VERIFY_WITH_TIMEOUT(page->advancedButton->isVisible() && page->advancedButton->isEnabled(), kJobMs);
        QTest::mouseClick(page->advancedButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(boards->isVisible() && boards->enableButton()->isEnabled(), kJobMs);
        QTest::mouseClick(boards->discoverButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(boards->table()->rowCount() == 1 && boards->enableButton()->isEnabled(), kJobMs);
        for (int i = 0; i < b.bus.deviceCount(); ++i)
            if (b.bus.device(i).type == EmulatedBus::kBoardType)
                b.bus.updateDevice(i, [](CanBusSim::Device& d) { d.powerSilent = true; });
        t.boxes.clear();
        b.bus.clearFrames();
        QTest::mouseClick(boards->enableButton(), Qt::LeftButton);
        // The board asked to switch its power on.
        QTRY_VERIFY_WITH_TIMEOUT(j.routeRequestHeard(0x0E), kJobMs);
        failed = "The temperature board operation has failed.";
        to = "the boards";
    } else {
        QVERIFY(b.useIvtSensor());
        t.boxes.clear();
        b.bus.clearFrames();
        b.prompter.confirms = {true};
        b.prompter.found = QMessageBox::Save;
        Y5ProtocolHandler* handler = page->protocolHandler();
        if (job == "sensor-found")
            b.prompter.whileFoundOpen = [&j, &b, handler] {
                b.prompter.asked.clear();
                const quint64 session = handler->linkSession(), restarts = handler->unitRestarts();
                j.endSession();
                (void)QTest::qWaitFor(
                    [&] { return handler->linkSession() != session || handler->unitRestarts() != restarts; }, kJobMs);
            };
        QTest::mouseClick(b.g->discoverButton, Qt::LeftButton);
        // The sensor asked for its serial (and, found, the session ended
        // while the question was open).
        QTRY_VERIFY_WITH_TIMEOUT(b.sensorCommands().contains(0x7B), kJobMs);
        failed = "The current sensor discovery has failed.";
        to = "the sensor";
    }

    // The sensor's warnings are the page's prompter's.
    QStringList& boxes = sensor ? b.prompter.asked : t.boxes;
    if (job != "sensor-found") {
        boxes.clear();
        j.endSession();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.isEmpty() && boxes.last().startsWith(failed), kJobMs);
    const QString said = boxes.last();
    // The question still open when the session ended is shown first.
    const int told = job == "sensor-found" ? 2 : 1;
    QVERIFY2(boxes.size() == told && said.contains(j.endText(to)), qPrintable(boxes.join(" | ")));
    // The serial of a sensor found behind the ended link is no unit's.
    QCOMPARE(writesOf(j.after(), 0x120C), QStringList());
    // Nothing of the job is left on screen.
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(!b.waitCursor());
    QVERIFY(!boards->isBusy() && boards->enableButton()->isEnabled() && boards->table()->rowCount() == 0);
    QCOMPARE(page->scibList ? page->scibList->moduleCount() : 0, 0);
    QVERIFY(ConfigModeOwner::holder() == ConfigModeOwner::Nobody);
    QVERIFY(j.nothingOfTheJobAfter());
    QCOMPARE(writesOf(j.after(), 0x120C), QStringList());
    QCOMPARE(boxes.size(), told);
}

// A job's request for the configuration mode that reaches the unit just
// after it started again (it crossed the unit's start banner on the wire)
// puts the restarted unit into the mode while the job, seeing the restart,
// gives up. The unit is told to leave the mode once it has said who it is;
// nothing else of the job reaches it.
void TstCanJobsWindow::modeRequestCrossingTheRestart()
{
    DevicesTab t("scib");
    QVERIFY(t.start(port_));
    ConfigPage* page = t.page;
    page->tabWidget->setCurrentWidget(page->scibTab);
    QTRY_VERIFY_WITH_TIMEOUT(page->scibDiscoverButton->isVisible() && page->scibDiscoverButton->isEnabled(), kJobMs);
    t.boxes.clear();
    t.b.bus.clearFrames();
    t.b.sim.clearReceived();
    t.b.sim.restartOnNext("CM1,1");
    QTest::mouseClick(page->scibDiscoverButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(t.boxes.size(), 2, kJobMs);
    QVERIFY2(t.boxes.last().startsWith("The control unit could not enter configuration mode."),
             qPrintable(t.boxes.last()));
    QTRY_VERIFY_WITH_TIMEOUT(!t.b.sim.configMode(), kJobMs);
    // Once entered (after the banner), then left after the unit named itself.
    QStringList order;
    for (const ControlUnitSim::Received& r : t.b.sim.received())
        if (r.good && (r.sentence.startsWith("CM1,") || (r.sentence == "VR1,?" && order.value(0) == "CM1,1")))
            order << r.sentence;
    order.removeDuplicates();
    QCOMPARE(order, (QStringList{"CM1,1", "VR1,?", "CM1,0"}));
    QCOMPARE(canJobSentences(t.b.sim.received()), (QStringList{"CM1,1", "CM1,0"}));
    QVERIFY(ConfigModeOwner::holder() == ConfigModeOwner::Nobody);
}

void TstCanJobsWindow::unconfirmedLeaveIsTold_data()
{
    QTest::addColumn<QString>("job");
    QTest::newRow("devices") << "devices"; // the CAN Devices tab's "Discover"
    QTest::newRow("sensor") << "sensor";   // the current sensor's "Discover", the sensor found discarded
    QTest::newRow("boards") << "boards";   // the temperature board window's "Enable all", the board found
    QTest::newRow("commit") << "commit";   // the CAN Devices tab's "Commit", after a discovery
}

// The unit takes its configuration mode but never confirms leaving it: the
// job keeps its own outcome, and the user is told once that the unit may
// still be in the mode, in the job's one box when its outcome opens one.
void TstCanJobsWindow::unconfirmedLeaveIsTold()
{
    QFETCH(QString, job);
    const QString notLeft = "The control unit did not confirm leaving the configuration mode.";
    DevicesTab t(QString(), job == "commit" ? groupModulesOnly(false) : BusOptions());
    Bench& b = t.b;
    QVERIFY(t.start(port_));
    if (job == "sensor")
        QVERIFY(b.useIvtSensor());
    // The jobs enter by "CM2"; "CM1" (the leave) goes unanswered. The board
    // window enters by "CM1": the unit stops confirming once it is in.
    if (job == "commit")
        QVERIFY(t.discover(3) && t.mapStrings({kGen1, kGen1 + 1, kGen1 + 2}));
    if (job != "boards")
        b.sim.setHandler("CM1", [](ControlUnitSim&, const ControlUnitSim::Sentence&) {});
    b.sim.clearReceived();
    QString said;
    if (job == "boards") {
        ConfigPage* page = t.page;
        TempBreakOutBoardSupport* boards = page->tempBoardWindow;
        boards->setRefusalReporter([&t](const QString& text) {
            testkit::holdLikeABox();
            t.boxes << text;
        });
        page->tabWidget->setCurrentWidget(page->canDevicesTab);
        QTRY_VERIFY_WITH_TIMEOUT(page->advancedButton->isVisible() && page->advancedButton->isEnabled(), kJobMs);
        QTest::mouseClick(page->advancedButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(boards->isVisible() && boards->discoverButton()->isEnabled(), kJobMs);
        // The window listens a fixed second for the boards: on a loaded
        // machine the user may have to discover again.
        for (int attempt = 1; attempt <= kBoardDiscoveries && boardRows(boards).isEmpty(); ++attempt) {
            QTest::mouseClick(boards->discoverButton(), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!boards->isBusy() && boards->discoverButton()->isEnabled(), kDiscoveryMs);
        }
        QCOMPARE(boardRows(boards), QStringList{"50001 Disabled"});
        QVERIFY(t.boxes.isEmpty() && !b.sim.configMode());
        b.sim.clearReceived();
        // The click returns with the unit in the mode; the unit stops
        // confirming before the switching ends.
        QTest::mouseClick(boards->enableButton(), Qt::LeftButton);
        QVERIFY(b.sim.configMode() && boards->isBusy());
        b.sim.setConfigModeConfirmed(false);
        QTRY_COMPARE_WITH_TIMEOUT(t.boxes.size(), 1, kJobMs);
        said = t.boxes.first();
        // The switching kept its outcome: the board is on, and shown so.
        QTRY_VERIFY_WITH_TIMEOUT(!boards->isBusy() && boards->enableButton()->isEnabled(), kJobMs);
        QCOMPARE(boardRows(boards), QStringList{"50001 Enabled"});
        QCOMPARE(b.bus.device(b.unitBus.temperatureBoard()).powerState, 1);
    } else if (job == "devices") {
        QVERIFY(t.discover());
        QCOMPARE(t.boxes, QStringList{kConfigModeText});
        QTRY_COMPARE_WITH_TIMEOUT(b.dialogs.warnings.size(), 1, kJobMs);
        said = b.dialogs.warnings.first().text;
    } else if (job == "commit") {
        QVERIFY(t.commit());
        QCOMPARE(t.boxes.size(), 2);
        said = t.boxes.last();
        QVERIFY2(said.startsWith(kFinished), qPrintable(said));
        said = said.mid(said.indexOf(notLeft));
    } else {
        b.prompter.confirms = {true};
        b.prompter.found = QMessageBox::Discard;
        QTest::mouseClick(b.g->discoverButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(b.prompter.asked.size(), 3, kJobMs);
        QCOMPARE(b.prompter.asked.mid(0, 2), (QStringList{kConfigModeText, "Sensor found SN: 1234567"}));
        QCOMPARE(b.sensorCommands(), QList<quint8>{0x7B});
        said = b.prompter.asked.last();
    }
    QVERIFY2(said.startsWith(notLeft) && said.contains("Connect the BMS again"), qPrintable(said));
    // The unit entered, was asked to leave, and kept the mode; the job is over.
    const QStringList sent = canJobSentences(b.sim.received());
    const QString entry = job == "boards" ? "CM1,1" : "CM2,1,";
    QVERIFY2(sent.value(job == "boards" ? 0 : 1).startsWith(entry) && sent.last() == "CM1,0",
             qPrintable(sent.join(' ')));
    QVERIFY(b.sim.configMode());
    QTRY_VERIFY_WITH_TIMEOUT(!b.waitCursor() && t.page->discoverButton->isEnabled(), kJobMs);
    QVERIFY(ConfigModeOwner::holder() == ConfigModeOwner::Nobody);
    // Told once, and nothing else.
    const int shown = job == "boards" ? 1 : job == "devices" || job == "commit" ? 2 : 3;
    QCOMPARE(b.dialogs.warnings.size() + b.prompter.asked.size() + t.boxes.size(), shown);
}

void TstCanJobsWindow::modeTakenBackWhenTheUnitAnswers_data()
{
    QTest::addColumn<QString>("job");
    // cable-moved: the cable goes to the unit SN 45058 and back; unit-off:
    // the unit is switched off, the link ends, and it is switched on again.
    QTest::addColumn<QString>("end");
    for (const char* end : {"cable-moved", "unit-off"})
        for (const char* job : {"discovery", "commit", "scib", "sensor", "boards", "splitter"})
            QTest::newRow(qPrintable(QString(job) + "-" + end)) << QString(job) << QString(end);
}

// A job whose link session ends under it leaves the unit in its
// configuration mode: its failure box says so, and that the unit is taken
// out of it when it answers again. The other unit behind the cable gets
// nothing of it; once the first unit answers again, the first thing it is
// sent after it named itself is the leave, it leaves the mode, and the
// window says so.
void TstCanJobsWindow::modeTakenBackWhenTheUnitAnswers()
{
    QFETCH(QString, job);
    QFETCH(QString, end);
    JobUnderCable j(end, job == "scib" ? "scib" : QString());
    QVERIFY(j.start(dir_, port_));
    QString failed;
    QStringList* boxes = nullptr;
    QVERIFY(startJob(j, job, &failed, &boxes));
    ControlUnitSim& unit = j.t.b.sim;
    const int told = boxes->size();

    j.endSession();
    QTRY_VERIFY_WITH_TIMEOUT(boxes->size() > told && boxes->last().startsWith(failed), kJobMs);
    const QString said = boxes->last();
    QVERIFY2(said.contains("The BMS SN 123456 was left in its configuration mode, its normal operation stopped: it is "
                           "taken out of it as soon as it answers again."),
             qPrintable(said + " | " + canJobSentences(unit.received()).join(' ') + " | mode "
                        + QString::number(unit.configMode())));
    QVERIFY(j.t.b.dialogs.informations.filter("taken out").isEmpty());
    if (job == "splitter") {
        // The splitter was left in its own mode, taking its parameters.
        QVERIFY(j.t.b.bus.device(j.t.b.unitBus.splitter()).configMode);
        QVERIFY2(said.contains("The CAN devices HTP230 SN 40001 (with the identifiers it had) may still be in their "
                               "configuration mode; the next CAN job on the BMS SN 123456 takes them out of it before "
                               "anything else."),
                 qPrintable(said));
    }
    if (end == "cable-moved") {
        // The other unit is linked and asked who it is; nothing of the job
        // reaches it, nor the leave.
        QTRY_VERIFY_WITH_TIMEOUT(j.t.page->loadQuestion() && j.t.page->loadQuestion()->isVisible(), kJobMs);
        QVERIFY2(canJobSentences(j.other.cu().received()).isEmpty(),
                 qPrintable(canJobSentences(j.other.cu().received()).join(' ')));
    }

    // Back: the unit names itself, and is told to leave the mode before
    // anything else. What the program took in, and how far its writes to
    // the unit had come by then.
    testkit::LogLines log([&unit] { return unit.toolBytesSoFar(); });
    const int from = unit.received().size();
    if (end == "cable-moved")
        j.cable.moveTo(0, 1200);
    else
        unit.switchOn();
    QTRY_VERIFY_WITH_TIMEOUT(!j.t.b.dialogs.informations.filter("taken out").isEmpty(), kJobMs);
    // The features are asked once the leave is answered, which the note may
    // be shown before.
    QTRY_VERIFY_WITH_TIMEOUT(receivedSince(unit, from).contains("FP1,?"), kJobMs);
    // Queries of the other unit's session may still arrive from the cable.
    const QStringList after = receivedSince(unit, from);
    const QStringList changes = after.filter(QRegularExpression("[^?]$"));
    QVERIFY2(changes.value(0) == "CM1,0" && after.indexOf("CM1,0") < after.indexOf("FP1,?"),
             qPrintable(after.join(' ')));
    QVERIFY(!unit.configMode());
    const QStringList note = j.t.b.dialogs.informations.filter("taken out");
    QCOMPARE(note.size(), 1);
    QVERIFY2(note.first().startsWith("The BMS SN 123456 answered again and was taken out of the configuration mode "
                                     "that the "),
             qPrintable(note.first()));
    // Nothing else of the job, and the other unit none of it.
    QTRY_VERIFY_WITH_TIMEOUT(j.t.page->loadQuestion() && j.t.page->loadQuestion()->isVisible(), kJobMs);
    const QList<ControlUnitSim::Received> back = unit.received().mid(from);
    const QStringList jobLines = canJobSentences(back);
    QVERIFY2(!jobLines.isEmpty() && jobLines.count("CM1,0") == jobLines.size(), qPrintable(jobLines.join(' ')));
    // The leave goes again only when its answer had not been taken in (a
    // busy machine): its first byte went out before the answer was logged.
    qint64 firstLeave = -1;
    for (const ControlUnitSim::Received& r : back) {
        if (!r.good || r.sentence != "CM1,0")
            continue;
        if (firstLeave < 0) {
            firstLeave = r.streamEnd;
            continue;
        }
        const qint64 began = r.streamEnd - r.raw.size() - 1;
        const qint64 takenIn = log.markOf("CM1,00", firstLeave);
        QVERIFY2(takenIn < 0 || began < takenIn,
                 qPrintable(QString("the leave went again from byte %1, its answer taken in at byte %2")
                                .arg(began)
                                .arg(takenIn)));
    }
    QCOMPARE(canJobSentences(j.other.cu().received()), QStringList());
}

void TstCanJobsWindow::closeWaitsForTheJob_data()
{
    QTest::addColumn<QString>("job");
    QTest::addColumn<QString>("name");
    QTest::newRow("discovery") << "discovery" << "The CAN device discovery";
    QTest::newRow("commit") << "commit" << "The CAN Devices commit";
    QTest::newRow("scib") << "scib" << "The SCiB module discovery";
    QTest::newRow("sensor") << "sensor" << "The current sensor discovery";
    QTest::newRow("boards") << "boards" << "The temperature board power settings operation";
    QTest::newRow("splitter") << "splitter" << "The CAN Splitter set-up";
}

// The window's close while a job holds the unit in its configuration mode
// is refused, naming the job, with no quit question; the job goes on to its
// end and takes the unit out of the mode; then the window closes.
void TstCanJobsWindow::closeWaitsForTheJob()
{
    QFETCH(QString, job);
    QFETCH(QString, name);
    JobUnderCable j("cable-moved", job == "scib" ? "scib" : QString());
    QVERIFY(j.start(dir_, port_));
    QString failed;
    QStringList* boxes = nullptr;
    QVERIFY(startJob(j, job, &failed, &boxes));
    BMS_GUI* window = j.t.b.w.get();
    ScriptedDialogs& dialogs = j.t.b.dialogs;
    dialogs.quitAnswer = true;

    window->close();
    QCOMPARE(dialogs.informations,
             QStringList{name + " is running.<br>Dadevoz Arezi can be closed when it has finished."});
    QCOMPARE(dialogs.quitQuestions, 0);
    QVERIFY(window->isVisible() && !window->isClosing());
    // The job ends as it would have, the unit out of its mode.
    QTRY_VERIFY_WITH_TIMEOUT(window->runningJobName().isEmpty(), kDiscoveryMs);
    QTRY_VERIFY_WITH_TIMEOUT(!j.t.b.sim.configMode(), kJobMs);
    QVERIFY(canJobSentences(j.t.b.sim.received()).contains("CM1,0"));

    window->close();
    QCOMPARE(dialogs.quitQuestions, 1);
    QVERIFY(window->isClosing());
    QCOMPARE(dialogs.informations.size(), 1);
}

void TstCanJobsWindow::cutCommitLeavesNoModuleInItsMode_data()
{
    // How the commit is cut: the cable pulled and put on the unit SN 45058
    // before it comes back, or the unit starting again.
    QTest::addColumn<QString>("end");
    // The request to the second module that the cut follows: its enter, its
    // identifier, its leave; and what the window says it may hold.
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("held");
    for (const char* end : {"cable-moved", "restart"}) {
        QTest::newRow(qPrintable(QString(end) + "-enter")) << QString(end) << "enter"
                                                          << "(with the identifiers it had)";
        QTest::newRow(qPrintable(QString(end) + "-ids")) << QString(end) << "ids"
                                                        << "(it may hold the CAN identifier 0x";
        QTest::newRow(qPrintable(QString(end) + "-leave")) << QString(end) << "leave"
                                                          << "(it may hold the CAN identifier 0x";
    }
}

// A commit cut just after a request to the second module: the box names
// that module, what it may hold and that the next job takes it out of its
// configuration mode. The other unit gets nothing of it. Back on the same
// unit, the next "Discover Devices" first tells the module to leave its mode
// (and says so); then no module is in its mode, and the discovery shows
// each module with its own id, none marked.
void TstCanJobsWindow::cutCommitLeavesNoModuleInItsMode()
{
    QFETCH(QString, end);
    QFETCH(QString, step);
    QFETCH(QString, held);
    JobUnderCable j(end, QString(), groupModulesOnly(false));
    QVERIFY(j.start(dir_, port_));
    DevicesTab& t = j.t;
    QVERIFY(t.discover(3) && t.mapStrings({kGen1, kGen1 + 1, kGen1 + 2}));
    const quint32 cut = kGen1 + 1;
    const quint16 base = quint16(t.b.sim.param(0x0D03));
    const QByteArray line =
        step == "enter" ? routeLine(route::addressed(route::EnterConfig, 1, cut))
        : step == "ids" ? routeLine(route::withId(route::SetBaseId, canConfig::allocatedId(base, false, 12), false))
                        : routeLine(route::addressed(route::LeaveConfig, 1, cut));
    if (end == "restart")
        t.b.sim.restartOnNext(QString::fromLatin1(line));
    else
        j.cable.leaveAfter(line, 1, 1, 300);
    t.boxes.clear();
    QTest::mouseClick(t.page->commitButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!t.boxes.isEmpty() && t.boxes.last().startsWith(kFailed.section('\n', 0, 0)),
                             kDiscoveryMs);
    const QString said = t.boxes.last();
    QVERIFY2(said.contains(j.endText("the devices")) && said.contains(QString("MWB140 SN %1 %2").arg(cut).arg(held))
                 && said.contains("may still be in their configuration mode")
                 && said.contains("the next CAN job on the BMS SN 123456 takes them out of it before anything else.")
                 && !said.contains(QString("SN %1 ").arg(kGen1 + 2)),
             qPrintable(said));
    QCOMPARE(t.b.bus.device(deviceIndex(t.b.bus, cut)).configMode, step != "leave");

    if (end == "cable-moved") {
        // The other unit is asked who it is, then the cable comes back.
        QTRY_VERIFY_WITH_TIMEOUT(j.other.cu().goodSentences().contains("VR1,?"), kJobMs);
        j.cable.moveTo(0, 300);
    }
    QVERIFY2(linkedTo(t, t.b.sim), qPrintable(QString("question %1 loaded %2 level %3 discover %4 boxes %5")
                                                  .arg(t.page->loadQuestion() && t.page->loadQuestion()->isVisible())
                                                  .arg(t.page->configurationLoaded)
                                                  .arg(t.page->accessLevel)
                                                  .arg(t.page->discoverButton->isEnabled())
                                                  .arg(t.boxes.join(" | "))));
    t.boxes.clear();
    t.b.bus.clearFrames();
    const bool discovered = t.discover(3 - t.page->configuredTable->placedCount());
    QVERIFY2(discovered, qPrintable(QString("listed %1 placed %2 boxes %3 frames %4")
                                        .arg(t.page->unconfiguredTree->entryCount())
                                        .arg(t.page->configuredTable->placedCount())
                                        .arg(t.boxes.join(" | "))
                                        .arg(t.b.bus.frames().size())));
    // The leave went first, and the window said so.
    const QList<CanBusSim::Frame> frames = t.b.bus.frames();
    const auto firstAddressed = std::find_if(frames.cbegin(), frames.cend(), [](const CanBusSim::Frame& f) {
        return f.id == 0x1FFFFEE5 && f.data.size() == 8;
    });
    QVERIFY(firstAddressed != frames.cend());
    QCOMPARE(firstAddressed->data, route::addressed(route::LeaveConfig, 1, cut));
    QVERIFY2(t.boxes.contains(QString("The CAN devices MWB140 SN %1, left in their configuration mode on the BMS SN "
                                      "123456, were taken out of it before the CAN device discovery.")
                                  .arg(cut)),
             qPrintable(t.boxes.join(" | ")));
    QVERIFY(t.released());
    QCOMPARE(t.b.bus.devicesInConfigMode(), QList<quint32>());
    const QMap<quint32, QPair<quint16, int>> shown = shownModules(t.page);
    QSet<quint16> ids;
    for (auto it = shown.cbegin(); it != shown.cend(); ++it) {
        QVERIFY2(!ids.contains(it.value().first), qPrintable(QString("id %1 twice").arg(it.value().first)));
        ids.insert(it.value().first);
        QVERIFY(it.value().second != CellFailed);
    }
    for (quint32 serial : {kGen1, kGen1 + 1, kGen1 + 2})
        QVERIFY(shown.contains(serial));
    if (end == "cable-moved")
        QCOMPARE(canJobSentences(j.other.cu().received()), QStringList());
}

// Two modules answer on one CAN id (one of them stored on a string, one
// not): the discovery marks both, confirms neither, says so and offers the
// commit. The commit gives each its own id, and the next discovery confirms
// them.
void TstCanJobsWindow::modulesSharingAnIdAreNotConfirmed()
{
    DevicesTab t(QString(), groupModulesOnly(false));
    const quint32 shared = t.b.bus.device(deviceIndex(t.b.bus, kGen1)).baseId;
    t.b.bus.updateDevice(deviceIndex(t.b.bus, kGen1 + 1), [shared](CanBusSim::Device& d) { d.baseId = shared; });
    for (const auto& p : QList<QPair<quint16, quint32>>{{kModuleCount, 1}, {0x0D27, kGen1}, {0x0C67, 0}, {0x0C07, 16},
                                                        {kStrings, 1}})
        t.b.sim.setParam(p.first, p.second);
    QVERIFY(t.start(port_));
    QVERIFY(t.discover(2));
    ConfiguredTable* table = t.page->configuredTable;
    QCOMPARE(int(table->cell(0, 0).state), int(CellFailed));
    QCOMPARE(shownModules(t.page).value(kGen1 + 1).second, int(CellFailed));
    QCOMPARE(shownModules(t.page).value(kGen1 + 2).second, int(MappingEmpty));
    QVERIFY2(t.boxes.contains(QString("The CAN Group Modules MWB140 SN %1 and MWB140 SN %2 answer on one CAN ID (%3): the "
                                      "BMS cannot tell them apart.\nPlace the modules on their strings and press "
                                      "\"Commit Configuration\": it gives each module its own CAN ID.")
                                  .arg(kGen1)
                                  .arg(kGen1 + 1)
                                  .arg(table->cell(0, 0).id)),
             qPrintable(t.boxes.join(" | ")));
    QVERIFY(t.page->commitButton->isEnabled());

    QTest::keyClick(t.page->parallelStringsBox, Qt::Key_Up);
    QVERIFY(mapModule(t.page->unconfiguredTree, table, kGen1 + 1, 1));
    QVERIFY(t.commit());
    QVERIFY2(t.boxes.last().startsWith(kFinished), qPrintable(t.boxes.join(" | ")));
    QVERIFY(t.released());
    t.boxes.clear();
    QVERIFY(t.discover(1));
    QCOMPARE(t.boxes, QStringList{kConfigModeText});
    QCOMPARE(int(table->cell(0, 0).state), int(CellConfirmed));
    QCOMPARE(int(table->cell(1, 0).state), int(CellConfirmed));
    QVERIFY(table->cell(0, 0).id != table->cell(1, 0).id);
}

// A module of the strings that the last discovery did not find (it left the
// bus) is not called: the commit goes on with the others at once, and the
// box names it as not found. The enumeration's window is gone when the
// sorting question comes.
void TstCanJobsWindow::moduleNotFoundIsNotCalled()
{
    DevicesTab t(QString(), groupModulesOnly(true));
    QStringList progressAtQuestion;
    t.answer = [&progressAtQuestion](const QString& text) {
        if (text == kSortText)
            for (QProgressDialog* d : progressWindows())
                progressAtQuestion << d->labelText();
        return QMessageBox::Ok;
    };
    QVERIFY(t.start(port_));
    QVERIFY(t.discover(4));
    QVERIFY(t.mapStrings({kGen1, kGen2, kGen1 + 2}));
    QVERIFY(t.b.unitBus.setModulePresent(kGen1 + 2, false));
    QVERIFY(t.discover(1));
    QCOMPARE(int(t.page->configuredTable->cell(2, 0).state), int(CellUnconfirmed));
    t.b.bus.clearFrames();
    QVERIFY(t.commit());
    QCOMPARE(routeRequestsTo(t.b.bus, kGen1 + 2), 0);
    QVERIFY(t.boxes.contains(kSortText));
    QCOMPARE(progressAtQuestion, QStringList());
    const QString said = t.boxes.last();
    QVERIFY2(said.startsWith(kFailed)
                 && said.contains(QString("MWB140 SN: %1 was not found on the CAN bus by the last discovery: it was "
                                          "not called")
                                      .arg(kGen1 + 2))
                 && !said.contains("enter"),
             qPrintable(said));
    QTRY_COMPARE_WITH_TIMEOUT(t.record(0), QString("%1/0/16").arg(kGen1), kJobMs);
    QCOMPARE(t.record(1), QString("%1/1/16").arg(kGen2));
    QCOMPARE(int(t.page->configuredTable->cell(2, 0).state), int(CellFailed));
}

// A module the program did not leave in its configuration mode (a session
// before this start of the program) reports itself in it to the discovery,
// which says so. The commit then tells it to leave the mode before anything
// else, says so, and ends with every device out of its mode.
void TstCanJobsWindow::moduleFoundInItsModeLeavesItFirst()
{
    DevicesTab t(QString(), groupModulesOnly(false));
    t.b.bus.updateDevice(deviceIndex(t.b.bus, kGen1 + 2), [](CanBusSim::Device& d) { d.configMode = true; });
    QVERIFY(t.start(port_));
    QVERIFY(t.discover(3));
    QVERIFY2(t.boxes.contains(QString("The CAN devices MWB140 SN %1 answer in their configuration mode, taking the "
                                      "identifiers and speed meant for other devices; the next CAN job on the BMS SN "
                                      "123456 takes them out of it before anything else.")
                                  .arg(kGen1 + 2)),
             qPrintable(t.boxes.join(" | ")));
    QVERIFY(t.mapStrings({kGen1, kGen1 + 1}));
    t.b.bus.clearFrames();
    QVERIFY(t.commit());
    QVERIFY2(t.boxes.last().startsWith(kFinished), qPrintable(t.boxes.join(" | ")));
    QVERIFY2(t.boxes.contains(QString("The CAN devices MWB140 SN %1, left in their configuration mode on the BMS SN "
                                      "123456, were taken out of it before the CAN Devices commit.")
                                  .arg(kGen1 + 2)),
             qPrintable(t.boxes.join(" | ")));
    QList<QByteArray> routed;
    for (const CanBusSim::Frame& f : t.b.bus.frames())
        if (f.id == 0x1FFFFEE5)
            routed << f.data;
    QVERIFY(!routed.isEmpty());
    QCOMPARE(routed.first(), route::addressed(route::LeaveConfig, 1, kGen1 + 2));
    QVERIFY(t.released());
}

// A CAN device left in its bootloader (a firmware download to it did not
// complete) reports the marker of the configuration mode to the discovery.
// The next job tells it to leave the mode; it answers that it did, yet stays
// in its bootloader: its answer to the version query says so, and so does
// the box, instead of "taken out".
void TstCanJobsWindow::deviceInItsBootloaderIsSaidSo()
{
    DevicesTab t;
    const int board = t.b.unitBus.temperatureBoard();
    t.b.bus.updateDevice(board, [](CanBusSim::Device& d) { d.inBootloader = true; });
    QVERIFY(t.start(port_));
    QVERIFY(t.discover());
    t.boxes.clear();
    QVERIFY(t.discover());
    QVERIFY2(t.boxes.contains(QString("HXTM641 SN %1 waits in its bootloader: it works again only once a whole "
                                      "firmware download to it completes (Update page, CAN Devices).")
                                  .arg(EmulatedBus::kBoardSerial)),
             qPrintable(t.boxes.join(" | ")));
    QVERIFY2(t.boxes.filter("taken out").isEmpty(), qPrintable(t.boxes.join(" | ")));
    QVERIFY(t.b.bus.device(board).inBootloader);
    QVERIFY(t.released());
}

// A commit cut by the cable just after its first module's enter leaves that
// module in its mode on the unit SN 123456. The cable then goes to the unit
// SN 45058, whose bus has modules with the same serials: its discovery
// sends none of them the leave, and nothing is said of them.
void TstCanJobsWindow::modulesLeftAreNotOtherUnits()
{
    JobUnderCable j("cable-moved", QString(), groupModulesOnly(false));
    QVERIFY(j.start(dir_, port_));
    DevicesTab& t = j.t;
    QVERIFY(t.discover(3) && t.mapStrings({kGen1, kGen1 + 1}));
    j.cable.leaveAfter(routeLine(route::addressed(route::EnterConfig, 1, kGen1)), 1, 1, 300);
    t.boxes.clear();
    QTest::mouseClick(t.page->commitButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!t.boxes.isEmpty() && t.boxes.last().contains(QString("MWB140 SN %1 ").arg(kGen1)),
                             kDiscoveryMs);

    QVERIFY(linkedTo(t, j.other.cu()));
    t.boxes.clear();
    j.other.bus().bus().clearFrames();
    QVERIFY(t.discover());
    QVERIFY2(t.boxes.filter("taken out").isEmpty(), qPrintable(t.boxes.join(" | ")));
    for (const CanBusSim::Frame& f : j.other.bus().bus().frames())
        QVERIFY2(!(f.id == 0x1FFFFEE5 && f.data.startsWith(char(route::LeaveConfig))), f.data.toHex().constData());
    QVERIFY(t.b.bus.device(deviceIndex(t.b.bus, kGen1)).configMode);
}

void TstCanJobsWindow::speedChangeCutSaysWhichSideHoldsWhich_data()
{
    // The request the cable leaves after, as the speed change goes from
    // 250 kbps to 500 kbps: the enter of the last module it enters (the new
    // speed not yet sent), or the set-speed request (before the leaves).
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<int>("entered");
    QTest::addColumn<int>("speed"); // the modules' speed code after the cut; -1: none set
    QTest::addColumn<QString>("sides");
    QTest::addColumn<QString>("held");
    QTest::newRow("before-speed") << routeLine(route::addressed(route::EnterConfig, 1, kGen1)) << 2 << -1
                                  << "The BMS SN 123456 keeps the new CAN1 speed 500 kbps, which it runs at from its "
                                     "next start; no CAN device was sent it: they keep 250 kbps. Once the BMS "
                                     "answers again, set its CAN1 speed back to 250 kbps, or to 500 kbps again to "
                                     "move the devices."
                                  << "(with the identifiers it had)";
    QTest::newRow("after-speed") << routeLine(frameBytes({route::SetCanSpeed, route::complement(route::SetCanSpeed), 2})) << 3 << 2
                                 << "The BMS SN 123456 keeps the new CAN1 speed 500 kbps, which it runs at from its "
                                    "next start. It was sent to the CAN devices SN 20003, SN 20002, SN 20001 in "
                                    "their configuration mode: any of them that took it runs at it; the other "
                                    "devices keep 250 kbps. Once the BMS answers again, set its CAN1 speed again to "
                                    "bring them together."
                                 << "(it may hold the new CAN speed)";
}

// A speed change cut by the cable (moved to the unit SN 45058) leaves the
// unit at the new speed and the modules in their configuration mode: one
// box says how far it came, which side holds which speed, and that the next
// CAN job on the unit takes the modules out of their mode, as the record of
// the bus shows them. Nothing reaches the other unit. Back on the unit, the
// next discovery takes them out first and says so.
void TstCanJobsWindow::speedChangeCutSaysWhichSideHoldsWhich()
{
    QFETCH(QByteArray, after);
    QFETCH(int, entered);
    QFETCH(int, speed);
    QFETCH(QString, sides);
    QFETCH(QString, held);
    JobUnderCable j("cable-moved", QString(), groupModulesOnly(false));
    QVERIFY(j.start(dir_, port_));
    DevicesTab& t = j.t;
    QCOMPARE(t.b.sim.param(0x0C02), 3u);
    j.cable.leaveAfter(after, 1, 1, 300);
    t.boxes.clear();
    QVERIFY(testkit::chooseItem(t.page->can1SpeedBox, 2));
    QTRY_VERIFY_WITH_TIMEOUT(!t.boxes.isEmpty() && t.boxes.last().startsWith("CAN speed change has failed."),
                             kDiscoveryMs);
    const QString said = t.boxes.last();
    QCOMPARE(t.boxes.size(), 2); // the question, then the one box
    QStringList devices;
    for (quint32 serial : {kGen1 + 2, kGen1 + 1, kGen1})
        devices << QString("MWB140 SN %1 %2").arg(serial).arg(held);
    const QStringList lines{
        "CAN speed change has failed.", kLinkLost,
        QString("The speed change had found 3 CAN devices; %1 had entered their configuration mode.").arg(entered),
        sides,
        "The BMS SN 123456 was left in its configuration mode, its normal operation stopped: it is taken out of it "
        "as soon as it answers again.",
        "The CAN devices " + devices.join(", ")
            + " may still be in their configuration mode; the next CAN job on the BMS SN 123456 takes them out of it "
              "before anything else.",
        "Connect the BMS again and retry."};
    QCOMPARE(said, lines.join('\n'));
    // The record: the unit holds the new speed, every module is in its mode
    // and holds the speed it was sent.
    QCOMPARE(t.b.sim.param(0x0C02), 2u);
    QCOMPARE(t.b.bus.devicesInConfigMode(), (QList<quint32>{kGen1, kGen1 + 1, kGen1 + 2}));
    for (int i = 0; i < t.b.bus.deviceCount(); ++i)
        QCOMPARE(t.b.bus.device(i).speed, speed);

    // The other unit is asked who it is and gets nothing of the job.
    QTRY_VERIFY_WITH_TIMEOUT(j.other.cu().goodSentences().contains("VR1,?"), kJobMs);
    QCOMPARE(canJobSentences(j.other.cu().received()), QStringList());
    QCOMPARE(writesOf(j.other.cu(), 0x0C02), QStringList());
    j.cable.moveTo(0, 300);
    QVERIFY(linkedTo(t, t.b.sim));
    t.boxes.clear();
    QVERIFY(t.discover(3 - t.page->configuredTable->placedCount()));
    QVERIFY2(t.boxes.contains(QString("The CAN devices MWB140 SN %1, MWB140 SN %2, MWB140 SN %3, left in their "
                                      "configuration mode on the BMS SN 123456, were taken out of it before the CAN "
                                      "device discovery.")
                                  .arg(kGen1 + 2)
                                  .arg(kGen1 + 1)
                                  .arg(kGen1)),
             qPrintable(t.boxes.join(" | ")));
    QVERIFY(t.released());
    QCOMPARE(canJobSentences(j.other.cu().received()), QStringList());
}

// A CAN Splitter set-up cut by the cable after the splitter entered its
// mode: the box says how far it came and that the next CAN job on the unit
// takes the splitter out of its mode. Back on the unit, the next discovery
// does so first and says so.
void TstCanJobsWindow::splitterCutIsTakenOutByTheNextJob()
{
    JobUnderCable j("cable-moved");
    QVERIFY(j.start(dir_, port_));
    QString failed;
    QStringList* boxes = nullptr;
    QVERIFY(startJob(j, "splitter", &failed, &boxes));
    DevicesTab& t = j.t;
    const int told = boxes->size();
    j.endSession();
    QTRY_VERIFY_WITH_TIMEOUT(boxes->size() > told && boxes->last().startsWith(failed), kJobMs);
    const QString said = boxes->last();
    QVERIFY2(said.contains(QRegularExpression("\nThe CAN Splitter SN 40001 had confirmed 0 of the [0-9]+ parameters.\n"))
                 && said.contains("The CAN devices HTP230 SN 40001 (with the identifiers it had) may still be in "
                                  "their configuration mode; the next CAN job on the BMS SN 123456 takes them out of "
                                  "it before anything else."),
             qPrintable(said));
    QCOMPARE(boxes->size(), told + 1);
    QCOMPARE(t.b.bus.devicesInConfigMode(), QList<quint32>{40001});

    QTRY_VERIFY_WITH_TIMEOUT(j.other.cu().goodSentences().contains("VR1,?"), kJobMs);
    j.cable.moveTo(0, 300);
    QVERIFY(linkedTo(t, t.b.sim));
    t.b.bus.updateDevice(t.b.unitBus.splitter(), [](CanBusSim::Device& d) { d.paramSilent = false; });
    t.boxes.clear();
    QVERIFY(t.discover(6 - t.page->configuredTable->placedCount()));
    QVERIFY2(t.boxes.contains("The CAN devices HTP230 SN 40001, left in their configuration mode on the BMS SN "
                              "123456, were taken out of it before the CAN device discovery."),
             qPrintable(t.boxes.join(" | ")));
    QVERIFY(t.released());
    QCOMPARE(canJobSentences(j.other.cu().received()), QStringList());
}

void TstCanJobsWindow::anotherRunnerJobStartsNothing_data()
{
    QTest::addColumn<QString>("job");
    QTest::newRow("discovery") << "discovery";
    QTest::newRow("splitter") << "splitter";
}

// Another job writes to the unit on the window's runner, the unit slow to
// echo its value: a CAN job pressed meanwhile sends nothing to the unit or
// the bus, and its one box names that job. Once it has ended, the CAN job
// runs.
void TstCanJobsWindow::anotherRunnerJobStartsNothing()
{
    QFETCH(QString, job);
    DevicesTab t;
    QVERIFY(t.start(port_));
    ConfigPage* page = t.page;
    QPushButton* button = job == "discovery" ? page->discoverButton : page->splitterCommitButton;
    if (job == "discovery")
        page->tabWidget->setCurrentWidget(page->canDevicesTab);
    else
        QVERIFY(testkit::clickTab(page->tabWidget, page->masterSlaveTab));
    QTRY_VERIFY_WITH_TIMEOUT(button->isVisible() && button->isEnabled(), testkit::kRigWaitMs);

    JobRunner* runner = page->jobRunner();
    QVERIFY(runner);
    ControlUnitSim& unit = t.b.sim;
    unit.setRepliesHeld(true);
    auto release = qScopeGuard([&unit] { unit.setRepliesHeld(false); });
    Job other;
    other.name = "the other job";
    other.steps << JobStep::write(0x0C02, unit.param(0x0C02), "CAN1 speed");
    // Heard after a failed check too, once this function has returned.
    const auto ended = std::make_shared<bool>(false);
    QVERIFY(runner->start(other, [ended](const JobLedger&) { *ended = true; }));
    QTRY_VERIFY_WITH_TIMEOUT(!writesOf(unit, 0x0C02).isEmpty(), testkit::kRigWaitMs);
    QVERIFY(runner->isRunning());
    unit.clearReceived();
    t.b.bus.clearFrames();
    t.boxes.clear();

    QTest::mouseClick(button, Qt::LeftButton);
    const QString said = (job == "discovery" ? QString() : QString("CAN Splitter configuration has failed.\n"))
                         + "Another job writes to the BMS now (the other job): nothing was sent. Try again once it "
                           "has ended.";
    QTRY_VERIFY_WITH_TIMEOUT(!t.boxes.isEmpty(), testkit::kRigWaitMs);
    QCOMPARE(t.boxes, QStringList{said});
    QCOMPARE(canJobSentences(unit.received()), QStringList());
    QVERIFY(t.b.bus.frames().isEmpty());
    QVERIFY(!t.b.waitCursor());
    QVERIFY(button->isEnabled());

    unit.setRepliesHeld(false);
    QTRY_VERIFY_WITH_TIMEOUT(*ended && !runner->isRunning(), testkit::kRigWaitMs);
    if (job == "discovery") {
        QVERIFY(t.discover());
        QVERIFY(t.released());
    } else {
        t.boxes.clear();
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(t.boxes.size() >= 2, kDiscoveryMs);
        QCOMPARE(t.boxes, (QStringList{kConfigModeText, "CAN Splitter configuration finished."}));
        QVERIFY(t.released());
    }
}

void TstCanJobsWindow::cutCommitSaysOnlyWhatWentOut_data()
{
    // pulled-4s: the cable is pulled just after the second module's
    // identifier went out, and put back on the same unit 4 s later.
    // speed-held: the unit starts again as it is asked who it is before the
    // second module's speed request may go out: the request, held for the
    // answer, never goes.
    QTest::addColumn<QString>("cut");
    QTest::newRow("pulled-4s") << "pulled-4s";
    QTest::newRow("speed-held") << "speed-held";
}

// A commit whose frames wait on their way to the unit: a step's wait runs
// only once its frame is out, and the box says only what went out, as the
// record of the bus shows it.
void TstCanJobsWindow::cutCommitSaysOnlyWhatWentOut()
{
    QFETCH(QString, cut);
    JobUnderCable j(cut == "pulled-4s" ? "cable-moved" : "restart", QString(), groupModulesOnly(false));
    QVERIFY(j.start(dir_, port_));
    DevicesTab& t = j.t;
    QVERIFY(t.discover(3) && t.mapStrings({kGen1, kGen1 + 1, kGen1 + 2}));
    const quint16 base = quint16(t.b.sim.param(0x0D03));
    const auto newBase = [base](int k) { return canConfig::allocatedId(base, false, 8 + 4 * quint32(k)); };
    const quint32 secondary = canConfig::allocatedId(base, false, 7);
    const int second = deviceIndex(t.b.bus, kGen1 + 1);
    if (cut == "pulled-4s")
        j.cable.leaveAfter(routeLine(route::withId(route::SetBaseId, newBase(1), false)), 1, 0, 4000);
    else // its answers leave late: the restart is set up before they come
        t.b.bus.updateDevice(second, [](CanBusSim::Device& d) { d.routeReplyDelayMs = 300; });
    t.boxes.clear();
    QTest::mouseClick(t.page->commitButton, Qt::LeftButton);
    if (cut == "speed-held") {
        QTRY_VERIFY_WITH_TIMEOUT(t.b.bus.device(second).secondaryId == secondary, kDiscoveryMs);
        t.b.sim.restartOnNext("VR1,?");
    }
    QTRY_VERIFY_WITH_TIMEOUT(!t.boxes.isEmpty()
                                 && (t.boxes.last().startsWith("CAN Devices Configuration")
                                     || t.boxes.last().startsWith(kFinished)),
                             kDiscoveryMs);
    const QString said = t.boxes.last();
    if (cut == "pulled-4s") {
        // The unit answered again in time: the held frames went out and were
        // answered, and every module took its identifiers.
        QVERIFY2(said.startsWith(kFinished), qPrintable(said));
        for (int k = 0; k < 3; ++k) {
            const CanBusSim::Device d = t.b.bus.device(deviceIndex(t.b.bus, kGen1 + quint32(k)));
            QCOMPARE(d.baseId, newBase(k));
            QVERIFY(!d.configMode);
            QTRY_COMPARE_WITH_TIMEOUT(t.record(k), QString("%1/%2/16").arg(kGen1 + quint32(k)).arg(k), kJobMs);
        }
        QVERIFY(t.released());
        return;
    }
    // The second module took both identifiers and no speed: the box says so.
    const CanBusSim::Device d = t.b.bus.device(second);
    QCOMPARE(d.baseId, newBase(1));
    QCOMPARE(d.secondaryId, secondary);
    QCOMPARE(d.speed, -1);
    QVERIFY(d.configMode);
    QVERIFY2(said.startsWith("CAN Devices Configuration has failed.\n" + j.endText("the devices"))
                 && said.endsWith("\nPlease retry.")
                 && said.contains(QString("These CAN devices had taken their new identifiers and left their "
                                          "configuration mode: MWB140 SN %1; the BMS's module mapping was not written.")
                                      .arg(kGen1))
                 && said.contains(QString("MWB140 SN %1 (it may hold the CAN identifier %2 and the second "
                                          "identifier %3) may still be in their configuration mode")
                                      .arg(kGen1 + 1)
                                      .arg(QString::asprintf("0x%03X", unsigned(newBase(1))),
                                           QString::asprintf("0x%03X", unsigned(secondary)))),
             qPrintable(said));
    QCOMPARE(t.b.bus.devicesInConfigMode(), QList<quint32>{kGen1 + 1});
}

void TstCanJobsWindow::filteredModeRequestGoesThroughTheGate_data()
{
    // pulled: the cable is pulled right after the unit answered the
    // discovery's challenge question, and put back on it 3 s later.
    // moved: it moves to another unit with no break right then.
    QTest::addColumn<QString>("cut");
    QTest::newRow("pulled") << "pulled";
    QTest::newRow("moved") << "moved";
}

// The filtered mode request answers the unit's challenge only once the unit
// has said who it is after that answer, and its wait runs only while it is
// on the wire: a pull does not make it give up (the plain mode asked for
// instead, or the request sent again), and a move sends it to no other unit.
void TstCanJobsWindow::filteredModeRequestGoesThroughTheGate()
{
    QFETCH(QString, cut);
    JobUnderCable j("cable-moved", QString(), groupModulesOnly(false));
    QVERIFY(j.start(dir_, port_));
    DevicesTab& t = j.t;
    t.page->tabWidget->setCurrentWidget(t.page->canDevicesTab);
    QTRY_VERIFY_WITH_TIMEOUT(t.page->discoverButton->isEnabled(), kJobMs);
    j.other.cu().clearReceived();
    t.b.sim.clearReceived();
    if (cut == "pulled")
        j.cable.leaveAfterReply("CM2,00,", 1, 0, 3000);
    else
        j.cable.leaveAfterReply("CM2,00,", 1, 1, 0);
    t.boxes.clear();
    QTest::mouseClick(t.page->discoverButton, Qt::LeftButton);
    if (cut == "pulled") {
        QTRY_VERIFY_WITH_TIMEOUT(!t.b.waitCursor() && t.page->discoverButton->isEnabled(), kDiscoveryMs);
        QCOMPARE(t.page->unconfiguredTree->deviceCount(), 3);
        // Each challenge answered once, and never the plain mode instead.
        const QStringList sent = canJobSentences(t.b.sim.received());
        QVERIFY2(sent.filter(QRegularExpression("^CM2,\\?")).size() == sent.filter(QRegularExpression("^CM2,1,")).size()
                     && sent.filter(QRegularExpression("^CM1,1")).isEmpty(),
                 qPrintable(sent.join(' ')));
        QVERIFY(t.released());
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(t.boxes.size(), 2, kJobMs);
    QVERIFY2(t.boxes.last().startsWith("CAN Devices Discovery has failed.")
                 && t.boxes.last().contains(j.endText("the devices")),
             qPrintable(t.boxes.last()));
    QVERIFY(j.nothingOfTheJobAfter());
}
