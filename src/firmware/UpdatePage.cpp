/*
 * Runs the firmware update page: a "Control Unit" tab for the unit's own image and a "CAN Devices"
 * tab for one device on its bus. The page keeps the widgets and the shared state (connected,
 * updateActive, chargingMask, loggedIn, controlUnitImage), while the runs themselves live in
 * m_update and m_canUpdate. Those reach back only through ControlUnitSide and CanDeviceSide, which
 * read that state and drive the widgets. Every sentence from the unit passes through
 * versionReceived and every link change through connectionStatusChanged. Dialogs go through
 * std::function hooks that the constructor fills and a caller may replace afterwards.
 */
#include "UpdatePage.h"

#include "CanDeviceCatalog.h"
#include "Communicator.h"
#include "CommunicatorSelector.h"
#include "FeatureSupportTable.h"
#include "ImageFiles.h"
#include "KepoBootloader.h"
#include "ParamIds.h"
#include "MainWindowServices.h" // g_factoryMode
#include "Param.h"
#include "SentenceMaps.h"
#include "SerialBootloaderSetup.h"
#include "SignalWindowTab.h"
#include "Tip.h"
#include "WidgetFold.h"
#include "Y5ProtocolHandler.h"
#include "myTabWidget.h"
#include "UnitLines.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSpacerItem>
#include <QSpinBox>
#include <QStyle>
#include <QComboBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Settings key under which askForFirmwareFile stores the folder of the last chosen image, read
// back as the next dialog's start directory.
const char* const kWorkingDirectory = "WorkingDirectory";
// Index of the CAN Devices tab: the second entry of the pages list that the constructor hands to
// fillPage.
constexpr int kCanTab = 1;
// Bit of FlagWord0 that enables the CAN tab; e.g. 0x0201 has it set and enables the tab, 0x0001
// does not.
constexpr quint32 kCanEnableBit = 0x200;

// A value that may be longer than the page is wide (a path, a version
// text): shown elided, never widening the window; the page puts the whole
// text in its tip.
class ElidedLabel : public QLabel
{
public:
    using QLabel::QLabel;
    // Six average characters wide at minimum, so the layout may shrink the label far below its
    // text; only the height comes from QLabel.
    QSize minimumSizeHint() const override
    {
        return QSize(fontMetrics().averageCharWidth() * 6, QLabel::minimumSizeHint().height());
    }
    // The window grows to what its pages wish for: the text asks for nothing
    // beyond the page's width.
    QSize sizeHint() const override { return QSize(minimumSizeHint().width(), QLabel::sizeHint().height()); }

protected:
    // Elides in the middle to the contents width, so both the start and the end of a long path
    // stay visible; text() itself stays whole, which is what the tip filter reads.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRect r = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, r.width());
        style()->drawItemText(&painter, r, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
    }
};

// The label's whole text as its tip, taken when the tip is asked for.
class WholeTextTip : public QObject
{
public:
    using QObject::QObject;
    // Sets the tip just before Qt shows it, so it always carries the label's current text;
    // returning false lets the ToolTip event go on to the normal handling that displays it.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ToolTip)
            if (auto* label = qobject_cast<QLabel*>(watched))
                label->setToolTip(label->text());
        return false;
    }
};

// Puts the caption in column 0 and an ElidedLabel spanning span columns in column 1, and returns
// the value label; captionOut receives the caption only when the caller needs to hide it later.
QLabel* addRow(QGridLayout* grid, int row, const QString& caption, QLabel** captionOut = nullptr, int span = 1)
{
    auto* c = new QLabel(caption);
    auto* v = new ElidedLabel;
    grid->addWidget(c, row, 0);
    grid->addWidget(v, row, 1, 1, span);
    if (captionOut)
        *captionOut = c;
    return v;
}

} // namespace

// Fills rows 0 to 3 in this fixed order, so callers place their own widgets from row 4 on; the
// release date row starts hidden and only show() with withDate brings it up.
void ImageRows::build(QGridLayout* grid, const QString& targetCaption, int span)
{
    file = addRow(grid, 0, UpdatePage::tr("File:"), nullptr, span);
    version = addRow(grid, 1, UpdatePage::tr("Version:"), nullptr, span);
    releaseDate = addRow(grid, 2, UpdatePage::tr("Release date:"), &releaseDateCaption, span);
    target = addRow(grid, 3, targetCaption, nullptr, span);
    releaseDateCaption->hide();
    releaseDate->hide();
}

// Sets all four values together; an empty text leaves its row blank but visible, except the
// release date, whose visibility follows withDate alone.
void ImageRows::show(const QString& path, const QString& versionText, const QString& date, bool withDate,
                     const QString& targetText)
{
    file->setText(path);
    version->setText(versionText);
    releaseDate->setText(date);
    releaseDateCaption->setVisible(withDate);
    releaseDate->setVisible(withDate);
    target->setText(targetText);
}

// Blanks every row and hides the release date again.
void ImageRows::clear()
{
    show(QString(), QString(), QString(), false, QString());
}

// Needs build() to have run first, since the label pointers are null until then; one filter object
// serves all four rows.
void ImageRows::watchTips(QObject* tips) const
{
    for (QLabel* label : {file, version, releaseDate, target})
        label->installEventFilter(tips);
}

namespace {

QGroupBox* group(const QString& title)
{
    auto* box = new QGroupBox(title);
    return box;
}

// Hidden and at 0 until an update shows it; the format renders, for example, 42 as "42%
// Completed".
QProgressBar* newProgressBar()
{
    auto* bar = new QProgressBar;
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setFormat(QStringLiteral("%p% Completed"));
    bar->setAlignment(Qt::AlignCenter);
    bar->setObjectName(QStringLiteral("updateProgress"));
    bar->hide();
    return bar;
}

// A decimal unsigned 32-bit number, all of the text.
bool readU32(const QString& text, quint32* value)
{
    // Empty or blank text fails here, because toULongLong leaves ok false.
    bool ok = false;
    // Base 10 only, so "0x10" is rejected rather than read as hexadecimal.
    const qulonglong v = text.trimmed().toULongLong(&ok, 10);
    // Rejects values above 32 bits, e.g. "4294967296", and any explicit sign, e.g. "+5", which
    // toULongLong alone would accept.
    if (!ok || v > 0xFFFFFFFFull || text.trimmed().startsWith(QLatin1Char('+'))
        || text.trimmed().startsWith(QLatin1Char('-')))
        return false;
    *value = quint32(v);
    return true;
}

// Eight upper-case hex digits, zero padded: 1000 gives "000003E8" and 0 gives "00000000".
QString hex8(quint32 v)
{
    return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper();
}

// The default confirmConfigurationMode hook. The spacer row appended under the box's grid keeps it
// at least 300 px wide; only Ok returns true, and any other way of closing returns false.
bool defaultConfirm()
{
    QMessageBox box;
    box.setText(QObject::tr("WARNING!"));
    box.setInformativeText(QObject::tr("This action requires entering configuration mode.\nWhile in configuration "
                                       "mode, normal operation of\ncontrol unit will be stopped. Continue?"));
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Ok);
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(300, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), grid->rowCount(), 0, 1,
                      grid->columnCount());
    return box.exec() == QMessageBox::Ok;
}

} // namespace

// The tabs are built after the hooks are set, and accessControls is filled only after both tabs
// exist, because discoverButton and openCanFirmwareButton are created in buildCanDevicesTab.
UpdatePage::UpdatePage(CSntcMap* sentenceMap, Communicator* communicator, QWidget* parent,
                       FeatureSupportTable* featureTable)
    : BasePage(sentenceMap, communicator, parent, featureTable)
{
    setObjectName(QStringLiteral("UpdatePage"));
    // A "BMS3" unit's serial update runs its CANopen download.
    installY55SerialBootloader();

    // Each hook is a plain member, so a caller can swap any of them after construction, for
    // example for a dialog-free run.
    chooseFile = [](QWidget* owner, const QString& startDir) {
        return QFileDialog::getOpenFileName(owner, QString(), startDir);
    };
    showMessage = [](QWidget* owner, const QString& text) {
        QMessageBox box(owner);
        box.setText(text);
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
    };
    // Uses the page as parent, so the warning is modal over it.
    showNotice = [this](const QString& title, const QString& text) {
        QMessageBox::warning(this, title, text, QMessageBox::Ok, QMessageBox::Ok);
    };
    confirmConfigurationMode = &defaultConfirm;
    askQuestion = [this](const QString& text) {
        return QMessageBox::question(this, tr("WARNING!"), text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No)
               == QMessageBox::Yes;
    };
    // The product code is narrowed to 16 bits before the lookup: 0x10012 is described as 0x0012.
    canDeviceDescriber = [](quint32 code) { return canDeviceDescription(quint16(code)); };
    startModuleBootloader = [](Communicator* c, int type, quint32 serial, const QByteArray& image) {
        startCanModuleBootloader(c, type, serial, image);
    };
    // Order matters: the control unit tab registers the device information Params that
    // buildControlUnitTab then watches for tips.
    QList<QWidget*> pages{buildControlUnitTab(nullptr), buildCanDevicesTab(nullptr)};
    const QStringList titles{tr("Control Unit"), tr("CAN Devices")};
    tabWidget = myTabWidget::fillPage(this, pages, titles);

    accessControls = {discoverButton, openCanFirmwareButton};
    chargingMask = 0;
    loggedIn = false;
    // The CAN tab stays open until a FlagWord0 value without kCanEnableBit arrives through
    // slotConfigParamUpdate.
    tabWidget->setTabEnabled(kCanTab, true);
}

UpdatePage::~UpdatePage()
{
    // A CAN device download must not outlive the link it uses.
    stopCanDownloads();
    // The device information Params stay registered in the root map, which
    // outlives the page in the window; they go with the page's widgets.
    qDeleteAll(deviceInfoParams);
}

// --- services

Y5ProtocolHandler* UpdatePage::handler() const
{
    return protocolHandler();
}

// --- Control Unit tab

void UpdatePage::addDeviceInfoParam(const QString& caption, const QString& sentenceName, int field, int valueType)
{
    // The label is created first and handed to createDisplayParam, which binds the given field of
    // the sentence to it; the append order fixes the row order that buildDeviceInformation relies
    // on.
    QWidget* w = createPlainParamWidget(ParamWidgetKind::Label);
    deviceInfoParams.append(createDisplayParam(caption, sentenceName, field, valueType, 0, 1.0, 0,
                                               ParamWidgetKind::Label, w, sentenceMap()));
}

// Builds top to bottom: device information, new firmware, start button, status, progress and
// stop-wait. The tip filter loop works only because buildDeviceInformation has already filled
// deviceInfoParams, and connectControlUnitTab runs last because it connects every button made
// here.
QWidget* UpdatePage::buildControlUnitTab(QWidget* parent)
{
    updateActive = false;
    auto* tab = new SignalWindowTab(parent);
    auto* v = new QVBoxLayout(tab);
    v->addWidget(buildDeviceInformation());
    v->addSpacing(13);
    v->addWidget(buildNewFirmwareGroup());
    v->addSpacing(13);

    startUpdateButton = new QPushButton(tr("Start update"));
    startUpdateButton->setEnabled(false);
    v->addWidget(startUpdateButton);
    v->addSpacing(13);
    statusText = new QLabel;
    // Long outcomes wrap instead of widening the window.
    statusText->setWordWrap(true);
    // An ignored horizontal policy keeps a long status line from setting the page's width; it
    // wraps instead.
    statusText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusText->hide();
    v->addWidget(statusText);
    progressBar = newProgressBar();
    v->addWidget(progressBar);
    stopWaitButton = new QPushButton(tr("Stop waiting"));
    stopWaitButton->hide();
    v->addWidget(stopWaitButton);
    v->addStretch();
    // One filter object, owned by the page, serves the image rows, the status line and every
    // device information label.
    auto* tips = new WholeTextTip(this);
    unitImage.watchTips(tips);
    statusText->installEventFilter(tips);
    for (Param* p : deviceInfoParams)
        if (p->widget)
            p->widget->installEventFilter(tips);
    connectControlUnitTab();
    return tab;
}

QWidget* UpdatePage::buildDeviceInformation()
{
    // Four Params read from the same sentence; their order here must match the captions list
    // below, because that loop pairs them by index.
    addDeviceInfoParam(QStringLiteral("Firmware Version"), QStringLiteral("VR1"), 2, 0);
    addDeviceInfoParam(QStringLiteral("Serial Number"), QStringLiteral("VR1"), 1, 2);
    addDeviceInfoParam(QStringLiteral("Customer ID"), QStringLiteral("VR1"), 3, 2);
    addDeviceInfoParam(QStringLiteral("Feature Set ID"), QStringLiteral("VR1"), 4, 2);
    auto* info = group(tr("Device Information"));
    auto* infoGrid = new QGridLayout(info);
    const QStringList captions{tr("Firmware Version:"), tr("Serial Number:"), tr("Customer ID:"),
                               tr("Feature Set ID:")};
    // Caption i goes with deviceInfoParams.at(i), so this relies on these four being the first
    // Params appended.
    for (int i = 0; i < captions.size(); ++i) {
        infoGrid->addWidget(new QLabel(captions.at(i)), i, 0);
        // A long version text is cut at the page's edge, whole in the tip.
        QWidget* value = deviceInfoParams.at(i)->widget;
        value->setSizePolicy(QSizePolicy::Ignored, value->sizePolicy().verticalPolicy());
        infoGrid->addWidget(value, i, 1);
    }
    infoGrid->setColumnStretch(1, 1);
    // Outside factory mode these five widgets are never created and their pointers stay null,
    // which the slots and versionReceived check before use.
    if (g_factoryMode) {
        setSerialButton = new QPushButton(tr("Set Serial Number:"));
        new Tip(setSerialButton, tr("Sets the serial number if it was not set yet and shows -1."), 1, 200, 10000, 0);
        serialEdit = new QLineEdit;
        setCustomerButton = new QPushButton(tr("Set Customer/Feature Set ID:"));
        customerEdit = new QLineEdit;
        featureSetEdit = new QLineEdit;
        infoGrid->addWidget(setSerialButton, 4, 0);
        infoGrid->addWidget(serialEdit, 4, 1);
        infoGrid->addWidget(setCustomerButton, 5, 0);
        infoGrid->addWidget(customerEdit, 5, 1);
        infoGrid->addWidget(featureSetEdit, 5, 2);
    }
    return new WidgetFold(info);
}

QWidget* UpdatePage::buildNewFirmwareGroup()
{
    auto* unitGroup = group(tr("New Firmware"));
    auto* unitGrid = new QGridLayout(unitGroup);
    unitImage.build(unitGrid, tr("For device SN:"), 1);
    // An empty label in row 4 keeps a gap between the image rows and the button.
    unitGrid->addWidget(new QLabel, 4, 0, 1, 2);
    openFirmwareButton = new QPushButton(tr("Open firmware file..."));
    unitGrid->addWidget(openFirmwareButton, 5, 0, 1, 2);
    return new WidgetFold(unitGroup);
}

void UpdatePage::connectControlUnitTab()
{
    // The stop button only tells the control unit update to end its wait; what follows is up to
    // m_update.
    connect(stopWaitButton, &QPushButton::clicked, this, [this] { m_update.stopWaiting(); });
    connect(openFirmwareButton, &QPushButton::clicked, this, &UpdatePage::slotOpenFirmwareFileClicked);
    connect(startUpdateButton, &QPushButton::clicked, this, &UpdatePage::slotStartUpdateClicked);
    connectProgress(communicator());
    if (setSerialButton) {
        connect(setSerialButton, &QPushButton::clicked, this, &UpdatePage::slotSerialNumberPressed);
        connect(setCustomerButton, &QPushButton::clicked, this, &UpdatePage::slotSetCustomerIDPressed);
    }
    // DirectConnection runs the lambda in the emitting thread, so the mutex guards
    // connectProgress; a null communicator falls back to the page's own.
    connect(CommunicatorSelector::instance(), &CommunicatorSelector::CommunicatorChanged, this,
            [this](CommunicatorSelector::Selection, AbstractCommunicator* c) {
                QMutexLocker lock(&m_communicatorMutex);
                connectProgress(c ? c : communicator());
            },
            Qt::DirectConnection);
}

void UpdatePage::connectProgress(Communicator* c)
{
    // A null communicator is ignored, so the fallback in the lambda above always reaches a real
    // transport or nothing.
    if (!c)
        return;
    // Unique: a transport connected again does not report twice.
    connect(c, &CommunicatorBase::sigFirmwareUpdateProgress, this,
            QOverload<int, int, QString>::of(&UpdatePage::slotUpdateProgress),
            Qt::ConnectionType(Qt::AutoConnection | Qt::UniqueConnection));
}

// Every sentence from the unit comes here. A charging state sentence updates chargingMask;
// otherwise a level sentence sets loggedIn to whether its level is above 0.
void UpdatePage::versionReceived(const QString& sentence)
{
    Y5ProtocolHandler* h = handler();
    if (unitlines::chargingStateOf(sentence) > 0) {
        updateChargingState(sentence);
    } else if (unitlines::kindOf(sentence) == LineKind::Level) {
        loggedIn = unitlines::levelOf(sentence) > 0;
    }
    // A unit's answer while the window has no link (a restore's questions,
    // another unit's session that never came up) names no unit linked: the
    // labels it fills after this empty again, whatever ran before.
    if (unitlines::isWellFormedVersionReply(sentence) && !connected)
        QTimer::singleShot(0, this, [this] {
            if (!connected)
                clearDeviceInfo();
        });
    // Runs only when all factory widgets exist. They are shown when the version line's fourth
    // comma field contains LED_TEST or the serial reads FFFFFFFF; a line with fewer than four
    // fields gives an empty value, so only the serial test can show them.
    if (h && setSerialButton && serialEdit && setCustomerButton && customerEdit && featureSetEdit) {
        const QStringList line = h->versionLine().split(QLatin1Char(','));
        const bool show = line.value(3).contains(QLatin1String("LED_TEST"))
                          || h->deviceSerial() == QLatin1String("FFFFFFFF");
        for (QWidget* w : QList<QWidget*>{setSerialButton, serialEdit, setCustomerButton, customerEdit, featureSetEdit})
            w->setVisible(show);
    }
}

// chargingStateOf names one charger from 1 to 4, and its bit n-1 follows field 1. For example, n =
// 3 with "01" sets bit 2 (mask |= 4), and any other field value clears it; any other n leaves the
// mask unchanged.
void UpdatePage::updateChargingState(const QString& sentence)
{
    const QStringList f = sentence.split(QLatin1Char(','));
    for (int n = 1; n <= 4; ++n) {
        if (unitlines::chargingStateOf(sentence) != n)
            continue;
        // A sentence without a field reads as an empty one: not charging.
        if (f.value(1) == QLatin1String("01"))
            chargingMask |= (1u << (n - 1));
        else
            chargingMask &= ~(1u << (n - 1));
        return;
    }
}

// Does nothing when no showNotice hook is set.
void UpdatePage::warnIfCharging()
{
    if (showNotice)
        showNotice(tr("WARNING!"), tr("Charging is in progress, and the action \nyou are trying to execute may cause "
                                      "\nundefined behavior. Please disconnect the \ncharger before and try again."));
}

// connected is stored first, because m_update.linkChanged and refreshUpdateButtons read it. A new
// link asks for the version so the device information fills again; a dropped one empties it.
void UpdatePage::connectionStatusChanged(bool linked)
{
    connected = linked;
    m_update.linkChanged(linked);
    refreshUpdateButtons();
    // The link always drops around an update: its outcome stays.
    if (!updateActive && !m_update.outcomeShown()) {
        statusText->hide();
        progressBar->hide();
    }
    if (linked)
        if (Y5ProtocolHandler* h = handler())
            h->sendVersionRequest();
    m_canUpdate.linkChanged(linked);
    if (!linked) {
        clearDeviceInfo();
        return;
    }
    // These labels come back because clearDeviceInfo disabled them when the link dropped.
    for (Param* p : deviceInfoParams)
        if (p->widget)
            p->widget->setEnabled(true);
}

// Only Label-kind widgets lose their text; every widget is disabled, and connectionStatusChanged
// enables them again on the next link.
void UpdatePage::clearDeviceInfo()
{
    for (Param* p : deviceInfoParams) {
        if (!p->widget)
            continue;
        if (p->widgetKind == ParamWidgetKind::Label)
            if (auto* l = qobject_cast<QLabel*>(p->widget))
                l->clear();
        p->widget->setEnabled(false);
    }
}

// The flag is kept as given; the controls open only when it is set, the link is up and no CAN
// download runs, e.g. a login while unlinked leaves them disabled.
void UpdatePage::setControlsEnabled(bool enabled)
{
    m_controlsEnabled = enabled;
    // A login during a CAN device's download opens neither another search
    // nor another image: the updater reads the image it was started with.
    for (QWidget* w : accessControls)
        w->setEnabled(enabled && connected && !m_canUpdate.downloadRunning());
}

// Reacts only to FlagWord0, and touches the tab only when its state actually differs from the bit.
void UpdatePage::slotConfigParamUpdate(int id, uint32_t value)
{
    if (id != paramid::FlagWord0 || !tabWidget)
        return;
    const bool on = value & kCanEnableBit;
    if (tabWidget->isTabEnabled(kCanTab) != on)
        tabWidget->setTabEnabled(kCanTab, on);
}

void UpdatePage::refreshUpdateButtons()
{
    // One update at a time, and its image stays as it was started.
    startUpdateButton->setEnabled(!controlUnitImage.isEmpty() && connected && !updateActive);
    // Opening stays possible without a link, but never during an update.
    openFirmwareButton->setEnabled(!updateActive);
}

void UpdatePage::slotPortChosen()
{
    m_update.portChosen();
}

// The gates run in order: an active update, any charger bit set, no handler, then login. The unit
// passes if it is logged in, in boot mode, or reports exactly "version LED_TEST" or "version
// CAN_RETRANSMITTER".
void UpdatePage::slotStartUpdateClicked(bool)
{
    // The start waits with the event loop running: never a second one.
    if (updateActive)
        return;
    if (chargingMask != 0) {
        warnIfCharging();
        return;
    }
    Y5ProtocolHandler* h = handler();
    if (!h)
        return;
    const QString unitVersion = h->deviceVersion();
    if (!(loggedIn || h->isBootMode() || unitVersion == QLatin1String("version LED_TEST")
          || unitVersion == QLatin1String("version CAN_RETRANSMITTER"))) {
        if (showNotice)
            showNotice(tr("WARNING!"), tr("Please log in first"));
        return;
    }
    m_update.start(h);
}

// Forwards with empty text, so both progress signal forms end up in m_update.progress.
void UpdatePage::slotUpdateProgress(int value, int kind)
{
    slotUpdateProgress(value, kind, QString());
}

void UpdatePage::slotUpdateProgress(int value, int kind, QString text)
{
    m_update.progress(value, kind, text);
}

// --- the page as the control unit's update sees it

Y5ProtocolHandler* UpdatePage::ControlUnitSide::handler() const { return m_page->handler(); }
// The page's own communicator, not the one the selector may have switched to.
Communicator* UpdatePage::ControlUnitSide::transport() const { return m_page->communicator(); }
bool UpdatePage::ControlUnitSide::isLinked() const { return m_page->connected; }
// Lets the control unit update see whether the CAN updater is busy before it starts.
bool UpdatePage::ControlUnitSide::canJobBusy() const { return m_page->m_canUpdate.busy(); }
// Returns a reference to the page's buffer, so it sees whatever the last successful open stored.
const QByteArray& UpdatePage::ControlUnitSide::image() const { return m_page->controlUnitImage; }
// The version as the label shows it, not as parsed from the file.
QString UpdatePage::ControlUnitSide::shownImageVersion() const { return m_page->unitImage.version->text(); }

// False when the page has no feature table; otherwise the table's answer for feature 98 at the
// image's version.
bool UpdatePage::ControlUnitSide::keepsStatistics(const QString& imageVersion) const
{
    FeatureSupportTable* table = m_page->featureSupportTable();
    return table && table->isSupportedByVersion(98, imageVersion);
}

void UpdatePage::ControlUnitSide::setUpdateActive(bool on) { m_page->updateActive = on; }
void UpdatePage::ControlUnitSide::setUpdateRunning(bool on) { m_page->updateRunning = on; }
void UpdatePage::ControlUnitSide::refreshUpdateButtons() { m_page->refreshUpdateButtons(); }
void UpdatePage::ControlUnitSide::setStatus(const QString& text) { m_page->statusText->setText(text); }
void UpdatePage::ControlUnitSide::showStatusLine() { m_page->statusText->show(); }

// Status line and bar appear and disappear together here, while showStatusLine shows the text
// alone.
void UpdatePage::ControlUnitSide::showProgress(bool shown)
{
    m_page->statusText->setVisible(shown);
    m_page->progressBar->setVisible(shown);
}

void UpdatePage::ControlUnitSide::setBar(int value)
{
    // The range first, so the first value after a busy bar shows.
    m_page->progressBar->setRange(0, 100);
    m_page->progressBar->setValue(value);
}

void UpdatePage::ControlUnitSide::setBarValue(int value) { m_page->progressBar->setValue(value); }
// A 0..0 range turns the bar into an indefinite busy indicator until setBar restores 0..100.
void UpdatePage::ControlUnitSide::setBarBusy() { m_page->progressBar->setRange(0, 0); }
void UpdatePage::ControlUnitSide::showStopWait(bool shown) { m_page->stopWaitButton->setVisible(shown); }

void UpdatePage::ControlUnitSide::showMessage(const QString& text)
{
    if (m_page->showMessage)
        m_page->showMessage(m_page, text);
}

// Without an askQuestion hook every question counts as No.
bool UpdatePage::ControlUnitSide::ask(const QString& text)
{
    return m_page->askQuestion && m_page->askQuestion(text);
}

int UpdatePage::ControlUnitSide::unitWaitShowMs() const { return m_page->unitWaitShowMs; }
int UpdatePage::ControlUnitSide::factoryResetWaitSteps() const { return m_page->factoryResetWaitSteps; }

// Text that readU32 rejects returns silently and leaves the edit as typed. A valid value goes out
// as eight hex digits, e.g. 1000 as "000003E8", and a version request follows so the shown serial
// refreshes.
void UpdatePage::slotSerialNumberPressed()
{
    quint32 serial = 0;
    if (!serialEdit || !readU32(serialEdit->text(), &serial))
        return;
    sendSentence(QStringLiteral("SN1,"), hex8(serial), 20, 200);
    serialEdit->clear();
    if (Y5ProtocolHandler* h = handler())
        h->sendVersionRequest();
}

void UpdatePage::slotSetCustomerIDPressed()
{
    // The version request goes out before the input is checked, so even rejected input refreshes
    // the shown values.
    if (Y5ProtocolHandler* h = handler())
        h->sendVersionRequest();
    // Both fields must parse; e.g. customer 1 and feature set 2 send "00000001,00000002".
    quint32 customer = 0, featureSet = 0;
    if (!customerEdit || !featureSetEdit || !readU32(customerEdit->text(), &customer)
        || !readU32(featureSetEdit->text(), &featureSet))
        return;
    sendSentence(QStringLiteral("CI1,"), hex8(customer) + QLatin1Char(',') + hex8(featureSet), 20, 200);
    customerEdit->clear();
    featureSetEdit->clear();
}

// Starts in the remembered folder, or in the application's directory the first time. A cancelled
// dialog or no chooseFile hook returns empty and leaves the setting unchanged.
QString UpdatePage::askForFirmwareFile()
{
    QSettings settings;
    const QString start = settings.value(QLatin1String(kWorkingDirectory), QCoreApplication::applicationDirPath())
                              .toString();
    const QString path = chooseFile ? chooseFile(this, start) : QString();
    if (path.isEmpty())
        return QString();
    settings.setValue(QLatin1String(kWorkingDirectory), QFileInfo(path).absolutePath());
    return path;
}

// Clears the shown rows, the start button, the image bytes and the updater's image together, so
// none of them outlives a failed open.
void UpdatePage::resetNewFirmware()
{
    unitImage.clear();
    startUpdateButton->setEnabled(false);
    controlUnitImage.clear();
    m_update.setImage(QString(), ControlUnitImageTarget{});
}

// The old image is dropped before parsing, so a file that fails to read leaves no image at all.
// readControlUnitImage checks the file against the unit's kind and serial. Start opens only while
// linked; otherwise refreshUpdateButtons opens it later when a link comes.
void UpdatePage::slotOpenFirmwareFileClicked(bool)
{
    // The running update reads the image.
    if (updateActive)
        return;
    const QString path = askForFirmwareFile();
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (showMessage)
            showMessage(this, QString::fromLatin1(ImageFileText::kCouldNotOpen));
        resetNewFirmware();
        return;
    }
    controlUnitImage.clear();
    m_update.setImage(QString(), ControlUnitImageTarget{});
    unitImage.show(path, QString(), QString(), false, QString());

    Y5ProtocolHandler* h = handler();
    const QString kind = h ? h->deviceKind() : QString();
    const ControlUnitImageFile r = readControlUnitImage(file, kind, m_update.unitSerialForImage(h));
    file.close();
    if (!r.ok) {
        if (showMessage)
            showMessage(this, r.message.shownText());
        resetNewFirmware();
        return;
    }
    unitImage.show(path, r.versionValue, r.releaseDateValue, r.showReleaseDate, r.serialValue);
    controlUnitImage = r.image;
    m_update.setImage(r.versionText, r.target);
    if (connected)
        startUpdateButton->setEnabled(true);
    // Something new begins: the last update's outcome goes.
    m_update.dropOutcome();
}

// --- CAN Devices tab

QWidget* UpdatePage::buildCanDevicesTab(QWidget* parent)
{
    // Builds the widgets that CanDeviceSide drives; every button here only forwards to m_canUpdate
    // through the slots connected at the end.
    auto* tab = new SignalWindowTab(parent);
    auto* v = new QVBoxLayout(tab);

    auto* listGroup = group(tr("CAN device list"));
    auto* listLayout = new QVBoxLayout(listGroup);
    auto* row = new QHBoxLayout;
    discoverButton = new QPushButton(tr("Discover devices"));
    new Tip(discoverButton, tr("Discover devices on CAN bus."), 1, 200, 10000, 0);
    row->addWidget(discoverButton);
    row->addStretch();
    listLayout->addLayout(row);
    deviceTree = new QTreeWidget;
    // Named for a screen reader: empty until a discovery, it has no row to say.
    deviceTree->setAccessibleName(tr("CAN devices found"));
    deviceTree->setColumnCount(3);
    deviceTree->setHeaderLabels({tr("Device Type"), tr("Serial Number"), tr("Firmware Version")});
    // 200 px is the floor that addDevice keeps for the device type column.
    deviceTree->setColumnWidth(0, 200);
    deviceTree->setColumnWidth(1, 100);
    deviceTree->setColumnWidth(2, 100);
    deviceTree->setRootIsDecorated(false);
    deviceTree->setDragEnabled(false);
    deviceTree->setAcceptDrops(false);
    deviceTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // One row at a time; the clicked row's index is all that pickRow receives.
    deviceTree->setSelectionMode(QAbstractItemView::SingleSelection);
    listLayout->addWidget(deviceTree);
    v->addWidget(new WidgetFold(listGroup));

    auto* fwGroup = group(tr("New firmware"));
    auto* fwGrid = new QGridLayout(fwGroup);
    // Span 3 lets the value column reach the fourth grid column that the open button below spans.
    canImageRows.build(fwGrid, tr("Target device:"), 3);
    canImageRows.watchTips(new WholeTextTip(this));
    openCanFirmwareButton = new QPushButton(tr("Open firmware file"));
    fwGrid->addWidget(openCanFirmwareButton, 4, 0, 1, 4);
    v->addWidget(new WidgetFold(fwGroup));

    auto* upGroup = group(tr("Firmware update"));
    auto* upGrid = new QGridLayout(upGroup);
    updateFirmwareButton = new QPushButton(tr("Update Firmware"));
    updateFirmwareButton->setEnabled(false);
    upGrid->addWidget(updateFirmwareButton, 0, 0, 1, 2);
    upGrid->addWidget(new QLabel(tr("Status:")), 1, 0);
    canStatusText = new QLabel;
    upGrid->addWidget(canStatusText, 1, 1);
    upGrid->addWidget(new QLabel(tr("Progress:")), 2, 0);
    canProgressBar = newProgressBar();
    upGrid->addWidget(canProgressBar, 2, 1);
    v->addWidget(new WidgetFold(upGroup));
    v->addStretch();

    connect(discoverButton, &QPushButton::clicked, this, &UpdatePage::slotCanDevicesDiscover);
    connect(deviceTree, &QTreeWidget::clicked, this, &UpdatePage::slotCanDeviceListWidgetItemClicked);
    connect(openCanFirmwareButton, &QPushButton::clicked, this, &UpdatePage::slotCanDevicesOpenFirmware);
    connect(updateFirmwareButton, &QPushButton::clicked, this, &UpdatePage::slotCanDevicesStartUpdate);
    return tab;
}

void UpdatePage::slotCanDevicesDiscover()
{
    // Discovery and start are refused while any charger bit is set; opening an image is not.
    if (chargingMask != 0) {
        warnIfCharging();
        return;
    }
    m_canUpdate.discover();
}

void UpdatePage::slotCanDeviceOperationStatus(int status, int operation)
{
    m_canUpdate.operationStatus(status, operation);
}

void UpdatePage::slotCanDeviceListWidgetItemClicked(const QModelIndex& index)
{
    // Top-level rows keep the order of addDevice calls, so the row number matches the updater's
    // device order.
    m_canUpdate.pickRow(index.row());
}

void UpdatePage::slotCanDevicesOpenFirmware()
{
    m_canUpdate.openImage();
}

void UpdatePage::slotCanDevicesStartUpdate()
{
    if (chargingMask != 0) {
        warnIfCharging();
        return;
    }
    m_canUpdate.start();
}

void UpdatePage::slotCanDevicesProgress(int value)
{
    m_canUpdate.progress(value);
}

void UpdatePage::slotCanDevicesStatusUpdate(int stage, int code)
{
    // Forwards with empty text to the three-argument form.
    m_canUpdate.uploadStatus(stage, code, QString());
}

void UpdatePage::slotCanDevicesStatusUpdate(int stage, int code, QString text)
{
    m_canUpdate.uploadStatus(stage, code, text);
}

// --- the page as the CAN device update sees it

Y5ProtocolHandler* UpdatePage::CanDeviceSide::handler() const { return m_page->handler(); }
bool UpdatePage::CanDeviceSide::isLinked() const { return m_page->connected; }
bool UpdatePage::CanDeviceSide::unitUpdateActive() const { return m_page->updateActive; }
// Shares updateRunning with the control unit update, so either run keeps the window from closing.
void UpdatePage::CanDeviceSide::setUpdateRunning(bool on) { m_page->updateRunning = on; }

void UpdatePage::CanDeviceSide::clearDevices()
{
    // Guards against the tree not being built yet.
    if (m_page->deviceTree)
        m_page->deviceTree->clear();
}

void UpdatePage::CanDeviceSide::addDevice(const QString& type, const QString& serial, const QString& version)
{
    QTreeWidget* tree = m_page->deviceTree;
    tree->addTopLevelItem(new QTreeWidgetItem(QStringList{type, serial, version}));
    // Whole device names: the column grows past its first width, never below it.
    tree->resizeColumnToContents(0);
    // resizeColumnToContents may shrink the column, so the width is raised back to 200 px: a 150
    // px fit ends at 200, and a 260 px fit stays at 260.
    tree->setColumnWidth(0, std::max(tree->columnWidth(0), 200));
}

void UpdatePage::CanDeviceSide::showImage(const QString& path, const QString& version, const QString& date,
                                          bool withDate, const QString& target)
{
    m_page->canImageRows.show(path, version, date, withDate, target);
}

void UpdatePage::CanDeviceSide::setStatus(const QString& text) { m_page->canStatusText->setText(text); }

void UpdatePage::CanDeviceSide::setBar(int value)
{
    // The range first, so the first value after a busy bar shows.
    m_page->canProgressBar->setRange(0, 100);
    m_page->canProgressBar->setValue(value);
}

// Range 0..0 shows a busy bar; setBar returns it to 0..100.
void UpdatePage::CanDeviceSide::setBarBusy() { m_page->canProgressBar->setRange(0, 0); }
void UpdatePage::CanDeviceSide::enableBar(bool enabled) { m_page->canProgressBar->setEnabled(enabled); }
void UpdatePage::CanDeviceSide::showBar() { m_page->canProgressBar->show(); }
void UpdatePage::CanDeviceSide::enableDiscover(bool enabled) { m_page->discoverButton->setEnabled(enabled); }
void UpdatePage::CanDeviceSide::enableOpen(bool enabled) { m_page->openCanFirmwareButton->setEnabled(enabled); }
void UpdatePage::CanDeviceSide::enableStart(bool enabled) { m_page->updateFirmwareButton->setEnabled(enabled); }

void UpdatePage::CanDeviceSide::setBusyCursor(bool busy)
{
    // The cursor is set on the whole page, not only on the tab.
    m_page->setCursor(busy ? Qt::WaitCursor : Qt::ArrowCursor);
}

bool UpdatePage::CanDeviceSide::confirmConfigurationMode()
{
    // Without the hook nothing is confirmed, and the result is false.
    return m_page->confirmConfigurationMode && m_page->confirmConfigurationMode();
}

void UpdatePage::CanDeviceSide::showMessage(const QString& text)
{
    if (m_page->showMessage)
        m_page->showMessage(m_page, text);
}

// Uses the same dialog and remembered folder as the control unit tab.
QString UpdatePage::CanDeviceSide::chooseFirmwareFile() { return m_page->askForFirmwareFile(); }

QString UpdatePage::CanDeviceSide::describeDevice(quint32 productCode) const
{
    // Empty text when no describer hook is set.
    return m_page->canDeviceDescriber ? m_page->canDeviceDescriber(productCode) : QString();
}

// False only when no hook is set; true means the hook was called with the page's communicator, not
// that the download succeeded.
bool UpdatePage::CanDeviceSide::startModuleBootloader(int deviceType, quint32 serial, const QByteArray& image)
{
    if (!m_page->startModuleBootloader)
        return false;
    m_page->startModuleBootloader(m_page->communicator(), deviceType, serial, image);
    return true;
}
