#include "ControlUnitUpdate.h"

#include "Communicator.h"
#include "FirmwareImage.h"
#include "SavedConfiguration.h"
#include "Y5FwUpdater.h"
#include "Y5ProtocolHandler.h"

#include <QBuffer>
#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>

ControlUnitUpdate::ControlUnitUpdate(ControlUnitView* view) : m_view(view)
{
    m_watch.setInterval(200);
    QObject::connect(&m_watch, &QTimer::timeout, &m_watch, [this] {
        watchUnitWait();
        watchReload();
    });
    // The restore after an update may also begin when the tool connects.
    m_watch.start();
}

bool ControlUnitUpdate::saveConfiguration() const
{
    return m_services.saveConfiguration && m_services.saveConfiguration();
}

void ControlUnitUpdate::setActive(bool on)
{
    m_active = on;
    m_view->setUpdateActive(on);
}

void ControlUnitUpdate::setStatus(const QString& text)
{
    m_status = text;
    m_view->setStatus(text);
}

void ControlUnitUpdate::showStopWait(bool shown)
{
    m_stopWaitShown = shown;
    m_view->showStopWait(shown);
}

void ControlUnitUpdate::setImage(const QString& version, const ControlUnitImageTarget& target)
{
    m_imageVersion = version;
    m_imageTarget = target;
}

quint32 ControlUnitUpdate::unitSerialForImage(Y5ProtocolHandler* h) const
{
    // The unit the link identified, not the window's copy of its number.
    quint32 serial = 0;
    if (!h || !h->identifiedSerial(&serial))
        serial = m_services.bmsSerialNumber ? m_services.bmsSerialNumber() : 0;
    return serial;
}

bool ControlUnitUpdate::versionPair(const QString& text, int* major, int* minor)
{
    static const QRegularExpression re(QStringLiteral("^\\s*v?(\\d+)(?:\\.(\\d+))?"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return false;
    *major = m.captured(1).toInt();
    *minor = m.captured(2).isEmpty() ? 0 : m.captured(2).toInt();
    return true;
}

bool ControlUnitUpdate::crossesFactoryResetLine(const QString& unitVersion, const QString& imageVersion)
{
    int curMajor = 0, curMinor = 0, newMajor = 0, newMinor = 0;
    const bool curRead = versionPair(unitVersion, &curMajor, &curMinor);
    const bool newRead = versionPair(imageVersion, &newMajor, &newMinor);
    auto below27 = [](bool read, int major, int minor) { return !read || major < 2 || (major == 2 && minor < 7); };
    return below27(curRead, curMajor, curMinor) != below27(newRead, newMajor, newMinor);
}

bool ControlUnitUpdate::imageFitsUnit(const QByteArray& image, const QString& deviceKind)
{
    if (image.isEmpty())
        return false;
    if (deviceKind == QLatin1String("BMS3")) {
        QBuffer buffer;
        buffer.setData(image);
        return buffer.open(QIODevice::ReadOnly) && isFirmwareFileValid(buffer);
    }
    return Y5FwUpdater::isFrameImage(image);
}

// --- the start

void ControlUnitUpdate::start(Y5ProtocolHandler* h)
{
    StartPlan plan = planStart(h);
    // Both the copy and the unit hold values of the user's: the user says
    // which goes back after the update.
    if (plan.askWhichCopy)
        plan.keepCopy = m_view->ask(whichConfigurationQuestion(h));
    // Everything that could refuse the update is checked before anything
    // changes the unit (saving, factory defaults, its bootloader).
    const QString refusal = startRefusal(h, plan.saveFirst && !plan.keepCopy);
    if (!refusal.isEmpty()) {
        failStart(refusal);
        m_view->showMessage(refusal);
        return;
    }
    beginRun(h);
    if (plan.saveFirst && !protectUnitData(plan))
        return;
    if (m_services.enableStatisticsActions)
        m_services.enableStatisticsActions(false);
    if (!factoryResetIfCrossing(h, plan.unitVersion))
        return;
    // The boxes and the waits above let another unit come to the port
    // meanwhile: the image and the saved copy are for the unit the update
    // began with, and go into no other.
    if (!updatedUnitAnswers(h))
        return;
    sendImage(h);
}

ControlUnitUpdate::StartPlan ControlUnitUpdate::planStart(Y5ProtocolHandler* h) const
{
    StartPlan plan;
    plan.unitVersion = h->deviceVersion();
    const QString shown = m_view->shownImageVersion();
    plan.saveFirst = !h->isBootMode() && !shown.startsWith(QLatin1String("CAN"))
                     && !shown.startsWith(QLatin1String("LED"))
                     && !plan.unitVersion.startsWith(QLatin1String("CAN"))
                     && !plan.unitVersion.startsWith(QLatin1String("LED"));
    // After a factory reset that an update left unrestored, the unit holds
    // defaults, not its configuration: the copy saved before is kept, not
    // saved over.
    quint32 serial = 0;
    const KeptCopy kept = plan.saveFirst && h->identifiedSerial(&serial) ? keptCopyOf(serial, plan.unitVersion)
                                                                         : KeptCopy::None;
    plan.keepCopy = kept == KeptCopy::Stands;
    plan.askWhichCopy = kept == KeptCopy::ChangedSince;
    return plan;
}

QString ControlUnitUpdate::whichConfigurationQuestion(Y5ProtocolHandler* h) const
{
    quint32 serial = 0;
    h->identifiedSerial(&serial);
    const QSettings settings;
    const auto shown = [](const QDateTime& at) {
        return at.isValid() ? QLocale().toString(at.toLocalTime(), QLocale::ShortFormat) : tr("an earlier date");
    };
    const QString saved = shown(SavedConfiguration::markedAt(settings, SavedConfiguration::savedAtKey(serial)));
    const QString changed = shown(SavedConfiguration::markedAt(settings, SavedConfiguration::unitChangedKey(serial)));
    return tr("Which configuration should the Control Unit SN %1 have after the update?\n\n"
              "The configuration saved on %2, before its factory reset, is kept on this computer. The Control Unit "
              "holds values written into it on %3 that are not in that copy.\n\n"
              "Yes: the configuration kept on this computer (saved on %2) is written back after the update.\n"
              "No: the configuration the Control Unit holds now (changed on %3) is saved and written back.")
        .arg(serial)
        .arg(saved, changed);
}

QString ControlUnitUpdate::startRefusal(Y5ProtocolHandler* h, bool saveFirst) const
{
    Communicator* c = m_view->transport();
    if (!m_view->isLinked() || !c || !c->linked)
        return tr("Update not started: there is no link to the Control Unit. Connect it and try again.");
    // The file was checked against the unit linked when it was opened (or
    // the last one, opened unlinked): the cable may have moved since.
    const ImageFileMessage misfit = controlUnitImageRefusal(m_imageTarget, h->deviceKind(), unitSerialForImage(h));
    if (!misfit.text.isEmpty())
        return misfit.shownText();
    if (!imageFitsUnit(m_view->image(), h->deviceKind()))
        return tr("Update not started: the loaded firmware file cannot be sent to this Control Unit. "
                  "Open a firmware file for it.");
    if (h->isFirmwareUpdating())
        return tr("Update not started: another firmware update is running. Wait until it has finished.");
    if (m_view->canJobBusy())
        return tr("Update not started: a CAN device operation is running. Wait until it has finished.");
    if (saveFirst && !(m_services.configurationRead && m_services.configurationRead()))
        return tr("Update not started: the configuration has not been read from the Control Unit, so it "
                  "cannot be saved before the update. Open the Configuration page, load the configuration "
                  "parameters from the Control Unit, then start the update again.");
    return QString();
}

void ControlUnitUpdate::beginRun(Y5ProtocolHandler* h)
{
    // From here on the update holds the page and the window until its outcome.
    setActive(true);
    m_view->setUpdateRunning(true);
    m_outcomeShown = false;
    m_run = Run{};
    m_run.unitSerialKnown = h->identifiedSerial(&m_run.unitSerial);
    m_run.unitVersion = h->deviceVersion();
    m_view->refreshUpdateButtons();
}

bool ControlUnitUpdate::protectUnitData(const StartPlan& plan)
{
    setStatus(tr("Saving configuration..."));
    m_view->setBarValue(0);
    m_view->showProgress(true);
    if (m_view->keepsStatistics(m_imageVersion) && !(m_services.exportStatistics && m_services.exportStatistics())) {
        if (!keepStatistics())
            return false;
        setStatus(tr("Saving configuration..."));
    }
    // The configuration must be safe before anything may erase it.
    if (plan.keepCopy) {
        setStatus(tr("The configuration saved before the factory reset of the Control Unit is kept for "
                             "this update."));
    } else if (!saveConfiguration()) {
        failStart(tr("Update failed! Could not save configuration."));
        return false;
    }
    return true;
}

bool ControlUnitUpdate::keepStatistics()
{
    // A damaged value keeps the statistics from being saved: the user
    // learns which, and may go on without them.
    QString problem = m_services.statisticsProblem ? m_services.statisticsProblem().trimmed() : QString();
    if (problem.isEmpty())
        problem = tr("The Control Unit did not send its statistics.");
    const QString ways = tr("No: nothing is changed; the statistics can be cleared with \"Clear Statistics\" "
                            "on the Statistics page, and the update started again.");
    const QString question = tr("The statistics could not be saved before the update:") + QLatin1Char('\n')
                             + problem + QLatin1String("\n\n")
                             + tr("Update without saving the statistics? Their values may be lost with the update.")
                             + QLatin1Char('\n') + ways;
    if (m_view->ask(question))
        return true;
    failStart(tr("Update not started: the statistics could not be saved.") + QLatin1Char('\n') + problem
              + QLatin1Char('\n')
              + tr("Clear the statistics with \"Clear Statistics\" on the Statistics page and start the "
                   "update again, or start it again and choose to update without saving the "
                   "statistics."));
    return false;
}

bool ControlUnitUpdate::factoryResetIfCrossing(Y5ProtocolHandler* h, const QString& unitVersion)
{
    if (!crossesFactoryResetLine(unitVersion, m_imageVersion) || h->versionLine().contains(QLatin1String("boot")))
        return true;
    // The boxes above let another unit come to the port: its
    // configuration is not the one saved.
    if (!updatedUnitAnswers(h))
        return false;
    if (Communicator* c = m_view->transport())
        emit c->sigFirmwareUpdateProgress(-1, 2, QString());
    h->sendFactoryDefaults();
    m_run.factoryReset = true;
    for (int i = 0; i < m_view->factoryResetWaitSteps(); ++i) {
        QThread::msleep(10);
        QCoreApplication::processEvents();
    }
    // The unit started again: the login may send the password kept for
    // it, so whoever answers now says who it is first.
    if (!updatedUnitAnswers(h))
        return false;
    h->authenticate();
    return true;
}

void ControlUnitUpdate::sendImage(Y5ProtocolHandler* h)
{
    // Armed only now: a factory reset before restarts the unit, and its
    // old firmware must not get the copy.
    if (m_run.unitSerialKnown)
        h->armRestore(m_run.unitSerial, m_imageVersion);
    h->forgetObsoleteAnswer();
    h->startFirmwareUpdate(m_view->image());
    if (!h->isFirmwareUpdating()) {
        // Refused (link down, another update busy): say so at once.
        failStartFreeingStatistics(tr("Update failed! The update could not be started."));
        return;
    }
    setStatus(tr("Starting firmware update..."));
    m_view->setBarValue(0);
    m_view->showProgress(true);
}

bool ControlUnitUpdate::updatedUnitAnswers(Y5ProtocolHandler* h)
{
    if (!m_run.unitSerialKnown)
        return true;
    // The last serial linked may be that of a unit no longer there: only
    // an answer given now counts. A unit starting again after its factory
    // defaults is waited for as long as the login would; the user may stop
    // the wait.
    quint32 answering = 0;
    QString stopped;
    if (!h->identifyAnsweringUnit(&answering, h->unitAnswerLimitMs()))
        stopped = tr("Update failed! The update could not be started.");
    else if (answering != m_run.unitSerial)
        stopped = tr("Update stopped: the Control Unit SN %1 answers, not the Control Unit SN %2 whose update was "
                     "started. Nothing of the update is written into it.")
                      .arg(answering)
                      .arg(m_run.unitSerial);
    if (stopped.isEmpty())
        return true;
    failStartFreeingStatistics(stopped);
    return false;
}

bool ControlUnitUpdate::answersAnotherUnit(Y5ProtocolHandler* h, quint32* serial) const
{
    return m_run.unitSerialKnown && h->identifiedSerial(serial) && *serial != m_run.unitSerial;
}

// --- progress

void ControlUnitUpdate::progress(int value, int kind, const QString& text)
{
    if (text.size() > 1) {
        // A download's error line follows its failure code: the note stays.
        setStatus(!m_active && m_outcomeShown ? text + m_outcomeNote : text);
        return;
    }
    if (kind == 1) {
        imageProgress(value);
    } else if (kind == 2) {
        restoreProgress(value);
    } else if (kind == 0) {
        setStatus(value == 100 ? tr("Saving configuration complete.") : tr("Saving configuration..."));
        m_view->setBar(value);
    } else if (kind == -1 && value == -1) {
        m_view->setBarBusy();
    } else {
        m_view->setBar(value);
    }
}

void ControlUnitUpdate::imageProgress(int value)
{
    if (value == -1 || value == -2) {
        endUpdate(value == -1 ? tr("Update failed! Bad file.") : tr("Update failed! Device not responding."), value);
        return;
    }
    if (value == 100) {
        // Complete only once the unit runs the new firmware.
        setStatus(tr("Firmware written. Waiting for the Control Unit to start it..."));
        m_run.imageWritten = true;
        m_view->setUpdateRunning(false);
        markKeptCopyDue();
    } else {
        setStatus(tr("Updating firmware..."));
    }
    m_view->setBar(value);
}

void ControlUnitUpdate::restoreProgress(int value)
{
    if (value == -1) {
        m_run.restoreSeen = m_run.restoreSeen || m_run.imageWritten;
        setStatus(tr("Formatting EEPROM..."));
        m_view->showProgress(true);
        m_view->setBarBusy();
        m_view->setBarValue(0);
    } else if (value == 100) {
        // Every link session reports this: only an update ends here, and
        // an outcome already shown stays while its unit answers.
        dropOutcomeOfOtherUnits();
        if (m_active)
            sessionStarted();
        else if (m_outcomeShown)
            refreshOutcome();
        else {
            setStatus(tr("Loading configuration complete."));
            m_view->showProgress(false);
            m_view->setBar(100);
        }
    } else {
        setStatus(tr("Loading configuration to BMS..."));
        m_view->showProgress(true);
        m_view->setBar(value);
    }
}

void ControlUnitUpdate::sessionStarted()
{
    Y5ProtocolHandler* h = m_view->handler();
    // A link before the image went in (the restart of a factory reset)
    // says nothing of the update.
    if (!m_run.imageWritten || !h)
        return;
    quint32 serial = 0;
    if (answersAnotherUnit(h, &serial)) {
        // Another unit ends the session the update waited in: nothing of
        // the updated unit goes to it, and the wait ends.
        leaveUnitWait(tr("The Control Unit SN %1 answers, not the updated Control Unit SN %2: nothing of SN %2 is "
                         "written into it.")
                          .arg(serial)
                          .arg(m_run.unitSerial));
        return;
    }
    if (h->isBootMode()) {
        if (m_run.restoreSeen) {
            // The restore's reset passes through the bootloader, which
            // starts the firmware again by itself.
            setStatus(startingFirmwareText());
            return;
        }
        // It started the new firmware, which this program does not support,
        // and the user's Yes to that question put it into its bootloader.
        QString started;
        if (m_run.unitSerialKnown && h->enteredBootloaderForObsolete(m_run.unitSerial, &started)
            && started != m_run.unitVersion) {
            endUpdate(tr("Update failed! The Control Unit started the new firmware %1, which this program does not "
                         "support. On your answer to that question it was put into its bootloader, where it stays "
                         "for an update: open a firmware file this program supports and start the update again.")
                          .arg(started),
                      0);
            return;
        }
        endUpdate(tr("Update failed! The Control Unit did not start the new firmware and is in its bootloader. "
                     "Start the update again."),
                  0);
        m_outcomeState = OutcomeState::InBootloader;
        return;
    }
    // Out of its bootloader is not enough: it must run the image's version.
    // One that came back with its old firmware was not updated, and its
    // saved configuration was not written back (the restore is armed with
    // the image's version).
    if (!Y5ProtocolHandler::namesVersionNumber(m_imageVersion)) {
        // Nothing the unit says can confirm such an image: not a success.
        // The same firmware as before the update: the unit did not take it.
        if (h->deviceVersion() == m_run.unitVersion) {
            clearRestoreDue();
            endUpdate(tr("Update failed! The Control Unit did not take the firmware file %1: it runs the firmware %2 "
                         "it ran before the update. Start the update again.")
                          .arg(m_imageVersion, h->deviceVersion()),
                      0);
            return;
        }
        endUpdate(tr("The update is not confirmed: the firmware file's version %1 has no version number. The Control "
                     "Unit runs the firmware %2 now, and ran %3 before the update. Check the Control Unit's "
                     "firmware before using it.")
                      .arg(m_imageVersion, h->deviceVersion(), m_run.unitVersion),
                  0);
        return;
    }
    if (!Y5ProtocolHandler::runsVersion(h->deviceVersion(), m_imageVersion)) {
        // Not updated: its copy waits for its next update.
        clearRestoreDue();
        endUpdate(tr("Update failed! The Control Unit did not take the new firmware %1: it runs its firmware %2. "
                     "Start the update again.")
                      .arg(m_imageVersion, h->deviceVersion()),
                  0);
        return;
    }
    if (!m_run.restoreSeen) {
        endUpdate(tr("Update complete."), 100, false);
        return;
    }
    awaitReadBack();
}

void ControlUnitUpdate::awaitReadBack()
{
    // The restore's end (its values written, the unit about to be reset)
    // reports here as well as the session after it. What counts is the
    // read-back on that later session, not the configuration read before
    // the update: over Bluetooth the link may never look down in between.
    Communicator* c = m_view->transport();
    const bool restoreEnd = c && c->restoreHold;
    if (!m_run.awaitReload || restoreEnd) {
        m_run.linkedSinceRestore = !restoreEnd;
        m_run.reloadRan = false;
        m_run.idleReloadTicks = 0;
    } else {
        m_run.linkedSinceRestore = true;
    }
    m_run.awaitReload = true;
    // The restore's end resets the unit: the configuration is read once its
    // firmware runs again. The line goes once through each text.
    setStatus(restoreEnd ? startingFirmwareText() : tr("Loading configuration from BMS..."));
}

QString ControlUnitUpdate::startingFirmwareText() const
{
    return tr("Waiting for the Control Unit to start its firmware...");
}

// --- the end and the outcome

void ControlUnitUpdate::failStart(const QString& text)
{
    endUpdate(text, 0);
}

void ControlUnitUpdate::failStartFreeingStatistics(const QString& text)
{
    if (m_services.enableStatisticsActions)
        m_services.enableStatisticsActions(true);
    failStart(text);
}

void ControlUnitUpdate::endUpdate(const QString& text, int barValue, bool failed)
{
    const bool active = m_active;
    m_outcomeNote = failed && active ? factoryResetNote() : QString();
    // The outcome speaks of the updated unit and of the one answering now.
    m_outcomeUnits.clear();
    if (active && m_run.unitSerialKnown)
        m_outcomeUnits << m_run.unitSerial;
    Y5ProtocolHandler* h = m_view->handler();
    quint32 linkedSerial = 0;
    if (h && h->identifiedSerial(&linkedSerial) && !m_outcomeUnits.contains(linkedSerial))
        m_outcomeUnits << linkedSerial;
    // A refused start leaves the mark of whatever else holds the window.
    if (active)
        m_view->setUpdateRunning(false);
    setActive(false);
    // A copy kept for the unit waits for its next update on this page.
    if (h)
        h->disarmRestore();
    m_outcomeShown = true;
    m_outcomeState = OutcomeState::Other;
    m_wait = UnitWait{};
    showStopWait(false);
    setStatus(text + m_outcomeNote);
    m_view->setBar(barValue);
    m_view->showProgress(true);
    m_view->refreshUpdateButtons();
}

ControlUnitUpdate::KeptCopy ControlUnitUpdate::keptCopyOf(quint32 serial, const QString& unitVersion)
{
    // After a factory reset that an update left unrestored, or while a
    // write-back into the firmware it runs is due, the unit does not hold
    // its configuration. A write-back due into firmware it does not run
    // (the image was not taken) says nothing of what it holds.
    const QSettings settings;
    const bool stands =
        SavedConfiguration::isKeptAfterReset(settings, serial)
        || (SavedConfiguration::isRestoreDue(settings, serial)
            && Y5ProtocolHandler::runsVersion(unitVersion, SavedConfiguration::restoreDueVersion(settings, serial)));
    if (!stands)
        return KeptCopy::None;
    // The user wrote values into the unit since: which is the latest only
    // the user can tell.
    return settings.contains(SavedConfiguration::unitChangedKey(serial)) ? KeptCopy::ChangedSince : KeptCopy::Stands;
}

void ControlUnitUpdate::clearRestoreDue()
{
    // The unit did not take the image: it holds its own configuration,
    // and its next update saves that afresh.
    if (!m_run.unitSerialKnown)
        return;
    QSettings settings;
    SavedConfiguration::clearRestoreMarks(settings, m_run.unitSerial);
}

void ControlUnitUpdate::markKeptCopyDue()
{
    // Should the write-back not finish (the window closed, the link or the
    // power lost), it is offered again when the unit answers.
    QSettings settings;
    if (m_run.unitSerialKnown && SavedConfiguration::hasEntries(settings, m_run.unitSerial))
        SavedConfiguration::markRestoreDue(settings, m_run.unitSerial, m_imageVersion);
}

QString ControlUnitUpdate::factoryResetNote()
{
    if (!m_run.factoryReset)
        return QString();
    if (!m_run.unitSerialKnown)
        return QLatin1Char(' ') + tr("The Control Unit was reset to its factory defaults before the update.");
    QString note = QLatin1Char(' ')
                   + tr("The Control Unit SN %1 was reset to its factory defaults before the update.")
                         .arg(m_run.unitSerial)
                   + QLatin1Char(' ');
    // The handler leaves the copy alone when the unit comes back, and the
    // next start keeps it rather than save the defaults the unit holds now.
    if (!SavedConfiguration::hasEntries(QSettings(), m_run.unitSerial))
        return note + tr("No copy of its configuration is kept on this computer.");
    QSettings().setValue(SavedConfiguration::keptAfterResetKey(m_run.unitSerial), true);
    return note
           + tr("Its configuration saved before the reset is kept on this computer and is written back after its "
                "next update.");
}

void ControlUnitUpdate::dropOutcome()
{
    m_outcomeShown = false;
    m_view->showProgress(false);
}

void ControlUnitUpdate::linkChanged(bool linked)
{
    if (!linked)
        return;
    dropOutcomeOfOtherUnits();
    if (m_run.awaitReload)
        m_run.linkedSinceRestore = true;
}

void ControlUnitUpdate::refreshOutcome()
{
    Y5ProtocolHandler* h = m_view->handler();
    quint32 serial = 0;
    if (!h || m_outcomeState != OutcomeState::InBootloader || h->isBootMode() || answersAnotherUnit(h, &serial))
        return;
    // Switched off and on, it runs its firmware again: the page no longer
    // says it is in its bootloader.
    m_outcomeState = OutcomeState::Other;
    setStatus(tr("Update failed! The Control Unit did not start the new firmware. It was restarted and "
                         "runs its firmware %1.")
                          .arg(h->deviceVersion())
                      + m_outcomeNote);
}

void ControlUnitUpdate::dropOutcomeOfOtherUnits()
{
    Y5ProtocolHandler* h = m_view->handler();
    quint32 serial = 0;
    if (m_active || !m_outcomeShown || m_outcomeUnits.isEmpty() || !h || !h->identifiedSerial(&serial)
        || m_outcomeUnits.contains(serial))
        return;
    // Another unit's session: what the page said was about a unit no longer there.
    m_outcomeShown = false;
    m_outcomeState = OutcomeState::Other;
    m_outcomeNote.clear();
    m_outcomeUnits.clear();
    m_view->showProgress(false);
}

// --- the waits

void ControlUnitUpdate::watchUnitWait()
{
    // Two waits may be left by the user: the login that a lost reply holds,
    // and the updated unit that does not come back.
    Y5ProtocolHandler* h = m_view->handler();
    const int kind = h && h->isWaitingForUnit() ? 1 : waitingForUpdatedUnit() ? 2 : 0;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (kind != m_wait.kind) {
        // Unless the page has said something newer since (the update's start
        // right after the login).
        if (m_wait.kind == 1 && m_stopWaitShown && m_status == unitWaitText())
            setStatus(m_wait.textBefore);
        showStopWait(false);
        m_wait.kind = kind;
        m_wait.sinceMs = kind ? now : -1;
    }
    if (!kind || m_stopWaitShown || now - m_wait.sinceMs < m_view->unitWaitShowMs())
        return;
    if (kind == 1) {
        // A lost reply holds the login for minutes: say so, and let the user end it.
        m_wait.textBefore = m_status;
        setStatus(unitWaitText());
    }
    m_view->showStatusLine();
    showStopWait(true);
}

QString ControlUnitUpdate::unitWaitText() const
{
    return tr("Waiting for the Control Unit to answer...");
}

void ControlUnitUpdate::stopWaiting()
{
    if (m_wait.kind == 2) {
        leaveUnitWait(tr("Stopped waiting for the Control Unit."));
        return;
    }
    if (Y5ProtocolHandler* h = m_view->handler())
        h->cancelUnitWait();
    showStopWait(false);
    m_wait.sinceMs = QDateTime::currentMSecsSinceEpoch();
    // The restore starts again when the unit answers; the saved
    // configuration is kept until then.
    setStatus(tr("Stopped waiting for the Control Unit. The configuration is restored when it answers "
                         "again."));
}

bool ControlUnitUpdate::waitingForUpdatedUnit() const
{
    if (!m_active || !m_run.imageWritten)
        return false;
    Y5ProtocolHandler* h = m_view->handler();
    Communicator* c = m_view->transport();
    // The restore (its login has a wait of its own) is the unit answering.
    if ((h && (h->restoring || h->isWaitingForUnit())) || (c && c->restoreHold))
        return false;
    return !m_view->isLinked() || (h && h->isBootMode());
}

void ControlUnitUpdate::portChosen()
{
    if (waitingForUpdatedUnit())
        leaveUnitWait(tr("Another port was chosen."));
}

void ControlUnitUpdate::leaveUnitWait(const QString& why)
{
    QString text = why + QLatin1Char(' ');
    text += m_run.unitSerialKnown
        ? tr("The update of the Control Unit SN %1 did not finish: when it answers again, its firmware version "
             "shows whether it runs the new firmware.")
              .arg(m_run.unitSerial)
        : tr("The update did not finish: when the Control Unit answers again, its firmware version shows whether it "
             "runs the new firmware.");
    // After a factory reset the failure's note says what became of the copy.
    if (!m_run.factoryReset && m_run.unitSerialKnown && SavedConfiguration::hasEntries(QSettings(), m_run.unitSerial))
        text += QLatin1Char(' ')
                + (SavedConfiguration::isRestoreDue(QSettings(), m_run.unitSerial)
                       ? tr("The configuration saved before the update is kept on this computer: writing it back is "
                            "offered when the Control Unit answers again.")
                       : tr("The configuration saved before the update is kept on this computer for its next "
                            "update."));
    endUpdate(text, 0);
}

void ControlUnitUpdate::watchReload()
{
    // Neither the bootloader that the restore's reset passes through nor
    // another unit holds the configuration to read back: only the updated
    // unit's firmware counts.
    Y5ProtocolHandler* h = m_view->handler();
    quint32 serial = 0;
    if (!m_active || !m_run.awaitReload || !m_run.linkedSinceRestore || !m_view->isLinked() || !h
        || h->isBootMode() || answersAnotherUnit(h, &serial)
        || !Y5ProtocolHandler::runsVersion(h->deviceVersion(), m_imageVersion)) {
        m_run.idleReloadTicks = 0;
        return;
    }
    // Complete only when every value went back and was read back on the
    // link after the restore. Not being read a while after that link came
    // (stopped, or the configuration page asks for it again): the update
    // ends, saying what is not known.
    const bool loading = m_services.configurationLoading && m_services.configurationLoading();
    m_run.reloadRan = m_run.reloadRan || loading;
    m_run.idleReloadTicks = loading ? 0 : m_run.idleReloadTicks + 1;
    if (loading)
        return;
    const bool readBack = m_run.reloadRan && m_services.configurationRead && m_services.configurationRead();
    if (m_run.restoreWhole && readBack) {
        endUpdate(tr("Loading configuration complete."), 100, false);
        return;
    }
    constexpr int kIdleTicks = 10;
    if (m_run.idleReloadTicks < kIdleTicks && !readBack)
        return;
    endUpdate(m_run.restoreWhole
                  ? tr("The Control Unit runs the new firmware %1 and its configuration was written back, but it was "
                       "not read back from it: load the configuration on the Configuration page to check it.")
                        .arg(h->deviceVersion())
                  : tr("The Control Unit runs the new firmware %1, but the configuration saved before the update is "
                       "not known to be back in it: check it on the Configuration page.")
                        .arg(h->deviceVersion()),
              100, false);
}

void ControlUnitUpdate::restoreEnded(quint32 serial, int inUnit, int total, bool restKept)
{
    const bool thisUpdate = m_active && m_run.imageWritten
                            && (!m_run.unitSerialKnown || serial == m_run.unitSerial);
    if (inUnit >= total && !restKept) {
        // The update ends once the configuration has been read back.
        if (thisUpdate)
            m_run.restoreWhole = true;
        else
            showRestoreOutcome(tr("The configuration kept for the Control Unit SN %1 is written back: all %2 values "
                                  "are in it.")
                                   .arg(serial)
                                   .arg(total),
                               100, serial);
        return;
    }
    const QString text =
        (restKept ? tr("Loading configuration stopped: %1 of %2 values of the configuration saved before the update "
                       "are in the Control Unit SN %3. The rest are kept on this computer for it and offered when it "
                       "answers again.")
                  : tr("Loading configuration incomplete: %1 of %2 values of the configuration saved before the "
                       "update are in the Control Unit SN %3. Set the others again."))
            .arg(inUnit)
            .arg(total)
            .arg(serial);
    const int bar = total > 0 ? inUnit * 100 / total : 0;
    if (thisUpdate)
        endUpdate(text, bar, false);
    else
        showRestoreOutcome(text, bar, serial);
}

void ControlUnitUpdate::showRestoreOutcome(const QString& text, int barValue, quint32 serial)
{
    // A write-back offered after its update: it stays while that unit answers.
    m_outcomeShown = true;
    m_outcomeState = OutcomeState::Other;
    m_outcomeNote.clear();
    m_outcomeUnits = {serial};
    setStatus(text);
    m_view->setBar(barValue);
    m_view->showProgress(true);
}
