// The CAN Devices tab: discovery of the CAN peripherals, the mapping of the
// group modules onto cell strings and its commit, the per-module commit of
// the CGMs Map tab, and the CAN speed change.
#include "ConfigPage.h"

#include "CanJobsSide.h"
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
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSet>
#include <QSpacerItem>
#include <QSpinBox>
#include <QtDebug>

namespace {

// The SensorType combo's item data that ivtSensorChosen compares against; the choice counts as
// this sensor only on an exact match.
constexpr int kIvtSensor = 2;
// The sensor job of a speed change: stop mode, then its CAN speed.
constexpr quint8 kSensorSpeedSteps = 0x0C;

// Adds an empty 300-pixel-wide spacer as a new bottom row spanning every column, so the box is
// never narrower than that. If the box's layout is not a QGridLayout, nothing changes.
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
    // Row 0 of this box holds the string count, row 1 the table, rows 2 and 3 the commit and
    // advanced buttons. Column 0 stretches, so the table takes the spare width.
    auto* configured = new MyGroupBox(ConfigPage::tr("Configured CAN Group Modules"));
    auto* cgrid = new QGridLayout;
    configured->setLayout(cgrid);
    cgrid->setColumnStretch(0, 1);
    auto* stringsRow = new QHBoxLayout;
    // Holds 1 to 32 parallel strings, starting at 1. It mirrors the table's column count through
    // the connections made in connectCanDeviceTables.
    page->parallelStringsBox = new QSpinBox;
    page->parallelStringsBox->setRange(1, 32);
    page->parallelStringsBox->setValue(1);
    page->parallelStringsBox->setMaximumWidth(60);
    stringsRow->addWidget(new QLabel(ConfigPage::tr("Number of Parallel Strings:")), 0, Qt::AlignLeft);
    stringsRow->addWidget(page->parallelStringsBox, 0, Qt::AlignLeft);
    cgrid->addLayout(stringsRow, 0, 0);
    // The table and the tree are created here, so connectCanDeviceTables and every CanJobsSide
    // method that reads them must run after this function.
    page->configuredTable = new ConfiguredTable(page);
    // Tab leaves the table (the arrows move among its cells), as from every
    // other field of the window.
    page->configuredTable->setTabKeyNavigation(false);
    page->configuredTable->setAccessibleName(configured->title());
    cgrid->addWidget(page->configuredTable, 1, 0, 1, 2);
    page->commitButton = new QPushButton(QStringLiteral("Commit Configuration"));
    // Starts disabled; CanJobsSide::setCommitEnabled is what turns it on once the jobs allow a
    // commit.
    page->commitButton->setEnabled(false);
    cgrid->addWidget(page->commitButton, 2, 0, 1, 2);
    page->advancedButton = new QPushButton(QStringLiteral("Advanced configuration..."));
    new Tip(page->advancedButton, ConfigPage::tr("Open advanced configuration"), 1, 200, 10000, 0);
    cgrid->addWidget(page->advancedButton, 3, 0, 1, 2);
    grid->addWidget(configured, 1, 0);

    // Capped at 300 pixels wide so the configured table in column 0 keeps the stretch.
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
    // Created once per page and reused for every commit. showGen2Progress resets and shows it, and
    // endGen2Progress hides it again.
    auto* dialog = new QProgressDialog(page);
    dialog->setWindowTitle(ConfigPage::tr("Cell Group Modules"));
    dialog->setCancelButton(nullptr);
    dialog->setRange(0, 100);
    // With auto-close and auto-reset off, reaching 100 neither hides nor rewinds the dialog, so it
    // stays up at 100% until the job ends it.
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
    // A null dialog is skipped, so this can be called before the page has built one.
    if (dialog)
        dialog->cancel();
}

// The buttons, and the drags between the two tables.
static void connectCanDeviceTables(ConfigPage* page)
{
    // All the widgets named here are created by createCanDevicesGroup and addCanDeviceTables,
    // which must have run first.
    QObject::connect(page->discoverButton, &QPushButton::clicked, page, &ConfigPage::slotDiscoverButtonPressed);
    QObject::connect(page->commitButton, &QPushButton::clicked, page, &ConfigPage::slotConfigureButtonPressed);
    // The spin box and the table's column count feed each other. The loop ends because
    // QSpinBox::setValue emits valueChanged only when the value actually changes. For example,
    // going 2 → 3 makes the table emit 3, and setValue(3) then emits nothing.
    QObject::connect(page->parallelStringsBox, QOverload<int>::of(&QSpinBox::valueChanged), page->configuredTable,
                     &ConfiguredTable::slotTableColumnCount);
    QObject::connect(page->configuredTable, &ConfiguredTable::sigColumnCountChanged, page->parallelStringsBox,
                     &QSpinBox::setValue);
    QObject::connect(page->configuredTable, &ConfiguredTable::sigConfigurationChanged, page,
                     &ConfigPage::slotCanDeviceConfigurationChanged);
    // A device dragged out of the configured table is handed to the tree. The two drop-accepted
    // signals tell each side that the other took the item.
    QObject::connect(page->configuredTable, &ConfiguredTable::sigDropDevice, page->unconfiguredTree,
                     &UnconfiguredTree::slotAcceptDroppedDevice);
    QObject::connect(page->configuredTable, &ConfiguredTable::sigTableDropAccepted, page->unconfiguredTree,
                     &UnconfiguredTree::slotListDropAccepted);
    QObject::connect(page->unconfiguredTree, &UnconfiguredTree::sigListDropAccepted, page->configuredTable,
                     &ConfiguredTable::slotTableDropAccepted);
}

SignalWindowTab* ConfigPage::createCanDevicesGroup(QWidget* parent)
{
    // The tab's grid puts the discover button and legacy checkbox in row 0 and the two device
    // tables in row 1. Column 0 stretches.
    auto* tab = new SignalWindowTab(parent);
    tab->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    auto* grid = new QGridLayout;
    tab->setLayout(grid);
    grid->setColumnStretch(0, 1);

    // Disabled until the first configuration load ends; see the sigConfigurationLoaded handler
    // below.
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
    // Creates commitButton, which the Tip on the next line attaches to, so this call must stay
    // above it.
    addCanDeviceTables(this, grid);
    commitTip = new Tip(commitButton, tr("Commit CAN Device Discovery first"), 1, 200, 10000, 0);
    actionButtons << discoverButton << commitButton;
    editingActionButtons << discoverButton << commitButton;
    // Built hidden now; it only appears when a second-generation job calls showGen2Progress with
    // start set.
    gen2ProgressDialog = newGen2Progress(this);

    // Owned by the page, shown as a window of its own.
    // Its mode requests go on the window's job runner.
    auto boardLink = std::make_unique<HandlerCanLink>([this] { return protocolHandler(); });
    // The runner is read through a lambda on each use, so the link follows whatever job runner the
    // page holds at the time of a request.
    boardLink->setRunner([this] { return jobRunner(); });
    tempBoardWindow = new TempBreakOutBoardSupport(this, std::move(boardLink));
    tempBoardWindow->setParent(this, Qt::Window);
    // The window is created once and reused: each click shows it, brings it to the front and gives
    // it focus.
    connect(advancedButton, &QPushButton::clicked, this, [this] {
        tempBoardWindow->show();
        tempBoardWindow->raise();
        tempBoardWindow->activateWindow();
    });
    connectCanDeviceTables(this);

    // A committed new CAN1 speed moves the devices (unless the window
    // routes it elsewhere).
    if (!m_canSpeedChange)
        setCanSpeedChange([this](int code) { m_canJobs.changeSpeed(quint8(code)); });

    // The end of every load: what was found before belongs to the old
    // reading; the table shows the unit's stored mapping.
    connect(this, &ConfigPage::sigConfigurationLoaded, this, [this] {
        // Clearing comes first, so discoveries made before the load do not mix with the stored
        // mapping that loadConfiguredCanDevices then draws.
        clearCanDevicesSection();
        discoverButton->setEnabled(true);
        loadConfiguredCanDevices();
    });

    return tab;
}

// Returns true when a charge is in progress and the warning was shown, telling the caller to stop.
// Returns false when no check is active and nothing was shown.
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
    // The session is marked before the modal box opens. The answer counts only if the same session
    // still holds when the box closes, so a link lost while the user decides reads as a refusal.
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

void ConfigPage::passToTempBoardWindow(const QString& line)
{
    // Lines arriving before the window exists are dropped.
    if (tempBoardWindow)
        tempBoardWindow->processSentence(line);
}

void ConfigPage::setModuleCommitButtonsEnabled(bool on)
{
    // A job's end gives them back only to a user who may edit.
    on = on && editingActionsAllowed();
    // Rows without a commit button are skipped.
    for (const ModuleRecord& r : moduleRecords)
        if (r.commitButton)
            r.commitButton->setEnabled(on);
}

// Either widget may still be missing; each one is checked on its own.
static void setTablesDragDrop(ConfigPage* page, bool on)
{
    if (page->configuredTable)
        page->configuredTable->setDragDropEnabled(on);
    if (page->unconfiguredTree)
        page->unconfiguredTree->setDragDropEnabled(on);
}

// Returns 0 when the editor is absent. For example, "0x100" loses its 'x' to become "0100", which
// parses as hex 0x100 = 256. Text that is not hex gives 0, and the result is cut to 16 bits.
static quint16 deviceBaseId(const ConfigPage* page)
{
    if (!page->deviceBaseIdEdit)
        return 0;
    QString text = page->deviceBaseIdEdit->text();
    text.remove('x');
    return quint16(text.toUInt(nullptr, 16));
}

void ConfigPage::slotDiscoverButtonPressed()
{
    // Clicks before the tables exist are ignored. Otherwise the jobs decide whether and how to
    // discover.
    if (configuredTable)
        m_canJobs.discover();
}

void ConfigPage::slotConfigureButtonPressed()
{
    if (configuredTable)
        m_canJobs.commit();
}

void ConfigPage::slotCanDeviceOperationStatus(int status, int operation)
{
    m_canJobs.operationStatus(status, operation);
}

void ConfigPage::showCanBox(const QString& text, bool failure)
{
    // No icon and no title. A failure also makes Ok the default button.
    QMessageBox box(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok, this);
    if (failure)
        box.setDefaultButton(QMessageBox::Ok);
    runModalBox(&box);
}

// Collects the ids of parameters whose writes are still pending and that belong to the mapping. A
// parameter counts when it is edited through the module-count or a module row editor, or has the
// PackCellCount or CellStrings id. Each id appears once, even when several parameters share it.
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
    // Waits for answers to every pending mapping write. Ids that got none are collected in the
    // unconfirmed list.
    awaitWriteAnswers(pendingMappingWrites(), &unconfirmed);
    // Never read (or the link went since): its write was never sent.
    for (int id : written) {
        const ConfigParamSlot* slot = m_slots.value(id);
        if ((!slot || !slot->valid) && !unconfirmed.contains(id))
            unconfirmed << id;
    }
    // An empty string means every mapping write was confirmed.
    if (unconfirmed.isEmpty())
        return QString();
    QStringList names;
    // Each unconfirmed id is shown as four hex digits; for example, id 18 becomes "0x0012".
    for (int id : qAsConst(unconfirmed))
        names << QString::asprintf("0x%04X", unsigned(id));
    return QStringLiteral("The BMS did not store the module mapping: it did not confirm %1.")
        .arg(names.join(QStringLiteral(", ")));
}

void ConfigPage::slotCanDeviceConfigurationChanged()
{
    if (configuredTable && commitButton)
        m_canJobs.mappingChanged();
}

void ConfigPage::loadConfiguredCanDevices()
{
    if (!configuredTable)
        return;
    // Draws the mapping the unit holds into the configured table and the tree.
    showStoredMapping(this, configuredTable, unconfiguredTree);
    // An unknown string count (0) leaves the placed modules where they are.
    if (parallelStringsBox && paramValue(paramid::CellStrings) != 0)
        parallelStringsBox->setValue(int(paramValue(paramid::CellStrings)));
}

void ConfigPage::slotCanDeviceSortingRequest(uint8_t request)
{
    m_canJobs.sortingRequest(request);
}

void ConfigPage::slotCanDevicesTakenBack(QString text, bool allLeft)
{
    showCanBox(text, !allLeft);
}

void ConfigPage::slotCGMGen2StatusUpdate(uint32_t operation, uint32_t stage, uint32_t done, uint32_t total)
{
    m_canJobs.gen2Status(operation, stage, done, total);
}

void ConfigPage::slotCGMGen2StatusCancel()
{
    qDebug("cgm gen2 status cancel\n");
}

void ConfigPage::slotCommitCGMButtonPressed()
{
    // Each module commit button carries its row index in the CGMID property. The click is dropped
    // if there is no sender, the property is missing or not a number, or the index is at or beyond
    // kModuleRecords. For example, 3 commits row 3, and "abc" does nothing.
    const QVariant v = sender() ? sender()->property("CGMID") : QVariant();
    bool ok = false;
    const unsigned index = v.toUInt(&ok);
    if (!v.isValid() || !ok || index >= unsigned(kModuleRecords))
        return;
    qDebug() << QStringLiteral("CGM Commit Slot clicked: %1").arg(index);
    m_canJobs.commitModule(int(index));
}

void ConfigPage::putCanSpeedBack(int code)
{
    if (!can1SpeedBox)
        return;
    // The counter is raised only while the combo is set by code, so this change is marked as made
    // by the program rather than by the user.
    ++m_programmaticChange;
    // A code the combo lacks makes findData return -1, which leaves no item selected.
    can1SpeedBox->setCurrentIndex(can1SpeedBox->findData(code));
    --m_programmaticChange;
    // Only parameters bound to the CAN speed slot through can1SpeedBox are affected. If the unit
    // already holds the code, the edit is withdrawn; otherwise it is written.
    for (ConfigParam* p : qAsConst(m_params))
        if (p->slot && p->slot->id == paramid::CanSpeed && p->widget == can1SpeedBox) {
            if (p->slot->currentValue() == uint32_t(code))
                takeBackEdit(p); // never written: the unit holds it
            else
                submitParam(p);
        }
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
    // Blocks until the CAN speed write is answered or given up.
    awaitWriteAnswers({paramid::CanSpeed}, &unconfirmed);
    // True only if the session that asked is still the current one, and the slot is valid, no
    // longer pending and holds exactly the requested code.
    return asked.lasts(protocolHandler()) && slot->valid && !slot->pending && slot->value == uint32_t(speedCode);
}

// The page as its CAN jobs see it: it draws and asks, the jobs decide.
bool ConfigPage::CanJobsSide::isLinked() const
{
    // The page's connection flag, read as it stands.
    return m_page->connected;
}

bool ConfigPage::CanJobsSide::editingAllowed() const
{
    return m_page->editingActionsAllowed();
}

SessionMark ConfigPage::CanJobsSide::markSession() const
{
    return SessionMark(m_page->protocolHandler());
}

bool ConfigPage::CanJobsSide::answerHolds(const SessionMark& asked)
{
    return m_page->answerHolds(asked);
}

bool ConfigPage::CanJobsSide::chargingWarned()
{
    return m_page->warnIfCharging();
}

bool ConfigPage::CanJobsSide::confirmConfigMode()
{
    return m_page->confirmConfigModeEntry();
}

bool ConfigPage::CanJobsSide::confirmSpeedChange(bool refused, int previous)
{
    // The message box has no parent, unlike the boxes showCanBox builds.
    QMessageBox box;
    box.setText(QStringLiteral("WARNING!"));
    if (refused) {
        // On a refused speed, the combo is first put back to the previous code under the same
        // counter putCanSpeedBack raises. Then an Ok-only box explains why.
        ++m_page->m_programmaticChange;
        if (m_page->can1SpeedBox)
            m_page->can1SpeedBox->setCurrentIndex(m_page->can1SpeedBox->findData(previous));
        --m_page->m_programmaticChange;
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
    m_page->runModalBox(&box);
    // A refused speed always returns false. Otherwise only Ok returns true.
    return !refused && box.result() == QMessageBox::Ok;
}

int ConfigPage::CanJobsSide::askSorting(quint8 request)
{
    QMessageBox box;
    box.setText(QStringLiteral("Cells sorting!"));
    // Request 0 asks whether to start sorting; any other request value asks whether to retry after
    // a failure.
    box.setInformativeText(request == 0 ? QStringLiteral("There are some cells to sort.\nIt will take some time. "
                                                         "Continue?")
                                        : QStringLiteral("Sorting of cells failed.\nRetry?"));
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Ok);
    widenBox(&box);
    m_page->runModalBox(&box);
    // Returns 1 for Ok, 0 for Cancel, and -1 for any other way the box was closed.
    if (box.result() == QMessageBox::Ok)
        return 1;
    return box.result() == QMessageBox::Cancel ? 0 : -1;
}

void ConfigPage::CanJobsSide::showBox(const QString& text, bool failure)
{
    m_page->showCanBox(text, failure);
}

void ConfigPage::CanJobsSide::setBusyCursor(bool busy)
{
    // Sets or clears the whole page's cursor, not a single widget's.
    if (busy)
        m_page->setCursor(Qt::WaitCursor);
    else
        m_page->unsetCursor();
}

void ConfigPage::CanJobsSide::setDiscoverEnabled(bool on)
{
    if (m_page->discoverButton)
        m_page->discoverButton->setEnabled(on);
}

void ConfigPage::CanJobsSide::setCommitEnabled(bool on)
{
    if (m_page->commitButton)
        m_page->commitButton->setEnabled(on);
}

bool ConfigPage::CanJobsSide::commitEnabled() const
{
    // False when the button does not exist yet.
    return m_page->commitButton && m_page->commitButton->isEnabled();
}

void ConfigPage::CanJobsSide::showCommitHint(CommitHint hint)
{
    QPushButton* button = m_page->commitButton;
    Tip* tip = m_page->commitTip;
    if (!button || !tip)
        return;
    switch (hint) {
    // This hint changes only the tip and keeps whatever colour an earlier hint set. Only
    // Reconfigure clears the colour.
    case CommitHint::DiscoverFirst: tip->setText(ConfigPage::tr("Commit CAN Device Discovery first")); break;
    case CommitHint::Changed:
        button->setStyleSheet(QStringLiteral("QPushButton {background-color: yellow;}"));
        tip->setText(ConfigPage::tr("Configuration changed: commit new configuration"));
        break;
    // The button turns red here, where the changed and shared-id hints turn it yellow.
    case CommitHint::TooManyCells:
        button->setStyleSheet(QStringLiteral("QPushButton {background-color: red;}"));
        tip->setText(ConfigPage::tr("Total cell count is greated that 512"));
        break;
    case CommitHint::SharedIds:
        button->setStyleSheet(QStringLiteral("QPushButton {background-color: yellow;}"));
        tip->setText(ConfigPage::tr("Modules share a CAN ID: commit the configuration to give each its own"));
        break;
    case CommitHint::Reconfigure:
        button->setStyleSheet(QString());
        tip->setText(ConfigPage::tr("Reconfigure the devices on internal CAN bus."));
        break;
    }
}

void ConfigPage::CanJobsSide::setDragDropEnabled(bool on)
{
    setTablesDragDrop(m_page, on);
}

void ConfigPage::CanJobsSide::setModuleCommitButtonsEnabled(bool on)
{
    m_page->setModuleCommitButtonsEnabled(on);
}

void ConfigPage::CanJobsSide::showGen2Progress(const QString& label, int percent, bool start)
{
    QProgressDialog* dialog = m_page->gen2ProgressDialog;
    if (!dialog)
        return;
    // The label and value are set on every call. Only a start call rewinds the dialog first and
    // then shows it at once, instead of waiting for the dialog's own timer.
    dialog->setLabelText(label);
    if (start)
        dialog->reset();
    dialog->setValue(percent);
    if (start)
        dialog->show();
}

void ConfigPage::CanJobsSide::endGen2Progress()
{
    ::endGen2Progress(m_page->gen2ProgressDialog);
}

quint16 ConfigPage::CanJobsSide::deviceBaseId() const
{
    return ::deviceBaseId(m_page);
}

bool ConfigPage::CanJobsSide::extendedIds() const
{
    return m_page->extendedIdBox && m_page->extendedIdBox->isChecked();
}

bool ConfigPage::CanJobsSide::legacyDiscovery() const
{
    return m_page->legacyDiscoveryBox && m_page->legacyDiscoveryBox->isChecked();
}

void ConfigPage::CanJobsSide::moduleRow(int index, quint16* type, quint32* serial, quint8* cells) const
{
    // The index is 0-based and must lie within moduleRecords, while the parameter ids count rows
    // from 1. Every row takes its type from the one cgmTypeBox, or 0 without it. Serial and cell
    // count are read as decimal: text that is not a number gives 0, and the cell count is cut to 8
    // bits, so 300 becomes 44.
    const ModuleRecord& r = m_page->moduleRecords[index];
    *type = m_page->cgmTypeBox ? quint16(m_page->cgmTypeBox->currentData().toUInt()) : 0;
    *serial = moduleRowText(m_page, r.serialEdit, moduleSerialId(index + 1)).toUInt(nullptr, 10);
    *cells = quint8(moduleRowText(m_page, r.cellCountEdit, moduleCellCountId(index + 1)).toUInt(nullptr, 10));
}

QVector<CanModulePlace> ConfigPage::CanJobsSide::placedModules() const
{
    QVector<CanModulePlace> placed;
    const ConfiguredTable* table = m_page->configuredTable;
    if (!table)
        return placed;
    // Walks string by string, then position by position, so the result is in string-major order,
    // and only occupied cells are listed. For example, with two strings it yields (0,0), (0,1)…,
    // then (1,0)….
    for (int s = 0; s < ConfiguredTable::kStrings; ++s)
        for (int p = 0; p < ConfiguredTable::kPositions; ++p) {
            const ModuleCell& c = table->cell(s, p);
            if (c.occupied)
                placed.append({c.typeId, c.serial, s, p, c.cellCount, c.id});
        }
    return placed;
}

bool ConfigPage::CanJobsSide::placedTwice(quint32* serial, int* string) const
{
    return m_page->configuredTable && m_page->configuredTable->placedTwice(serial, string);
}

int ConfigPage::CanJobsSide::totalCellCount() const
{
    return m_page->configuredTable ? m_page->configuredTable->totalCellCount() : 0;
}

static int cellState(CanCell state)
{
    switch (state) {
    // Any other value, Unconfirmed included, becomes CellUnconfirmed.
    case CanCell::Confirmed: return CellConfirmed;
    case CanCell::Failed: return CellFailed;
    case CanCell::Unconfirmed: break;
    }
    return CellUnconfirmed;
}

void ConfigPage::CanJobsSide::placeModule(const CanModulePlace& place, CanCell state)
{
    if (m_page->configuredTable)
        m_page->configuredTable->placeDeviceAt(place.type, place.serial, place.string, place.position,
                                               cellState(state), place.cells, place.id);
}

void ConfigPage::CanJobsSide::setCellState(int string, int position, CanCell state)
{
    if (m_page->configuredTable)
        m_page->configuredTable->setCellState(string, position, cellState(state));
}

void ConfigPage::CanJobsSide::setAllCellsUnconfirmed()
{
    if (m_page->configuredTable)
        m_page->configuredTable->setAllCellStates(CellUnconfirmed);
}

QVector<CanListedDevice> ConfigPage::CanJobsSide::listedDevices() const
{
    QVector<CanListedDevice> listed;
    const UnconfiguredTree* tree = m_page->unconfiguredTree;
    // Without a tree, the list is empty. Entries that deviceAt cannot read are skipped.
    for (int i = 0; tree && i < tree->deviceCount(); ++i) {
        CanListedDevice d;
        if (tree->deviceAt(i, &d.type, &d.serial))
            listed.append(d);
    }
    return listed;
}

void ConfigPage::CanJobsSide::clearListedDevices()
{
    if (m_page->unconfiguredTree)
        m_page->unconfiguredTree->clearDevices();
}

void ConfigPage::CanJobsSide::addListedDevice(quint16 type, quint32 serial, quint8 cells, quint16 id)
{
    if (m_page->unconfiguredTree)
        m_page->unconfiguredTree->addDevice(type, serial, cells, id);
}

void ConfigPage::CanJobsSide::markListedFailed(quint32 serial)
{
    if (m_page->unconfiguredTree)
        m_page->unconfiguredTree->setEntryState(serial, CellFailed);
}

void ConfigPage::CanJobsSide::clearTables()
{
    if (m_page->configuredTable)
        m_page->configuredTable->clearAll();
    if (m_page->unconfiguredTree)
        m_page->unconfiguredTree->clearDevices();
}

int ConfigPage::CanJobsSide::moduleRecordCount() const
{
    // The fixed row count, independent of how many rows hold data.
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
    // The string count comes from parallelStringsBox, which must exist by the time this is called.
    m_page->writePackSize(cells, m_page->parallelStringsBox->value());
}

QString ConfigPage::CanJobsSide::awaitMappingStored()
{
    return m_page->awaitMappingStored();
}

bool ConfigPage::CanJobsSide::unitCanSpeed(quint8* code) const
{
    const ConfigParamSlot* slot = m_page->paramSlot(paramid::CanSpeed);
    // Gives nothing for a missing or unread slot, or for a value above 5. For example, a stored 7
    // returns false and leaves the code untouched.
    if (!slot || !slot->valid || slot->value > 5)
        return false;
    *code = quint8(slot->value);
    return true;
}

int ConfigPage::CanJobsSide::previousCanSpeed() const
{
    return m_page->previousCanSpeed;
}

bool ConfigPage::CanJobsSide::ivtSensorChosen() const
{
    bool ivt = false;
    // Scans every parameter on the SensorType slot; the last one shown through a combo decides.
    // Without such a combo, the answer is false.
    for (ConfigParam* p : m_page->m_params)
        if (p->slot && p->slot->id == paramid::SensorType)
            if (auto* combo = qobject_cast<QComboBox*>(p->widget))
                ivt = combo->currentData().toInt() == kIvtSensor;
    return ivt;
}

static CurrentSensorService* sensorService(const ConfigPage* page)
{
    // Null when the General tab or its sensor actions are missing, so each caller treats that as
    // having no sensor.
    const GeneralTabWidgets* general = page->general;
    return general && general->sensorActions ? general->sensorActions->service() : nullptr;
}

bool ConfigPage::CanJobsSide::sensorKnown() const
{
    CurrentSensorService* sensor = sensorService(m_page);
    return sensor && sensor->knowsSensor();
}

bool ConfigPage::CanJobsSide::startSensorSpeed(quint8 sensorCode)
{
    CurrentSensorService* sensor = sensorService(m_page);
    if (!sensor)
        return false;
    // The bit rate code is set before the job starts, so the job sends the new speed. False means
    // the service was not busy afterwards, that is, the job did not start.
    sensor->setBitRateCode(sensorCode);
    sensor->startCommit(kSensorSpeedSteps);
    return sensor->isBusy();
}

bool ConfigPage::CanJobsSide::sensorJobSessionEnded() const
{
    CurrentSensorService* sensor = sensorService(m_page);
    return sensor && sensor->jobSessionEnded();
}

void ConfigPage::CanJobsSide::putCanSpeedBack(int code)
{
    m_page->putCanSpeedBack(code);
}

bool ConfigPage::CanJobsSide::unitStoredCanSpeed(quint8 code, const SessionMark& asked)
{
    return m_page->unitStoredCanSpeed(code, asked);
}

QString ConfigPage::CanJobsSide::canSpeedText(int code) const
{
    QComboBox* box = m_page->can1SpeedBox;
    const int i = box ? box->findData(code) : -1;
    // A code that is not in the combo reads as "code N", for example "code 7".
    return i >= 0 ? box->itemText(i) : QStringLiteral("code %1").arg(code);
}

void ConfigPage::CanJobsSide::resetUnit()
{
    // The numeric arguments are passed through unchanged to sendSentence.
    m_page->sendSentence(QStringLiteral("RS1,"), QString(), 20, 200);
}

void ConfigPage::CanJobsSide::reconnect()
{
    // Only sets the page's connected state back to true.
    m_page->setConnected(true);
}

void joinCanDevices(canConfig* service, ConfigPage* page)
{
    // With either pointer null, nothing is wired.
    if (!service || !page)
        return;
    page->setCanDeviceService(service);
    // The state of charge the file load hands the current sensor, and the
    // speed change the load must not reset the unit under.
    page->setCurrentSensorSocSender([service](quint16 base, bool extended, int soc) {
        service->sendCurrentSensorSoc(base, extended, quint32(soc));
    });
    page->setSpeedChangeRunningProbe([service] { return service->isSpeedChangeRunning(); });
    // These three signals are connected directly, so their slots run inside the service's
    // emission.
    QObject::connect(service, &canConfig::sigCanDeviceOperationStatus, page, &ConfigPage::slotCanDeviceOperationStatus);
    QObject::connect(service, &canConfig::sigCanDeviceSortingRequest, page, &ConfigPage::slotCanDeviceSortingRequest);
    QObject::connect(service, &canConfig::sigCGMGen2StatusUpdate, page, &ConfigPage::slotCGMGen2StatusUpdate);
    // Said once the step that took them out is over: the job goes on under
    // the box.
    QObject::connect(service, &canConfig::sigDevicesTakenBack, page, &ConfigPage::slotCanDevicesTakenBack,
                     Qt::QueuedConnection);
}
