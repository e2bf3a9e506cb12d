// Device actions, saving the ".bcf" configuration file and its password
// steps (the load itself is ConfigFileLoad's), and the per-serial copy of
// the values kept across a firmware update.
#include "ConfigPage.h"

#include "Communicator.h"
#include "ConfigFile.h"
#include "ConfigParam.h"
#include "ConfigPrompter.h"
#include "MainWindowServices.h"
#include "ParamCache.h"
#include "SavedConfiguration.h"
#include "SessionMark.h"
#include "Y5ProtocolHandler.h"
#include "myTabWidget.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPair>
#include <QSaveFile>
#include <QSettings>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int kTwoLevelsFeature = 14; // the unit has a second access level

} // namespace

// --- shared warnings

bool ConfigPage::askYesNo(const QString& text)
{
    return prompter()->ask(text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

bool ConfigPage::answerHolds(const SessionMark& mark, const QString& outcome)
{
    if (mark.lasts(protocolHandler()))
        return true;
    prompter()->warn(this, tr("WARNING!"),
                     SessionMark::endedText(outcome.isEmpty() ? tr("nothing was sent.") : outcome));
    return false;
}

bool ConfigPage::refuseWhileUpdating()
{
    // The unit takes nothing but its new firmware meanwhile: the action
    // would be dropped on its way, unseen.
    const Y5ProtocolHandler* handler = protocolHandler();
    if (!handler || !handler->updateRunning)
        return false;
    prompter()->warn(this, tr("WARNING!"),
                     tr("The firmware of the BMS is being updated: nothing was sent. Try again once the update has "
                        "ended."));
    return true;
}

bool ConfigPage::answeredInSession(const std::function<bool()>& ask)
{
    const SessionMark asked(protocolHandler());
    return ask() && answerHolds(asked);
}

void ConfigPage::showChargingWarning()
{
    prompter()->warn(this, tr("WARNING!"),
                     tr("Charging is in progress, and the action \nyou are trying to execute may cause \nundefined "
                        "behavior. Please disconnect the \ncharger before configuring any parameters."));
}

bool ConfigPage::confirmConfigMode()
{
    return prompter()->confirm(QStringLiteral("WARNING!"),
                               QStringLiteral("This action requires entering configuration mode.\nWhile in "
                                              "configuration mode, normal operation of\ncontrol unit will be "
                                              "stopped. Continue?"));
}

void ConfigPage::showWarningMessage(const char* text)
{
    setCursor(Qt::ArrowCursor);
    prompter()->warn(this, tr("WARNING!"), tr(text));
}

// --- device actions

bool ConfigPage::actionConfirmed(bool chargingMatters, const std::function<bool()>& ask)
{
    if (refuseWhileUpdating())
        return false;
    const SessionMark asked(protocolHandler());
    if (chargingMatters && isChargingCheckActive())
        showChargingWarning();
    return ask() && answerHolds(asked);
}

void ConfigPage::sendModeChange(const QString& mode)
{
    sendSentence(QStringLiteral("CM1,"), mode, 20, 200);
    // The unit takes a moment to change its mode: nothing more goes out
    // meanwhile, and the window is not held for it.
    if (Communicator* comm = communicator())
        comm->holdOutput(200);
}

void ConfigPage::slotCalibratePressed()
{
    int temperature = 0;
    if (!actionConfirmed(true, [&] {
            return prompter()->askInt(this, tr("Enter the calibration temperature to set"),
                                      QString::fromUtf8("Calibration Temperature [°C]:<br>(NOTE: This is not "
                                                        "applicable to HXTMs)"),
                                      20, -99, 154, &temperature);
        }))
        return;
    sendSentence(QStringLiteral("TC1,"), QString::asprintf("%02X", unsigned(temperature + 100)), 20, 200);
}

void ConfigPage::slotSetSOCPressed()
{
    int soc = 0;
    if (!actionConfirmed(true, [&] {
            return prompter()->askInt(this, tr("Enter the SoC to set"), tr("State of Charge:"), 100, 0, 100, &soc);
        }))
        return;
    sendSentence(QStringLiteral("SC1,"), QString::asprintf("%02X", unsigned(soc)), 20, 200);
    if (analogCurrentSensorBox && analogCurrentSensorBox->isChecked())
        return;
    if (!deviceBaseIdEdit || !m_sendSensorSoc)
        return;
    quint16 base = 0;
    if (!currentSensorBase(&base, QT_TR_NOOP("The current sensor's CAN base id is not valid: its state of charge "
                                             "was not set.")))
        return;
    m_sendSensorSoc(base, extendedIdBox && extendedIdBox->isChecked(), soc);
}

bool ConfigPage::currentSensorBase(quint16* base, const char* notSent)
{
    QString text = deviceBaseIdEdit ? deviceBaseIdEdit->text() : QString();
    text.remove(QLatin1Char('x'), Qt::CaseInsensitive);
    bool ok = false;
    *base = quint16(text.toUInt(&ok, 16) & 0xFFFF);
    // Without a base id the frame would go to CAN id 0.
    if (!ok)
        showWarningMessage(notSent);
    return ok;
}

void ConfigPage::slotSetDateTimePressed()
{
    QDateTime when;
    if (!actionConfirmed(true, [&] { return prompter()->askDateTime(&when); }))
        return;
    const QDate d = when.date();
    const QTime t = when.time();
    sendSentence(QStringLiteral("TD1,"),
                 QString::asprintf("%04i,%02i,%02i,%02i,%02i,%02i", d.year(), d.month(), d.day(), t.hour(),
                                   t.minute(), t.second()),
                 20, 200);
}

void ConfigPage::slotEnterBMSMaintenancePressed()
{
    if (actionConfirmed(true, [this] { return askYesNo(tr("Do you really want to enter BMS maintenance mode?")); }))
        sendModeChange(QStringLiteral("1"));
}

void ConfigPage::slotDisableChargingPressed()
{
    if (actionConfirmed(false, [this] {
            return askYesNo(tr("Do you really want to disable charging? You will need to reset the BMS to enable "
                               "charging again"));
        }))
        sendModeChange(QStringLiteral("2"));
}

void ConfigPage::slotResetBMSPressed()
{
    if (!actionConfirmed(true, [this] { return askYesNo(tr("Do you really want to reset the BMS?")); }))
        return;
    if (!protocolHandler())
        return;
    sendReset(20);
    QThread::msleep(300);
    QCoreApplication::processEvents();
    setConnected(true);
}

void ConfigPage::slotRestoreDefaultsPressed()
{
    if (!actionConfirmed(true, [this] { return askYesNo(tr("Do you really want to restore factory defaults?")); }))
        return;
    sendSentence(QStringLiteral("FD1,"), QString(), 20, 200);
    // The unit restarts with its defaults: the link is made afresh and the
    // configuration read again.
    if (Communicator* comm = communicator())
        comm->resetConnection();
}

// --- configuration file

QString ConfigPage::workingDirectory() const
{
    return QSettings().value(QStringLiteral("WorkingDirectory"), QCoreApplication::applicationDirPath()).toString();
}

void ConfigPage::setWorkingDirectory(const QString& fileName)
{
    QSettings().setValue(QStringLiteral("WorkingDirectory"), QFileInfo(fileName).absolutePath());
}

QString ConfigPage::pickedConfigFile(const SessionMark& asked, bool forSaving, const QString& notDone)
{
    const QString name = forSaving ? prompter()->saveFileName(this, tr("Save Configuration File"),
                                                              workingDirectory(), tr("BMS Configuration File (*.bcf)"))
                                   : prompter()->openFileName(this, tr("Open Configuration File"),
                                                              workingDirectory(),
                                                              tr("BMS Configuratation File (*.bcf)"));
    if (name.isEmpty() || !answerHolds(asked, notDone))
        return QString();
    setWorkingDirectory(name);
    return name;
}

void ConfigPage::slotSaveConfigPressed()
{
    const SessionMark asked(protocolHandler());
    const QString name = pickedConfigFile(asked, true, tr("the configuration was not saved."));
    if (!name.isEmpty())
        saveConfigFile(name);
}

bool ConfigPage::saveConfigFile(const QString& fileName)
{
    Y5ProtocolHandler* handler = protocolHandler();
    const QString version = handler ? handler->deviceVersion() : QString();
    QList<int> ids = m_slots.keys();
    std::sort(ids.begin(), ids.end());
    QList<int> saved;
    for (int id : qAsConst(ids)) {
        const ConfigParamSlot* slot = m_slots.value(id);
        if (slot->valid && isIdSupported(id, version) && !ConfigFile::isCalibrationId(id))
            saved << id;
    }
    // A file without a value would replace a good one, and look like a
    // configuration kept.
    if (handler && saved.isEmpty()) {
        prompter()->showMessage(tr("The configuration has not been read from the BMS: nothing was saved."));
        return false;
    }
    // Written whole or not at all: an earlier file of that name survives a
    // failed save.
    QSaveFile file(fileName);
    if (!handler || !file.open(QIODevice::WriteOnly)) {
        prompter()->showMessage(QStringLiteral("Could not open the file!"));
        return false;
    }
    ConfigFile::Writer writer(handler->versionLine());
    for (int id : qAsConst(saved))
        writer.addParam(id, m_slots.value(id)->value);
    // Only values read from the unit: a zero written for a value never read
    // would wipe the sensor's calibration on loading. Taken with the rest,
    // before the questions: while they are open the link may end, or another
    // unit be read, and the file must hold one unit's values.
    QList<QPair<int, uint32_t>> calibration;
    for (int id : qAsConst(ids))
        if (ConfigFile::isCalibrationId(id) && m_slots.value(id)->valid)
            calibration << qMakePair(id, m_slots.value(id)->value);
    if (askYesNo(tr("Do you want to include the current sensor calibration parameters into configuration file?"))) {
        for (const auto& c : qAsConst(calibration))
            writer.addParam(c.first, c.second);
    }
    if (askYesNo(tr("Do you want to include the State of Charge value into configuration file?"))) {
        int soc = 0;
        if (prompter()->askInt(this, tr("Enter the SoC to save"), tr("State of Charge [%]:"), 100, 0, 100, &soc))
            writer.addStateOfCharge(soc);
    }
    if (askYesNo(tr("Do you want to include passwords into configuration file?"))) {
        QString level2;
        QString level1;
        if (prompter()->askFilePasswords(this, &level2, &level1) && filePasswordErrors(level2, level1).isEmpty())
            writer.addPasswords(level2, level1);
    }
    const QByteArray bytes = writer.bytes();
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        prompter()->showMessage(tr("Could not write the configuration file %1:\n%2")
                                    .arg(QDir::toNativeSeparators(fileName), file.errorString()));
        return false;
    }
    return true;
}

void ConfigPage::slotLoadConfigPressed()
{
    // As the button's enabling: a completed load and a login. A click queued
    // before the unit went (into its bootloader, say) sends nothing.
    if (m_fileLoad.isRunning() || !connected || accessLevel == 0 || refuseWhileUpdating())
        return;
    const SessionMark asked(protocolHandler());
    if (isChargingCheckActive())
        showChargingWarning();
    const QString name = pickedConfigFile(asked, false, tr("nothing of the file was sent."));
    if (!name.isEmpty())
        loadConfigFile(name);
}

bool ConfigPage::applyConfigFilePassword(uint8_t& level, int step)
{
    switch (passwordReplyState) {
    case 0:
        if (step == 4)
            return false;
        level = 0;
        return true;
    case 1:
        if (step == 6) {
            level = 1;
            return true;
        }
        if (step == 0 && level == 2) {
            level = 1;
            return true;
        }
        return false;
    case 2:
        if (step == 6) {
            level = 2;
            return true;
        }
        return step == 0 && level == 2;
    case 4:
        return true;
    case 5:
        if (level == 0)
            prompter()->warn(this, tr("Incorrect access level password"),
                             QStringLiteral("Password configuration is terminated, because provided password for "
                                            "1st access level is incorrect,therefore password change is denied"),
                             true);
        else if (level == 1)
            prompter()->warn(this, tr("Incorrect access level password"),
                             QStringLiteral("Password configuration is terminated, because provided password for "
                                            "2nd access level is incorrect,therefore password change is denied"),
                             true);
        return false;
    default: // 3, and no reply (still waiting)
        return false;
    }
}

// The page as its file load sees it.

Y5ProtocolHandler* ConfigPage::FileLoadSide::protocolHandler() const
{
    return m_page->protocolHandler();
}

JobRunner* ConfigPage::FileLoadSide::jobRunner() const
{
    return m_page->m_jobRunner;
}

void ConfigPage::FileLoadSide::showMessage(const QString& text)
{
    m_page->prompter()->showMessage(text);
}

void ConfigPage::FileLoadSide::showPasswordRefused(const QString& text)
{
    m_page->prompter()->warn(m_page, tr("Incorrect access level password"), text, true);
}

bool ConfigPage::FileLoadSide::declaresParam(int id) const
{
    return m_page->paramSlot(id) != nullptr;
}

bool ConfigPage::FileLoadSide::supportsParam(int id, const QString& version) const
{
    return m_page->isIdSupported(id, version);
}

bool ConfigPage::FileLoadSide::hasTwoLevels(const QString& version) const
{
    return m_page->featureSupported(kTwoLevelsFeature, version);
}

int ConfigPage::FileLoadSide::accessLevel() const
{
    return m_page->accessLevel;
}

void ConfigPage::FileLoadSide::rememberCanSpeed()
{
    if (const ConfigParamSlot* speed = m_page->paramSlot(0x0C02))
        m_page->previousCanSpeed = int(speed->value);
}

void ConfigPage::FileLoadSide::clearEditStates()
{
    for (ConfigParam* p : m_page->configParams())
        p->editState = NoValue;
}

bool ConfigPage::FileLoadSide::passwordAnswer(uint8_t& level, int step, const QString& answer)
{
    // As the page reads the answer; none: the step went unanswered.
    m_page->passwordReplyState = 3;
    const QChar c = answer.size() > 4 ? answer.at(4) : QChar();
    if (answer.startsWith(QLatin1String("PW1,")) && c >= QLatin1Char('0') && c <= QLatin1Char('2'))
        m_page->passwordReplyState = c.digitValue();
    else if (answer.startsWith(QLatin1String("PW2,")) && (c == QLatin1Char('1') || c == QLatin1Char('0')))
        m_page->passwordReplyState = c == QLatin1Char('1') ? 4 : 5;
    return m_page->applyConfigFilePassword(level, step);
}

void ConfigPage::FileLoadSide::applyRules()
{
    const QList<ConfigParam*>& params = m_page->configParams();
    for (int i = 0; i < params.size(); ++i)
        m_page->processInterdependentParams(i);
    for (ConfigParam* p : params)
        if (p->editState == SubmitRequested)
            m_page->submitParam(p);
}

void ConfigPage::FileLoadSide::resetUnit()
{
    m_page->sendReset(20);
    Communicator* comm = m_page->communicator();
    m_page->setConnected(comm && comm->linked);
}

void ConfigPage::FileLoadSide::resetLink()
{
    // The page reads the unit afresh on the next link.
    if (Communicator* comm = m_page->communicator())
        comm->resetConnection();
}

void ConfigPage::FileLoadSide::configurationTaken(quint32 serial, bool whole)
{
    // A whole file is the unit's configuration of the user's: a copy kept
    // for it is no longer written back. Part of one is a change the next
    // update weighs against that copy.
    QSettings settings;
    if (whole)
        SavedConfiguration::unitConfigurationIsNewest(settings, serial);
    else
        SavedConfiguration::noteUserWrites(settings, serial);
}

// --- per-serial cache

quint32 ConfigPage::serialNumber() const
{
    if (m_serialNumber)
        return m_serialNumber();
    // The unit the link identified, not the window's copy, which learns of
    // another unit later.
    quint32 serial = 0;
    if (Y5ProtocolHandler* handler = protocolHandler(); handler && handler->identifiedSerial(&serial))
        return serial;
    return m_window ? m_window->bmsSerialNumber() : 0;
}

bool ConfigPage::saveParamsToSettings()
{
    const quint32 serial = serialNumber();
    Y5ProtocolHandler* handler = protocolHandler();
    const QString version = handler ? handler->deviceVersion() : QString();
    if (const ConfigParamSlot* speed = m_slots.value(0x0C02))
        previousCanSpeed = int(speed->value);

    QList<int> ids = m_slots.keys();
    std::sort(ids.begin(), ids.end());
    QList<ParamCache::Value> values;
    for (int k = 0; k < ids.size(); ++k) {
        const ConfigParamSlot* slot = m_slots.value(ids.at(k));
        // A value never read from the unit is not the user's: writing it
        // back as 0 would corrupt the configuration.
        if (slot->valid && isIdSupported(slot->id, version))
            values << ParamCache::Value{slot->id, slot->value};
        emit sigFirmwareUpdateProgress((k + 1) * 100 / ids.size(), 0, QString());
    }
    QSettings settings;
    const bool saved = ParamCache::save(settings, serial, values);
    // The copy is the unit's configuration of now: no earlier update's
    // write-back is due with it, nor any of its progress.
    if (saved)
        SavedConfiguration::copyTaken(settings, serial);
    if (ids.isEmpty())
        emit sigFirmwareUpdateProgress(100, 0, QString());
    return saved;
}

void ConfigPage::slotLoadConfigurationFromHardDrive()
{
    // One write-back at a time: one still saying how it ended goes first.
    if (m_restore && m_restore->isRunning()) {
        QTimer::singleShot(50, this, &ConfigPage::slotLoadConfigurationFromHardDrive);
        return;
    }
    m_restore = std::make_unique<ConfigurationRestore>(&m_restoreSide, restoreServices(), serialNumber());
    m_restore->start();
}

ConfigurationRestoreServices ConfigPage::restoreServices()
{
    ConfigurationRestoreServices s;
    s.handler = [this] { return protocolHandler(); };
    s.transport = [this] { return communicator(); };
    s.writeLine = [this](int id, quint32 value, const QString& version) {
        if (!m_slots.contains(id) || !isIdSupported(id, version))
            return QString();
        return ConfigFile::paramLine(id, value);
    };
    s.namedForUser = [this](int id, const QString& raw) { return namedForUser(id, raw); };
    // Its writes go through the runner; the page takes in their echoes.
    s.runner = [this] { return m_jobRunner; };
    s.importStatistics = [this](std::function<void()> done) {
        if (m_importStatistics)
            m_importStatistics(std::move(done));
        else
            done();
    };
    s.resetUnit = [this] { sendReset(20); };
    return s;
}

void ConfigPage::RestoreSide::progress(int percent)
{
    emit m_page->sigFirmwareUpdateProgress(percent, 2, QString());
}

void ConfigPage::RestoreSide::warn(const QString& text)
{
    m_page->prompter()->warn(m_page, ConfigPage::tr("WARNING!"), text);
}

void ConfigPage::RestoreSide::ended(quint32 serial, int inUnit, int total, bool restKept)
{
    emit m_page->sigRestoreEnded(serial, inUnit, total, restKept);
}

void ConfigPage::RestoreSide::readBackAfterReset(quint32 serial)
{
    // The update ends with the configuration read back from the restarted
    // unit, as the user had it before, and the rules applied to it.
    m_page->m_reloadAfterRestore = qint64(serial);
    m_page->cacheRestorePending = true;
}

QString ConfigPage::namedForUser(int id, const QString& raw) const
{
    const QString name = shownName(id);
    return name.isEmpty() ? raw : name + QStringLiteral(": ") + raw;
}
