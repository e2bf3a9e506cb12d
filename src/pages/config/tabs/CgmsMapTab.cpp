// The stored mapping of cell group modules (module records) and the
// "CGMs Map" tab that shows modules 1 to 16 for hand editing.
#include "ConfigPage.h"

#include "CanDeviceCatalog.h"
#include "ModuleMapping.h"
#include "MyGroupBox.h"
#include "ParamConversion.h"
#include "ParamIds.h"
#include "SignalWindowTab.h"
#include "TabRows.h"
#include "Tip.h"
#include "WidgetFold.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>

using namespace ParamConversion;

namespace {
// Only the first 16 of the kModuleRecords records get a visible row. The rest exist only as the
// parameter widgets made in createCgmMappingParams.
constexpr int kShownModules = 16;
} // namespace

// Creates the serial, string and cell count widgets for every module record and stores them in
// moduleRecords. This must run before createCgmMappingGroup, which places the stored widgets of
// the first 16 records.
void ConfigPage::createCgmMappingParams()
{
    // The count is capped at kModuleRecords because each counted module needs a record.
    moduleCountEdit = createParamWidget(QStringLiteral("Number of cells CAN modules 1"), LineEdit, paramid::ModuleCount,
                                        Plain, 0, kModuleRecords, 0, 1);
    // m counts from 1 for the names and ids, and the record index is m - 1. So "Module 1 Serial"
    // lives in moduleRecords[0].
    for (int m = 1; m <= kModuleRecords; ++m) {
        ModuleRecord& r = moduleRecords[m - 1];
        r.serialEdit = createParamWidget(QString::asprintf("Module %u Serial", unsigned(m)), LineEdit,
                                         moduleSerialId(m), Plain, 0, 65535, 0, 1);
        // The string id is limited to 0–32 and the cell count to 0–255. The serial takes the full
        // 16-bit range 0–65535.
        r.stringEdit = createParamWidget(QString::asprintf("Module %u String", unsigned(m)), LineEdit, moduleStringId(m),
                                         Plain, 0, 32, 0, 1);
        r.cellCountEdit = createParamWidget(QString::asprintf("Module %u Cell Count", unsigned(m)), LineEdit,
                                            moduleCellCountId(m), Plain, 0, 255, 0, 1);
    }
}

SignalWindowTab* ConfigPage::createCgmsMapTab(QWidget* parent)
{
    // A single-column tab holding only the mapping group, wrapped in a fold.
    return makeColumnsTab(parent, {{new WidgetFold(createCgmMappingGroup())}}, 0);
}

// Builds a form with the module count, the parallel string count and the CGM type on rows 0–2. A
// header follows on row 4, then one row per shown module with a Commit button.
QWidget* ConfigPage::createCgmMappingGroup()
{
    auto* box = new MyGroupBox(tr("Cell Group Modules Mapping"));
    registerFeatureGroup(box, false);
    auto* grid = new QGridLayout;
    box->setLayout(grid);
    grid->setHorizontalSpacing(2);
    grid->setVerticalSpacing(1);
    // Column 4 holds the Commit buttons and takes all spare width, so the editor columns stay
    // compact.
    grid->setColumnStretch(4, 1);
    // Registers each widget with feature 0 and hands it on, so the call can sit inside addWidget.
    // The header labels skip this.
    auto shown = [this](QWidget* w) { return registerFeatureWidget(w, 0, 0); };

    // Only 32 module records exist, so no more modules can be counted.
    QWidget* count =
        createParamWidget(tr("Number of CGMs"), LineEdit, paramid::ModuleCount, Plain, 0, kModuleRecords, 0, 1);
    new Tip(count, tr("Total number of Cell Group Modules in the battery pack."), 0, 200, 10000, 0);
    grid->addWidget(shown(new QLabel(tr("Number of CGMs:"))), 0, 0, 1, 3);
    grid->addWidget(shown(count), 0, 3);

    parallelStringsEdit = createParamWidget(tr("Number of Parallel Strings:"), LineEdit, paramid::CellStrings, Plain,
                                            0, 254, 0, 1);
    new Tip(parallelStringsEdit,
            tr("Number of parallel Strings in the battery pack.<br/>Note: Make sure that number of cells in each "
               "string's is configured equal"),
            0, 200, 10000, 0);
    grid->addWidget(shown(new QLabel(tr("Number of Parallel Strings:"))), 1, 0, 1, 3);
    grid->addWidget(shown(parallelStringsEdit), 1, 3);

    // Each item shows the catalog part number and stores the module type id as its data.
    cgmTypeBox = new QComboBox;
    for (quint16 type : canGroupModuleTypeIds())
        cgmTypeBox->addItem(canDevicePartNumber(type), type);
    new Tip(cgmTypeBox, tr("Please select the correct CGM part number before pressing Commit."), 3, 200, 10000, 0);
    grid->addWidget(shown(new QLabel(tr("CGM Type:"))), 2, 0, 1, 3);
    grid->addWidget(shown(cgmTypeBox), 2, 3);

    // A fixed 10×5 spacer on row 3 separates the settings from the module table.
    grid->addItem(new QSpacerItem(10, 5, QSizePolicy::Fixed, QSizePolicy::Fixed), 3, 0);
    grid->addWidget(new QLabel(tr("#")), 4, 0);
    grid->addWidget(new QLabel(tr("Cells Count")), 4, 1);
    grid->addWidget(new QLabel(tr("String Id")), 4, 2);
    grid->addWidget(new QLabel(tr("CGM Serial Number")), 4, 3, 1, 2);

    // Module m sits on grid row m + 4, so module 1 is on row 5 and module 16 on row 20.
    for (int m = 1; m <= kShownModules; ++m) {
        ModuleRecord& r = moduleRecords[m - 1];
        const int row = m + 4;
        auto* button = new QPushButton(QStringLiteral("Commit"));
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // A fixed height of 20 under a fixed size policy keeps the buttons from stretching with
        // their row.
        button->setFixedHeight(20);
        button->resize(50, 20);
        // All buttons share one slot, so this property is what tells them apart. Module 1 carries
        // 0 and module 16 carries 15.
        button->setProperty("CGMID", m - 1);
        new Tip(button, tr("Commit the configuration to CGM."), 0, 200, 10000, 0);
        connect(button, &QPushButton::clicked, this, &ConfigPage::slotCommitCGMButtonPressed);
        // The record keeps its button for later use, beside its three editors.
        r.commitButton = button;
        grid->addWidget(shown(new QLabel(QString::number(m))), row, 0);
        grid->addWidget(shown(r.cellCountEdit), row, 1);
        grid->addWidget(shown(r.stringEdit), row, 2);
        grid->addWidget(shown(r.serialEdit), row, 3);
        grid->addWidget(shown(button), row, 4);
    }
    // Row 21 is an empty label that takes all spare height, so the module rows stay packed at the
    // top.
    grid->addWidget(new QLabel, 21, 0);
    grid->setRowStretch(21, 1);
    return box;
}
