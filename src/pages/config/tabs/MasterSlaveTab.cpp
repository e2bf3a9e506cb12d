// The Master/Slave tab: several control units running one battery, one
// string each, over a common CAN bus through CAN Splitters. The topology
// (Parallel or Series) is not a parameter of its own: it is read from and
// written as the units' string numbers.
#include "SplitterSide.h"

#include "ConfigParam.h"
#include "MyGroupBox.h"
#include "ParamConversion.h"
#include "ParamIds.h"
#include "SignalWindowTab.h"
#include "TabRows.h"
#include "Tip.h"
#include "WidgetFold.h"
#include "canConfig.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QSpinBox>
#include <QStringList>
#include <QVBoxLayout>

using namespace ParamConversion;

namespace {

// Serial ids step by 4 and string number ids by 1: unit 5's serial is 0x1E06 + 20 = 0x1E1A and its
// string number is 0x1C86 + 5 = 0x1C8B. The 32 serials end at 0x1E82.
constexpr int kDevices = 32;
constexpr int kFirstSerial = 0x1E06;
constexpr int kFirstStringNumber = 0x1C86;

// Widget groups the topology shows and hides.
constexpr int kDeviceRowsGroup = 1;
// Groups 3 to 5 follow the topology: slotMasterSlaveConfigurationChanged and
// updateMasterSlaveTopology show group 3 only for Series, and groups 4 and 5 only for Parallel.
constexpr int kBypassGroup = 3;
constexpr int kEqualizationGroup = 4;
constexpr int kCurrentDeviationGroup = 5;

// Ids whose values the CAN Splitter keeps too.
bool isSplitterParam(int id)
{
    // The fixed ids include the flag words 0x1600 and 0x1604 behind this tab's flags, and the
    // ranges take in all 32 serials (0x1E06 to 0x1E82). The string numbers from 0x1C86 fall in
    // none of them, so they are never among the splitter's values.
    switch (id) {
    case 0x0C02: case 0x0D00: case 0x1600: case 0x1604: case 0x1815: case 0x18BA: case 0x1916:
    case 0x1C04: case 0x1C05: case 0x1DF2: case 0x1E00:
        return true;
    default:
        break;
    }
    return (id >= 0x1A3A && id <= 0x1AB6) || (id >= 0x1E06 && id <= 0x1E82) || (id >= 0x1EA6 && id <= 0x1EAE)
           || (id >= 0x1EB2 && id <= 0x1EEE);
}

// Each row's last field is its widget group, so the bypass row hides with group 3 and the
// equalization rows with group 4. The first two rows are single bits of word 0x1600.
const TabRow kConfigurationRows[] = {
    {0x1600, 0x02000000u, "BF26_MS2_USING_BYPASS_CONTACTOR", CheckBox, Plain, -1, 1, 0, 1, "", TR("Bypass contactor:"),
     88, TR("Check if bypass contactor is used."), TabRow::kSameFeature, kBypassGroup},
    {0x1600, 0x10000000u, "BF29_ENABLE_STRING_VOLTAGE_EQUALIZATION", CheckBox, Plain, -1, 1, 0, 1, "",
     TR("Enable String Voltage Equalization:"), 89,
     TR("If enabled, string voltage will be equalized with the rest of the strings<br>before closing string "
        "contactor. Equalization is performed by connecting<br>the string with equalization resistor in series using "
        "the Equalization<br>Enable Output pin. Do not use this feature if equalization circuitry between<br>string "
        "does not exist."),
     TabRow::kSameFeature, kEqualizationGroup},
    {0x0120, 0, "Equalization Voltage", LineEdit, Real, 1.00, 100.00, 0, 0.01, "V", TR("Equalization Voltage:"), 89,
     TR("Minimum voltage difference between string and the rest of the battery,<br>above which equalization is "
        "performed if enabled, before closing the<br>contactor"),
     TabRow::kSameFeature, kEqualizationGroup},
    // A two-byte value: 6553.5 A is the most it can hold.
    {0x1DF8, 0, "Equalization Cancellation Current", LineEdit, Real, 0.0, 6553.5, 0, 0.1, "A",
     TR("Equalization Cancellation Current:"), 90,
     TR("Current value, that when reached on any string that is already connected<br>while others are equalizing, "
        "will cancel the equalization process to avoid<br>even deeper string voltage imbalance. This functionality "
        "can be turned off<br>by setting this parameter to 0.0."),
     TabRow::kSameFeature, kEqualizationGroup},
    {0x0047, 0, "Equalization Max Duration", LineEdit, Real, 1, 255, 0, 1, "min", TR("Equalization Max Duration:"), 89,
     TR("Maximum string voltage equalization duration. Contactor is closed regardless of the voltage difference "
        "between strings<br>if this duration is exceeded."),
     TabRow::kSameFeature, kEqualizationGroup},
};

// These rows carry no group of their own, because addDeviationGroup puts the whole fold in group
// 5.
const TabRow kDeviationRows[] = {
    {0x1DF4, 0, "MS2_MAX_CURRENT_DEVIATION", LineEdit, Plain, 0, 1024.0, 0, 0.1, "A", TR("Max Current Deviation:"), 91,
     TR("The difference between maximum and minimum currents in parallel strings,<br>that sets the current "
        "deviation flag, if the difference persists longer<br>longer than Max Current Deviation Time. The current "
        "deviation flag status<br>is sent out to the external application in system status messages over "
        "CAN,<br>but has no direct effect on the system")},
    {0x1DF6, 0, "MS2_MAX_CURRENT_DEVIATION_TIME", LineEdit, Plain, 0, 512, 0, 1, "s", TR("Max Current Deviation Time:"),
     91,
     TR("The duration of time, required for the difference between maximum and minimum<br>currents in parallel "
        "strings to be higher than Max Current Deviation, to set<br>the current deviation flag.")},
};

// Variants for successive firmware ranges in one place.
const TabRow kControlUnitCounts[] = {
    {paramid::ControlUnitCount, 0, "Number of CU in Master/Slave configuration 1", SpinBox, Plain, 0, 32, 0, 1, nullptr,
     TR("Number of BMS:"), 94, TR("Set number of BMS used in configuration.")},
    {paramid::ControlUnitCount, 0, "Number of CU in Master/Slave configuration 2", SpinBox, Plain, 0, 13, 0, 1, nullptr,
     TR("Number of BMS:"), 95, TR("Set number of BMS used in configuration.")},
};

struct Block
{
    // flagId and mask pick the enable bit; the two delays are separate parameters with their own
    // ids.
    int flagId;
    uint32_t mask;
    const char* flagName;
    const char* caption;
    const char* tip;
    int activationId;
    const char* activationName;
    int deactivationId;
    const char* deactivationName;
    // This is the lowest deactivation delay allowed, in seconds. Only the configuration error
    // cutoff uses 5; the others use 0.
    double deactivationMinimum;
};

// The blocks are listed in display order, and each takes three grid rows in addProtectionBlocks.
const Block kBlocks[] = {
    {0x1600, 0x80000000u, "BF32_MS2_CONFIG_ERROR_CUTOFF", TR("Master/Slave Configuration Error Cutoff:"),
     TR("If enabled, a protection will become active in case<br>Master/Slave topology is incorrectly specified, not "
        "all<br>devices specified in the Master/Slave configuration are<br>detected (applies to series topology "
        "without bypass contactor), or<br>an unspecified device is detected"),
     0x003D, "Master/Slave Configuration Error protection activation delay", 0x003E,
     "Master/Slave Configuration Error protection deactivation delay", 5},
    {0x1604, 0x00000004u, "BF35_MS2_CONFIG_MISMATCH_REDUCTION", TR("Master/Slave Configuration Mismatch Reduction:"),
     TR("If enabled, power reduction output pin PF16 (if assigned<br>will be activated in case not all devices "
        "specified in the<br>Master/Slave configuration are detected (applies to parallel<br>topology or series "
        "topology with bypass contactor)"),
     0x0043, "Master/Slave Configuration Mismatch reduction activation delay", 0x0044,
     "Master/Slave Configuration Mismatch reduction deactivation delay", 0},
    {0x1604, 0x00000002u, "BF34_MS2_COM_CAN_FAIL_CUTOFF", TR("Master/Slave Common Bus Failure Cutoff:"),
     TR("If enabled, a protection will become active in case<br>a fault is detected on the common CAN bus (one or "
        "more<br>CAN splitters are not transpitting/responding). Applies<br>to parallel topology and series topology "
        "with bypass<br>contactors only if the number of remaining active devices<br>is less than half of the number "
        "of specified devices, or if<br>the number of active devices is equal to half of the number<br>of specified "
        "devices, but the initial master device is not in<br>the active configuration (to achieve redundancy)."),
     0x0041, "Master/Slave Common Bus failure protection activation delay", 0x0042,
     "Master/Slave Common Bus failure protection deactivation delay", 0},
    {0x1604, 0x00000008u, "BF36_MS2_COM_CAN_MALFUNCTION_REDUCTION",
     TR("Master/Slave Common Bus Malfunction Reduction:"),
     TR("If enabled, power reduction output pin PF16 (if assigned<br>will be activated in case a fault is detected "
        "on the common CAN bus (one or more<br>CAN splitters are not transpitting/responding). Applies<br>only to "
        "parallel topology and series topology with bypass<br>contactors, and only if the number of remaining active "
        "devices<br>is more than half of the number of specified devices, or if<br>the number of active devices is "
        "equal to half of the number<br>of specified devices, but the initial master device is in the<br>active "
        "configuration."),
     0x0045, "Master/Slave Common Bus malfunction reduction activation delay", 0x0046,
     "Master/Slave Common Bus malfunction reduction deactivation delay", 0},
    {0x1604, 0x00000001u, "BF33_MS2_INT_CAN_FAIL_CUTOFF", TR("Master/Slave Internal Bus Failure Cutoff:"),
     TR("If enabled, a protection will become active in case<br>connection with CAN splitter on the internal CAN "
        "bus<br>is lost."),
     0x003F, "Master/Slave Internal Bus failure protection activation delay", 0x0040,
     "Master/Slave Internal Bus failure protection deactivation delay", 0},
};


WidgetFold* groupInFold(const QString& title, QGridLayout** grid)
{
    // The group box goes inside a fold, the fold is what the caller places, and the box's grid
    // comes back through grid.
    auto* box = new MyGroupBox(title);
    *grid = new QGridLayout(box);
    return new WidgetFold(box);
}

// Caption, editor and unit in columns 0 to 2, the unit spanning the rest.
RowLook masterSlaveLook(int editorWidth)
{
    RowLook look;
    look.captionAlign = look.editorAlign = look.unitAlign = Qt::AlignLeft;
    look.unitColumnSpan = 5;
    look.editorWidth = editorWidth;
    look.flagWidth = 25;
    return look;
}

// Master/Slave Configuration. Its rows hide with their unsupported features
// but only the topology shows them; the group of their own keeps them out of
// another tab's group.
WidgetFold* addConfigurationGroup(ConfigPage* page, int w)
{
    QGridLayout* grid = nullptr;
    WidgetFold* fold = groupInFold(ConfigPage::tr("Master/Slave Configuration"), &grid);
    page->registerFeatureGroup(nullptr, true);
    page->parallelRadio = new QRadioButton;
    page->seriesRadio = new QRadioButton;
    grid->addWidget(new QLabel(ConfigPage::tr("Parallel:")), 0, 0, Qt::AlignLeft);
    grid->addWidget(page->parallelRadio, 0, 1, Qt::AlignLeft);
    grid->addWidget(new QLabel(ConfigPage::tr("Series:")), 1, 0, Qt::AlignLeft);
    grid->addWidget(page->seriesRadio, 1, 1, Qt::AlignLeft);
    // Both radios connect through clicked, which Qt emits on a user click but not on setChecked.
    // This lets updateMasterSlaveTopology set them without rewriting the string numbers.
    QObject::connect(page->parallelRadio, &QRadioButton::clicked, page,
                     &ConfigPage::slotMasterSlaveConfigurationChanged);
    QObject::connect(page->seriesRadio, &QRadioButton::clicked, page, &ConfigPage::slotMasterSlaveConfigurationChanged);
    page->actionButtons << page->parallelRadio << page->seriesRadio;
    page->editingActionButtons << page->parallelRadio << page->seriesRadio;
    // The rows start at grid row 2, below the two radio rows.
    addTabRows(page, grid, 2, kConfigurationRows, masterSlaveLook(w));
    // The bypass and equalization rows stay hidden until the topology is read or chosen.
    page->setWidgetGroupVisible(kBypassGroup, false);
    page->setWidgetGroupVisible(kEqualizationGroup, false);
    return fold;
}

// Current Deviation: shown by the topology, never hidden by the registry.
WidgetFold* addDeviationGroup(ConfigPage* page, int w)
{
    QGridLayout* grid = nullptr;
    WidgetFold* fold = groupInFold(ConfigPage::tr("Current Deviation"), &grid);
    // The fold itself joins group 5, so the topology hides or shows the whole group at once; it
    // starts hidden.
    page->addToWidgetGroup(fold, kCurrentDeviationGroup);
    page->registerFeatureGroup(fold, true);
    addTabRows(page, grid, 0, kDeviationRows, masterSlaveLook(w));
    page->setWidgetGroupVisible(kCurrentDeviationGroup, false);
    return fold;
}

// Protections and Reductions: five blocks of three rows.
WidgetFold* addProtectionBlocks(ConfigPage* page, int w)
{
    QGridLayout* grid = nullptr;
    WidgetFold* fold = page->createParamGroup(ConfigPage::tr("Protections and Reductions"), &grid);
    int r = 0;
    for (const Block& block : kBlocks) {
        ConfigParam* p = nullptr;
        // The flag and its caption are registered under feature 92, while the delay row and the
        // separator use 93, so the two parts follow different features.
        QWidget* flag = page->createParamWidget(QString::fromLatin1(block.flagName), CheckBox, block.flagId, Plain, -1,
                                                1, 0, 1, &p, 92, false, 0, 0xFFFFFFFFu);
        // Several blocks share word 0x1604, and each flag's mask picks its own bit of it.
        p->bitMask = block.mask;
        new Tip(flag, ConfigPage::tr(block.tip), 0, 200, 10000, 0);
        auto* caption = new QLabel(ConfigPage::tr(block.caption));
        page->registerFeatureWidget(caption, 92, 0);
        page->registerFeatureWidget(flag, 92, 0);
        // The caption spans columns 0 to 5 and the flag sits in column 7, to the right of the
        // delay row's six columns.
        grid->addWidget(caption, r, 0, 1, 6, Qt::AlignLeft);
        grid->addWidget(flag, r, 7, Qt::AlignLeft);

        // The activation delay is in tenths of a second, 0 to 25.5 s. The deactivation delay is in
        // whole seconds, from the block's minimum up to 255 s.
        QWidget* activation =
            page->createParamWidget(QString::fromLatin1(block.activationName), LineEdit, block.activationId, Plain, 0.0,
                                    25.5, 0, 0.1, nullptr, 93, false, 0, 0xFFFFFFFFu);
        QWidget* deactivation =
            page->createParamWidget(QString::fromLatin1(block.deactivationName), LineEdit, block.deactivationId, Plain,
                                    block.deactivationMinimum, 255, 0, 1, nullptr, 93, false, 0, 0xFFFFFFFFu);
        activation->setFixedWidth(w);
        deactivation->setFixedWidth(w);
        // The row's six widgets are in column order: label, editor and unit for each of the two
        // delays.
        QWidget* delayRow[] = {
            new QLabel(ConfigPage::tr("Act. delay:")),   activation,   new QLabel(QStringLiteral("s")),
            new QLabel(ConfigPage::tr("Deact. delay:")), deactivation, new QLabel(QStringLiteral("s"))};
        for (int column = 0; column < 6; ++column) {
            page->registerFeatureWidget(delayRow[column], 93, 0);
            grid->addWidget(delayRow[column], r + 1, column, Qt::AlignLeft);
        }
        // A one-pixel empty label in the block's third row keeps a gap between blocks and is
        // registered like the delays.
        auto* separator = new QLabel;
        separator->setMaximumHeight(1);
        page->registerFeatureWidget(separator, 93, 0);
        grid->addWidget(separator, r + 2, 0);
        r += 3;
    }
    return fold;
}

// BMS List: the number of units and each unit's serial. The string numbers
// are not shown: the topology sets them. The tab keeps them so that they go
// with it.
WidgetFold* addDeviceList(ConfigPage* page, QWidget* tab)
{
    QGridLayout* grid = nullptr;
    WidgetFold* fold = page->createParamGroup(ConfigPage::tr("BMS List"), &grid);
    RowLook look;
    look.captionAlign = look.editorAlign = Qt::AlignLeft;
    // Both count variants go into row 0, and their features decide which one shows.
    // controlUnitCountEdit is left pointing at the last one, the 0 to 13 box.
    for (const TabRow& count : kControlUnitCounts)
        page->controlUnitCountEdit = static_cast<QSpinBox*>(addTabRow(page, grid, 0, count, look).editor);
    // The list is cleared first, so a second build of the tab does not keep the edits from the
    // first.
    page->stringNumberEdits.clear();
    for (int i = 0; i < kDevices; ++i) {
        // Units 1 to 13 follow feature 88. Units 14 to 32 follow feature 94, the same feature as
        // the 0 to 32 count box.
        const int feature = i <= 12 ? 88 : 94;
        QWidget* serial = page->createParamWidget(QString::asprintf("MS2_DEVICE_SERIAL_DEV%u", unsigned(i)), LineEdit,
                                                  kFirstSerial + 4 * i, Plain, 0, 4294967295.0, 0, 1, nullptr, feature,
                                                  false, 0, 0xFFFFFFFFu);
        new Tip(serial, QString::asprintf("BMS %u Serial Number", unsigned(i + 1)), 0, 200, 10000, 0);
        QWidget* stringNumber = page->createParamWidget(QString::asprintf("MS2_DEVICE_STRING_NR_DEV%u", unsigned(i)),
                                                        ImmediateLineEdit, kFirstStringNumber + i, Plain, 0, 32, 0, 1,
                                                        nullptr, feature, false, 0, 0xFFFFFFFFu);
        // These edits are not placed in the grid. Parented to the tab and hidden, each string
        // number edit lives as long as the tab and stays reachable through stringNumberEdits.
        stringNumber->setParent(tab);
        stringNumber->hide();
        page->stringNumberEdits << static_cast<QLineEdit*>(stringNumber);

        auto* caption = new QLabel(QString::asprintf("BMS %u Serial:", unsigned(i + 1)));
        // The units fill two columns of sixteen: unit i goes to row 1 + i % 16, with its caption
        // in column 0 or 3 and its serial just after. For example, i = 20 lands at row 5, columns
        // 3 and 4.
        const int row = 1 + i % 16;
        const int column = i < 16 ? 0 : 3;
        grid->addWidget(caption, row, column);
        grid->addWidget(serial, row, column + 1);
        // The caption and serial join group 1, the device rows, as well as being registered under
        // their feature.
        page->addToWidgetGroup(caption, kDeviceRowsGroup);
        page->addToWidgetGroup(serial, kDeviceRowsGroup);
        page->registerFeatureWidget(caption, feature, 0);
        page->registerFeatureWidget(serial, feature, 0);
    }
    page->showWidgetGroupCount(kDeviceRowsGroup, 0);
    return fold;
}

} // namespace

SignalWindowTab* ConfigPage::createMasterSlaveTab(QWidget* parent)
{
    auto* tab = new SignalWindowTab(parent);
    const int w = tabEditorWidth();
    auto* left = new QVBoxLayout;
    left->addWidget(addConfigurationGroup(this, w));
    left->addWidget(addDeviationGroup(this, w));

    // CAN Splitter Configuration.
    QGridLayout* grid = nullptr;
    WidgetFold* splitter = groupInFold(tr("CAN Splitter Configuration"), &grid);
    // The commit button joins actionButtons only, whereas the radios also join
    // editingActionButtons.
    splitterCommitButton = new QPushButton(tr("Commit configuration"));
    new Tip(splitterCommitButton, tr("Update CAN Splitter configuration."), 1, 200, 10000, 0);
    grid->addWidget(splitterCommitButton, 0, 0, Qt::AlignLeft);
    connect(splitterCommitButton, &QPushButton::clicked, this, &ConfigPage::slotMasterSlaveUpdateSplitterConfiguration);
    actionButtons << splitterCommitButton;

    left->addWidget(splitter);
    left->addWidget(addProtectionBlocks(this, w));
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    // The device list receives the tab so it can parent the hidden string number edits to it.
    right->addWidget(addDeviceList(this, tab));
    right->addStretch(1);

    auto* tabLayout = new QHBoxLayout;
    tabLayout->addLayout(left);
    tabLayout->addLayout(right);
    tabLayout->addStretch(1);
    tab->setLayout(tabLayout);
    masterSlaveTab = tab;
    return tab;
}

void ConfigPage::slotMasterSlaveConfigurationChanged()
{
    // Example with 3 edits: Parallel writes "0", "1" and "2", while Series writes "0" to all of
    // them. Every edit in stringNumberEdits is set, not only those within the unit count.
    const bool parallel = parallelRadio->isChecked();
    // Parallel: each unit on a string of its own; Series: all on one. Each
    // changed string number is written at once by its editor.
    for (int i = 0; i < stringNumberEdits.size(); ++i)
        stringNumberEdits.at(i)->setText(parallel ? QString::number(i) : QStringLiteral("0"));
    // The bypass row shows only for Series, and the deviation and equalization rows only for
    // Parallel, matching updateMasterSlaveTopology.
    setWidgetGroupVisible(kBypassGroup, !parallel);
    setWidgetGroupVisible(kCurrentDeviationGroup, parallel);
    setWidgetGroupVisible(kEqualizationGroup, parallel);
}

void ConfigPage::updateMasterSlaveTopology()
{
    // For units of generation 1, the radios and groups are left as they are.
    if (unitGeneration() == 1)
        return;
    // The count as the unit holds it: the 0 to 13 spin box would cut a
    // larger count of a 32-unit firmware.
    const ConfigParamSlot* countSlot = paramSlot(paramid::ControlUnitCount);
    // A missing or unread count gives 0, which reads as Series, and a count of 40 is capped at the
    // 32 edits.
    const int count = int(qMin<uint32_t>(countSlot && countSlot->valid ? countSlot->value : 0,
                                         uint32_t(stringNumberEdits.size())));
    uint32_t sum = 0;
    for (int i = 0; i < count; ++i) {
        bool ok = false;
        // Text that is not a decimal number adds nothing to the sum.
        const uint v = stringNumberEdits.at(i)->text().toUInt(&ok, 10);
        if (ok)
            sum += v;
    }
    // Any non-zero string number among the counted units means Parallel, since Series writes 0 to
    // every unit.
    const bool parallel = sum != 0;
    // setChecked does not emit clicked, so this refresh leaves the string numbers exactly as they
    // were read.
    parallelRadio->setChecked(parallel);
    seriesRadio->setChecked(!parallel);
    setWidgetGroupVisible(kBypassGroup, !parallel);
    setWidgetGroupVisible(kCurrentDeviationGroup, parallel);
    setWidgetGroupVisible(kEqualizationGroup, parallel);
}

void ConfigPage::slotMasterSlaveUpdateSplitterConfiguration()
{
    // The set-up object runs the commit; the page only forwards the button press here and the
    // service's finish result below.
    m_splitterSetUp.commit();
}

void ConfigPage::slotCanSplitterConfigFinish(int result)
{
    m_splitterSetUp.finished(result);
}

// --- what the CAN Splitter set-up sees of the page

QList<SplitterValue> ConfigPage::SplitterSide::splitterValues() const
{
    // Each id once, and only what the unit has reported: a value never read
    // would overwrite the splitter's own with 0.
    QList<SplitterValue> values;
    // m_params can hold several parameters on one id, such as the flag bits of 0x1600. The first
    // one with a valid slot supplies the whole word and its name, and later ones are skipped.
    QSet<int> taken;
    for (const ConfigParam* p : qAsConst(m_page->m_params)) {
        const int id = p->paramId();
        if (!isSplitterParam(id) || !p->slot->valid || taken.contains(id))
            continue;
        taken.insert(id);
        // The full slot value is sent, not only the parameter's masked bits.
        values.append({quint16(id), quint32(p->slot->value), p->name});
    }
    return values;
}

bool ConfigPage::SplitterSide::confirmConfigMode()
{
    return m_page->confirmConfigModeEntry();
}

void ConfigPage::SplitterSide::setBusyCursor(bool busy)
{
    m_page->setCursor(busy ? Qt::WaitCursor : Qt::ArrowCursor);
}

void ConfigPage::SplitterSide::showBox(const QString& text, bool okDefault)
{
    // The box has no icon, an empty title and a single Ok button, and it runs through the page's
    // own modal runner.
    QMessageBox box(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok);
    if (okDefault)
        box.setDefaultButton(QMessageBox::Ok);
    m_page->runModalBox(&box);
}

void joinCanSplitter(canConfig* service, ConfigPage* page)
{
    // If either pointer is null, no starter or text source is set and no signal is connected.
    if (!service || !page)
        return;
    page->splitterSetUp().setStarter([service](const QList<SplitterValue>& params) {
        // A busy service refuses the start. Otherwise the list replaces the service's splitter
        // parameters, and the start counts as done only if the service is busy afterwards.
        if (service->isBusy())
            return false;
        service->clearSplitterParams();
        for (const SplitterValue& p : params)
            service->addSplitterParam(p.id, p.value, p.name);
        service->startSplitterConfig();
        return service->isBusy();
    });
    page->splitterSetUp().setRunnerBusyText([service] { return service->runnerBusyText(); });
    page->splitterSetUp().setModeLeftText([service] {
        // The non-empty texts are joined one per line; for example, with only the mode and devices
        // texts set, the result has two lines.
        QStringList left{service->jobProgressText(), service->modeLeftText(), service->devicesLeftText(),
                         service->takeNotLeftText()};
        left.removeAll(QString());
        return left.join(QLatin1Char('\n'));
    });
    // The finish result reaches m_splitterSetUp through slotCanSplitterConfigFinish.
    QObject::connect(service, &canConfig::sigCanSplitterConfigFinish, page, &ConfigPage::slotCanSplitterConfigFinish);
}
