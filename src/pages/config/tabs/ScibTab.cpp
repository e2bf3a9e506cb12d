// The Toshiba SCiB tab: finds the SCiB modules on the CAN bus, lets the user
// place them onto cell strings, and stores that mapping in the unit's module
// mapping parameters. Nothing is sent to the modules themselves.
#include "ScibJobsSide.h"

#include "ConfigParam.h"
#include "ModuleMapping.h"
#include "MyGroupBox.h"
#include "ParamConversion.h"
#include "ParamIds.h"
#include "SavedConfiguration.h"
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
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// The same text is used for the commit tip when it is created and by
// showCommitHint(DiscoverFirst), so both places show one string with one translation entry.
const char* const kPressDiscoverFirst = "Press \"Discover devices\" first";

} // namespace

// The discover button on top; the configured strings with their commit
// button left, the modules found and not placed right.
static void addScibTables(ConfigPage* page, QVBoxLayout* outer)
{
    // The discover button starts disabled; ScibJobs turns it on later through setDiscoverEnabled.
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
    // Values 1 to 32 are the same range that loadConfiguredScibModules accepts from the unit's
    // cell strings value.
    page->scibParallelStringsBox->setRange(1, 32);
    page->scibParallelStringsBox->setValue(1);
    grid->addWidget(new QLabel(ConfigPage::tr("Number of parallel strings:")), 0, 0, Qt::AlignLeft);
    grid->addWidget(page->scibParallelStringsBox, 0, 1, Qt::AlignLeft);
    grid->setColumnStretch(2, 1);
    // The table's column count follows this spin box through the connections made in
    // createScibTab.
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
    // The lambda creates an editor that writes each change at once, moves it onto the tab and
    // hides it. It returns the editor as a QLineEdit, or null when the cast fails; in that case
    // the widget is still reparented and hidden.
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
    // There are 32 module records, numbered from 1 in both the names and the moduleSerialId,
    // moduleStringId and moduleCellCountId calls. Each record holds a serial editor (up to 65535),
    // a string editor (up to 32) and a cell count editor (up to 255).
    for (int m = 1; m <= 32; ++m) {
        ConfigPage::ScibModuleRecord r;
        r.serialEdit = immediate(QString::asprintf("Module %u Serial SCiB", unsigned(m)), moduleSerialId(m), 65535);
        r.stringEdit = immediate(QString::asprintf("Module %u String SCiB", unsigned(m)), moduleStringId(m), 32);
        r.cellCountEdit =
            immediate(QString::asprintf("Module %u Cell Count SCiB", unsigned(m)), moduleCellCountId(m), 255);
        page->scibModuleRecords << r;
    }
    // The page's general moduleRecords are pointed at these same hidden editors, so any code that
    // writes module records goes through them. The loop stops at whichever of the two counts is
    // smaller.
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
    // Storing the tab and its widgets on the page lets the slots below test scibTable or
    // scibCommitButton and do nothing before the tab is built.
    scibTab = tab;
    addScibTables(this, new QVBoxLayout(tab));
    scibCommitTip = new Tip(scibCommitButton, tr(kPressDiscoverFirst), 1, 200, 10000, 0);
    // Both buttons join the page's action lists, so the page enables and disables them together
    // with its other actions.
    actionButtons << scibDiscoverButton << scibCommitButton;
    editingActionButtons << scibDiscoverButton << scibCommitButton;
    // The hidden records are made after the visible tables and parented to the tab, outside any
    // layout.
    addScibRecords(this, tab);

    connect(scibDiscoverButton, &QPushButton::clicked, this, &ConfigPage::slotDiscoverToshibaSCiBModulesButtonPressed);
    connect(scibCommitButton, &QPushButton::clicked, this, &ConfigPage::slotConfigureToshibaSCiBButtonPressed);
    // The spin box and the table keep each other in step in both directions. The loop stops
    // because QSpinBox::setValue emits valueChanged only when the value actually changes.
    connect(scibParallelStringsBox, QOverload<int>::of(&QSpinBox::valueChanged), scibTable,
            &ToshibaSCiBConfiguredTable::slotTableColumnCount);
    connect(scibTable, &ToshibaSCiBConfiguredTable::sigColumnCountChanged, scibParallelStringsBox,
            &QSpinBox::setValue);
    connect(scibTable, &ToshibaSCiBConfiguredTable::sigConfigurationChanged, this,
            &ConfigPage::slotToshibaSCiBConfigurationChanged);
    // These three connections carry the drag-and-drop handshake between the configured table and
    // the unconfigured list, in both directions.
    connect(scibTable, &ToshibaSCiBConfiguredTable::sigDropDevice, scibList,
            &ToshibaSCiBUnconfiguredTree::slotAcceptDroppedDevice);
    connect(scibTable, &ToshibaSCiBConfiguredTable::sigTableDropAccepted, scibList,
            &ToshibaSCiBUnconfiguredTree::slotListDropAccepted);
    connect(scibList, &ToshibaSCiBUnconfiguredTree::sigListDropAccepted, scibTable,
            &ToshibaSCiBConfiguredTable::slotTableDropAccepted);
    return tab;
}

void ConfigPage::slotDiscoverToshibaSCiBModulesButtonPressed()
{
    // The button and status slots only forward to m_scibJobs, which decides what to do.
    if (scibTable)
        m_scibJobs.discover();
}

void ConfigPage::slotToshibaSCiBOperationStatus(int status, int operation)
{
    if (scibTable)
        m_scibJobs.operationStatus(status, operation);
}

void ConfigPage::slotToshibaSCiBConfigurationChanged()
{
    // This slot checks the commit button instead of the table, since the call ends up changing the
    // commit button's look and tip.
    if (scibCommitButton)
        m_scibJobs.mappingChanged();
}

void ConfigPage::slotConfigureToshibaSCiBButtonPressed()
{
    if (scibTable)
        m_scibJobs.commit();
}

// --- what the SCiB jobs see of the page

bool ConfigPage::ScibJobsSide::editingAllowed() const
{
    return m_page->editingActionsAllowed();
}

void ConfigPage::ScibJobsSide::warnIfCharging()
{
    m_page->warnIfCharging();
}

bool ConfigPage::ScibJobsSide::confirmConfigMode()
{
    return m_page->confirmConfigModeEntry();
}

void ConfigPage::ScibJobsSide::showWarning(const QString& text)
{
    QMessageBox box(QMessageBox::Warning, tr("WARNING!"), text, QMessageBox::Ok, m_page);
    // The box lives on the stack; runModalBox runs it modally with the page as its parent.
    m_page->runModalBox(&box);
}

void ConfigPage::ScibJobsSide::showNote(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok, m_page);
    m_page->runModalBox(&box);
}

void ConfigPage::ScibJobsSide::setBusyCursor(bool busy)
{
    // Qt stacks override cursors, so each busy=true call must be matched by one busy=false call.
    // Otherwise the wait cursor stays on screen.
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void ConfigPage::ScibJobsSide::setDiscoverEnabled(bool on)
{
    m_page->scibDiscoverButton->setEnabled(on);
}

void ConfigPage::ScibJobsSide::setCommitEnabled(bool on)
{
    m_page->scibCommitButton->setEnabled(on);
}

void ConfigPage::ScibJobsSide::showCommitHint(CommitHint hint)
{
    // DiscoverFirst changes only the tip and leaves any yellow highlight in place. Changed paints
    // the button yellow, and Committed clears that style again.
    switch (hint) {
    case CommitHint::DiscoverFirst:
        m_page->scibCommitTip->setText(tr(kPressDiscoverFirst));
        break;
    case CommitHint::Changed:
        m_page->scibCommitButton->setStyleSheet(QStringLiteral("QPushButton {background-color: yellow;}"));
        m_page->scibCommitTip->setText(tr("Configuration changed: commit new configuration"));
        break;
    case CommitHint::Committed:
        m_page->scibCommitButton->setStyleSheet(QString());
        m_page->scibCommitTip->setText(tr("Reconfigure the devices on internal CAN bus."));
        break;
    }
}

void ConfigPage::ScibJobsSide::setDragDropEnabled(bool on)
{
    m_page->scibList->setDragDropEnabled(on);
    m_page->scibTable->setDragDropEnabled(on);
}

QVector<ScibPlace> ConfigPage::ScibJobsSide::placedModules() const
{
    QVector<ScibPlace> places;
    ToshibaSCiBConfiguredTable* table = m_page->scibTable;
    // collectPlacedModules gives the count to read, capped here at 256. Entries that
    // placedModuleAt fails to return are skipped, so the result can be shorter than the count. The
    // state value is read but not passed on.
    const int placed = table->collectPlacedModules();
    for (int i = 0; i < placed && i < 256; ++i) {
        uint32_t id = 0;
        uint8_t cells = 0, s = 0, p = 0, state = 0;
        if (table->placedModuleAt(i, &id, &cells, &s, &p, &state))
            places << ScibPlace{id, cells, s, p};
    }
    return places;
}

bool ConfigPage::ScibJobsSide::findModule(quint32 id, int* string, int* position) const
{
    uint8_t s = 0, p = 0, known = 0;
    // The outputs are written only when the module is found; the known flag is dropped.
    if (!m_page->scibTable->findModule(id, &s, &p, &known))
        return false;
    *string = s;
    *position = p;
    return true;
}

bool ConfigPage::ScibJobsSide::cellHolds(int string, int position, quint32 id) const
{
    const MappedCell& cell = m_page->scibTable->cell(string, position);
    // An empty cell, or a cell holding a different serial, gives false.
    return cell.occupied && cell.serial == id;
}

void ConfigPage::ScibJobsSide::placeModule(const ScibPlace& place, ScibCell state)
{
    // Any state other than Confirmed or Failed is shown as unconfirmed.
    const uint8_t shown = state == ScibCell::Confirmed ? ScibConfirmed
                          : state == ScibCell::Failed  ? ScibFailed
                                                       : ScibUnconfirmed;
    m_page->scibTable->placeModuleAt(place.id, uint8_t(place.string), uint8_t(place.position), shown, place.cells);
}

void ConfigPage::ScibJobsSide::setAllCellsUnconfirmed()
{
    m_page->scibTable->setAllCellStates(ScibUnconfirmed);
}

void ConfigPage::ScibJobsSide::markDuplicates()
{
    m_page->scibTable->markDuplicateModules();
}

int ConfigPage::ScibJobsSide::parallelStrings() const
{
    return m_page->scibParallelStringsBox->value();
}

QVector<quint32> ConfigPage::ScibJobsSide::listedModules() const
{
    QVector<quint32> ids;
    ToshibaSCiBUnconfiguredTree* list = m_page->scibList;
    // The list is read with the same cap of 256 entries; ids that moduleAt does not return are
    // left out.
    for (int i = 0; i < list->moduleCount() && i < 256; ++i) {
        uint32_t id = 0;
        if (list->moduleAt(i, &id))
            ids << id;
    }
    return ids;
}

void ConfigPage::ScibJobsSide::clearList()
{
    m_page->scibList->clearModules();
}

void ConfigPage::ScibJobsSide::addListed(quint32 id, quint8 cells)
{
    m_page->scibList->addModule(id, cells);
}

// This computes the word a mapping parameter would hold after writing value. The value's raw form
// is merged into the slot's current value and masked to the parameter's width; for example, with a
// mask of 0xFFFF, a merged 0x12345 becomes 0x2345. held is true when no write is pending and the
// unit already holds that word, so writing it would change nothing.
bool ConfigPage::ScibJobsSide::mappingWord(int id, quint32 value, quint32* word, bool* held) const
{
    const ConfigParamSlot* slot = m_page->paramSlot(id);
    // Never read (or the link went since): nothing of it is known to be the
    // unit's, and it is not written.
    if (!m_page->configurationLoaded || !slot || slot->params.isEmpty() || !slot->valid)
        return false;
    const uint32_t width = ParamConversion::widthMask(id);
    // A zero width mask leaves no bits to write, so the parameter is refused.
    if (width == 0)
        return false;
    const ConfigParam* p = slot->params.first();
    *word = p->mergedValue(slot->value, ParamConversion::rawFromValue(*p, double(value), slot->isFloat)) & width;
    *held = !slot->pending && slot->value == *word;
    return true;
}

bool ConfigPage::ScibJobsSide::runJob(const Job& job, JobRunner::Finished finished)
{
    return m_page->runJob(job, std::move(finished));
}

void ConfigPage::ScibJobsSide::userValuesTaken()
{
    // The user's writes are recorded in the default QSettings store, under the unit's serial
    // number.
    QSettings settings;
    SavedConfiguration::noteUserWrites(settings, m_page->serialNumber());
}

void ConfigPage::loadConfiguredScibModules()
{
    if (!scibTable)
        return;
    // After the stored mapping is shown, the parallel strings box is set from the cell strings
    // parameter's label. If several parameters match, the last one wins; text that is not a number
    // gives 0, which the range check then rejects.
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
    // The jobs learn that loading has finished before the table is refilled from the stored
    // mapping.
    m_scibJobs.loadFinished();
    loadConfiguredScibModules();
}

void ConfigPage::resetScibTab()
{
    // Losing the link is handed to the jobs; the page does not clear the tab itself.
    if (scibTable)
        m_scibJobs.linkLost();
}

void ConfigPage::refreshScibButtons()
{
    if (scibTable)
        m_scibJobs.refreshButtons();
}

void joinScibModules(ToshibaSCiBModuleConfig* service, ConfigPage* page)
{
    // If either pointer is null, nothing is joined and no status reaches the page.
    if (!service || !page)
        return;
    page->scibJobs().setService(service);
    // Connecting this signal after setService routes the service's operation status to
    // slotToshibaSCiBOperationStatus, which forwards it to the jobs.
    QObject::connect(service, &ToshibaSCiBModuleConfig::sigToshibSCiBModuleOperationStatus, page,
                     &ConfigPage::slotToshibaSCiBOperationStatus);
}
