#include "TempBoardJobs.h"

#include "CanLinkServices.h"
#include "CanLog.h"
#include "ConfigModeOwner.h"
#include "RouteProtocol.h"
#include "UnitLines.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

namespace {
// The window's texts, translated as its own.
QString windowText(const char* text)
{
    return QCoreApplication::translate("TempBreakOutBoardSupport", text);
}
constexpr int kOperationTimeoutMs = 3000;
constexpr int kListeningMs = 1000;
constexpr int kSessionWatchMs = 100;
// The module's own route commands.
constexpr quint8 kSwitchPower = 0x0E; // value: 1 enable, 0 disable
constexpr quint8 kReadPower = 0x0F;

// A route answer to this command with the expected length; anything else
// on the bus is not taken for it.
bool isAnswer(const CanTunnelFrame& f, quint8 code, quint8 length)
{
    return route::isReplyId(f.id) && f.length == length && f.data[0] == code
           && f.data[1] == route::complement(code);
}
} // namespace

void TempBoardJobs::setLink(std::unique_ptr<CanLinkServices> link)
{
    if (link)
        m_link = std::move(link);
}

TempBoardJobs::TempBoardJobs(TempBoardView* view, std::unique_ptr<CanLinkServices> link)
    : QObject(nullptr), m_view(view), m_link(std::move(link))
{
    if (!m_link)
        m_link = std::make_unique<HandlerCanLink>(nullptr);
    m_timer = new QTimer(this);
    m_timer->setInterval(kOperationTimeoutMs);
    connect(m_timer, &QTimer::timeout, this, &TempBoardJobs::endOperation);
    m_sessionWatch = new QTimer(this);
    m_sessionWatch->setInterval(kSessionWatchMs);
    connect(m_sessionWatch, &QTimer::timeout, this, [this] {
        if (m_busy && m_session.ended(*m_link))
            endWithSession();
    });
}

TempBoardJobs::~TempBoardJobs()
{
    if (m_busy)
        ConfigModeOwner::release(ConfigModeOwner::TemperatureBoards);
}

bool TempBoardJobs::servesTemperatureBoards(quint16 typeId)
{
    const int family = typeId >> 4;
    return family == 3 || family == 7 || family == 8;
}

bool TempBoardJobs::startOperation()
{
    if (m_busy)
        return false;
    const ConfigModeOwner::Holder other = ConfigModeOwner::heldAgainst(ConfigModeOwner::TemperatureBoards);
    if (other != ConfigModeOwner::Nobody) {
        m_view->tell(ConfigModeOwner::refusalText(other));
        return false;
    }
    // Its mode request would wait for the runner's job: nothing is sent.
    const QString job = m_link->runningJob();
    if (!job.isEmpty()) {
        m_view->tell(windowText("The temperature board operation has failed.") + QLatin1Char('\n')
                     + QStringLiteral("Another job writes to the BMS now (%1): nothing was sent. Try again once it has "
                                      "ended.")
                           .arg(job));
        return false;
    }
    ConfigModeOwner::take(ConfigModeOwner::TemperatureBoards);
    m_end = CanJobSession::Running;
    if (!enterConfigModeForJob(*m_link, m_session, m_modeHold, windowText("the temperature board power settings"))) {
        ConfigModeOwner::release(ConfigModeOwner::TemperatureBoards);
        qCDebug(lcCanJobs) << "Cannot enter config mode";
        m_view->tell(ConfigModeOwner::notEnteredText(QStringLiteral("the devices")));
        return false;
    }
    m_view->setButtonsEnabled(false);
    m_currentSerial = -1;
    m_deviceEntered = false;
    m_busy = true;
    m_step = SelectNext;
    m_timer->start();
    m_sessionWatch->start();
    return true;
}

void TempBoardJobs::forgetBoards()
{
    m_boards.clear();
    m_view->showBoards(m_boards);
}

void TempBoardJobs::endWithSession()
{
    m_end = m_session.end(*m_link);
    qCDebug(lcCanJobs) << "the link session ended: the temperature board operation ends";
    // Nothing more is sent: a unit that started again left its
    // configuration mode, and one whose session ended is taken out of it
    // when it answers again.
    m_boards.clear();
    m_view->showBoards(m_boards);
    becomeIdle();
    const QString modeLeft = m_modeHold.leftText(*m_link);
    m_view->tell(windowText("The temperature board operation has failed.") + QLatin1Char('\n')
         + CanJobSession::endText(m_end, windowText("the boards"))
         + (modeLeft.isEmpty() ? QString() : QLatin1Char('\n') + modeLeft) + QLatin1Char('\n') + windowText("Please retry."));
}

// Also reached when a module stops answering: the module and the control
// unit are both asked to leave their configuration modes, so the unit does
// not stay stopped.
void TempBoardJobs::endOperation()
{
    if (m_busy && m_session.ended(*m_link)) {
        endWithSession();
        return;
    }
    // The unit's own silence is no module's: wait until it says who it is
    // (or its session ends).
    if (m_busy && m_link->unitInDoubt()) {
        m_timer->start();
        return;
    }
    const bool unfinished = m_busy && m_step != AllVisited;
    bool notLeft = false;
    if (unfinished) {
        if (m_deviceEntered && m_currentSerial >= 0)
            sendRoute(addressedToCurrent(route::LeaveConfig));
        notLeft = leaveConfigMode();
        // The unit went while it was asked: that, not a board, ended it.
        if (m_session.ended(*m_link)) {
            endWithSession();
            return;
        }
        qCDebug(lcCanJobs) << "END OF OPERATION";
        // The boards switched before the silent one show as they now are.
        m_view->showBoards(m_boards);
    }
    becomeIdle();
    if (!unfinished) {
        tellIfNotLeft(notLeft);
        return;
    }
    // One box: the failure, and the unit's mode when it did not confirm
    // leaving it.
    QString text = windowText("The temperature board operation has failed.") + QLatin1Char('\n')
                   + windowText("A board stopped answering: the table shows what each board reported.")
                   + QLatin1Char('\n') + windowText("Please retry.");
    if (notLeft && !m_session.ended(*m_link))
        text += QStringLiteral("\n\n") + ConfigModeOwner::notLeftText();
    m_view->tell(text);
}

void TempBoardJobs::becomeIdle()
{
    m_timer->stop();
    m_sessionWatch->stop();
    if (m_busy)
        ConfigModeOwner::release(ConfigModeOwner::TemperatureBoards);
    m_operation = Idle;
    m_busy = false;
    m_step = AllVisited;
    m_deviceEntered = false;
    m_view->setButtonsEnabled(true);
}

void TempBoardJobs::discover()
{
    if (!startOperation())
        return;
    m_operation = Listening;
    m_boards.clear();
    m_view->showBoards(m_boards);
    sendRoute(QByteArray::fromHex("00FF00FF00FF00FF"));
    QTimer::singleShot(kListeningMs, this, [this] {
        if (!m_busy || m_operation != Listening || m_session.ended(*m_link))
            return;
        m_operation = Reading;
        m_step = SelectNext;
        step(CanTunnelFrame{}, false);
    });
}

void TempBoardJobs::enableAll()
{
    if (!startOperation())
        return;
    m_operation = EnablingAll;
    step(CanTunnelFrame{}, false);
}

void TempBoardJobs::disableAll()
{
    if (!startOperation())
        return;
    m_operation = DisablingAll;
    step(CanTunnelFrame{}, false);
}

void TempBoardJobs::processSentence(const QString& line)
{
    // Another session's lines answer nothing the operation asked.
    if (!m_busy || !unitlines::isCanFrame(line) || m_session.ended(*m_link))
        return;
    QStringList fields = line.split(QLatin1Char(','));
    fields.removeFirst();
    if (fields.size() < 5)
        return;
    CanTunnelFrame f;
    bool ok = false;
    f.id = fields.at(0).toUInt(&ok, 16);
    if (!ok)
        return;
    f.extended = fields.at(1).toUInt(nullptr, 16) > 0;
    const uint length = fields.at(3).toUInt(&ok, 16);
    if (!ok)
        return;
    f.length = quint8(qMin(length, 255u));
    const QString hex = fields.at(4);
    const int n = int(qMin<uint>(length, 8));
    for (int i = 0; i < n; ++i)
        f.data[size_t(i)] = quint8(hex.mid(2 * i, 2).toUInt(nullptr, 16));
    step(f, true);
}

void TempBoardJobs::step(const CanTunnelFrame& frame, bool received)
{
    qCDebug(lcCanJobs) << "ep:" << m_operation << " msg " << QString::number(frame.id, 16) << frame.length;
    switch (m_operation) {
    case Listening:
        if (received && isAnswer(frame, route::LegacyDiscover, 8)) {
            const quint16 type = route::le16(frame.data.data() + 2);
            if (servesTemperatureBoards(type)) {
                const quint32 serial = route::le32(frame.data.data() + 4);
                m_boards.insert(serial, Board{type, -1});
                qCDebug(lcCanJobs) << "added! sn:" << serial << " pn:" << type;
            }
        }
        break;
    case Reading:
        runSequence(frame, received, false, 0);
        break;
    case EnablingAll:
        runSequence(frame, received, true, 1);
        break;
    case DisablingAll:
        runSequence(frame, received, true, 0);
        break;
    default:
        break;
    }
}

// Per module: enter, [switch,] read the power state, leave. Waiting states
// take only the answer they wait for.
void TempBoardJobs::runSequence(const CanTunnelFrame& frame, bool received, bool switching, quint8 value)
{
    bool fresh = received;
    // The frame is taken once, and only as the answer awaited.
    const auto takes = [&](quint8 code, quint8 length) {
        if (!fresh || !isAnswer(frame, code, length))
            return false;
        fresh = false;
        return true;
    };
    for (;;) {
        switch (m_step) {
        case EnterModule:
            sendRoute(addressedToCurrent(route::EnterConfig));
            m_deviceEntered = true;
            m_step = AwaitEntered;
            return;
        case AwaitEntered:
            if (!takes(route::EnterConfig, 4))
                return;
            m_step = switching ? SwitchPower : ReadPower;
            break;
        case ReadPower:
            sendRoute(frameBytes({kReadPower, route::complement(kReadPower)}));
            m_step = AwaitPower;
            return;
        case AwaitPower:
            if (!takes(kReadPower, 3))
                return;
            m_boards[quint32(m_currentSerial)].powerState = frame.data[2];
            m_step = LeaveModule;
            break;
        case SwitchPower:
            sendRoute(frameBytes({kSwitchPower, route::complement(kSwitchPower), value}));
            m_step = AwaitSwitched;
            return;
        case AwaitSwitched:
            if (!takes(kSwitchPower, 2))
                return;
            m_step = ReadPower; // read back
            break;
        case LeaveModule:
            sendRoute(addressedToCurrent(route::LeaveConfig));
            m_step = AwaitLeft;
            return;
        case AwaitLeft:
            if (!takes(route::LeaveConfig, 4))
                return;
            m_deviceEntered = false;
            m_step = SelectNext;
            break;
        case SelectNext:
            m_step = selectNextDevice() ? EnterModule : AllVisited;
            break;
        case AllVisited:
            if (fresh)
                return;
            allVisited();
            return;
        }
    }
}

// Done: the table shows what was read, and the operation ends now,
// whatever else the bus carries.
void TempBoardJobs::allVisited()
{
    qCDebug(lcCanJobs) << "done, updating table";
    m_view->showBoards(m_boards);
    const bool notLeft = leaveConfigMode();
    becomeIdle();
    tellIfNotLeft(notLeft);
}

bool TempBoardJobs::leaveConfigMode()
{
    const bool notLeft = leaveConfigModeUnconfirmed(*m_link, m_session);
    if (notLeft)
        qCDebug(lcCanJobs) << "Cannot leave config mode";
    return notLeft;
}

void TempBoardJobs::tellIfNotLeft(bool notLeft)
{
    // Said after the operation's own outcome, and only while the unit that
    // was asked is still the one linked.
    if (notLeft && !m_session.ended(*m_link))
        m_view->tell(ConfigModeOwner::notLeftText());
}

bool TempBoardJobs::selectNextDevice()
{
    if (m_boards.isEmpty()) {
        qCDebug(lcCanJobs) << "list empty";
        return false;
    }
    if (m_currentSerial < 0) {
        qCDebug(lcCanJobs) << "initial selection of sn == -1";
        m_currentSerial = m_boards.firstKey();
        return true;
    }
    auto it = m_boards.find(quint32(m_currentSerial));
    if (it != m_boards.end())
        ++it;
    if (it == m_boards.end()) {
        qCDebug(lcCanJobs) << "all previous devices were selected";
        m_currentSerial = 0;
        return false;
    }
    qCDebug(lcCanJobs) << "device selected";
    m_currentSerial = it.key();
    return true;
}

QByteArray TempBoardJobs::addressedToCurrent(quint8 code) const
{
    const quint32 serial = quint32(m_currentSerial);
    return route::addressed(code, m_boards.value(serial).typeId, serial);
}

// Every request restarts the time-out: only an answer that moves the
// operation on gives it more time, never other traffic on the bus.
void TempBoardJobs::sendFrame(quint32 id, bool extended, const QByteArray& data)
{
    m_timer->start();
    // Nothing of an operation reaches a later session, nor another unit.
    if (!m_link->canSend() || m_session.ended(*m_link))
        return;
    m_link->sendSentence(QStringLiteral("CN1,"),
                         cantunnel::composeParameters(id, reinterpret_cast<const quint8*>(data.constData()),
                                                      quint8(data.size()), extended),
                         20);
}
