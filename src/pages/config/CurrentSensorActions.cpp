#include "CurrentSensorActions.h"

#include "ConfigModeOwner.h"
#include "ConfigPage.h"
#include "ConfigParam.h"
#include "ConfigPrompter.h"
#include "GeneralTab.h"
#include "IsaSensorService.h"
#include "ParamIds.h"

#include <QLineEdit>
#include <QPointer>

namespace {

// "Current sensor L Calibration Value"; the H value is 0x1103.
constexpr int kLowCalibration = 0x1100;

} // namespace

CurrentSensorActions::CurrentSensorActions(ConfigPage* page, QObject* parent) : CurrentSensorView(parent), m_page(page) {}

CurrentSensorActions::~CurrentSensorActions() = default;

void CurrentSensorActions::setService(std::unique_ptr<CurrentSensorService> service)
{
    m_service = std::move(service);
}

void CurrentSensorActions::showWaitCursor()
{
    m_page->setCursor(Qt::WaitCursor);
}

void CurrentSensorActions::restoreCursor()
{
    m_page->unsetCursor();
}

void CurrentSensorActions::showServiceWarning(const QString& text)
{
    restoreCursor();
    m_page->showWarningMessage(qPrintable(text));
}

// While another job holds the unit's configuration mode, the sensor's jobs
// cannot start: the user hears who holds it, before any question.
bool CurrentSensorActions::refusedWhileHeld()
{
    const ConfigModeOwner::Holder other = ConfigModeOwner::heldAgainst(ConfigModeOwner::CurrentSensor);
    if (other == ConfigModeOwner::Nobody)
        return false;
    m_page->showWarningMessage(qPrintable(ConfigModeOwner::refusalText(other)));
    return true;
}

// A sensor job under way: another start would do nothing, so the user hears
// why instead of a question with no effect. The job's wait cursor stays.
bool CurrentSensorActions::refusedWhileBusy()
{
    if (!m_service || !m_service->isBusy())
        return false;
    m_page->showWarningMessage(QT_TRANSLATE_NOOP(
        "ConfigPage", "The current sensor operation is still running.\nPlease try again when it has finished."));
    showWaitCursor();
    return true;
}

// Charging does not stop these actions; the user is only told.
void CurrentSensorActions::chargingCheck()
{
    if (m_page->isChargingCheckActive())
        m_page->showChargingWarning();
}

void CurrentSensorActions::slotISADiscoverPressed()
{
    if (refusedWhileBusy())
        return;
    chargingCheck();
    if (!m_service || refusedWhileHeld() || !m_page->confirmConfigMode())
        return;
    showWaitCursor();
    m_service->startDiscover(kDiscoverSteps);
    // Nothing started (the unit refused its configuration mode): no status
    // will come to restore the cursor.
    if (!m_service->isBusy())
        restoreCursor();
}

void CurrentSensorActions::slotISAConfigCommitPressed()
{
    QString text = m_page->paramText(paramid::SensorCanId);
    text.remove(QLatin1Char('x'), Qt::CaseInsensitive);
    if (text.isEmpty()) {
        m_page->showWarningMessage(QT_TRANSLATE_NOOP("ConfigPage", "No Base CAN address set"));
        return;
    }
    const quint16 id = quint16(text.toUInt(nullptr, 16));
    if (!m_service)
        return;
    if (refusedWhileBusy())
        return;
    chargingCheck();
    if (refusedWhileHeld() || !m_page->confirmConfigMode())
        return;
    showWaitCursor();
    m_service->setBaseCanId(id);
    m_service->setVerify(true);
    m_service->startCommit(kCommitSteps);
    if (m_service->isBusy())
        return;
    restoreCursor();
    // A refused configuration mode has been told by the service.
    if (!m_service->knowsSensor())
        m_page->showWarningMessage(
            QT_TRANSLATE_NOOP("ConfigPage", "Current sensor configuration was not started.\nDiscover the sensor first."));
}

void CurrentSensorActions::writeEditor(int id, const QString& text, bool keepDisabled)
{
    ConfigParamSlot* slot = m_page->paramSlot(id);
    QLineEdit* edit = slot && !slot->params.isEmpty() ? qobject_cast<QLineEdit*>(slot->params.first()->widget)
                                                      : nullptr;
    if (edit) {
        edit->setEnabled(true);
        edit->setStyleSheet(QStringLiteral("QLineEdit{color: black; background: white;}"));
        edit->setText(text);
        edit->setEnabled(!keepDisabled);
    }
    m_page->submitParamText(id, text);
}

void CurrentSensorActions::showSensorFound(quint32 serial)
{
    restoreCursor();
    const bool save = m_page->prompter()->ask(tr("Sensor found SN: %1").arg(serial),
                                              QMessageBox::Save | QMessageBox::Discard, QMessageBox::Save)
                      == QMessageBox::Save;
    // Found behind a link that ended while the question was open: its serial
    // is not written into the unit behind the port now (the service says
    // why).
    if (!save || (m_service && m_service->jobSessionEnded())) {
        if (m_service)
            m_service->discardFoundSensor();
        return;
    }
    // The serial comes from the sensor only: its editor stays disabled.
    writeEditor(paramid::SensorSerial, QString::asprintf("%u", serial), true);
    if (m_service) {
        showWaitCursor();
        m_service->startDiscover(kContinueSteps);
        if (!m_service->isBusy())
            restoreCursor();
    }
}

void CurrentSensorActions::setCurrentSensorCanId(quint16 id)
{
    restoreCursor();
    writeEditor(paramid::SensorCanId, QString::asprintf("0x%04X", unsigned(id)), false);
    // The job goes on with the sensor's configuration.
    if (m_service && m_service->isBusy())
        showWaitCursor();
}

void CurrentSensorActions::slotOperationStatus(int status, int operation)
{
    if ((operation == 5 || operation == 6) && status != 0)
        restoreCursor();
}

void CurrentSensorActions::runCalibration(int id, quint32 value)
{
    const bool low = id == kLowCalibration;
    Job job;
    job.name = low ? tr("the calibration of the current sensor's L value")
                   : tr("the calibration of the current sensor's H value");
    job.steps << JobStep::write(quint16(id), value,
                                (low ? tr("the L calibration value %1") : tr("the H calibration value %1")).arg(value));
    runSensorJob(job, tr("Current sensor calibration"));
}

void CurrentSensorActions::runCompensation(qint64 tenths)
{
    Job job;
    job.name = tr("the current compensation");
    job.steps << JobStep::send(QStringLiteral("RC2,"), QString::asprintf("%04X", unsigned(tenths) & 0xFFFFu),
                               tr("the momentary current %1 A").arg(double(tenths) / 10.0, 0, 'f', 1), 20);
    runSensorJob(job, tr("Current compensation"));
}

void CurrentSensorActions::runSensorJob(const Job& job, const QString& title)
{
    if (m_page->refuseWhileUpdating())
        return;
    const QPointer<ConfigPage> page(m_page);
    const bool started = m_page->runJob(job, [page, title](const JobLedger& ledger) {
        if (page && !ledger.isDone())
            page->prompter()->warn(page, title, ledger.text());
    });
    if (started)
        return;
    JobRunner* runner = m_page->jobRunner();
    const QString other = runner ? runner->runningJob() : QString();
    m_page->prompter()->warn(m_page, title,
                             other.isEmpty() ? tr("Nothing was sent: no BMS answers on the port.")
                                             : tr("Nothing was sent: %1 runs. Try again once it has ended.").arg(other));
}

void joinCurrentSensorToPage(CISAConfig* isa, ConfigPage* page)
{
    if (!isa || !page)
        return;
    if (page->general)
        joinCurrentSensor(isa, page->general->sensorActions);
    QObject::connect(isa, &CISAConfig::sigCanDeviceOperationStatus, page, &ConfigPage::slotCanDeviceOperationStatus,
                     Qt::QueuedConnection);
}
