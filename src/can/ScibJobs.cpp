#include "ScibJobs.h"

#include "CanLinkServices.h"
#include "ConfigModeOwner.h"
#include "ToshibaSCiBModuleConfig.h"

#include <QStringList>

const char* const ScibJobs::kCommitJob = "the SCiB module mapping commit";

namespace {

// A commit without a module on the strings would write an empty pack.
const char* const kNothingMapped = "No SCiB module is placed on the strings.\nPlace the modules, then commit the "
                                   "configuration.";
const char* const kCommitFailed = "SCiB modules configuration has failed.";

// The stored mapping's parameters: the module count, module m's (1-32)
// serial, string and cell count, and the pack's cell and string counts.
constexpr int kModuleCount = 0x0C05;
constexpr int kPackCellCount = 0x0100;
constexpr int kCellStrings = 0x0013;
constexpr int kRecords = 32;
int serialId(int m) { return 0x0D27 + 2 * (m - 1); }
int stringId(int m) { return 0x0C66 + m; }
int cellCountId(int m) { return 0x0C06 + m; }

QString idText(int id) { return QString::asprintf("0x%04X", unsigned(id)); }

} // namespace

void ScibJobs::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    m_view->setBusyCursor(busy);
}

ToshibaSCiBModuleConfig* ScibJobs::actionService()
{
    m_view->warnIfCharging();
    return m_service;
}

// A job's end gives the buttons back only to a user who may still edit on a
// unit still linked: a logout or a lost link meanwhile keeps them off.
void ScibJobs::setButtons(bool on)
{
    on = on && m_view->editingAllowed();
    m_view->setDiscoverEnabled(on);
    m_view->setCommitEnabled(on);
}

void ScibJobs::refreshButtons()
{
    // The wait cursor marks the tab's jobs: a discovery, and a commit waiting
    // for the unit's echoes.
    const bool jobRuns = m_busy || m_committing || (m_service && m_service->isBusy());
    const bool on = !jobRuns && m_view->editingAllowed();
    m_view->setDiscoverEnabled(on);
    m_view->setCommitEnabled(on && m_discoveryDone);
}

void ScibJobs::loadFinished()
{
    m_discoveryDone = false;
    m_view->setDiscoverEnabled(true);
    m_view->setCommitEnabled(false);
}

void ScibJobs::linkLost()
{
    m_discoveryDone = false;
    m_view->setDiscoverEnabled(false);
    m_view->setCommitEnabled(false);
}

void ScibJobs::discover()
{
    ToshibaSCiBModuleConfig* service = actionService();
    if (!service)
        return;
    // Another job holding the unit's configuration mode is named first.
    auto refused = [this] {
        const ConfigModeOwner::Holder other = ConfigModeOwner::heldAgainst(ConfigModeOwner::ScibModules);
        if (other == ConfigModeOwner::Nobody)
            return false;
        m_view->showWarning(ConfigModeOwner::refusalText(other));
        return true;
    };
    if (refused() || !m_view->confirmConfigMode())
        return;
    setBusy(true);
    m_view->setDiscoverEnabled(false);
    m_view->setCommitEnabled(false);
    if (!service->startDiscovery()) {
        // Nothing started and nothing will report: give the tab back and
        // say why instead of leaving it waiting.
        setBusy(false);
        refreshButtons();
        if (refused())
            return;
        const QString job = service->runnerJob();
        if (!job.isEmpty()) {
            m_view->showWarning(QStringLiteral("SCiB modules discovery has failed.\nAnother job writes to the BMS now "
                                               "(%1): nothing was sent. Discover again once it has ended.")
                                    .arg(job));
            return;
        }
        m_view->showWarning(QStringLiteral("The control unit could not enter configuration mode.\nNo SCiB module "
                                           "was searched."));
        return;
    }
    m_view->clearList();
    m_view->setAllCellsUnconfirmed();
}

void ScibJobs::operationStatus(int status, int operation)
{
    if (operation != 0)
        return;
    if (status == ToshibaSCiBModuleConfig::Started) {
        setBusy(true);
        m_view->clearList();
        m_view->setDiscoverEnabled(false);
        m_view->setCommitEnabled(false);
        m_view->setDragDropEnabled(false);
    } else if (status == ToshibaSCiBModuleConfig::Failed && m_service
               && m_service->jobEnd() != CanJobSession::Running) {
        // Cut short with its link session: nothing of it is shown, and a
        // commit needs a new discovery.
        m_view->clearList();
        m_discoveryDone = false;
        m_view->setDiscoverEnabled(m_view->editingAllowed());
        m_view->setCommitEnabled(false);
        m_view->setDragDropEnabled(true);
        setBusy(false);
        const QString modeLeft = m_service->modeLeftText();
        m_view->showWarning(QStringLiteral("SCiB modules discovery has failed.") + QLatin1Char('\n')
                            + CanJobSession::endText(m_service->jobEnd(), QStringLiteral("the modules"))
                            + (modeLeft.isEmpty() ? QString() : QLatin1Char('\n') + modeLeft) + QLatin1Char('\n')
                            + QStringLiteral("Please retry."));
    } else if (status == ToshibaSCiBModuleConfig::Finished || status == ToshibaSCiBModuleConfig::Failed) {
        setButtons(true);
        showDiscovered();
        m_view->setDragDropEnabled(true);
        setBusy(false);
        if (status == ToshibaSCiBModuleConfig::Failed)
            m_view->showWarning(QStringLiteral("Some SCiB modules could not be polled (link lost or firmware "
                                               "update running).\nThe list of found modules may be incomplete."));
    }
}

void ScibJobs::showDiscovered()
{
    m_view->clearList();
    m_discoveryDone = true;
    if (!m_service)
        return;
    const int count = m_service->discoveredCount();
    for (int i = 0; i < count; ++i) {
        uint32_t id = 0;
        uint8_t cells = 0;
        if (!m_service->discoveredModule(&id, &cells, i))
            break;
        int s = 0, p = 0;
        if (m_view->findModule(id, &s, &p))
            m_view->placeModule(ScibPlace{id, cells, s, p}, cells ? ScibCell::Confirmed : ScibCell::Unconfirmed);
        else
            m_view->addListed(id, cells);
    }
}

void ScibJobs::mappingChanged()
{
    if (m_discoveryDone) {
        m_view->setCommitEnabled(m_view->editingAllowed() && !m_committing);
        m_view->showCommitHint(ScibView::CommitHint::Changed);
    } else {
        m_view->setCommitEnabled(false);
        m_view->showCommitHint(ScibView::CommitHint::DiscoverFirst);
    }
}

bool ScibJobs::refuseEmpty()
{
    if (!m_view->placedModules().isEmpty())
        return false;
    m_view->showNote(QString::fromLatin1(kNothingMapped));
    return true;
}

// Found by the last discovery and answering with its cells.
bool ScibJobs::foundWithCells(quint32 id) const
{
    for (int i = 0; i < m_service->discoveredCount(); ++i) {
        uint32_t found = 0;
        uint8_t cells = 0;
        if (m_service->discoveredModule(&found, &cells, i) && found == id)
            return cells != 0;
    }
    return false;
}

void ScibJobs::commit()
{
    ToshibaSCiBModuleConfig* service = actionService();
    if (!service || m_committing)
        return;
    // Asked again after the question: a load ending meanwhile empties the
    // table.
    if (refuseEmpty() || !m_view->confirmConfigMode() || refuseEmpty())
        return;
    m_view->setDiscoverEnabled(false);
    m_view->setCommitEnabled(false);
    setBusy(true);

    // The modules on the strings go to the service's commit list, those
    // found and not placed to its unassigned ones. A module placed twice is
    // written where each copy sits, as the table shows it.
    const QVector<ScibPlace> places = m_view->placedModules();
    service->clearCommitList();
    for (int i = 0; i < places.size() && i < 256; ++i)
        service->addCommitModule(places.at(i).id, places.at(i).cells);
    const QVector<quint32> listed = m_view->listedModules();
    for (int i = 0; i < listed.size() && i < 256; ++i)
        service->addUnassignedModule(listed.at(i));

    // One write for each value the unit does not hold yet, the pack's cell
    // and string counts always; a value never read from this unit is not
    // written, and is named.
    Job job;
    job.name = QString::fromLatin1(kCommitJob);
    job.goesOnUnconfirmed = true;
    QVector<int> notSent;
    auto write = [&](int id, quint32 value, bool always) {
        quint32 word = 0;
        bool held = false;
        if (!m_view->mappingWord(id, value, &word, &held))
            notSent << id;
        else if (always || !held)
            job.steps << JobStep::write(quint16(id), word, idText(id));
    };
    QVector<Written> placed;
    const int c = service->commitModuleCount();
    int k = 0;
    quint16 total = 0;
    for (int i = 0; i < c && i <= 31 && i < places.size() && k < kRecords; ++i) {
        uint8_t status = 0, cells = 0;
        uint32_t id = 0;
        if (!service->commitModuleResult(i, &status, &id, &cells))
            continue;
        const ScibPlace& at = places.at(i);
        // The record keeps the low 16 bits of the module id.
        write(serialId(k + 1), id & 0xFFFFu, false);
        write(stringId(k + 1), quint32(at.string), false);
        write(cellCountId(k + 1), cells, false);
        total = quint16(total + cells);
        placed << Written{ScibPlace{id, cells, at.string, at.position}, status};
        ++k;
    }
    write(kModuleCount, quint32(k), false);
    write(kPackCellCount, total, true);
    write(kCellStrings, quint32(m_view->parallelStrings()), true);

    m_committing = true;
    if (job.steps.isEmpty()) {
        commitEnded(placed, notSent, nullptr);
        return;
    }
    const std::weak_ptr<ScibJobs*> self = m_self;
    const bool started = m_view->runJob(job, [self, placed, notSent](const JobLedger& ledger) {
        if (const std::shared_ptr<ScibJobs*> jobs = self.lock())
            (*jobs)->commitEnded(placed, notSent, &ledger);
    });
    if (started)
        return;
    m_committing = false;
    setBusy(false);
    refreshButtons();
    mappingChanged();
    m_view->showWarning(QString::fromLatin1(kCommitFailed)
                        + QStringLiteral("\nAnother job writes to the BMS now: nothing was sent. Commit again once "
                                         "it has ended."));
}

void ScibJobs::commitEnded(const QVector<Written>& placed, const QVector<int>& notSent, const JobLedger* ledger)
{
    m_committing = false;
    const bool ran = !ledger || ledger->isDone();
    // The values the unit did not confirm: the pack's first, then the
    // module count, then the records as written.
    QVector<int> unconfirmed;
    if (ledger && ran) {
        for (int i = 0; i < ledger->steps.size(); ++i)
            if (ledger->marks.at(i) != JobLedger::Mark::Confirmed)
                unconfirmed << ledger->steps.at(i).parameters.left(4).toInt(nullptr, 16);
    }
    unconfirmed += notSent;
    QStringList names;
    for (int first : {kPackCellCount, kCellStrings, kModuleCount})
        if (unconfirmed.contains(first))
            names << idText(first);
    for (int id : qAsConst(unconfirmed))
        if (id != kPackCellCount && id != kCellStrings && id != kModuleCount && !names.contains(idText(id)))
            names << idText(id);
    if (ledger)
        for (int i = 0; i < ledger->steps.size(); ++i)
            if (ledger->marks.at(i) == JobLedger::Mark::Confirmed) {
                m_view->userValuesTaken();
                break;
            }

    // Done once the unit has echoed the mapping; until then no module is
    // shown as configured, and one no discovery found never is.
    const bool stored = ran && names.isEmpty();
    for (const Written& m : placed) {
        // The table may have changed while the unit was waited for.
        if (!m_view->cellHolds(m.at.string, m.at.position, m.at.id))
            continue;
        const bool confirmed = stored && m_service && foundWithCells(m.at.id);
        m_view->placeModule(m.at, m.status ? ScibCell::Failed
                                  : confirmed ? ScibCell::Confirmed
                                              : ScibCell::Unconfirmed);
    }
    // A module placed twice stays marked as such.
    m_view->markDuplicates();

    setBusy(false);
    setButtons(true);
    if (stored) {
        m_view->showCommitHint(ScibView::CommitHint::Committed);
        return;
    }
    // Still to be committed: the button says so again.
    mappingChanged();
    if (!ran) {
        // Cut, or not started: the runner's one box says how far it came.
        m_view->showWarning(QString::fromLatin1(kCommitFailed) + QStringLiteral("\n\n") + ledger->text());
        return;
    }
    m_view->showWarning(QString::fromLatin1(kCommitFailed) + QStringLiteral("\nPlease retry.\n\n")
                        + QStringLiteral("The BMS did not store the module mapping: it did not confirm %1.")
                              .arg(names.join(QStringLiteral(", "))));
}
