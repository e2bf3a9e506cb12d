#include "DisplayUnit.h"

#include "DisplayConfig.h"
#include "DisplayImage.h"
#include "EditorNote.h"
#include "EditorFit.h"
#include "MainWindowServices.h"
#include "Parser.h"
#include "Proto.h"
#include "Tip.h"
#include "TypedEntry.h"
#include "myRadioBox.h"
#include "usbport.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHash>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLocale>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace {
const QString kTitleConnected = QStringLiteral("BMS Display Unit - Connected");
const QString kTitleDisconnected = QStringLiteral("BMS Display Unit - Disconnected");
constexpr int kIdentifyMs = 500;
constexpr int kUpgradeStartMs = 5000;
const QString kPanelStyle = QStringLiteral("QGroupBox::title {padding-left: 6px;}");

QString fileNameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

constexpr int kLongestSleepS = 599940;

// The sleep time's whole seconds: every key is kept, for the field to say
// why a text cannot be written when it is left.
class SleepTimeValidator : public QIntValidator
{
public:
    explicit SleepTimeValidator(QObject* parent) : QIntValidator(0, kLongestSleepS, parent)
    {
        QLocale plain = QLocale::c();
        plain.setNumberOptions(QLocale::RejectGroupSeparator);
        setLocale(plain);
    }
    State validate(QString& input, int& pos) const override
    {
        const State state = QIntValidator::validate(input, pos);
        return state == Invalid ? Intermediate : state;
    }
};

const char* const kSlipStyle = "QLineEdit {color: black; background-color: yellow; border: 2px solid #d00000;}";
}

DisplayUnit::DisplayUnit(QWidget* parent) : QWidget(parent)
{
    QPalette pal = palette();
    pal.setColor(QPalette::All, QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
    setWindowTitle(kTitleDisconnected);
    setFixedSize(620, 270);

    portObject = new usbport;
    proto = new Proto(portObject);
    registry = new config;
    buildWidgets();
    parser = new Parser(proto, this, registry);

    imageData = new QByteArray;
    upgradeTimer = new QTimer;
    connect(upgradeTimer, &QTimer::timeout, this, [this] {
        // After a refused erase or write the upgrade has already ended and
        // said why; the time-out only gives the controls back.
        if (f.upgradeRequested)
            status->showMessage(
                parser->state() == ParserState::AwaitRestart
                    ? tr("Upgrade failed: the display unit did not confirm that it started its new firmware.")
                    : tr("Upgrade failed: the display unit stopped answering."));
        // Nothing is offered for a unit that is gone.
        const bool present = portObject->isConnected();
        setControlsEnabled(present && !f.bootSeen && !inBootLoader, present);
        parser->abortUpgrade();
    });

    identifyTimer = new QTimer;
    connect(identifyTimer, &QTimer::timeout, this, &DisplayUnit::identified);
    newFirmwareTimer = new QTimer;
    newFirmwareTimer->setSingleShot(true);
    connect(newFirmwareTimer, &QTimer::timeout, this, [this] {
        // The port is still open: the unit may yet answer, and the upgrade
        // can be tried again. What it did say stays shown.
        setWindowTitle(kTitleDisconnected);
        linked = false;
        upgrade->setEnabled(portObject->isConnected());
        upload->setEnabled(portObject->isConnected());
        status->showMessage(
            tr("Upgrade not confirmed: the display unit did not answer after starting its new firmware."));
    });
    confirmTimer = new QTimer;
    confirmTimer->setSingleShot(true);
    connect(confirmTimer, &QTimer::timeout, this, &DisplayUnit::confirmationsOverdue);

    connect(proto, &Proto::serialConnection, this, [this](bool present) {
        if (!present) {
            unitLost();
            return;
        }
        // Opened while the last port's session was still on (the scan found
        // that port gone and opened another at once): that is its loss.
        if (sessionOpen)
            unitLost();
        // Another device, or the same one again: nothing of the last one
        // holds, and this one is identified from the start. No upgrade
        // until then: the port of a device that has not answered in time is
        // rejected, and an upgrade sent through it would stop halfway.
        forgetUnit();
        refused.clear();
        sessionOpen = true;
        proto->sendPacket(Packet{CmdIdentify, QByteArray()});
        identifyTimer->start(kIdentifyMs);
    }, Qt::DirectConnection);
    // A write that failed: the port is gone even if the watchdog has not
    // seen it yet.
    connect(proto, &Proto::deviceDisconnected, this, [this] {
        if (!portObject->currentPortName().isEmpty())
            portObject->dropLostPort();
        else
            unitLost();
    });

    installEventFilter(this);
}

DisplayUnit::~DisplayUnit()
{
    removeEventFilter(this);
    slider->removeEventFilter(this);
    identifyTimer->stop();
    upgradeTimer->stop();
    confirmTimer->stop();
    newFirmwareTimer->stop();
    portObject->stop();
    delete newFirmwareTimer;
    delete confirmTimer;
    delete identifyTimer;
    delete upgradeTimer;
    delete parser;
    delete proto;
    delete portObject;
    delete registry;
    delete imageData;
}

void DisplayUnit::identified()
{
    identifyTimer->stop();
    if (f.answered && !f.upgradeRequested) {
        setWindowTitle(kTitleConnected);
        linked = true;
        if (inBootLoader) {
            // Only the upgrade: a unit in its boot loader has no settings,
            // and its labels say so already.
            upgrade->setEnabled(true);
            upload->setEnabled(true);
        } else {
            setControlsEnabled(true, true);
        }
    } else {
        forgetUnit();
        portObject->rejectCurrentPort();
    }
}

namespace {

QGroupBox* panel()
{
    auto* box = new QGroupBox;
    box->setObjectName(QStringLiteral("not_bold"));
    box->setStyleSheet(kPanelStyle);
    return box;
}

// A caption in column 0 and what it names beside it.
void addCaptioned(QGridLayout* grid, int row, const QString& caption, QWidget* widget)
{
    grid->addWidget(new QLabel(caption), row, 0);
    grid->addWidget(widget, row, 1);
}

// A titled group of two choices, small type.
myRadioBox* choiceGroup(QGridLayout* grid, int row, const QString& title, const QString& first,
                        const QString& second)
{
    auto* group = new QGroupBox(title);
    group->setStyleSheet(QStringLiteral("QGroupBox {font-weight: 0; font-size: 8pt;}"));
    auto* box = new myRadioBox;
    box->addOption(first, 0, 0, 0);
    box->addOption(second, 1, 0, 1);
    (new QVBoxLayout(group))->addWidget(box);
    grid->addWidget(group, row, 0, 1, 3);
    return box;
}

} // namespace

void DisplayUnit::buildWidgets()
{
    auto* grid = new QGridLayout(this);
    grid->setSpacing(10);
    grid->setColumnMinimumWidth(0, 380);
    grid->setColumnStretch(1, 1);
    grid->setContentsMargins(5, 0, 0, 0);
    grid->addWidget(buildInfoPanel(), 0, 0);
    grid->addWidget(buildUpgradePanel(), 1, 0);
    grid->addWidget(buildSettingsPanel(), 0, 1, 2, 1);

    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("QFrame { color: #dcdcdc; }"));
    grid->addWidget(line, 2, 0, 1, 2);
    status = new QStatusBar;
    status->setStyleSheet(QStringLiteral("QStatusBar { font-family: \"Myriad\"; font-size: 8pt; }"));
    status->setSizeGripEnabled(false);
    status->setFixedHeight(14);
    grid->addWidget(status, 3, 0, 1, 2);

    registry->registerParam(1, config::Label, versionLabel);
    registry->registerParam(0, config::Label, serialLabel);
    registry->registerParam(6, config::Slider, slider);
    registry->registerParam(2, config::LineEdit, sleepEdit);
    registry->registerParam(3, config::RadioBox, units);
    registry->registerParam(4, config::RadioBox, mode);

    connect(slider, &QSlider::valueChanged, this, [this] { writeParam(6); });
    connect(units, &myRadioBox::indexChanged, this, [this] { writeParam(3); });
    connect(mode, &myRadioBox::indexChanged, this, [this] { writeParam(4); });
    // Left or entered, the field writes what was typed (sleepEditEvent).
    connect(sleepEdit, &QLineEdit::textEdited, this, [this] {
        sleepTyped = true;
        sleepEdit->setStyleSheet(QString());
    });
}

// Version and serial number; in factory mode the serial number burner too.
QGroupBox* DisplayUnit::buildInfoPanel()
{
    QGroupBox* box = panel();
    auto* info = new QGridLayout(box);
    versionLabel = new QLabel;
    serialLabel = new QLabel;
    addCaptioned(info, 0, tr("Firmware version:"), versionLabel);
    addCaptioned(info, 1, tr("Serial number:"), serialLabel);
    if (g_factoryMode) {
        burn = new QPushButton(tr("Burn SN"));
        serialEdit = new QLineEdit;
        serialEdit->setValidator(new QRegularExpressionValidator(
            QRegularExpression(QStringLiteral("[0-9a-fA-F]{8}")), serialEdit));
        // Only an identified unit running its application takes it.
        burn->setEnabled(false);
        serialEdit->setEnabled(false);
        info->addWidget(burn, 2, 0);
        info->addWidget(serialEdit, 2, 1);
        connect(burn, &QPushButton::clicked, this, &DisplayUnit::burnSerialNumber);
        setFixedSize(620, 300);
    }
    return box;
}

// The image's file, version and date, its buttons and the progress bar.
QGroupBox* DisplayUnit::buildUpgradePanel()
{
    QGroupBox* box = panel();
    auto* up = new QGridLayout(box);
    fileLabel = new QLabel;
    imageVersion = new QLabel;
    releaseDate = new QLabel;
    addCaptioned(up, 0, tr("Filename:"), fileLabel);
    addCaptioned(up, 1, tr("Version:"), imageVersion);
    addCaptioned(up, 2, tr("Release date:"), releaseDate);
    auto* buttons = new QHBoxLayout;
    upload = new QPushButton(tr("Upload image"));
    upgrade = new QPushButton(tr("Start upgrade"));
    upload->setEnabled(false);
    upgrade->setEnabled(false);
    buttons->addWidget(upload);
    buttons->addWidget(upgrade);
    up->addLayout(buttons, 3, 0, 1, 2);
    progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("displayUpdateProgress"));
    progress->setAlignment(Qt::AlignCenter);
    progress->setFormat(QStringLiteral("%p %"));
    progress->setValue(0);
    up->addWidget(progress, 4, 0, 1, 2);
    connect(upload, &QPushButton::clicked, this, &DisplayUnit::extractMetaData);
    connect(upgrade, &QPushButton::clicked, this, &DisplayUnit::startUpgrade);
    connect(this, &DisplayUnit::updateProgress, progress, &QProgressBar::setValue);
    return box;
}

// The unit's settings; disabled until the unit has answered.
QGroupBox* DisplayUnit::buildSettingsPanel()
{
    settings = panel();
    settings->setEnabled(false);
    auto* set = new QGridLayout(settings);
    slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, 255);
    slider->setObjectName(QStringLiteral("displayContrast"));
    slider->installEventFilter(this);
    set->addWidget(new QLabel(tr("Contrast:")), 0, 0);
    set->addWidget(slider, 0, 1, 1, 2);
    sleepEdit = new QLineEdit;
    sleepEdit->setValidator(new SleepTimeValidator(sleepEdit));
    sleepEdit->setAlignment(Qt::AlignRight);
    // As wide as its longest time needs, with the font and style it is drawn
    // with (a 40 pixel field drew 599940 without its first digit).
    sleepEdit->installEventFilter(this);
    fitSleepEdit();
    sleepEdit->setMaxLength(10);
    new Tip(sleepEdit,
            tr("Sets time interval after which display goes to sleep.<br />To prevent display from sleeping input "
               "<strong>'0'</strong>."),
            1, 200, 10000, 0);
    addCaptioned(set, 1, tr("Sleep after:"), sleepEdit);
    set->addWidget(new QLabel(QStringLiteral("s")), 1, 2);
    units = choiceGroup(set, 2, tr("Temperature units"), tr("Celsius, ° C"), tr("Fahrenheit, ° F"));
    mode = choiceGroup(set, 3, tr("Display mode"), tr("Electric vehicle"), tr("Energy storage"));
    return settings;
}

void DisplayUnit::sleepTimeEntered(bool entered)
{
    // Left untouched, the field writes nothing; Return enters what it shows.
    if (!sleepTyped && !entered)
        return;
    const QString text = sleepEdit->text();
    const TypedNumberValidator number(0, kLongestSleepS, 0);
    TypedRefusal why = number.refusal(text);
    bool whole = false;
    const int v = text.trimmed().toInt(&whole);
    if (why == TypedRefusal::None && (!whole || v < 0 || v > kLongestSleepS))
        why = whole ? TypedRefusal::Range : TypedRefusal::NotANumber;
    if (why == TypedRefusal::Empty) {
        sleepTimeTakenBack();
        EditorNote::showAt(sleepEdit, tr("An emptied field is no value: nothing was written, and it shows the "
                                         "display unit's value again."));
        return;
    }
    if (why != TypedRefusal::None) {
        sleepEdit->setStyleSheet(QLatin1String(kSlipStyle));
        EditorNote::showAt(sleepEdit, typedRefusalNote(why, typedRangeText(0, kLongestSleepS, 0)) + QLatin1Char(' ')
                                          + tr("Nothing was written: correct it, or press Escape for the display "
                                               "unit's value."));
        return;
    }
    sleepTyped = false;
    sleepEdit->setStyleSheet(QString());
    EditorNote::hideFor(sleepEdit);
    // The unit cannot sleep after less than 5 s: such a value means never.
    if (v >= 1 && v <= 4) {
        sleepEdit->setText(QStringLiteral("0"));
        EditorNote::showAt(sleepEdit, tr("The display unit cannot sleep after less than 5 s: 0 (never) was "
                                         "written."));
    }
    writeParam(2);
}

void DisplayUnit::sleepTimeTakenBack()
{
    sleepTyped = false;
    sleepEdit->setStyleSheet(QString());
    EditorNote::hideFor(sleepEdit);
    const auto held = confirmed.constFind(2);
    if (held == confirmed.constEnd()) {
        sleepEdit->clear();
        return;
    }
    uchar bytes[4];
    qToLittleEndian(*held, bytes);
    registry->setParamValue(2, 4, bytes);
}

bool DisplayUnit::sleepEditEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        const bool escape = key->key() == Qt::Key_Escape && sleepTyped;
        if (!enter && !escape)
            return false;
        // The field's own, not a shortcut of the window.
        event->accept();
        if (event->type() != QEvent::KeyPress)
            return false;
        if (escape)
            sleepTimeTakenBack();
        else
            sleepTimeEntered(true);
        return true;
    }
    case QEvent::FocusOut:
    case QEvent::Hide:
        // Left by Tab, a click or another page.
        if (sleepEdit->isEnabled())
            sleepTimeEntered();
        return false;
    default:
        return false;
    }
}

void DisplayUnit::openConfigPage()
{
    portObject->start();
    portObject->startScan();
    f.answered = false;
    if (portObject->isConnected())
        proto->sendPacket(Packet{CmdIdentify, QByteArray()});
    show();
    raise();
}

QString DisplayUnit::askImageFile()
{
    return QFileDialog::getOpenFileName(this, tr("Open image"), QDir::currentPath(), tr("Image files *.img"));
}

void DisplayUnit::warn(bool onWindow, const QString& title, const QString& text)
{
    if (onWindow) {
        QMessageBox::warning(this, title, text, QMessageBox::Ok);
    } else {
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok);
        box.exec();
    }
}

bool DisplayUnit::confirmSerialBurn()
{
    QMessageBox box;
    box.setWindowTitle(tr("One-Time serial number programming"));
    box.setIcon(QMessageBox::Information);
    box.setText(tr("Are you sure this serial number is correct?"));
    box.addButton(tr("Cancel"), QMessageBox::NoRole);
    QPushButton* apply = box.addButton(tr("Apply"), QMessageBox::YesRole);
    box.exec();
    return box.clickedButton() == apply;
}

void DisplayUnit::showInvalidImage()
{
    imageVersion->clear();
    releaseDate->clear();
    fileLabel->clear();
    warn(false, tr("Incorrect firmware file"), tr("Provided firmware file is invalid."));
}

void DisplayUnit::extractMetaData()
{
    const QString path = askImageFile();
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        warn(true, tr("Runtime error"), tr("Cannot open ") + fileNameOf(path) + tr(" file."));
        return;
    }
    imagePath = path;
    fileLabel->setText(fileNameOf(path));
    const QByteArray bytes = file.readAll();
    const DisplayImageHeader header = readDisplayImageHeader(bytes);
    // A file without a body, or one that would not fit the unit's flash,
    // is refused here rather than after the unit's application was erased.
    if (!header.valid || !isDisplayImageBodyUsable(displayImageBody(bytes))) {
        showInvalidImage();
        return;
    }
    imageVersion->setText(header.version);
    releaseDate->setText(header.releaseDate);
}

void DisplayUnit::startUpgrade()
{
    if (fileLabel->text().isEmpty())
        return;
    // Gone before the window noticed: the upgrade would stop at its first
    // packet, so it is not begun.
    if (!portObject->isConnected()) {
        if (portObject->isStarted())
            portObject->dropLostPort();
        else
            unitLost();
        status->showMessage(tr("The display unit is disconnected: the upgrade was not started."));
        return;
    }
    QFile file(imagePath);
    if (!file.open(QIODevice::ReadOnly)) {
        warn(true, tr("Runtime error"), tr("Cannot open ") + fileLabel->text() + tr(" file."));
        return;
    }
    const QByteArray body = displayImageBody(file.readAll());
    file.close();
    // The file may have changed since it was checked.
    if (!isDisplayImageBodyUsable(body)) {
        showInvalidImage();
        return;
    }
    *imageData = body;
    upgradeTimer->start(kUpgradeStartMs);
    f.upgradeRequested = true;
    setControlsEnabled(false, false);
    proto->sendPacket(Packet{CmdIdentify, QByteArray()});
}

void DisplayUnit::burnSerialNumber()
{
    if (!serialEdit || serialEdit->text().size() != 8)
        return;
    bool ok = false;
    const quint32 serial = serialEdit->text().toUInt(&ok, 16);
    if (!ok || !confirmSerialBurn())
        return;
    // The question is a box of its own: the unit may have gone meanwhile.
    if (!portObject->isConnected()) {
        refused.insert(0);
        if (portObject->isStarted())
            portObject->dropLostPort();
        else
            unitLost();
        return;
    }
    // Programmed or not, the unit's echo says which serial number it holds.
    burnRequested = serial;
    Pending& pending = unconfirmed[0];
    ++pending.writes;
    pending.due = QDeadlineTimer(kConfirmMs);
    armConfirmTimer();
    QByteArray payload;
    appendLe32(payload, 1);
    appendLe32(payload, 0);
    appendLe32(payload, serial);
    proto->sendPacket(Packet{CmdParam, payload});
}

void DisplayUnit::writeParam(int id)
{
    int value = 0;
    if (registry->paramValue(id, &value) != 0)
        return;
    if (!portObject->isConnected()) {
        // The unit is gone: nothing is sent, now or at its return, and the
        // window does not keep showing the value as set.
        refused.insert(id);
        if (portObject->isStarted())
            portObject->dropLostPort();
        else
            unitLost();
        return;
    }
    Pending& pending = unconfirmed[id];
    ++pending.writes;
    pending.due = QDeadlineTimer(kConfirmMs);
    armConfirmTimer();
    QByteArray payload;
    appendLe32(payload, 1);
    appendLe32(payload, quint32(id));
    appendLe32(payload, quint32(value));
    proto->sendPacket(Packet{CmdParam, payload});
}

void DisplayUnit::setControlsEnabled(bool settingsOn, bool upgradeOn)
{
    upgrade->setEnabled(upgradeOn);
    upload->setEnabled(upgradeOn);
    settings->setEnabled(settingsOn);
    if (!settingsOn) {
        serialLabel->clear();
        // Nothing typed for a unit that is gone stands.
        sleepTyped = false;
        sleepEdit->setStyleSheet(QString());
        EditorNote::hideFor(sleepEdit);
        sleepEdit->clear();
        // Nor the mark of a value that was not understood.
        sleepEdit->setPlaceholderText(QString());
        versionLabel->clear();
        {
            // Clearing the panel is not a contrast the user chose.
            QSignalBlocker block(slider);
            slider->setValue(0);
        }
        // No choice shown: a checked option would be a setting not there.
        units->clearChoice();
        mode->clearChoice();
    }
    slider->setEnabled(settingsOn);
    sleepEdit->setEnabled(settingsOn);
    if (burn) {
        burn->setEnabled(settingsOn);
        serialEdit->setEnabled(settingsOn);
    }
}

void DisplayUnit::stopPort()
{
    portObject->stop();
    // Closed without a loss to report: whichever unit is found next, this
    // one or another, is identified from the start.
    if (f.upgradeRequested)
        parser->abortUpgrade();
    forgetUnit();
    refused.clear();
}

void DisplayUnit::forgetUnit()
{
    identifyTimer->stop();
    newFirmwareTimer->stop();
    newFirmwarePending = false;
    confirmTimer->stop();
    unconfirmed.clear();
    confirmed.clear();
    // Said only of the unit that sent them, at the end of its read.
    notUnderstood.clear();
    parser->resetConversation();
    sessionOpen = false;
    linked = false;
    inBootLoader = false;
    unitSerial = 0;
    setWindowTitle(kTitleDisconnected);
    setControlsEnabled(false, false);
}

void DisplayUnit::armConfirmTimer()
{
    if (unconfirmed.isEmpty()) {
        confirmTimer->stop();
        return;
    }
    qint64 next = kConfirmMs;
    for (const Pending& p : qAsConst(unconfirmed))
        next = qMin(next, p.due.remainingTime());
    confirmTimer->start(int(qMax<qint64>(0, next)));
}

void DisplayUnit::settingConfirmed(int id, bool known, quint32 value)
{
    if (known && id >= 0 && id <= 7)
        confirmed.insert(id, value);
    const auto it = unconfirmed.find(id);
    if (it == unconfirmed.end())
        return;
    if (id == 0 && known) {
        // The serial number the unit holds after the burn: its own, or the
        // one asked for. The label follows at the next identification.
        const QString held = QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0'));
        if (value == burnRequested)
            status->showMessage(tr("Serial number %1 programmed.").arg(held));
        else
            status->showMessage(tr("The display unit kept its serial number %1: %2 was not programmed.")
                                    .arg(held)
                                    .arg(burnRequested, 8, 16, QLatin1Char('0')));
    }
    if (--it->writes <= 0) {
        const bool readBack = it->readBack;
        unconfirmed.erase(it);
        armConfirmTimer();
        // The reply put the unit's own value into the control.
        if (readBack && id != 0)
            status->showMessage(
                tr("The display unit's echo of %1 was lost; the value it holds is shown.").arg(settingName(id)));
    }
}

void DisplayUnit::confirmationsOverdue()
{
    QList<int> overdue, readBack;
    const bool ask = settings->isEnabled() && portObject->isConnected();
    for (auto it = unconfirmed.begin(); it != unconfirmed.end();) {
        if (!it->due.hasExpired()) {
            ++it;
        } else if (ask && !it->readBack) {
            // The echo may have been damaged on the way: the unit says what
            // it holds before anything is put back.
            it->readBack = true;
            it->writes = 1;
            it->due = QDeadlineTimer(kConfirmMs);
            readBack << it.key();
            ++it;
        } else {
            overdue << it.key();
            it = unconfirmed.erase(it);
        }
    }
    for (int id : qAsConst(readBack))
        parser->requestParam(quint32(id));
    armConfirmTimer();
    // A cleared panel (upgrade, boot loader) shows no setting of the unit's
    // to put back.
    if (overdue.isEmpty() || !settings->isEnabled())
        return;
    // A unit that is plugged in but hung: the control must not go on
    // showing a value the unit may not have.
    for (int id : qAsConst(overdue)) {
        if (!confirmed.contains(id))
            continue;
        uchar bytes[4];
        qToLittleEndian(confirmed.value(id), bytes);
        registry->setParamValue(id, 4, bytes);
    }
    status->showMessage(
        tr("The display unit did not confirm %1; its last confirmed value is shown.").arg(settingNames(overdue)));
}

void DisplayUnit::stopPortScan()
{
    portObject->stopScan();
}

void DisplayUnit::pageLeft()
{
    // A sleep time typed and not yet left is taken as leaving it takes it,
    // while the port is still open.
    sleepTimeEntered();
    // An upgrade cut off halfway would leave the unit in its boot loader: it
    // ends on its own (done or timed out).
    if (upgradeTimer->isActive())
        portObject->stopScan();
    else
        stopPort();
}

bool DisplayUnit::upgradeStopped(const QString& reason)
{
    if (!f.upgradeRequested)
        return false;
    parser->abortUpgrade();
    setControlsEnabled(false, true);
    status->showMessage(tr("Upgrade failed: %1").arg(reason));
    return true;
}

QString DisplayUnit::settingName(int id)
{
    static const QHash<int, const char*> names{{0, QT_TR_NOOP("Serial number")},
                                               {2, QT_TR_NOOP("Sleep after")},
                                               {3, QT_TR_NOOP("Temperature units")},
                                               {4, QT_TR_NOOP("Display mode")},
                                               {6, QT_TR_NOOP("Contrast")}};
    const char* name = names.value(id);
    return name ? tr(name) : tr("Setting %1").arg(id);
}

QString DisplayUnit::settingNames(const QList<int>& ids)
{
    QList<int> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    QStringList out;
    for (int id : qAsConst(sorted))
        out << settingName(id);
    return out.join(QStringLiteral(", "));
}

void DisplayUnit::unitLost()
{
    bool upgradeSaid = upgradeStopped(tr("the connection to the display unit was lost."));
    if (!upgradeSaid && newFirmwareTimer->isActive()) {
        status->showMessage(tr("Upgrade not confirmed: the connection to the display unit was lost."));
        upgradeSaid = true;
    }
    QString text;
    if (!refused.isEmpty())
        text = tr("The display unit is disconnected: %1 was not set.").arg(settingNames(refused.values()));
    else if (!unconfirmed.isEmpty())
        text = tr("The display unit was disconnected before it confirmed %1.").arg(settingNames(unconfirmed.keys()));
    else if (linked)
        text = tr("The display unit was disconnected.");
    // What the panel showed was the unit's, even halfway through its
    // identification; with the unit gone it is nobody's. A write that failed
    // with no port open ends no session: that ended when the port closed.
    if (sessionOpen || !text.isEmpty())
        forgetUnit();
    refused.clear();
    if (!text.isEmpty() && !upgradeSaid)
        status->showMessage(text);
}

bool DisplayUnit::confirmLeaveDuringUpgrade()
{
    return QMessageBox::question(this, tr("Upgrade running"),
                                 tr("The display unit is being upgraded. Leaving now stops the upgrade, and the "
                                    "display unit stays in its boot loader until it is upgraded again.\n\nStop the "
                                    "upgrade and go back to the list?"),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

bool DisplayUnit::mayLeave()
{
    if (!f.upgradeRequested)
        return true;
    if (!confirmLeaveDuringUpgrade())
        return false;
    // It may have ended while the question was open.
    upgradeStopped(tr("stopped before its end; the display unit stays in its boot loader."));
    return true;
}

void DisplayUnit::settingNotUnderstood(int id, quint32 value)
{
    notUnderstood << settingName(id) + QStringLiteral(" = %1").arg(value);
}

void DisplayUnit::tellNotUnderstood()
{
    if (notUnderstood.isEmpty())
        return;
    status->showMessage(tr("Not understood from the display unit: %1").arg(notUnderstood.join(QStringLiteral(", "))));
    notUnderstood.clear();
}

void DisplayUnit::newFirmwareStarted()
{
    // Nothing of the unit is known until the new firmware answers; its
    // settings are read afresh then.
    newFirmwarePending = true;
    setControlsEnabled(false, false);
    if (!newFirmwareTimer->isActive())
        newFirmwareTimer->start(kNewFirmwareAnswerMs);
}

void DisplayUnit::newFirmwareIdentified()
{
    if (!newFirmwarePending)
        return;
    newFirmwarePending = false;
    // Written whole and started: nothing of an earlier upgrade is left.
    unfinished.remove(unitSerial);
    newFirmwareTimer->stop();
    setWindowTitle(kTitleConnected);
    linked = true;
    setControlsEnabled(true, true);
}

void DisplayUnit::serialNumberRead(quint32 serial)
{
    unitSerial = serial;
}

void DisplayUnit::upgradeLeftUnfinished()
{
    unfinished.insert(unitSerial);
}

QString DisplayUnit::unfinishedUpgradeNote() const
{
    // A boot loader may tell no serial number: it may well be the unit
    // whose upgrade was broken off.
    const bool known = unfinished.contains(unitSerial) || (inBootLoader && unitSerial == 0 && !unfinished.isEmpty());
    if (!known)
        return QString();
    const QString state = inBootLoader
                              ? tr("The last upgrade of this display unit did not finish: its firmware is incomplete.")
                              : tr("The last upgrade of this display unit did not finish: the firmware it runs may "
                                   "be incomplete.");
    const QString way = fileLabel->text().isEmpty()
                            ? tr("Choose its image with \"Upload image\", then press \"Start upgrade\" to write it "
                                 "whole.")
                            : tr("Press \"Start upgrade\" to write it whole.");
    return state + QLatin1Char(' ') + way;
}

void DisplayUnit::unitRead()
{
    const QString note = unfinishedUpgradeNote();
    if (note.isEmpty()) {
        tellNotUnderstood();
        return;
    }
    QString text = note;
    if (!notUnderstood.isEmpty())
        text += QLatin1Char(' ') + tr("Not understood from the display unit: %1")
                                       .arg(notUnderstood.join(QStringLiteral(", ")));
    notUnderstood.clear();
    status->showMessage(text);
}

void DisplayUnit::pageReturned()
{
    if (!portObject->isStarted())
        openConfigPage();
}

void DisplayUnit::fitSleepEdit()
{
    sleepEdit->setFixedWidth(std::max(40, widthToShowWhole(sleepEdit, QStringLiteral("599940"))));
}

bool DisplayUnit::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (watched == sleepEdit && (type == QEvent::Polish || type == QEvent::StyleChange || type == QEvent::FontChange))
        fitSleepEdit();
    if (watched == sleepEdit && sleepEditEvent(event))
        return true;
    if (watched == this && event->type() == QEvent::Close) {
        f.upgradeRequested = false;
        f.answered = false;
        emit windowClosed();
    } else if (watched == slider && event->type() == QEvent::MouseButtonPress && slider->isEnabled()) {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() == Qt::LeftButton) {
            const double width = slider->width();
            double x = std::round(me->localPos().x());
            if (x < 6.5)
                x = 6;
            else if (x > width - 6.5)
                x = std::trunc(width - 6.5);
            const int span = slider->maximum() - slider->minimum();
            int value = slider->minimum() + int((x - 6.5) / (width - 13) * span);
            if (slider->invertedAppearance())
                value = slider->maximum() - value;
            slider->setValue(value);
            event->accept();
        }
    }
    return QObject::eventFilter(watched, event);
}
