#include "ToshibaSCiBModuleConfig.h"

#include "CanTunnel.h"
#include "ConfigModeOwner.h"
#include "InstanceSlot.h"
#include "UserQuestion.h"

#include <QStringList>

#include <algorithm>
#include <cstdio>

ToshibaSCiBModuleConfig* g_toshibaSCiBModuleConfig = nullptr;

ToshibaSCiBModuleConfig::ToshibaSCiBModuleConfig(std::unique_ptr<CanLinkServices> link)
    : QObject(nullptr), m_link(link ? std::move(link) : std::make_unique<HandlerCanLink>(nullptr))
{
    g_toshibaSCiBModuleConfig = this;
}

ToshibaSCiBModuleConfig::~ToshibaSCiBModuleConfig()
{
    releaseInstance(g_toshibaSCiBModuleConfig, this);
    if (m_busy)
        ConfigModeOwner::release(ConfigModeOwner::ScibModules);
}

bool ToshibaSCiBModuleConfig::startDiscovery()
{
    // Its mode request would wait for the runner's job: nothing is sent.
    if (m_busy || !runnerJob().isEmpty() || !ConfigModeOwner::take(ConfigModeOwner::ScibModules))
        return false;
    m_end = CanJobSession::Running;
    if (!enterConfigModeForJob(*m_link, m_session, m_modeHold, QStringLiteral("the SCiB module discovery"))) {
        ConfigModeOwner::release(ConfigModeOwner::ScibModules);
        return false;
    }
    emit sigToshibSCiBModuleOperationStatus(Started, 0);
    m_foundIds.clear();
    m_foundCells.clear();
    m_stage = Start;
    m_busy = true;
    return true;
}

void ToshibaSCiBModuleConfig::slotCanProcess()
{
    // Not again inside a box opened by the end of the discovery.
    if (!m_busy || m_stepper.inStep())
        return;
    if (m_session.ended(*m_link)) {
        endWithSession();
        return;
    }
    m_stepper.tick(*m_link, sender(), [this] { processStep(); });
}

void ToshibaSCiBModuleConfig::slotLinkStatusChanged(int)
{
    if (m_busy && !m_stepper.inStep() && m_session.ended(*m_link))
        endWithSession();
}

void ToshibaSCiBModuleConfig::endWithSession()
{
    m_end = m_session.end(*m_link);
    m_busy = false;
    m_stage = Start;
    // What was found so far does not stand for the bus. Nothing more is
    // sent: a unit that started again left its configuration mode, and one
    // whose session ended is taken out of it when it answers again.
    m_foundIds.clear();
    m_foundCells.clear();
    ConfigModeOwner::release(ConfigModeOwner::ScibModules);
    std::printf("SCiB discovery: ended with its link session\n");
    emit sigToshibSCiBModuleOperationStatus(Failed, 0);
}

QString ToshibaSCiBModuleConfig::pollParameters(int module)
{
    return QString::asprintf("%08X,0,0,0,", pollId(module));
}

void ToshibaSCiBModuleConfig::processStep()
{
    switch (m_stage) {
    case Start:
        m_foundIds.clear();
        m_foundCells.clear();
        m_module = 1;
        m_ticks = 0;
        m_skippedPolls = 0;
        m_stage = PollModule;
        return;
    case PollModule:
        if (m_link->canSend())
            m_link->sendSentence(QStringLiteral("CN1,"), pollParameters(m_module), 20);
        else
            ++m_skippedPolls;
        m_stage = AwaitReply;
        m_ticks = 0;
        return;
    case AwaitReply:
        if (++m_ticks < kWaitTicks)
            return;
        if (m_module < kModuleCount) {
            ++m_module;
            m_stage = PollModule;
        } else {
            m_stage = Finish;
        }
        return;
    case Finish:
        m_busy = false;
        sortFound();
        finish();
        return;
    }
    finish();
}

// Ascending by module number, each cell count kept with its id.
void ToshibaSCiBModuleConfig::sortFound()
{
    QList<int> order;
    for (int i = 0; i < m_foundIds.size(); ++i)
        order << i;
    std::stable_sort(order.begin(), order.end(), [this](int a, int b) { return m_foundIds[a] < m_foundIds[b]; });
    QList<uint32_t> ids;
    QList<uint8_t> cells;
    for (int i : order) {
        ids << m_foundIds.at(i);
        cells << m_foundCells.at(i);
    }
    m_foundIds = ids;
    m_foundCells = cells;
}

void ToshibaSCiBModuleConfig::finish()
{
    const bool notLeft = leaveConfigModeUnconfirmed(*m_link, m_session);
    m_busy = false;
    m_stage = Start;
    ConfigModeOwner::release(ConfigModeOwner::ScibModules);
    // A skipped poll leaves that module unknown: say so instead of
    // presenting a partial list as the whole bus.
    if (m_skippedPolls > 0)
        std::printf("SCiB discovery: %d of %d polls not sent\n", m_skippedPolls, kModuleCount);
    emit sigToshibSCiBModuleOperationStatus(m_skippedPolls > 0 ? Failed : Finished, 0);
    // Said after the outcome, while the unit that was asked is still linked.
    if (notLeft && !m_session.ended(*m_link))
        warnUser(m_asker, QStringLiteral("WARNING!"), ConfigModeOwner::notLeftText());
}

bool ToshibaSCiBModuleConfig::parseReply(const QString& line, int* module, uint8_t* cellCount)
{
    CanTunnelFrame frame;
    if (!cantunnel::parseLine(line, frame))
        return false;
    const quint32 id = frame.id;
    const quint32 number = (id >> 4) & 0xFF;
    if (number < 0x51 || number > 0x70 || (id & 0x7) != 4)
        return false;
    const int length = std::min<int>(frame.length, 8);
    const auto& data = frame.data; // a missing or bad byte reads as 0
    bool nineCells = length == 8;
    for (int i = 2; i < 8 && nineCells; ++i)
        nineCells = data[i] == 0xAA;
    *module = int(number) - 0x50;
    *cellCount = nineCells ? 9 : 12;
    return true;
}

void ToshibaSCiBModuleConfig::processSentence(const QString& line)
{
    int module = 0;
    uint8_t cells = 0;
    // Another session's lines answer nothing this discovery asked.
    if (!m_busy || m_session.ended(*m_link) || !parseReply(line, &module, &cells))
        return;
    // The first reply of a module counts.
    if (m_foundIds.contains(uint32_t(module)))
        return;
    m_foundIds << uint32_t(module);
    m_foundCells << cells;
}

bool ToshibaSCiBModuleConfig::discoveredModule(uint32_t* moduleId, uint8_t* cellCount, int index) const
{
    if (index < 0 || index >= m_foundIds.size())
        return false;
    *moduleId = m_foundIds.at(index);
    *cellCount = m_foundCells.at(index);
    return true;
}

void ToshibaSCiBModuleConfig::clearCommitList()
{
    m_commitIds.clear();
    m_commitStatus.clear();
    m_commitCells.clear();
    m_unassigned.clear();
}

void ToshibaSCiBModuleConfig::addCommitModule(uint32_t moduleId, uint8_t cellCount)
{
    m_commitIds << moduleId;
    m_commitStatus << 0;
    m_commitCells << cellCount;
}

void ToshibaSCiBModuleConfig::addUnassignedModule(uint32_t moduleId)
{
    m_unassigned << moduleId;
}

bool ToshibaSCiBModuleConfig::commitModuleResult(int index, uint8_t* status, uint32_t* moduleId,
                                                 uint8_t* cellCount) const
{
    if (index < 0 || index >= m_commitIds.size())
        return false;
    *status = m_commitStatus.at(index);
    *moduleId = m_commitIds.at(index);
    *cellCount = m_commitCells.at(index);
    return true;
}
