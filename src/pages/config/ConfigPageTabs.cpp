// The tab list and the "Management" tab.
#include "ConfigPage.h"

#include "MyGroupBox.h"
#include "SignalWindowTab.h"
#include "Tip.h"
#include "WidgetFold.h"
#include "myTabWidget.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// The flag is static, so it is shared by every page. When false, buildTabs still builds the
// Management tab, but the thirteen other tabs get empty pages and no parameter builder is called.
bool ConfigPage::buildParameterTabs = true;

// Pages and titles grow together through add, so index i of pages belongs to title i. The tab
// widget is filled once from both lists.
void ConfigPage::buildTabs(QWidget* parent)
{
    QList<QWidget*> pages;
    QStringList titles;
    auto add = [&](QWidget* page, const QString& title) {
        pages << page;
        titles << title;
    };
    // The skeleton branch keeps the same fourteen titles in the same order as the full branch, so
    // tab positions and the indices below agree in both.
    if (!buildParameterTabs) {
        add(createManagementGroups(parent), tr("Management"));
        for (const char* title : {"General", "CAN", "Charging", "SOC / SOH", "Protections", "Warnings", "Reductions",
                                  "Controls", "I/O Pins", "CGMs Map", "CAN Devices", "Toshiba SCiB", "Master/Slave"}) {
            // Each placeholder gets a vertical layout installed by the constructor argument; it
            // holds no widgets.
            auto* empty = new SignalWindowTab(parent);
            new QVBoxLayout(empty);
            add(empty, tr(title));
        }
        // Indices count from 0 with Management first: 11 is "CAN Devices", 12 "Toshiba SCiB", 13
        // "Master/Slave". A title added or moved in the list above shifts them.
        canDevicesTab = pages.at(11);
        scibTab = pages.at(12);
        masterSlaveTab = pages.at(13);
    } else {
        // The builders declare the parameters: this order is the order of every
        // pass over them (loading included).
        add(createManagementGroups(parent), tr("Management"));
        add(createGeneralTab(parent), tr("General"));
        add(createCanTab(parent), tr("CAN"));
        add(createChargingTab(parent), tr("Charging"));
        add(createSocSohTab(parent), tr("SOC / SOH"));
        add(createProtectionsTab(parent), tr("Protections"));
        add(createWarningsTab(parent), tr("Warnings"));
        add(createReductionsTab(parent), tr("Reductions"));
        add(createControlsTab(parent), tr("Controls"));
        add(createIoPinsTab(parent), tr("I/O Pins"));
        // createCgmMappingParams adds no tab. It runs between the I/O Pins and CGMs Map builders,
        // so its parameters take that place in the declaration order, before createCgmsMapTab.
        createCgmMappingParams();
        add(createCgmsMapTab(parent), tr("CGMs Map"));
        // These three tab pointers are stored as members as well as added, in both branches.
        canDevicesTab = createCanDevicesGroup(parent);
        add(canDevicesTab, tr("CAN Devices"));
        scibTab = createScibTab(parent);
        add(scibTab, tr("Toshiba SCiB"));
        masterSlaveTab = createMasterSlaveTab(parent);
        add(masterSlaveTab, tr("Master/Slave"));
        // Runs after the last builder, only in this branch; the skeleton branch declares no
        // parameters and skips it.
        fitEditorsToTheirRanges();
    }

    // Ctrl+0 .. Ctrl+9; the tabs from 10 on have no key.
    tabWidget = myTabWidget::fillPage(this, pages, titles);
    // The tab widget's own minimum width is set to 40 pixels, whatever its pages ask for.
    tabWidget->setMinimumWidth(40);
}

// The outer grid has four columns. Column 3 holds an empty label with a large stretch, so the
// folded groups in columns 0 to 2 keep their natural width at the left.
SignalWindowTab* ConfigPage::createManagementGroups(QWidget* parent)
{
    auto* tab = new SignalWindowTab(parent);
    auto* outer = new QGridLayout(tab);
    outer->addWidget(new QLabel, 0, 3, Qt::AlignLeft);
    outer->setColumnStretch(3, 100);

    // The helper places a push button in the grid. It adds a Tip only when tip is non-empty and
    // connects clicked only when slot is not null. It returns the button with its Tip, which is
    // nullptr when there is none.
    auto button = [this](QGridLayout* grid, const QString& text, int row, int column, int rowSpan, int columnSpan,
                         const QString& tip, void (ConfigPage::*slot)()) {
        auto* b = new QPushButton(text);
        grid->addWidget(b, row, column, rowSpan, columnSpan);
        Tip* t = tip.isEmpty() ? nullptr : new Tip(b, tip, 1, 200, 10000, 0);
        if (slot)
            connect(b, &QPushButton::clicked, this, slot);
        return std::make_pair(b, t);
    };
    // The helper wraps a MyGroupBox in a WidgetFold spanning columns 0 to 2 at the given outer
    // row, and returns the box's own grid for its buttons.
    auto group = [&](const QString& title, int row) {
        auto* box = new MyGroupBox(title);
        auto* grid = new QGridLayout(box);
        outer->addWidget(new WidgetFold(box), row, 0, 1, 3);
        return grid;
    };

    QGridLayout* security = group(tr("Security"), 0);
    auto login = button(security, tr("Login..."), 0, 0, 1, 1,
                        tr("Login with password to enable configuration parameters change."),
                        &ConfigPage::slotLoginPressed);
    // Only the Login button keeps its Tip (loginTip); the others keep just the button.
    loginButton = login.first;
    loginTip = login.second;
    // Logout spans both columns of row 1, under Login and Set password.
    logoutButton = button(security, tr("Logout"), 1, 0, 1, 2, QString(), &ConfigPage::slotLogoutPressed).first;
    setPasswordButton = button(security, tr("Set password..."), 0, 1, 1, 1,
                               tr("Sets the configuration protection password. Must be logged in first.<br>Password "
                                  "must be from 4 to 8 characters long.<br>Enter empty password to disable it."),
                               &ConfigPage::slotSetPasswordPressed).first;

    QGridLayout* configuration = group(tr("Configuration"), 1);
    saveButton = button(configuration, tr("Save..."), 0, 0, 1, 1, tr("Saves the active configuration to local file."),
                        &ConfigPage::slotSaveConfigPressed).first;
    loadButton = button(configuration, tr("Load..."), 0, 1, 1, 1,
                        tr("Loads the active configuration to local file."), &ConfigPage::slotLoadConfigPressed).first;
    defaultsButton = button(configuration, tr("Defaults..."), 0, 2, 1, 1,
                            tr("Restores factory default configuration of BMS."), &ConfigPage::slotRestoreDefaultsPressed).first;
    // Reset, Maintenance and Disable Charging each span the three columns, in rows 2, 3 and 4; row
    // 1 of this grid stays empty.
    resetButton = button(configuration, tr("Reset BMS"), 2, 0, 1, 3, tr("Resets the BMS Control Unit."), &ConfigPage::slotResetBMSPressed).first;
    maintenanceButton = button(configuration, tr("Enter Maintenance Mode"), 3, 0, 1, 3,
                               tr("Enter Maintenance Mode of BMS Control Unit."), &ConfigPage::slotEnterBMSMaintenancePressed).first;
    disableChargingButton = button(configuration, tr("Disable Charging"), 4, 0, 1, 3,
                                   tr("Disable charging of BMS. Reset BMS to enable it again"), &ConfigPage::slotDisableChargingPressed).first;

    // Both change the unit: the same rights as the tabs' device actions.
    // Maintenance mode and charging disable stay available.
    actionButtons << defaultsButton << resetButton;

    // An empty label at row 5 with row stretch takes the spare height, so both groups stay at the
    // top.
    outer->addWidget(new QLabel, 5, 0);
    outer->setRowStretch(5, 1);
    return tab;
}
