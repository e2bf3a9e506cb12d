// The CAN Devices tab: discovery of the CAN peripherals, the mapping of the
// group modules onto cell strings and its commit, the per-module commit of
// the CGMs Map tab, and the CAN speed change.
#include "ConfigPage.h"

#include "CanDeviceCatalog.h"
#include "CanDeviceJobs.h"
#include "ConfigModeOwner.h"
#include "ConfigParam.h"
#include "CurrentSensorActions.h"
#include "GeneralTab.h"
#include "ModuleMapping.h"
#include "ModuleMappingTables.h"
#include "MyGroupBox.h"
#include "ParamIds.h"
#include "SessionMark.h"
#include "SignalWindowTab.h"
#include "TempBreakOutBoardSupport.h"
#include "Tip.h"
#include "canConfig.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSet>
#include <QSpacerItem>
#include <QSpinBox>
#include <QtDebug>

namespace {

constexpr int kMaxCells = CanDeviceJobs::kMaxCells;
constexpr int kIvtSensor = 2;

// The IVT-S sensor's own code for each of our speed codes; 0: it cannot.
constexpr int kIvtSpeeds[] = {2, 0, 4, 8, 0, 0};
// The sensor job of a speed change: stop mode, then its CAN speed.
constexpr quint8 kSensorSpeedSteps = 0x0C;

void widenBox(QMessageBox* box)
{
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(300, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

} // namespace

// "Configured CAN Group Modules" and "Unconfigured KEPO CAN Devices" in rows
// 1 of the tab, with their buttons.
static void addCanDeviceTables(ConfigPage* page, QGridLayout* grid)
{
    auto* configured = new MyGroupBox(ConfigPage::tr("Configured CAN Group Modules"));
    auto* cgrid = new QGridLayout;
    configured->setLayout(cgrid);
    cgrid->setColumnStretch(0, 1);
    auto* stringsRow = new QHBoxLayout;
    page->parallelStringsBox = new QSpinBox;
    page->parallelStringsBox->setRange(1, 32);
    page->parallelStringsBox->setValue(1);
    page->parallelStringsBox->setMaximumWidth(60);
    stringsRow->addWidget(new QLabel(ConfigPage::tr("Number of Parallel Strings:")), 0, Qt::AlignLeft);
    stringsRow->addWidget(page->parallelStringsBox, 0, Qt::AlignLeft);
    cgrid->addLayout(stringsRow, 0, 0);
    page->configuredTable = new ConfiguredTable(page);
    // Tab leaves the table (the arrows move among its cells), as from every
    // other field of the window.
    page->configuredTable->setTabKeyNavigation(false);
    page->configuredTable->setAccessibleName(configured->title());
    cgrid->addWidget(page->configuredTable, 1, 0, 1, 2);
    page->commitButton = new QPushButton(QStringLiteral("Commit Configuration"));
    page->commitButton->setEnabled(false);
    cgrid->addWidget(page->commitButton, 2, 0, 1, 2);
    page->advancedButton = new QPushButton(QStringLiteral("Advanced configuration..."));
    new Tip(page->advancedButton, ConfigPage::tr("Open advanced configuration"), 1, 200, 10000, 0);
    cgrid->addWidget(page->advancedButton, 3, 0, 1, 2);
    grid->addWidget(configured, 1, 0);

    auto* unconfigured = new MyGroupBox(ConfigPage::tr("Unconfigured KEPO CAN Devices"));
    unconfigured->setMaximumWidth(300);
    auto* ugrid = new QGridLayout;
    unconfigured->setLayout(ugrid);
    page->unconfiguredTree = new UnconfiguredTree(page);
    page->unconfiguredTree->setAccessibleName(unconfigured->title());
    ugrid->addWidget(page->unconfiguredTree, 0, 0);
    grid->addWidget(unconfigured, 1, 1);
}

// Progress of the second-generation modules' enumeration and sorting during
// a commit. Nothing stops those once started: no cancel button.
static QProgressDialog* newGen2Progress(ConfigPage* page)
{
    auto* dialog = new QProgressDialog(page);
    dialog->setWindowTitle(ConfigPage::tr("Cell Group Modules"));
    dialog->setCancelButton(nullptr);
    dialog->setRange(0, 100);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setMinimumWidth(400);
    dialog->cancel(); // hidden, and never shown by its own timer
    return dialog;
}

// Hidden for good: a hide alone leaves the dialog's own show timer running
// (started by a value set while it was already on screen), which would
// bring it back over the window seconds after its job.
static void endGen2Progress(QProgressDialog* dialog)
{
    if (dialog)
        dialog->cancel();
}

// The buttons, and the drags between the two tables.
static void connectCanDeviceTables(ConfigPage* page)
{
    QObject::connect(page->discoverButton, &QPushButton::clicked, page, &ConfigPage::slotDiscoverButtonPressed);
    QObject::connect(page->commitButton, &QPushButton::clicked, page, &ConfigPage::slotConfigureButtonPressed);
    QObject::connect(page->parallelStringsBox, QOverload<int>::of(&QSpinBox::valueChanged), page->configuredTable,
                     &ConfiguredTable::slotTableColumnCount);
    QObject::connect(page->configuredTable, &ConfiguredTable::sigColumnCountChanged, page->parallelStringsBox,
                     &QSpinBox::setValue);
    QObject::connect(page->configuredTable, &ConfiguredTable::sigConfigurationChanged, page,
                     &ConfigPage::slotCanDeviceConfigurationChanged);
    QObject::connect(page->configuredTable, &ConfiguredTable::sigDropDevice, page->unconfiguredTree,
                     &UnconfiguredTree::slotAcceptDroppedDevice);
    QObject::connect(page->configuredTable, &ConfiguredTable::sigTableDropAccepted, page->unconfiguredTree,
                     &UnconfiguredTree::slotListDropAccepted);
    QObject::connect(page->unconfiguredTree, &UnconfiguredTree::sigListDropAccepted, page->configuredTable,
                     &ConfiguredTable::slotTableDropAccepted);
}

SignalWindowTab* ConfigPage::createCanDevicesGroup(QWidget* parent)
{
    auto* tab = new SignalWindowTab(parent);
    tab->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    auto* grid = new QGridLayout;
    tab->setLayout(grid);
    grid->setColumnStretch(0, 1);

    discoverButton = new QPushButton(tr("Discover Devices"));
    discoverButton->setEnabled(false);
    discoverButton->setContentsMargins(0, 10, 0, 4);
    new Tip(discoverButton, tr("Discover devices on CAN bus."), 1, 200, 10000, 0);
    legacyDiscoveryBox = new QCheckBox(tr("Discover Legacy Devices"));
    legacyDiscoveryBox->setChecked(false);
    new Tip(legacyDiscoveryBox,
            tr("Also look for legacy devices (before version 2.5).<br>The discovery is then slower."), 1, 200, 10000,
            0);
    grid->addWidget(discoverButton, 0, 0);
    grid->addWidget(legacyDiscoveryBox, 0, 1, Qt::AlignLeft);
    addCanDeviceTables(this, grid);
    commitTip = new Tip(commitButton, tr("Commit CAN Device Discovery first"), 1, 200, 10000, 0);
    actionButtons << discoverButton << commitButton;
    editingActionButtons << discoverButton << commitButton;
    gen2ProgressDialog = newGen2Progress(this);

    // Owned by the page, shown as a window of its own.
    tempBoardWindow =
        new TempBreakOutBoardSupport(this, std::make_unique<HandlerCanLink>([this] { return protocolHandler(); }));
    tempBoardWindow->setParent(this, Qt::Window);
    connect(advancedButton, &QPushButton::clicked, this, [this] {
        tempBoardWindow->show();
        tempBoardWindow->raise();
        tempBoardWindow->activateWindow();
    });
    connectCanDeviceTables(this);

    // A committed new CAN1 speed moves the devices (unless the window
    // routes it elsewhere).
    if (!m_canSpeedChange)
        setCanSpeedChange([this](int code) { changeCanSpeed(uint8_t(code)); });

    // The end of every load: what was found before belongs to the old
    // reading; the table shows the unit's stored mapping.
    connect(this, &ConfigPage::sigConfigurationLoaded, this, [this] {
        clearCanDevicesSection();
        discoverButton->setEnabled(true);
        loadConfiguredCanDevices();
    });

    canDiscoveryDone = false;
    currentSensorFound = false;
    currentSensorSerials.clear();
    currentSensorTypes.clear();
    return tab;
}

bool ConfigPage::warnIfCharging()
{
    if (!isChargingCheckActive())
        return false;
    QMessageBox box(QMessageBox::Warning, tr("WARNING!"),
                    tr("Charging is in progress, and the action \nyou are trying to execute may cause \nundefined "
                       "behavior. Please disconnect the \ncharger before configuring any parameters."),
                    QMessageBox::Ok, this);
    box.setDefaultButton(QMessageBox::Ok);
    runModalBox(&box);
    return true;
}

bool ConfigPage::confirmConfigModeEntry()
{
    const SessionMark asked(protocolHandler());
    QMessageBox box;
    box.setText(QStringLiteral("WARNING!"));
    box.setInformativeText(QStringLiteral("This action requires entering configuration mode.\nWhile in configuration "
                                          "mode, normal operation of\ncontrol unit will be stopped. Continue?"));
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Ok);
    widenBox(&box);
    runModalBox(&box);
    return box.result() == QMessageBox::Ok && answerHolds(asked);
}

bool ConfigPage::canDeviceActionAllowed()
{
    const SessionMark asked(protocolHandler());
    return !warnIfCharging() && confirmConfigModeEntry() && answerHolds(asked);
}

void ConfigPage::passToTempBoardWindow(const QString& line)
{
    if (tempBoardWindow)
        tempBoardWindow->processSentence(line);
}

bool ConfigPage::refuseWhileCanJobRuns()
{
    const ConfigModeOwner::Holder blocker = m_canJobs.blocker();
    if (blocker == ConfigModeOwner::Nobody)
        return false;
    showCanBox(ConfigModeOwner::refusalText(blocker));
    return true;
}

void ConfigPage::setModuleCommitButtonsEnabled(bool on)
{
    // A job's end gives them back only to a user who may edit.
    on = on && editingActionsAllowed();
    for (const ModuleRecord& r : moduleRecords)
        if (r.commitButton)
            r.commitButton->setEnabled(on);
}

static void setTablesDragDrop(ConfigPage* page, bool on)
{
    if (page->configuredTable)
        page->configuredTable->setDragDropEnabled(on);
    if (page->unconfiguredTree)
        page->unconfiguredTree->setDragDropEnabled(on);
}

// A commit is offered only for what a discovery has found since the load,
// and never past the cell limit.
static bool commitOffered(const ConfigPage* page)
{
    return page->canDiscoveryDone && page->configuredTable
           && page->configuredTable->totalCellCount() <= CanDeviceJobs::kMaxCells;
}

static void setCanButtons(ConfigPage* page, bool on)
{
    on = on && page->editingActionsAllowed();
    if (page->discoverButton)
        page->discoverButton->setEnabled(on);
    if (page->commitButton)
        page->commitButton->setEnabled(on && commitOffered(page));
}

void ConfigPage::refreshCanDeviceButtons()
{
    const bool jobRuns = (canService() && canService()->isBusy()) || m_canJobs.speedAfterSensor >= 0;
    setCanButtons(this, !jobRuns);
}

static quint16 deviceBaseId(const ConfigPage* page)
{
    if (!page->deviceBaseIdEdit)
        return 0;
    QString text = page->deviceBaseIdEdit->text();
    text.remove('x');
    return quint16(text.toUInt(nullptr, 16));
}

// A device commit gives the devices the speed the unit itself runs its
// CAN1 bus at, as last read from or written to it, never a guessed one. The
// box may show an edit not yet sent.
bool ConfigPage::commitMayStart(quint8* speedCode, const std::function<bool()>& mappingRefused)
{
    if (refuseWhileCanJobRuns() || (mappingRefused && mappingRefused()))
        return false;
    const ConfigParamSlot* slot = paramSlot(paramid::CanSpeed);
    if (!slot || !slot->valid || slot->value > 5) {
        showCanBox(QStringLiteral("The CAN1 speed of the control unit is not known.\nLoad the configuration from "
                                  "the unit, then commit again."));
        return false;
    }
    *speedCode = quint8(slot->value);
    if (!canDeviceActionAllowed() || (mappingRefused && mappingRefused()))
        return false;
    setCursor(Qt::WaitCursor);
    return true;
}

// A commit's start: the controls wait for its report; one that did not
// start gives them back and names a job that took the bus meanwhile.
static void followCommitStart(ConfigPage* page, bool started)
{
    setCanButtons(page, false);
    if (started)
        return;
    page->unsetCursor();
    setCanButtons(page, true);
    page->refuseWhileCanJobRuns();
}

// A commit without a module on the strings would write an empty pack.
const char* const kNothingMapped = "No CAN Group Module is placed on the strings.\nPlace the modules, then commit "
                                   "the configuration.";

void ConfigPage::slotDiscoverButtonPressed()
{
    if (!canService() || !configuredTable)
        return;
    if (refuseWhileCanJobRuns() || !canDeviceActionAllowed())
        return;
    setCursor(Qt::WaitCursor);
    const bool commitWasEnabled = commitButton->isEnabled();
    setCanButtons(this, false);
    if (!canService()->startDiscovery(legacyDiscoveryBox && legacyDiscoveryBox->isChecked())) {
        // Nothing started: what the last discovery found stays, and so do
        // the controls. A job that took the bus meanwhile is named.
        unsetCursor();
        discoverButton->setEnabled(true);
        commitButton->setEnabled(commitWasEnabled);
        refuseWhileCanJobRuns();
        return;
    }
    unconfiguredTree->clearDevices();
    configuredTable->setAllCellStates(CellUnconfirmed);
    currentSensorFound = false;
    currentSensorSerials.clear();
    currentSensorTypes.clear();
}

void ConfigPage::slotConfigureButtonPressed()
{
    if (!canService() || !configuredTable)
        return;
    // Asked again after the questions: a load ending meanwhile empties the
    // table.
    auto refuseMapping = [this] {
        if (configuredTable->collectPlacedDevices() == 0) {
            showCanBox(QString::fromLatin1(kNothingMapped));
            return true;
        }
        // A module sits on one string: the unit's mapping would name it
        // twice, and the module would take the second place's identifiers.
        uint32_t twice = 0;
        int string = -1;
        if (configuredTable->placedTwice(&twice, &string)) {
            const QString where = string < 0 ? QStringLiteral("on more than one string")
                                             : QStringLiteral("more than once on string %1").arg(string);
            showCanBox(QStringLiteral("CAN Group Module SN: %1 is placed %2.\nTake it off all but one, then commit "
                                      "the configuration.")
                           .arg(twice)
                           .arg(where));
            return true;
        }
        return false;
    };
    quint8 speed = 0;
    if (!commitMayStart(&speed, refuseMapping))
        return;
    const int n = configuredTable->collectPlacedDevices();
    canService()->clearCommitLists();
    if (currentSensorFound)
        for (int i = 0; i < currentSensorTypes.size() && i < currentSensorSerials.size(); ++i)
            canService()->addCommitDevice(kCanCurrentSensorType, currentSensorSerials.at(i));
    for (int i = 0; i < n; ++i) {
        quint16 type = 0;
        quint32 serial = 0;
        // A module of the stored mapping no discovery named (no type) is
        // told apart by the commit's end.
        if (configuredTable->placedDeviceAt(i, &type, &serial, nullptr, nullptr, nullptr, nullptr))
            canService()->addCommitDevice(type, serial, type == 0 || canService()->foundByLastDiscovery(type, serial));
    }
    const quint16 base = deviceBaseId(this);
    // Only what the discovery found on the bus: a module taken off the
    // strings that has left the bus would only be called in vain.
    for (int i = 0; i < unconfiguredTree->deviceCount(); ++i) {
        quint16 type = 0;
        quint32 serial = 0;
        if (unconfiguredTree->deviceAt(i, &type, &serial) && canService()->foundByLastDiscovery(type, serial))
            canService()->addUnassignedDevice(type, serial);
    }
    const bool started = canService()->startCommit(base, extendedIdBox && extendedIdBox->isChecked(), speed);
    followCommitStart(this, started);
}

void ConfigPage::slotCanDeviceOperationStatus(int status, int operation)
{
    m_canJobs.operationStatus(status, operation);
}

void ConfigPage::showCanBox(const QString& text, bool failure)
{
    QMessageBox box(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok, this);
    if (failure)
        box.setDefaultButton(QMessageBox::Ok);
    runModalBox(&box);
}

// A module read back from the unit's mapping carries only the low 16 bits
// of its serial and no type: a discovered module matches it by those bits.
static bool findMappedModule(const ConfiguredTable* table, quint32 serial, quint8* string, quint8* position)
{
    if (table->findDevice(serial, string, position, nullptr))
        return true;
    for (int s = ConfiguredTable::kStrings - 1; s >= 0; --s) {
        for (int p = 0; p < ConfiguredTable::kPositions; ++p) {
            const ModuleCell& c = table->cell(s, p);
            if (c.occupied && c.typeId == 0 && c.serial == (serial & 0xFFFFu)) {
                *string = quint8(s);
                *position = quint8(p);
                return true;
            }
        }
    }
    return false;
}

// The module id a device's CAN base identifier gives (four identifiers for
// each device, after the first eight).
static quint16 canModuleId(quint32 base)
{
    return quint16(((base - 8u) >> 2) + 1u);
}

namespace {
struct DiscoveredCanDevice
{
    quint16 type = 0;
    quint32 serial = 0;
    quint32 base = 0;
    quint8 cells = 0;
};
} // namespace

// What the last discovery found, in its order.
static QVector<DiscoveredCanDevice> discoveredCanDevices(canConfig* service)
{
    QVector<DiscoveredCanDevice> found;
    for (int i = 0; i < service->discoverListSize() && i < 256; ++i) {
        DiscoveredCanDevice d;
        quint32 version = 0;
        if (!service->discoverListEntry(quint8(i), d.type, d.serial, version, d.base, d.cells))
            break;
        found.append(d);
    }
    return found;
}

// Group modules the last discovery found answering on one CAN identifier:
// the unit cannot tell their cells apart, and neither is confirmed. Both
// are marked, one box names them, and the commit that gives each its own
// identifier is offered.
void ConfigPage::markCanModulesSharingAnId()
{
    QMap<quint32, QVector<QPair<quint16, quint32>>> byId;
    for (const DiscoveredCanDevice& d : discoveredCanDevices(canService()))
        if (canDeviceIsGroupModule(d.type))
            byId[d.base].append({d.type, d.serial});
    QStringList lines;
    for (auto it = byId.cbegin(); it != byId.cend(); ++it) {
        if (it.value().size() < 2)
            continue;
        QStringList names;
        for (const auto& m : it.value()) {
            names << canDevicePartNumber(m.first) + QStringLiteral(" SN %1").arg(m.second);
            quint8 s = 0, p = 0;
            if (findMappedModule(configuredTable, m.second, &s, &p))
                configuredTable->setCellState(s, p, CellFailed);
            else
                unconfiguredTree->setEntryState(m.second, CellFailed);
        }
        lines << QStringLiteral("The CAN Group Modules %1 answer on one CAN ID (%2): the BMS cannot tell them apart.")
                     .arg(names.join(QStringLiteral(" and ")))
                     .arg(canModuleId(it.key()));
    }
    if (lines.isEmpty())
        return;
    commitButton->setStyleSheet(QStringLiteral("QPushButton {background-color: yellow;}"));
    commitTip->setText(ConfigPage::tr("Modules share a CAN ID: commit the configuration to give each its own"));
    showCanBox(lines.join(QLatin1Char('\n'))
                     + QStringLiteral("\nPlace the modules on their strings and press \"Commit Configuration\": it "
                                      "gives each module its own CAN ID."),
                     true);
}

void ConfigPage::showDiscoveredCanDevices()
{
    if (!canService() || !configuredTable)
        return;
    unconfiguredTree->clearDevices();
    canDiscoveryDone = true;
    for (const DiscoveredCanDevice& d : discoveredCanDevices(canService())) {
        const quint16 type = d.type;
        const quint32 serial = d.serial;
        const quint8 cells = d.cells;
        const quint16 moduleId = canModuleId(d.base);
        if (canDeviceIsGroupModule(type)) {
            quint8 s = 0, p = 0;
            if (findMappedModule(configuredTable, serial, &s, &p))
                configuredTable->placeDeviceAt(type, serial, s, p, cells != 0 ? CellConfirmed : CellUnconfirmed,
                                               cells, moduleId);
            else
                unconfiguredTree->addDevice(type, serial, cells, moduleId);
        } else {
            if (type == kCanCurrentSensorType) {
                currentSensorFound = true;
                currentSensorTypes << type;
                currentSensorSerials << serial;
            }
            unconfiguredTree->addDevice(type, serial, 255, moduleId);
        }
    }
    // The discovery is done now: the commit follows the table.
    setCanButtons(this, true);
    markCanModulesSharingAnId();
}

// The CAN ids the devices use from the base on (the module ids follow
// the base, four for each device).
static QString usedAddressText(quint16 base, bool extended, quint8 devices)
{
    quint32 first = 0, last = 0;
    if (extended) {
        first = quint32(base) * 0x10000u + 1u;
        last = quint32(base) * 0x10000u + 4u * devices + 7u;
    } else {
        first = (quint32(base) + 1u) & 0x7FFu;
        last = (quint32(base) + 4u * devices + 7u) & 0x7FFu;
    }
    return QStringLiteral("Internal CAN devices configuration finished.\nUsed CAN Address range is from 0x")
           + QString::asprintf("%08X", first) + QStringLiteral("\nup to 0x") + QString::asprintf("%08X", last)
           + QStringLiteral(". If those addresses are conflicting,\nthen choose different base ID and reconfigure "
                            "CAN Devices");
}

QList<int> ConfigPage::pendingMappingWrites() const
{
    QSet<const QWidget*> editors{moduleCountEdit};
    for (const ModuleRecord& r : moduleRecords)
        editors << r.serialEdit << r.stringEdit << r.cellCountEdit;
    QList<int> ids;
    for (const ConfigParam* p : qAsConst(m_params)) {
        const int id = p->paramId();
        const bool mapping =
            editors.contains(p->widget) || id == paramid::PackCellCount || id == paramid::CellStrings;
        if (mapping && p->slot && p->slot->pending && !ids.contains(id))
            ids << id;
    }
    return ids;
}

QString ConfigPage::awaitMappingStored(const QList<int>& written)
{
    QList<int> unconfirmed;
    awaitWriteAnswers(pendingMappingWrites(), &unconfirmed);
    // Never read (or the link went since): its write was never sent.
    for (int id : written) {
        const ConfigParamSlot* slot = m_slots.value(id);
        if ((!slot || !slot->valid) && !unconfirmed.contains(id))
            unconfirmed << id;
    }
    if (unconfirmed.isEmpty())
        return QString();
    QStringList names;
    for (int id : qAsConst(unconfirmed))
        names << QString::asprintf("0x%04X", unsigned(id));
    return QStringLiteral("The BMS did not store the module mapping: it did not confirm %1.")
        .arg(names.join(QStringLiteral(", ")));
}

void ConfigPage::finishCanDeviceCommit(bool failed)
{
    if (!canService() || !configuredTable)
        return;
    CanDeviceJobs::CommitTally tally = m_canJobs.recordCommittedDevices();
    if (canService()->sortingUnfinished())
        tally.failures << QStringLiteral("Sorting of cells failed: the cells are not sorted.");
    // A device named as not configured is a failure, whatever the job said.
    failed = failed || !tally.failures.isEmpty();
    m_canJobs.storeCommittedMapping(tally, failed);
    // Done once the unit holds the mapping: a value it kept is a failure.
    const QString notStored = awaitMappingStored();
    if (!notStored.isEmpty()) {
        tally.failures << notStored;
        failed = true;
    }
    const quint8 devices = quint8(tally.placed + unsigned(canService()->unassignedDeviceCount()));
    QString text = usedAddressText(deviceBaseId(this), extendedIdBox && extendedIdBox->isChecked(), devices);
    // What did work is kept above; the box says which devices did not.
    // Devices the commit could not take out of their mode are named with
    // what becomes of them.
    const QString devicesLeft = canService()->devicesLeftText();
    if (!devicesLeft.isEmpty())
        tally.failures << devicesLeft;
    failed = failed || !devicesLeft.isEmpty();
    if (failed)
        text = QString::fromLatin1(kCanCommitFailed)
               + (tally.failures.isEmpty() ? QString()
                                           : QStringLiteral("\n\n") + tally.failures.join(QLatin1Char('\n')));
    showCanBox(text, failed);
    setCanButtons(this, true);
    commitButton->setStyleSheet(QString());
    commitTip->setText(tr("Reconfigure the devices on internal CAN bus."));
}

void ConfigPage::finishSingleModuleCommit()
{
    showCanBox(QStringLiteral("CGM configuration finished.\n"));
    setCanButtons(this, true);
}

void ConfigPage::slotCanDeviceConfigurationChanged()
{
    if (!configuredTable || !commitButton)
        return;
    const quint16 total = quint16(configuredTable->totalCellCount());
    if (total > kMaxCells) {
        commitButton->setEnabled(false);
        commitButton->setStyleSheet(QStringLiteral("QPushButton {background-color: red;}"));
        commitTip->setText(tr("Total cell count is greated that 512"));
        showCanBox(QString::asprintf("Total cell count %u is greater that maximum supported number!", unsigned(total)));
    } else if (canDiscoveryDone) {
        commitButton->setEnabled(editingActionsAllowed());
        commitButton->setStyleSheet(QStringLiteral("QPushButton {background-color: yellow;}"));
        commitTip->setText(tr("Configuration changed: commit new configuration"));
    } else {
        commitButton->setEnabled(false);
        commitTip->setText(tr("Commit CAN Device Discovery first"));
    }
}

void ConfigPage::loadConfiguredCanDevices()
{
    if (!configuredTable)
        return;
    showStoredMapping(this, configuredTable, unconfiguredTree);
    // An unknown string count (0) leaves the placed modules where they are.
    if (parallelStringsBox && paramValue(paramid::CellStrings) != 0)
        parallelStringsBox->setValue(int(paramValue(paramid::CellStrings)));
}

// The devices, sensors and discovery of one unit never reach another's
// commit.
void ConfigPage::clearCanDevicesSection()
{
    canDiscoveryDone = false;
    currentSensorFound = false;
    currentSensorSerials.clear();
    currentSensorTypes.clear();
    setCanButtons(this, false);
    if (configuredTable)
        configuredTable->clearAll();
    if (unconfiguredTree)
        unconfiguredTree->clearDevices();
}

void ConfigPage::slotCanDeviceSortingRequest(uint8_t request)
{
    if (!canService())
        return;
    if (request > 1) {
        canService()->setSortingAnswer(2, false);
        return;
    }
    // The enumeration is over: its window does not stay under the question.
    endGen2Progress(gen2ProgressDialog);
    QMessageBox box;
    box.setText(QStringLiteral("Cells sorting!"));
    box.setInformativeText(request == 0 ? QStringLiteral("There are some cells to sort.\nIt will take some time. "
                                                         "Continue?")
                                        : QStringLiteral("Sorting of cells failed.\nRetry?"));
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Ok);
    widenBox(&box);
    runModalBox(&box);
    if (box.result() == QMessageBox::Ok)
        canService()->setSortingAnswer(request, true);
    else if (box.result() == QMessageBox::Cancel)
        canService()->setSortingAnswer(request, false);
    else
        canService()->setSortingAnswer(2, false);
}

void ConfigPage::slotCanDevicesTakenBack(QString text, bool allLeft)
{
    showCanBox(text, !allLeft);
}

void ConfigPage::slotCGMGen2StatusUpdate(uint32_t operation, uint32_t stage, uint32_t done, uint32_t total)
{
    if (!gen2ProgressDialog) {
        qDebug("need to create cgm gen 2 progress bar;\n");
        return;
    }
    const int percent = total ? int(done * 100u / total) : 0;
    if (operation == 0 || operation == 1) {
        gen2ProgressDialog->setLabelText(operation == 0 ? tr("Enumerating cells") : tr("Sorting cells"));
        const uint32_t lastStage = operation == 0 ? 1 : 3;
        if (stage == 0) {
            // An enumeration starts per module: the modules before it are done.
            gen2ProgressDialog->reset();
            gen2ProgressDialog->setValue(operation == 0 && done > 0 && total ? int((done - 1) * 100u / total) : 0);
            gen2ProgressDialog->show();
        } else if (stage <= lastStage) {
            gen2ProgressDialog->setValue(percent);
        } else {
            gen2ProgressDialog->setValue(100);
            endGen2Progress(gen2ProgressDialog);
        }
    } else if (canService()) {
        canService()->cancelGen2Operation(quint8(operation));
    }
}

void ConfigPage::slotCGMGen2StatusCancel()
{
    qDebug("cgm gen2 status cancel\n");
}

void ConfigPage::slotCommitCGMButtonPressed()
{
    const QVariant v = sender() ? sender()->property("CGMID") : QVariant();
    bool ok = false;
    const unsigned index = v.toUInt(&ok);
    if (!v.isValid() || !ok || index >= unsigned(kModuleRecords))
        return;
    qDebug() << QStringLiteral("CGM Commit Slot clicked: %1").arg(index);
    quint8 speed = 0;
    if (!canService() || !commitMayStart(&speed))
        return;
    const ModuleRecord& r = moduleRecords[index];
    const quint16 type = cgmTypeBox ? quint16(cgmTypeBox->currentData().toUInt()) : 0;
    // What the row shows: the user's typing counts before it is written.
    quint32 serial = moduleRowText(this, r.serialEdit, moduleSerialId(int(index) + 1)).toUInt(nullptr, 10);
    // The record keeps the low 16 bits: a placed module with those bits
    // gives its whole serial.
    if (configuredTable) {
        for (int s = 0; s < ConfiguredTable::kStrings; ++s)
            for (int p = 0; p < ConfiguredTable::kPositions; ++p) {
                const ModuleCell& c = configuredTable->cell(s, p);
                if (c.occupied && c.typeId != 0 && (c.serial & 0xFFFFu) == serial)
                    serial = c.serial;
            }
    }
    const quint8 cells = quint8(moduleRowText(this, r.cellCountEdit, moduleCellCountId(int(index) + 1)).toUInt(nullptr, 10));
    const bool started = canService()->startSingleModuleCommit(quint8(index), type, serial, cells, deviceBaseId(this),
                                                              extendedIdBox && extendedIdBox->isChecked(), speed);
    followCommitStart(this, started);
}

void ConfigPage::putCanSpeedBack(int code)
{
    if (!can1SpeedBox)
        return;
    ++m_programmaticChange;
    can1SpeedBox->setCurrentIndex(can1SpeedBox->findData(code));
    --m_programmaticChange;
    for (ConfigParam* p : qAsConst(m_params))
        if (p->slot && p->slot->id == paramid::CanSpeed && p->widget == can1SpeedBox) {
            if (p->slot->currentValue() == uint32_t(code))
                takeBackEdit(p); // never written: the unit holds it
            else
                submitParam(p);
        }
}

void ConfigPage::changeCanSpeed(uint8_t speedCode)
{
    if (m_canJobs.speedWarningOpen)
        return;
    const SessionMark asked(protocolHandler());
    const int previous = previousCanSpeed;
    // The new speed is already in the unit: while another job holds the bus
    // (or the unit's configuration mode) the devices and the sensor cannot
    // follow, so the unit goes back to theirs.
    const ConfigModeOwner::Holder blocker = m_canJobs.blocker();
    if (blocker != ConfigModeOwner::Nobody) {
        putCanSpeedBack(previous);
        showCanBox(ConfigModeOwner::holderName(blocker)
                   + QStringLiteral(" is running.\nThe CAN1 speed is not changed."));
        return;
    }
    const bool ivt = ivtSensorChosen();
    if (!canSpeedChangeConfirmed(speedCode, previous, ivt)) {
        // Refused or cancelled: the devices stay at their speed, and so
        // does the unit.
        putCanSpeedBack(previous);
        return;
    }
    // The edit went with its link session: the next unit's devices stay.
    if (!answerHolds(asked) || !canService())
        return;
    // The devices follow the unit: moved to a speed it did not store, they
    // would be lost to it after the reset.
    if (!unitStoredCanSpeed(speedCode, asked)) {
        showCanBox(tr("The BMS did not store the new CAN1 speed: the CAN devices keep theirs."), true);
        return;
    }
    m_canJobs.speedBeforeChange = previous;
    // The current sensor first: it is stopped and given its code of the new
    // speed; the devices follow when its job has ended (one job on the bus
    // at a time). A sensor never discovered starts nothing.
    if (ivt && sensorTakesCanSpeedFirst(speedCode, previous))
        return;
    startDeviceSpeedChange(speedCode);
}

bool ConfigPage::ivtSensorChosen() const
{
    bool ivt = false;
    for (ConfigParam* p : m_params)
        if (p->slot && p->slot->id == paramid::SensorType)
            if (auto* combo = qobject_cast<QComboBox*>(p->widget))
                ivt = combo->currentData().toInt() == kIvtSensor;
    return ivt;
}

bool ConfigPage::canSpeedChangeConfirmed(uint8_t speedCode, int previous, bool ivt)
{
    const bool ivtRefuses = ivt && (speedCode >= 6 || kIvtSpeeds[speedCode] == 0);
    QMessageBox box;
    box.setText(QStringLiteral("WARNING!"));
    if (ivtRefuses) {
        ++m_programmaticChange;
        if (can1SpeedBox)
            can1SpeedBox->setCurrentIndex(can1SpeedBox->findData(previous));
        --m_programmaticChange;
        box.setInformativeText(QStringLiteral("This speed mode is not supported by ISAScale Isabellenhütte "
                                              "sensor.\nUse 1Mbps, 500Kbps(default) or 250Kbps."));
        box.setStandardButtons(QMessageBox::Ok);
    } else {
        box.setInformativeText(QStringLiteral("This action requires entering configuration mode.\nWhile in "
                                              "configuration mode, normal operation of\ncontrol unit will be "
                                              "stopped."));
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Ok);
    }
    widenBox(&box);
    m_canJobs.speedWarningOpen = true;
    runModalBox(&box);
    m_canJobs.speedWarningOpen = false;
    return !ivtRefuses && box.result() == QMessageBox::Ok;
}

bool ConfigPage::sensorTakesCanSpeedFirst(uint8_t speedCode, int previous)
{
    CurrentSensorService* sensor =
        general && general->sensorActions ? general->sensorActions->service() : nullptr;
    if (!sensor || !sensor->knowsSensor())
        return false;
    sensor->setBitRateCode(quint8(kIvtSpeeds[speedCode]));
    sensor->startCommit(kSensorSpeedSteps);
    if (sensor->isBusy()) {
        m_canJobs.speedAfterSensor = speedCode;
        setCursor(Qt::WaitCursor);
        setCanButtons(this, false);
        setModuleCommitButtonsEnabled(false);
        return true;
    }
    // Not started (the unit refused its configuration mode): the devices
    // moved without the sensor would lose it.
    putCanSpeedBack(previous);
    m_canJobs.speedBeforeChange = -1;
    showCanBox(QStringLiteral("The current sensor did not take the new CAN speed.\nThe CAN1 speed is not "
                              "changed."),
               true);
    return true;
}

bool ConfigPage::unitStoredCanSpeed(uint8_t speedCode, const SessionMark& asked)
{
    ConfigParamSlot* slot = m_slots.value(paramid::CanSpeed);
    if (!slot)
        return false;
    // An edit is written here, not after the rules, so that its echo can
    // be awaited; a file's value was confirmed as it was sent.
    for (ConfigParam* p : qAsConst(slot->params))
        if (p->editState == Edited || p->editState == SubmitRequested)
            submitParam(p);
    QList<int> unconfirmed;
    awaitWriteAnswers({paramid::CanSpeed}, &unconfirmed);
    return asked.lasts(protocolHandler()) && slot->valid && !slot->pending && slot->value == uint32_t(speedCode);
}

void ConfigPage::startDeviceSpeedChange(uint8_t speedCode, bool sensorMoved)
{
    if (!canService())
        return;
    // A failure to start has already been reported (and undone) through
    // the status; a refusal (a job started meanwhile) has no status.
    if (!canService()->startSpeedChange(quint8(speedCode)) && m_canJobs.speedBeforeChange >= 0) {
        const int previous = m_canJobs.speedBeforeChange;
        putCanSpeedBack(previous);
        m_canJobs.speedBeforeChange = -1;
        unsetCursor();
        setCanButtons(this, true);
        setModuleCommitButtonsEnabled(true);
        QString text = ConfigModeOwner::holderName(m_canJobs.blocker())
                       + QStringLiteral(" is running.\nThe CAN1 speed is not changed.");
        // The sensor cannot be moved back while the bus is taken: say where
        // it is, so that the next change brings everything together.
        if (sensorMoved)
            text += QStringLiteral("\nThe current sensor already uses the new speed: set the CAN1 speed again "
                                   "when the other operation has ended.");
        showCanBox(text);
    }
}

void ConfigPage::resetBmsAndReconnect()
{
    sendSentence(QStringLiteral("RS1,"), QString(), 20, 200);
    m_canJobs.pauseAfterReset(1000);
    setConnected(true);
}

// The page as its CAN jobs see it.
bool ConfigPage::CanJobsSide::isLinked() const
{
    return m_page->connected;
}

void ConfigPage::CanJobsSide::setBusyCursor(bool busy)
{
    if (busy)
        m_page->setCursor(Qt::WaitCursor);
    else
        m_page->unsetCursor();
}

void ConfigPage::CanJobsSide::setButtonsEnabled(bool on)
{
    setCanButtons(m_page, on);
}

void ConfigPage::CanJobsSide::setDragDropEnabled(bool on)
{
    setTablesDragDrop(m_page, on);
}

void ConfigPage::CanJobsSide::setModuleCommitButtonsEnabled(bool on)
{
    m_page->setModuleCommitButtonsEnabled(on);
}

void ConfigPage::CanJobsSide::showBox(const QString& text, bool failure)
{
    m_page->showCanBox(text, failure);
}

void ConfigPage::CanJobsSide::clearFoundDevices()
{
    if (m_page->unconfiguredTree)
        m_page->unconfiguredTree->clearDevices();
}

void ConfigPage::CanJobsSide::showDiscoveredDevices()
{
    m_page->showDiscoveredCanDevices();
}

void ConfigPage::CanJobsSide::finishCommit(bool failed)
{
    m_page->finishCanDeviceCommit(failed);
}

void ConfigPage::CanJobsSide::finishSingleModuleCommit()
{
    m_page->finishSingleModuleCommit();
}

void ConfigPage::CanJobsSide::endGen2Progress()
{
    ::endGen2Progress(m_page->gen2ProgressDialog);
}

bool ConfigPage::CanJobsSide::extendedIds() const
{
    return m_page->extendedIdBox && m_page->extendedIdBox->isChecked();
}

bool ConfigPage::CanJobsSide::sensorJobSessionEnded() const
{
    const GeneralTabWidgets* general = m_page->general;
    CurrentSensorService* sensor = general && general->sensorActions ? general->sensorActions->service() : nullptr;
    return sensor && sensor->jobSessionEnded();
}

ConfiguredTable* ConfigPage::CanJobsSide::configuredTable()
{
    return m_page->configuredTable;
}

int ConfigPage::CanJobsSide::moduleRecordCount() const
{
    return kModuleRecords;
}

void ConfigPage::CanJobsSide::writeModuleRecord(int k, quint32 serial, int string, int cells)
{
    m_page->writeModuleRecord(k, serial, string, cells);
}

void ConfigPage::CanJobsSide::setModuleCount(unsigned count)
{
    setRecordText(m_page->moduleCountEdit, QString::number(count));
}

void ConfigPage::CanJobsSide::writePackSize(int cells)
{
    m_page->writePackSize(cells, m_page->parallelStringsBox->value());
}

void ConfigPage::CanJobsSide::putCanSpeedBack(int code)
{
    m_page->putCanSpeedBack(code);
}

void ConfigPage::CanJobsSide::startDeviceSpeedChange(quint8 speedCode, bool sensorMoved)
{
    m_page->startDeviceSpeedChange(speedCode, sensorMoved);
}

void ConfigPage::CanJobsSide::resetUnitAndReconnect()
{
    m_page->resetBmsAndReconnect();
}

QString ConfigPage::CanJobsSide::canSpeedText(int code) const
{
    QComboBox* box = m_page->can1SpeedBox;
    const int i = box ? box->findData(code) : -1;
    return i >= 0 ? box->itemText(i) : QStringLiteral("code %1").arg(code);
}

void joinCanDevices(canConfig* service, ConfigPage* page)
{
    if (!service || !page)
        return;
    page->setCanDeviceService(service);
    // The state of charge the file load hands the current sensor, and the
    // speed change the load must not reset the unit under.
    page->setCurrentSensorSocSender([service](quint16 base, bool extended, int soc) {
        service->sendCurrentSensorSoc(base, extended, quint32(soc));
    });
    page->setSpeedChangeRunningProbe([service] { return service->isSpeedChangeRunning(); });
    QObject::connect(service, &canConfig::sigCanDeviceOperationStatus, page, &ConfigPage::slotCanDeviceOperationStatus);
    QObject::connect(service, &canConfig::sigCanDeviceSortingRequest, page, &ConfigPage::slotCanDeviceSortingRequest);
    QObject::connect(service, &canConfig::sigCGMGen2StatusUpdate, page, &ConfigPage::slotCGMGen2StatusUpdate);
    // Said once the step that took them out is over: the job goes on under
    // the box.
    QObject::connect(service, &canConfig::sigDevicesTakenBack, page, &ConfigPage::slotCanDevicesTakenBack,
                     Qt::QueuedConnection);
}
