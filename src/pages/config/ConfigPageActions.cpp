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
#include "RestoreProgress.h"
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
#include <QScopedValueRollback>
#include <QSettings>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

const std::atomic<bool> kNeverStop{false};
constexpr int kCacheAttempts = 3;
// The restore's write-back asks who answers at least this often.
constexpr int kRestoreValuesPerCheck = 16;
constexpr int kPasswordReplyPolls = 1001;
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
    for (int i = 0; i < kPasswordReplyPolls && passwordReplyState == kPasswordReplyAwaited; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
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

bool ConfigPage::FileLoadSide::passwordStep(uint8_t& level, int step, const std::function<void()>& send)
{
    m_page->passwordReplyState = kPasswordReplyAwaited;
    send();
    return m_page->applyConfigFilePassword(level, step);
}

bool ConfigPage::FileLoadSide::passwordUnanswered() const
{
    return m_page->passwordReplyState == kPasswordReplyAwaited;
}

void ConfigPage::FileLoadSide::sendLine(const QString& name, const QString& parameters)
{
    m_page->sendSentence(name, parameters, 20, 200);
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
    if (saved) {
        SavedConfiguration::clearRestoreMarks(settings, serial);
        settings.remove(SavedConfiguration::keptAfterResetKey(serial));
        settings.sync();
    }
    if (ids.isEmpty())
        emit sigFirmwareUpdateProgress(100, 0, QString());
    return saved;
}

// The write-back of the copy kept across an update: what it writes, what
// of it has gone in, and who answers the port meanwhile.
struct ConfigPage::RestoreRun
{
    RestoreRun(ConfigPage& page, QSettings& settings, quint32 serial);
    // The value at index into the unit, up to three times until it is
    // echoed; false when the run stopped on the way.
    bool writeValue(int index);
    // Stops the run (and true) when it may not go on before the next write.
    bool stopsBefore(int done);
    // Stops the run (and true) when the unit answering is not the updated one.
    bool stopsForAnotherUnit(int done);
    void stop(RestoreStop why);
    // The copy is gone: the statistics go back, the unit restarts, and what
    // did not go in is said.
    void finish(QSettings& settings);
    void warnValuesLost();

    ConfigPage& page;
    Y5ProtocolHandler* const handler;
    const quint32 serial;
    const QString version;
    QStringList unreadable;
    const QList<ParamCache::Value> values;
    QStringList unconfirmed;
    const SessionMark restoring;
    // What an earlier write-back put in goes in again only after a factory
    // reset; what this one puts in is kept with the copy as it goes.
    RestoreProgress progress;
    // The restore's hold lets every line through: a cable moved to another
    // unit shows only in the answer to a version query. It is asked after a
    // value not echoed at once (a cable moved leaves a gap), every so many
    // values, and before the copy goes. A write-back no update armed has
    // no unit to compare with.
    const bool armed;
    int sinceAsked = 0;
    bool askNow = false;
    int vouched = 0;     // values before the updated unit's last answer
    bool silent = false; // no unit answers
};

ConfigPage::RestoreRun::RestoreRun(ConfigPage& page, QSettings& settings, quint32 serial)
    : page(page),
      handler(page.protocolHandler()),
      serial(serial),
      version(handler ? handler->deviceVersion() : QString()),
      values(ParamCache::load(settings, serial, &unreadable)),
      restoring(handler),
      progress(settings, serial),
      armed(handler && handler->isRestoreArmedFor(serial))
{
}

void ConfigPage::slotLoadConfigurationFromHardDrive()
{
    QThread::msleep(1000);
    emit sigFirmwareUpdateProgress(0, 2, QString());
    QSettings settings;
    RestoreRun run(*this, settings, serialNumber());
    // Until the window's close asks it to stop.
    const QScopedValueRollback<bool> writing(m_restoreWriting, true);
    m_restoreStopAsked = false;
    for (int m = 0; m < run.values.size(); ++m) {
        if (!run.writeValue(m))
            return;
        emit sigFirmwareUpdateProgress((m + 1) * 100 / run.values.size(), 2, QString());
    }
    run.askNow = true;
    if (run.stopsForAnotherUnit(run.values.size()))
        return;
    if (run.values.isEmpty())
        emit sigFirmwareUpdateProgress(100, 2, QString());
    run.finish(settings);
}

bool ConfigPage::RestoreRun::writeValue(int index)
{
    const ParamCache::Value& v = values.at(index);
    const QString line = ConfigFile::paramLine(v.id, v.value);
    if (progress.writtenBefore(v.id))
        return true;
    bool confirmed = !(page.m_slots.contains(v.id) && page.isIdSupported(v.id, version) && !line.isEmpty());
    for (int attempt = 0; attempt < kCacheAttempts && !confirmed; ++attempt) {
        QCoreApplication::processEvents();
        askNow = askNow || attempt > 0;
        if (stopsBefore(index))
            return false;
        ++sinceAsked;
        // Only the echo of the value written: a unit that keeps its
        // own answers with that.
        page.m_replies.wait().expect(v.id, line.section(QLatin1Char(','), 2));
        page.sendSentence(line.left(4), line.mid(4), 0, 200);
        confirmed = page.m_replies.wait().wait(kNeverStop);
        if (!confirmed && attempt + 1 == kCacheAttempts) {
            page.m_replies.wait().cancel();
            std::printf("could not load param to BMS %04X\n", unsigned(v.id));
            unconfirmed << page.namedForUser(v.id, line);
            askNow = true;
        }
    }
    if (confirmed)
        progress.written(index, v.id);
    progress.store(false);
    return true;
}

// The rest of the copy goes into no other unit, nor into nothing: it stays
// for the unit's next answer.
bool ConfigPage::RestoreRun::stopsBefore(int done)
{
    if (page.m_restoreStopAsked) {
        stop(RestoreStop::Closed);
        return true;
    }
    if (!restoring.lasts(page.protocolHandler())) {
        stop(RestoreStop::LinkEnded);
        return true;
    }
    return stopsForAnotherUnit(done);
}

bool ConfigPage::RestoreRun::stopsForAnotherUnit(int done)
{
    if (!armed || !(askNow || sinceAsked >= kRestoreValuesPerCheck))
        return false;
    askNow = false;
    sinceAsked = 0;
    const Y5ProtocolHandler::RestoreAnswer answer = handler->whoAnswersTheRestore();
    silent = answer == Y5ProtocolHandler::RestoreAnswer::Silent;
    if (answer == Y5ProtocolHandler::RestoreAnswer::UpdatedUnit) {
        vouched = done;
        return false;
    }
    stop(silent ? RestoreStop::Silent : RestoreStop::OtherUnit);
    return true;
}

void ConfigPage::RestoreRun::stop(RestoreStop why)
{
    if (why == RestoreStop::OtherUnit || why == RestoreStop::Silent)
        progress.keepBefore(vouched);
    progress.store(true);
    page.stopRestore(values.size() - progress.count(), values.size(), serial, why);
}

void ConfigPage::RestoreRun::finish(QSettings& settings)
{
    // The group is the handler's trigger for a factory reset and restore on
    // connection: it goes in every case.
    ParamCache::remove(settings, serial);
    // The update ends with the configuration read back from the restarted
    // unit, as the user had it before, and the rules applied to it.
    page.m_reloadAfterRestore = qint64(serial);
    page.cacheRestorePending = true;

    if (page.m_importStatistics)
        page.m_importStatistics();
    if (handler)
        page.sendReset(20);
    if (Communicator* comm = page.communicator())
        comm->releaseRestoreHold();
    emit page.sigRestoreEnded(serial, progress.count(), values.size() + unreadable.size(), false);
    if (!unconfirmed.isEmpty() || !unreadable.isEmpty())
        warnValuesLost();
}

// Lost values are not a success: the user gets them to set by hand. The
// kept copy is gone now, the entries it held damaged with it.
void ConfigPage::RestoreRun::warnValuesLost()
{
    QString text;
    const auto list = [&text](const QString& head, const QStringList& lines) {
        if (lines.isEmpty())
            return;
        text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + head + QLatin1Char('\n');
        for (const QString& l : lines)
            text += l + QLatin1Char('\n');
    };
    list(ConfigPage::tr(
             "The control unit did not confirm these parameters after the firmware update; set them again:"),
         unconfirmed);
    // Entries are "CF2,IIII (kept as ...)": named where the id reads.
    QStringList named;
    for (const QString& entry : qAsConst(unreadable)) {
        bool ok = entry.startsWith(QLatin1String("CF2,")) && entry.size() > 9 && entry.at(8) == QLatin1Char(' ');
        const int id = ok ? entry.mid(4, 4).toInt(&ok, 16) : -1;
        named << (ok ? page.namedForUser(id, entry) : entry);
    }
    list(ConfigPage::tr("These parameters kept across the firmware update could not be read back from the settings "
                        "and were not written; set them again:"),
         named);
    page.prompter()->warn(&page, ConfigPage::tr("WARNING!"), text);
}

QString ConfigPage::namedForUser(int id, const QString& raw) const
{
    const ConfigParamSlot* slot = m_slots.value(id);
    const ConfigParam* p = nullptr;
    for (const ConfigParam* q : slot ? slot->params : QList<ConfigParam*>())
        if (!p && q->widget)
            p = q;
    if (!p)
        return raw;
    // The caption the user reads beside the editor.
    QString caption = p->widget->accessibleName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(p->widget); caption.isEmpty() && button)
        caption = button->text();
    if (caption.isEmpty())
        caption = p->name;
    QString tab;
    for (const QWidget* a = p->widget; a && tab.isEmpty(); a = a->parentWidget()) {
        const int index = tabWidget ? tabWidget->indexOf(const_cast<QWidget*>(a)) : -1;
        if (index >= 0)
            tab = tabWidget->tabText(index);
        else if (a->isWindow())
            break;
    }
    const QString where = tab.isEmpty() ? QStringLiteral("\"%1\"").arg(caption)
                                        : tr("\"%1\" on the %2 tab").arg(caption, tab);
    return where + QStringLiteral(": ") + raw;
}

void ConfigPage::stopRestore(int notWritten, int total, quint32 serial, RestoreStop why)
{
    // The updated unit is offered the rest when it answers again. Not on
    // the close: released, the link would start a session again at once and
    // offer the rest while the window closes.
    if (Communicator* comm = communicator(); comm && why != RestoreStop::Closed)
        comm->releaseRestoreHold();
    // The unit holds its factory defaults and at most part of the copy: its
    // next update keeps the copy rather than save those over it, and the
    // rest is offered when it answers again.
    QSettings().setValue(SavedConfiguration::keptAfterResetKey(serial), true);
    const QString offered =
        tr("The saved configuration is kept on this computer: the rest is offered when the BMS SN %1 answers again; "
           "until then it holds its factory defaults and the values written so far.")
            .arg(serial);
    QString text;
    switch (why) {
    case RestoreStop::LinkEnded:
        text = tr("The link to the BMS ended while its configuration was written back after the firmware update: %1 "
                  "of %2 values were not written.")
                   .arg(notWritten)
                   .arg(total);
        break;
    case RestoreStop::OtherUnit:
        text = tr("Another BMS answers, not the updated BMS SN %1: %2 of %3 values of its saved configuration are "
                  "not known to have reached it, and the last of them may have gone to the other BMS.")
                   .arg(serial)
                   .arg(notWritten)
                   .arg(total);
        break;
    case RestoreStop::Silent:
        text = tr("The BMS SN %1 stopped answering while its configuration was written back after the firmware "
                  "update: %2 of %3 values are not known to have reached it.")
                   .arg(serial)
                   .arg(notWritten)
                   .arg(total);
        break;
    case RestoreStop::Closed:
        text = tr("Dadevoz Arezi was closed while the configuration of the BMS was written back after its firmware "
                  "update: %1 of %2 values are still to be written.")
                   .arg(notWritten)
                   .arg(total);
        break;
    }
    emit sigRestoreEnded(serial, total - notWritten, total, true);
    prompter()->warn(this, tr("WARNING!"), text + QLatin1Char(' ') + offered);
}
