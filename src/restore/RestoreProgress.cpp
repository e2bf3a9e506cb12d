/*
 * Records which values of the kept copy one write-back has put into the unit, on top of the ids
 * stored by earlier write-backs, and writes the joined list back to the settings store in batches.
 */
#include "RestoreProgress.h"

#include "SavedConfiguration.h"

#include <QSettings>

namespace {
// Only the low 16 bits are used, as four upper-case hex digits: id 0x1A becomes "001A".
QString idText(int id)
{
    return QString::asprintf("%04X", unsigned(id & 0xFFFF));
}
} // namespace

RestoreProgress::RestoreProgress(QSettings& settings, quint32 serial)
    : m_settings(settings), m_serial(serial), m_before(SavedConfiguration::restoreWrittenIds(settings, serial))
{
}

bool RestoreProgress::writtenBefore(int id) const
{
    return m_before.contains(idText(id), Qt::CaseInsensitive);
}

void RestoreProgress::written(int index, int id)
{
    const QString text = idText(id);
    if (m_before.contains(text, Qt::CaseInsensitive))
        return;
    // An id already recorded in this write-back counts once.
    for (const auto& w : qAsConst(m_now))
        if (w.second == text)
            return;
    m_now.append({index, text});
    ++m_unstored;
}

void RestoreProgress::keepBefore(int index)
{
    for (int i = m_now.size() - 1; i >= 0; --i)
        if (m_now.at(i).first >= index)
            m_now.remove(i);
    // One pending entry makes the next store(true) rewrite the shortened list, even if nothing new
    // is added.
    m_unstored = 1;
}

void RestoreProgress::store(bool now)
{
    // With now unset, 15 pending values write nothing; the 16th writes them all.
    if (m_unstored == 0 || (!now && m_unstored < kValuesPerStore))
        return;
    QStringList all = m_before;
    for (const auto& w : qAsConst(m_now))
        all << w.second;
    m_settings.setValue(SavedConfiguration::restoreWrittenKey(m_serial), all.join(QLatin1Char(',')));
    // A program that ends without its close still finds what was written.
    m_settings.sync();
    m_unstored = 0;
}
