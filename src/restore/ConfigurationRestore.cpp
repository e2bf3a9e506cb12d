#include "ConfigurationRestore.h"

#include "Communicator.h"
#include "JobRunner.h"
#include "SavedConfiguration.h"
#include "Y5ProtocolHandler.h"

#include <QPointer>

#include <cstdio>

ConfigurationRestore::ConfigurationRestore(ConfigurationRestoreView* view, ConfigurationRestoreServices services,
                                           quint32 serial)
    : m_view(view),
      m_services(std::move(services)),
      m_handler(handler()),
      m_serial(serial),
      m_version(m_handler ? m_handler->deviceVersion() : QString()),
      m_values(ParamCache::load(m_settings, serial, &m_unreadable)),
      m_session(m_handler),
      m_progress(m_settings, serial)
{
}

ConfigurationRestore::~ConfigurationRestore()
{
    // Its job ends with it: the runner goes on with no one to tell.
    if (JobRunner* r = runner(); r && m_running && r->runningJob() == jobName())
        r->cancel();
}

QString ConfigurationRestore::jobName()
{
    return tr("the configuration restore after the firmware update");
}

void ConfigurationRestore::start()
{
    m_running = true;
    QTimer::singleShot(kStartDelayMs, &m_life, [this] {
        m_view->progress(0);
        begin();
    });
}

void ConfigurationRestore::requestStop()
{
    m_stopAsked = true;
    if (JobRunner* r = runner(); r && r->runningJob() == jobName())
        r->cancel();
}

void ConfigurationRestore::begin()
{
    if (m_stopAsked) {
        stop(Stop::Closed);
        return;
    }
    JobRunner* r = runner();
    if (!r) {
        stop(Stop::LinkEnded);
        return;
    }
    // One job at a time: one still running goes first.
    if (r->isRunning()) {
        QTimer::singleShot(kBusyRetryMs, &m_life, [this] { begin(); });
        return;
    }
    // Only into the updated unit, which the link keeps for it: the runner
    // asks who answers as the values go, after a value not echoed and before
    // the copy goes. A value the unit keeps as it was is named at the end.
    Job job;
    job.name = jobName();
    job.forSerial = QStringLiteral("%1").arg(m_serial, 8, 16, QLatin1Char('0')).toUpper();
    job.goesOnUnconfirmed = true;
    job.unitKept = true;
    m_stepValue.clear();
    m_stepsTaken = 0;
    for (int i = 0; i < m_values.size(); ++i) {
        const ParamCache::Value& v = m_values.at(i);
        if (m_progress.writtenBefore(v.id))
            continue;
        const QString line = m_services.writeLine ? m_services.writeLine(v.id, v.value, m_version) : QString();
        if (line.isEmpty()) {
            // Nothing to write for it: it counts as in.
            m_progress.written(i, v.id);
            continue;
        }
        JobStep step;
        step.kind = JobStep::Kind::Write;
        step.name = line.left(4);
        step.parameters = line.mid(4);
        step.answer = line;
        step.label = namedForUser(v.id, line);
        step.item = i;
        job.steps << step;
        m_stepValue << i;
    }
    m_progress.store(false);
    const QPointer<QObject> life(&m_life);
    r->start(
        job,
        [this, life](const JobLedger& ledger) {
            if (life)
                ended(ledger);
        },
        [this, life](int done, int) {
            if (life)
                stepDone(done);
        });
}

void ConfigurationRestore::stepDone(int done)
{
    const JobRunner* r = runner();
    if (!r)
        return;
    takeSteps(r->ledger(), done);
    m_progress.store(false);
    if (done > 0 && done <= m_stepValue.size())
        m_view->progress((m_stepValue.at(done - 1) + 1) * 100 / m_values.size());
}

void ConfigurationRestore::takeSteps(const JobLedger& ledger, int upTo)
{
    for (; m_stepsTaken < upTo && m_stepsTaken < ledger.marks.size(); ++m_stepsTaken)
        if (ledger.marks.at(m_stepsTaken) == JobLedger::Mark::Confirmed)
            m_progress.written(m_stepValue.at(m_stepsTaken), m_values.at(m_stepValue.at(m_stepsTaken)).id);
}

void ConfigurationRestore::ended(const JobLedger& ledger)
{
    takeSteps(ledger, ledger.marks.size());
    // What went since the updated unit last said who it is may have reached
    // another unit, or none: it goes again.
    const int vouched =
        ledger.sentSinceSure.isEmpty() ? m_values.size() : m_stepValue.value(ledger.sentSinceSure.first());
    switch (ledger.end) {
    case JobLedger::End::Done:
        for (int k = 0; k < ledger.marks.size(); ++k)
            if (ledger.marks.at(k) != JobLedger::Mark::Confirmed) {
                std::printf("could not load param to BMS %04X\n", unsigned(m_values.at(m_stepValue.at(k)).id));
                m_unconfirmed << ledger.steps.at(k).label;
            }
        m_progress.store(false);
        m_view->progress(100);
        finish();
        return;
    case JobLedger::End::Cancelled:
        stop(Stop::Closed);
        return;
    case JobLedger::End::OtherUnit:
    case JobLedger::End::NotItsUnit:
        m_progress.keepBefore(vouched);
        stop(Stop::OtherUnit);
        return;
    default:
        break;
    }
    if (!m_session.lasts(handler())) {
        stop(Stop::LinkEnded);
        return;
    }
    m_progress.keepBefore(vouched);
    stop(Stop::Silent);
}

void ConfigurationRestore::stop(Stop why)
{
    m_progress.store(true);
    const int total = m_values.size();
    const int inUnit = m_progress.count();
    // The updated unit is offered the rest when it answers again. Not on
    // the close: released, the link would start a session again at once and
    // offer the rest while the window closes.
    if (Communicator* comm = transport(); comm && why != Stop::Closed)
        comm->releaseRestoreHold();
    // The unit holds its factory defaults and at most part of the copy: its
    // next update keeps the copy rather than save those over it.
    m_settings.setValue(SavedConfiguration::keptAfterResetKey(m_serial), true);
    m_settings.sync();
    m_view->ended(m_serial, inUnit, total, true);
    m_view->warn(stopText(why, total - inUnit));
    m_running = false;
}

QString ConfigurationRestore::stopText(Stop why, int notWritten) const
{
    const int total = m_values.size();
    QString text;
    switch (why) {
    case Stop::LinkEnded:
        text = tr("The link to the BMS ended while its configuration was written back after the firmware update: %1 "
                  "of %2 values were not written.")
                   .arg(notWritten)
                   .arg(total);
        break;
    case Stop::OtherUnit:
        text = tr("Another BMS answers, not the updated BMS SN %1: %2 of %3 values of its saved configuration are "
                  "not known to have reached it, and the last of them may have gone to the other BMS.")
                   .arg(m_serial)
                   .arg(notWritten)
                   .arg(total);
        break;
    case Stop::Silent:
        text = tr("The BMS SN %1 stopped answering while its configuration was written back after the firmware "
                  "update: %2 of %3 values are not known to have reached it.")
                   .arg(m_serial)
                   .arg(notWritten)
                   .arg(total);
        break;
    case Stop::Closed:
        text = tr("Dadevoz Arezi was closed while the configuration of the BMS was written back after its firmware "
                  "update: %1 of %2 values are still to be written.")
                   .arg(notWritten)
                   .arg(total);
        break;
    }
    return text + QLatin1Char(' ')
           + tr("The saved configuration is kept on this computer: the rest is offered when the BMS SN %1 answers "
                "again; until then it holds its factory defaults and the values written so far.")
                 .arg(m_serial);
}

void ConfigurationRestore::finish()
{
    // The group is the handler's trigger for a factory reset and restore on
    // connection: it goes in every case.
    ParamCache::remove(m_settings, m_serial);
    // The unit is read back as the user had it before, after its reset.
    m_view->readBackAfterReset(m_serial);
    if (!m_services.importStatistics) {
        afterImport();
        return;
    }
    // The import goes on beside the window; the unit restarts after it.
    const QPointer<QObject> life(&m_life);
    m_services.importStatistics([this, life] {
        if (life)
            afterImport();
    });
}

void ConfigurationRestore::afterImport()
{
    if (m_services.resetUnit && handler())
        m_services.resetUnit();
    if (Communicator* comm = transport())
        comm->releaseRestoreHold();
    m_view->ended(m_serial, m_progress.count(), m_values.size() + m_unreadable.size(), false);
    if (!m_unconfirmed.isEmpty() || !m_unreadable.isEmpty())
        m_view->warn(lostValuesText());
    m_running = false;
}

// Lost values are not a success: the user gets them to set by hand. The
// kept copy is gone now, the entries it held damaged with it.
QString ConfigurationRestore::namedForUser(int id, const QString& raw) const
{
    return m_services.namedForUser ? m_services.namedForUser(id, raw) : raw;
}

QString ConfigurationRestore::lostValuesText() const
{
    QString text;
    const auto list = [&text](const QString& head, const QStringList& lines) {
        if (lines.isEmpty())
            return;
        text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + head + QLatin1Char('\n');
        for (const QString& l : lines)
            text += l + QLatin1Char('\n');
    };
    list(tr("The control unit did not confirm these parameters after the firmware update; set them again:"),
         m_unconfirmed);
    // Entries are "CF2,IIII (kept as ...)": named where the id reads.
    QStringList named;
    for (const QString& entry : m_unreadable) {
        bool ok = entry.startsWith(QLatin1String("CF2,")) && entry.size() > 9 && entry.at(8) == QLatin1Char(' ');
        const int id = ok ? entry.mid(4, 4).toInt(&ok, 16) : -1;
        named << (ok ? namedForUser(id, entry) : entry);
    }
    list(tr("These parameters kept across the firmware update could not be read back from the settings and were not "
            "written; set them again:"),
         named);
    return text;
}
