// The Toshiba SCiB tab: finds the SCiB modules on the CAN bus, lets the user
// place them onto cell strings, and stores that mapping in the unit's module
// mapping parameters. Nothing is sent to the modules themselves.
#include "ConfigPage.h"

#include "ConfigModeOwner.h"
#include "ConfigParam.h"
#include "ModuleMapping.h"
#include "MyGroupBox.h"
#include "ParamConversion.h"
#include "ParamIds.h"
#include "SignalWindowTab.h"
#include "Tip.h"
#include "ToshibaSCiBMappingTables.h"
#include "ToshibaSCiBModuleConfig.h"
#include "WidgetFold.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

const char* const kPressDiscoverFirst = "Press \"Discover devices\" first";
// A commit without a module on the strings would write an empty pack.
const char* const kNothingMapped = "No SCiB module is placed on the strings.\nPlace the modules, then commit the "
                                   "configuration.";

} // namespace

// The discover button on top; the configured strings with their commit
// button left, the modules found and not placed right.
static void addScibTables(ConfigPage* page, QVBoxLayout* outer)
{
    page->scibDiscoverButton = new QPushButton(ConfigPage::tr("Discover devices"));
    page->scibDiscoverButton->setEnabled(false);
    new Tip(page->scibDiscoverButton, ConfigPage::tr("Discover devices on CAN bus."), 1, 200, 10000, 0);
    auto* top = new QHBoxLayout;
    top->addWidget(page->scibDiscoverButton);
    top->addStretch();
    outer->addLayout(top);

    auto* body = new QHBoxLayout;
    outer->addLayout(body);

    auto* left = new QVBoxLayout;
    auto* configBox = new MyGroupBox(ConfigPage::tr("Configuration"));
    auto* grid = new QGridLayout(configBox);
    page->scibParallelStringsBox = new QSpinBox;
    page->scibParallelStringsBox->setRange(1, 32);
    page->scibParallelStringsBox->setValue(1);
    grid->addWidget(new QLabel(ConfigPage::tr("Number of parallel strings:")), 0, 0, Qt::AlignLeft);
    grid->addWidget(page->scibParallelStringsBox, 0, 1, Qt::AlignLeft);
    grid->setColumnStretch(2, 1);
    page->scibTable = new ToshibaSCiBConfiguredTable;
    grid->addWidget(page->scibTable, 1, 0, 1, 3);
    left->addWidget(new WidgetFold(configBox));
    page->scibCommitButton = new QPushButton(QStringLiteral("Commit configuration"));
    page->scibCommitButton->setEnabled(false);
    auto* commitRow = new QHBoxLayout;
    commitRow->addWidget(page->scibCommitButton);
    commitRow->addStretch();
    left->addLayout(commitRow);
    left->addStretch();
    body->addLayout(left);

    auto* right = new QVBoxLayout;
    auto* listBox = new MyGroupBox(ConfigPage::tr("Unconfigured Device List"));
    listBox->setMaximumWidth(220);
    auto* listLayout = new QHBoxLayout(listBox);
    page->scibList = new ToshibaSCiBUnconfiguredTree;
    listLayout->addWidget(page->scibList);
    listLayout->addStretch();
    right->addWidget(new WidgetFold(listBox));
    right->addStretch();
    body->addLayout(right);
}

// The second set of module mapping editors: every change is written at
// once. Kept on the tab, hidden, in no layout. From here on the device
// actions write the stored mapping through them.
static void addScibRecords(ConfigPage* page, QWidget* tab)
{
    auto immediate = [page, tab](const QString& name, int id, double maximum) {
        QWidget* w = page->createParamWidget(name, ParamConversion::ImmediateLineEdit, id, ParamConversion::Plain, 0,
                                             maximum, 0, 1.0, nullptr, 0, false);
        auto* edit = qobject_cast<QLineEdit*>(w);
        if (w) {
            w->setParent(tab);
            w->hide();
        }
        return edit;
    };
    page->scibModuleCountEdit = immediate(QStringLiteral("Number of cells CAN modules 2"), paramid::ModuleCount, 32);
    page->scibModuleRecords.clear();
    for (int m = 1; m <= 32; ++m) {
        ConfigPage::ScibModuleRecord r;
        r.serialEdit = immediate(QString::asprintf("Module %u Serial SCiB", unsigned(m)), moduleSerialId(m), 65535);
        r.stringEdit = immediate(QString::asprintf("Module %u String SCiB", unsigned(m)), moduleStringId(m), 32);
        r.cellCountEdit =
            immediate(QString::asprintf("Module %u Cell Count SCiB", unsigned(m)), moduleCellCountId(m), 255);
        page->scibModuleRecords << r;
    }
    for (int k = 0; k < ConfigPage::kModuleRecords && k < page->scibModuleRecords.size(); ++k) {
        page->moduleRecords[k].serialEdit = page->scibModuleRecords.at(k).serialEdit;
        page->moduleRecords[k].stringEdit = page->scibModuleRecords.at(k).stringEdit;
        page->moduleRecords[k].cellCountEdit = page->scibModuleRecords.at(k).cellCountEdit;
    }
    page->moduleCountEdit = page->scibModuleCountEdit;
}

SignalWindowTab* ConfigPage::createScibTab(QWidget* parent)
{
    auto* tab = new SignalWindowTab(parent);
    scibTab = tab;
    addScibTables(this, new QVBoxLayout(tab));
    scibCommitTip = new Tip(scibCommitButton, tr(kPressDiscoverFirst), 1, 200, 10000, 0);
    actionButtons << scibDiscoverButton << scibCommitButton;
    editingActionButtons << scibDiscoverButton << scibCommitButton;
    scibDiscoveryDone = false;
    addScibRecords(this, tab);

    connect(scibDiscoverButton, &QPushButton::clicked, this, &ConfigPage::slotDiscoverToshibaSCiBModulesButtonPressed);
    connect(scibCommitButton, &QPushButton::clicked, this, &ConfigPage::slotConfigureToshibaSCiBButtonPressed);
    connect(scibParallelStringsBox, QOverload<int>::of(&QSpinBox::valueChanged), scibTable,
            &ToshibaSCiBConfiguredTable::slotTableColumnCount);
    connect(scibTable, &ToshibaSCiBConfiguredTable::sigColumnCountChanged, scibParallelStringsBox,
            &QSpinBox::setValue);
    connect(scibTable, &ToshibaSCiBConfiguredTable::sigConfigurationChanged, this,
            &ConfigPage::slotToshibaSCiBConfigurationChanged);
    connect(scibTable, &ToshibaSCiBConfiguredTable::sigDropDevice, scibList,
            &ToshibaSCiBUnconfiguredTree::slotAcceptDroppedDevice);
    connect(scibTable, &ToshibaSCiBConfiguredTable::sigTableDropAccepted, scibList,
            &ToshibaSCiBUnconfiguredTree::slotListDropAccepted);
    connect(scibList, &ToshibaSCiBUnconfiguredTree::sigListDropAccepted, scibTable,
            &ToshibaSCiBConfiguredTable::slotTableDropAccepted);
    return tab;
}

// One wait cursor however often the steps ask for it.
void ConfigPage::scibSetBusy(bool busy)
{
    if (busy == m_scibBusyCursor)
        return;
    m_scibBusyCursor = busy;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

// The start of the tab's two actions: the charging warning, then the service
// they run on; none without the service or the tab.
ToshibaSCiBModuleConfig* ConfigPage::scibActionService()
{
    warnIfCharging();
    return scibTable ? m_scibService : nullptr;
}

// A job's end gives the buttons back only to a user who may still edit on a
// unit still linked: a logout or a lost link meanwhile keeps them off.
static void setScibButtons(ConfigPage* page, bool on)
{
    on = on && page->editingActionsAllowed();
    page->scibDiscoverButton->setEnabled(on);
    page->scibCommitButton->setEnabled(on);
}

void ConfigPage::refreshScibButtons()
{
    // The wait cursor marks the tab's jobs: a discovery, and a commit waiting
    // for the unit's echo.
    const bool jobRuns = m_scibBusyCursor || (m_scibService && m_scibService->isBusy());
    const bool on = !jobRuns && editingActionsAllowed();
    scibDiscoverButton->setEnabled(on);
    scibCommitButton->setEnabled(on && scibDiscoveryDone);
}

void ConfigPage::showScibWarning(const QString& text)
{
    QMessageBox box(QMessageBox::Warning, tr("WARNING!"), text, QMessageBox::Ok, this);
    runModalBox(&box);
}

void ConfigPage::slotDiscoverToshibaSCiBModulesButtonPressed()
{
    ToshibaSCiBModuleConfig* service = scibActionService();
    if (!service)
        return;
    // Another job holding the unit's configuration mode is named first.
    auto refused = [this] {
        const ConfigModeOwner::Holder other = ConfigModeOwner::heldAgainst(ConfigModeOwner::ScibModules);
        if (other == ConfigModeOwner::Nobody)
            return false;
        showScibWarning(ConfigModeOwner::refusalText(other));
        return true;
    };
    if (refused() || !confirmConfigModeEntry())
        return;
    const bool commitWasEnabled = scibCommitButton->isEnabled();
    scibSetBusy(true);
    scibDiscoverButton->setEnabled(false);
    scibCommitButton->setEnabled(false);
    if (!service->startDiscovery()) {
        // Nothing started and nothing will report: give the tab back and
        // say why instead of leaving it waiting.
        scibSetBusy(false);
        scibDiscoverButton->setEnabled(editingActionsAllowed());
        scibCommitButton->setEnabled(commitWasEnabled && editingActionsAllowed());
        if (refused())
            return;
        showScibWarning(tr("The control unit could not enter configuration mode.\nNo SCiB module was searched."));
        return;
    }
    scibList->clearModules();
    scibTable->setAllCellStates(ScibUnconfirmed);
}

void ConfigPage::slotToshibaSCiBOperationStatus(int status, int operation)
{
    if (operation != 0 || !scibTable)
        return;
    if (status == ToshibaSCiBModuleConfig::Started) {
        scibSetBusy(true);
        scibList->clearModules();
        scibDiscoverButton->setEnabled(false);
        scibCommitButton->setEnabled(false);
        scibList->setDragDropEnabled(false);
        scibTable->setDragDropEnabled(false);
    } else if (status == ToshibaSCiBModuleConfig::Failed && g_toshibaSCiBModuleConfig
               && g_toshibaSCiBModuleConfig->jobEnd() != CanJobSession::Running) {
        // Cut short with its link session: nothing of it is shown, and a
        // commit needs a new discovery.
        scibList->clearModules();
        scibDiscoveryDone = false;
        scibDiscoverButton->setEnabled(editingActionsAllowed());
        scibCommitButton->setEnabled(false);
        scibList->setDragDropEnabled(true);
        scibTable->setDragDropEnabled(true);
        scibSetBusy(false);
        const QString modeLeft = g_toshibaSCiBModuleConfig->modeLeftText();
        showScibWarning(tr("SCiB modules discovery has failed.") + QLatin1Char('\n')
                        + CanJobSession::endText(g_toshibaSCiBModuleConfig->jobEnd(), tr("the modules"))
                        + (modeLeft.isEmpty() ? QString() : QLatin1Char('\n') + modeLeft) + QLatin1Char('\n')
                        + tr("Please retry."));
    } else if (status == ToshibaSCiBModuleConfig::Finished || status == ToshibaSCiBModuleConfig::Failed) {
        setScibButtons(this, true);
        showDiscoveredScibModules();
        scibList->setDragDropEnabled(true);
        scibTable->setDragDropEnabled(true);
        scibSetBusy(false);
        if (status == ToshibaSCiBModuleConfig::Failed) {
            showScibWarning(tr("Some SCiB modules could not be polled (link lost or firmware update running).\n"
                               "The list of found modules may be incomplete."));
        }
    }
}

void ConfigPage::showDiscoveredScibModules()
{
    ToshibaSCiBModuleConfig* service = m_scibService;
    scibList->clearModules();
    scibDiscoveryDone = true;
    if (!service)
        return;
    const int count = service->discoveredCount();
    for (int i = 0; i < count; ++i) {
        uint32_t id = 0;
        uint8_t cells = 0;
        if (!service->discoveredModule(&id, &cells, i))
            break;
        uint8_t s = 0, p = 0, known = 0;
        if (scibTable->findModule(id, &s, &p, &known))
            scibTable->placeModuleAt(id, s, p, cells ? ScibConfirmed : ScibUnconfirmed, cells);
        else
            scibList->addModule(id, cells);
    }
}

void ConfigPage::slotToshibaSCiBConfigurationChanged()
{
    if (!scibCommitButton)
        return;
    if (scibDiscoveryDone) {
        scibCommitButton->setEnabled(editingActionsAllowed());
        scibCommitButton->setStyleSheet(QStringLiteral("QPushButton {background-color: yellow;}"));
        scibCommitTip->setText(tr("Configuration changed: commit new configuration"));
    } else {
        scibCommitButton->setEnabled(false);
        scibCommitTip->setText(tr(kPressDiscoverFirst));
    }
}

namespace {
struct ScibPlace
{
    uint8_t string, position;
};
} // namespace

// The modules placed on the strings go to the service's commit list, those
// found and not placed to its list of unassigned ones. Returns where each
// module of the commit list sits: a module placed twice is written where
// each copy is, as the table shows it.
static QList<ScibPlace> handModulesTo(ToshibaSCiBModuleConfig* service, ToshibaSCiBConfiguredTable* table,
                                      ToshibaSCiBUnconfiguredTree* list)
{
    QList<ScibPlace> places;
    const int placed = table->collectPlacedModules();
    service->clearCommitList();
    for (int i = 0; i < placed && i < 256; ++i) {
        uint32_t id = 0;
        uint8_t cells = 0, s = 0, p = 0, state = 0;
        if (table->placedModuleAt(i, &id, &cells, &s, &p, &state)) {
            service->addCommitModule(id, cells);
            places << ScibPlace{s, p};
        }
    }
    for (int i = 0; i < list->moduleCount() && i < 256; ++i) {
        uint32_t id = 0;
        if (list->moduleAt(i, &id))
            service->addUnassignedModule(id);
    }
    return places;
}

// Found by the last discovery and answering with its cells.
static bool foundWithCells(const ToshibaSCiBModuleConfig* service, uint32_t id)
{
    for (int i = 0; i < service->discoveredCount(); ++i) {
        uint32_t found = 0;
        uint8_t cells = 0;
        if (service->discoveredModule(&found, &cells, i) && found == id)
            return cells != 0;
    }
    return false;
}

void ConfigPage::slotConfigureToshibaSCiBButtonPressed()
{
    ToshibaSCiBModuleConfig* service = scibActionService();
    if (!service)
        return;
    // Asked again after the question: a load ending meanwhile empties the
    // table.
    auto refuseEmpty = [this] {
        if (scibTable->collectPlacedModules() > 0)
            return false;
        QMessageBox box(QMessageBox::NoIcon, QString(), QString::fromLatin1(kNothingMapped), QMessageBox::Ok, this);
        runModalBox(&box);
        return true;
    };
    if (refuseEmpty() || !confirmConfigModeEntry() || refuseEmpty())
        return;
    scibDiscoverButton->setEnabled(false);
    scibCommitButton->setEnabled(false);
    scibSetBusy(true);
    const QList<ScibPlace> places = handModulesTo(service, scibTable, scibList);

    // The stored mapping: one record for each module on the strings; each
    // text change is written at once while the configuration is loaded.
    struct Placed
    {
        uint32_t id;
        uint8_t cells, status;
        ScibPlace at;
    };
    QList<Placed> placed;
    QList<int> written{paramid::ModuleCount, paramid::PackCellCount, paramid::CellStrings};
    const int c = service->commitModuleCount();
    int k = 0;
    uint16_t total = 0;
    for (int i = 0; i < c && i <= 31 && i < places.size(); ++i) {
        uint8_t status = 0, cells = 0;
        uint32_t id = 0;
        if (!service->commitModuleResult(i, &status, &id, &cells) || k >= scibModuleRecords.size())
            continue;
        const ScibPlace at = places.at(i);
        writeModuleRecord(k, id, at.string, cells);
        written << moduleSerialId(k + 1) << moduleStringId(k + 1) << moduleCellCountId(k + 1);
        total = uint16_t(total + cells);
        placed << Placed{id, cells, status, at};
        ++k;
    }
    if (scibModuleCountEdit)
        scibModuleCountEdit->setText(QString::number(k));
    writePackSize(total, scibParallelStringsBox->value());

    // Done once the unit has echoed the mapping; until then no module is
    // shown as configured, and one no discovery found never is.
    const QString notStored = awaitMappingStored(written);
    for (const Placed& m : qAsConst(placed)) {
        // The table may have changed while the unit was waited for.
        const MappedCell& cell = scibTable->cell(m.at.string, m.at.position);
        if (!cell.occupied || cell.serial != m.id)
            continue;
        const bool confirmed = notStored.isEmpty() && foundWithCells(service, m.id);
        scibTable->placeModuleAt(m.id, m.at.string, m.at.position,
                                 m.status ? ScibFailed : confirmed ? ScibConfirmed : ScibUnconfirmed, m.cells);
    }
    // A module placed twice stays marked as such.
    scibTable->markDuplicateModules();

    scibSetBusy(false);
    setScibButtons(this, true);
    if (!notStored.isEmpty()) {
        // Still to be committed: the button says so again.
        slotToshibaSCiBConfigurationChanged();
        showScibWarning(tr("SCiB modules configuration has failed.\nPlease retry.") + QStringLiteral("\n\n")
                        + notStored);
        return;
    }
    scibCommitButton->setStyleSheet(QString());
    scibCommitTip->setText(tr("Reconfigure the devices on internal CAN bus."));
}

void ConfigPage::loadConfiguredScibModules()
{
    if (!scibTable)
        return;
    showStoredMapping(this, scibTable, scibList);
    int strings = 0;
    for (ConfigParam* p : qAsConst(m_params))
        if (p->paramId() == paramid::CellStrings && p->widget)
            if (auto* label = qobject_cast<QLabel*>(p->widget))
                strings = label->text().toInt();
    if (strings >= 1 && strings <= 32)
        scibParallelStringsBox->setValue(strings);
}

void ConfigPage::finishScibLoad()
{
    if (!scibTable)
        return;
    scibDiscoveryDone = false;
    scibDiscoverButton->setEnabled(true);
    scibCommitButton->setEnabled(false);
    loadConfiguredScibModules();
}

void ConfigPage::resetScibTab()
{
    scibDiscoveryDone = false;
    if (scibDiscoverButton)
        scibDiscoverButton->setEnabled(false);
    if (scibCommitButton)
        scibCommitButton->setEnabled(false);
}

void joinScibModules(ToshibaSCiBModuleConfig* service, ConfigPage* page)
{
    if (!service || !page)
        return;
    page->setScibService(service);
    QObject::connect(service, &ToshibaSCiBModuleConfig::sigToshibSCiBModuleOperationStatus, page,
                     &ConfigPage::slotToshibaSCiBOperationStatus);
}
