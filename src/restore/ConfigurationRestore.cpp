#include "ConfigurationRestore.h"

#include "Communicator.h"
#include "SavedConfiguration.h"
#include "Y5ProtocolHandler.h"

#include <cstdio>

namespace {
constexpr int kAttempts = 3;
// Values written between two questions of who answers.
constexpr int kValuesPerCheck = 16;
// The echo of the value on its way is looked for at every pass of the
// window's event loop: a pass that finds none goes on with other events.
constexpr int kEchoLookMs = 0;
} // namespace

ConfigurationRestore::ConfigurationRestore(ConfigurationRestoreView* view, ConfigurationRestoreServices services,
                                           quint32 serial)
    : m_view(view),
      m_services(std::move(services)),
      m_handler(handler()),
      m_serial(serial),
      m_version(m_handler ? m_handler->deviceVersion() : QString()),
      m_values(ParamCache::load(m_settings, serial, &m_unreadable)),
      m_session(m_handler),
      m_progress(m_settings, serial),
      m_armed(m_handler && m_handler->isRestoreArmedFor(serial))
{
    m_pace.setInterval(kEchoLookMs);
    QObject::connect(&m_pace, &QTimer::timeout, &m_pace, [this] { pollEcho(); });
}

void ConfigurationRestore::start()
{
    m_running = true;
    QTimer::singleShot(kStartDelayMs, &m_pace, [this] { begin(); });
}

void ConfigurationRestore::begin()
{
    m_view->progress(0);
    m_index = 0;
    next();
}

void ConfigurationRestore::next()
{
    while (m_index < m_values.size()) {
        const ParamCache::Value& v = m_values.at(m_index);
        if (!m_progress.writtenBefore(v.id)) {
            m_line = m_services.writeLine ? m_services.writeLine(v.id, v.value, m_version) : QString();
            if (!m_line.isEmpty()) {
                m_attempt = 0;
                sendAttempt();
                return;
            }
            // Nothing to write for it: it counts as in.
            m_progress.written(m_index, v.id);
            m_progress.store(false);
        }
        m_view->progress((m_index + 1) * 100 / m_values.size());
        ++m_index;
    }
    allWritten();
}

void ConfigurationRestore::sendAttempt()
{
    m_askNow = m_askNow || m_attempt > 0;
    if (stopsBefore(m_index))
        return;
    ++m_sinceAsked;
    // Only the echo of the value written: a unit that keeps its own
    // answers with that.
    m_services.expectEcho(m_values.at(m_index).id, m_line.section(QLatin1Char(','), 2));
    if (Y5ProtocolHandler* h = handler())
        h->sendSentence(m_line.left(4), m_line.mid(4), 0);
    m_sentAt = std::chrono::steady_clock::now();
    m_pace.start();
}

void ConfigurationRestore::pollEcho()
{
    // The echo's arrival confirms the value; the page takes it in after.
    using Echo = ConfigurationRestoreServices::Echo;
    const Echo echo = m_services.pollEcho(m_sentAt);
    if (echo == Echo::Pending)
        return;
    m_pace.stop();
    if (echo == Echo::Received) {
        valueDone(true);
        return;
    }
    if (++m_attempt < kAttempts) {
        sendAttempt();
        return;
    }
    const int id = m_values.at(m_index).id;
    m_services.cancelEcho();
    std::printf("could not load param to BMS %04X\n", unsigned(id));
    m_unconfirmed << namedForUser(id, m_line);
    m_askNow = true;
    valueDone(false);
}

void ConfigurationRestore::valueDone(bool confirmed)
{
    if (confirmed)
        m_progress.written(m_index, m_values.at(m_index).id);
    m_progress.store(false);
    m_view->progress((m_index + 1) * 100 / m_values.size());
    ++m_index;
    next();
}

void ConfigurationRestore::allWritten()
{
    m_askNow = true;
    if (stopsForAnotherUnit(m_values.size()))
        return;
    if (m_values.isEmpty())
        m_view->progress(100);
    finish();
}

// The rest of the copy goes into no other unit, nor into nothing: it stays
// for the unit's next answer.
bool ConfigurationRestore::stopsBefore(int done)
{
    if (m_stopAsked) {
        stop(Stop::Closed);
        return true;
    }
    if (!m_session.lasts(handler())) {
        stop(Stop::LinkEnded);
        return true;
    }
    return stopsForAnotherUnit(done);
}

bool ConfigurationRestore::stopsForAnotherUnit(int done)
{
    if (!m_armed || !(m_askNow || m_sinceAsked >= kValuesPerCheck))
        return false;
    m_askNow = false;
    m_sinceAsked = 0;
    const Y5ProtocolHandler::RestoreAnswer answer = m_handler->whoAnswersTheRestore();
    if (answer == Y5ProtocolHandler::RestoreAnswer::UpdatedUnit) {
        m_vouched = done;
        return false;
    }
    stop(answer == Y5ProtocolHandler::RestoreAnswer::Silent ? Stop::Silent : Stop::OtherUnit);
    return true;
}

void ConfigurationRestore::stop(Stop why)
{
    if (why == Stop::OtherUnit || why == Stop::Silent)
        m_progress.keepBefore(m_vouched);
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
    if (m_services.importStatistics)
        m_services.importStatistics();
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
