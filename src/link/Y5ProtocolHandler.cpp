#include "Y5ProtocolHandler.h"

#include "Communicator.h"
#include "Crc8.h"
#include "FieldText.h"
#include "Log.h"
#include "SleepUnless.h"
#include "UnitLines.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

Y5ProtocolHandler::Y5ProtocolHandler(Communicator* communicator)
    : sentenceNames{QStringLiteral("CF2"), QStringLiteral("CF3"), QStringLiteral("PW1"), QStringLiteral("PW2"),
                    QStringLiteral("CS"),  QStringLiteral("CS1"), QStringLiteral("CS2"), QStringLiteral("CS3"),
                    QStringLiteral("RS2"), QStringLiteral("CN1"), QStringLiteral("FP1")},
      communicator_(communicator)
{
    bindTransport(communicator);
}

Y5ProtocolHandler::~Y5ProtocolHandler()
{
    // The updater works with this handler until its thread has ended.
    endFirmwareUpdate();
    // A transport may outlive what it read its link's place from.
    for (const QPointer<Communicator>& c : boundTransports_)
        if (c && c->linked.beliefs() == &unit_)
            c->bindBeliefs(nullptr);
}

void Y5ProtocolHandler::setCommunicator(Communicator* communicator)
{
    communicator_ = communicator;
    bindTransport(communicator);
}

void Y5ProtocolHandler::bindTransport(Communicator* communicator)
{
    if (!communicator)
        return;
    communicator->bindBeliefs(&unit_);
    boundTransports_.erase(std::remove_if(boundTransports_.begin(), boundTransports_.end(),
                                          [](const QPointer<Communicator>& c) { return c.isNull(); }),
                           boundTransports_.end());
    if (std::find(boundTransports_.begin(), boundTransports_.end(), communicator) == boundTransports_.end())
        boundTransports_.emplace_back(communicator);
}

static qint64 steadyNs()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

qint64 Y5ProtocolHandler::nowMs() const
{
    if (clock_)
        return clock_();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

namespace {
bool isGuiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// What the user asks of the unit, as opposed to what the program asks on
// its own: queries (reads, the keep-alive, the polls) and the sentences of a
// CAN job, which reports its own failure.
bool isUserCommand(const QString& text)
{
    if (text.endsWith(QLatin1Char('?')))
        return false;
    const QString name = text.section(QLatin1Char(','), 0, 0);
    return name != QLatin1String("CN1") && name != QLatin1String("CM2");
}

// A sentence that changes the unit: every one but a query. A CAN job's
// frames and mode requests too, which the job reports itself.
bool changesUnit(const QString& text)
{
    return !text.endsWith(QLatin1Char('?'));
}

// The unit starts again on it: a reset, its factory defaults.
bool restartsUnit(const QString& text)
{
    const QString name = text.section(QLatin1Char(','), 0, 0);
    return name == QLatin1String("RS1") || name == QLatin1String("FD1");
}
} // namespace

bool Y5ProtocolHandler::sendSentence(const QString& name, const QString& parameters, unsigned delayMs)
{
    const bool canBusy = canUpdateBusy_ && canUpdateBusy_();
    return writeFramed(name, parameters, canBusy ? 15 : delayMs, {}, {});
}

bool Y5ProtocolHandler::sendSentenceTold(const QString& name, const QString& parameters, unsigned delayMs,
                                         const SendOutcome& outcome)
{
    const bool canBusy = canUpdateBusy_ && canUpdateBusy_();
    return writeFramed(name, parameters, canBusy ? 15 : delayMs, outcome, {});
}

bool Y5ProtocolHandler::sendJobSentence(const QString& name, const QString& parameters, unsigned delayMs,
                                        const SendOutcome& outcome)
{
    const bool was = sendingJobLine_;
    sendingJobLine_ = isGuiThread();
    const bool handed = sendSentenceTold(name, parameters, delayMs, outcome);
    sendingJobLine_ = was;
    return handed;
}

bool Y5ProtocolHandler::sendJobSentenceAhead(const QString& name, const QString& parameters, unsigned delayMs,
                                             const SendOutcome& outcome)
{
    // Never to a unit that started again, nor after the link's end.
    Communicator* c = communicator_;
    if (!c || !c->linked || unit_.gate().isClosed()) {
        if (outcome)
            outcome(false);
        return false;
    }
    return writeFramed(name, parameters, delayMs, outcome, {}, false);
}

bool Y5ProtocolHandler::sendSentenceAt(const QString& name, const QString& parameters,
                                       std::chrono::steady_clock::time_point notBefore)
{
    return writeFramed(name, parameters, 0, {}, notBefore);
}

bool Y5ProtocolHandler::writeFramed(const QString& name, const QString& parameters, unsigned pause,
                                    const SendOutcome& outcome, std::chrono::steady_clock::time_point notBefore,
                                    bool gated)
{
    const QByteArray wire = frameSentence(name, parameters);
    const QString sentence = QString::fromLatin1(wire);
    Communicator* c = communicator_;
    const QString text = name + parameters;
    const LineKind kind = unitlines::kindOf(text);
    // Whoever asks for a mode now owns what the unit answers to it.
    if (kind == LineKind::Mode)
        unit_.take(UnitBeliefs::Act::ModeRequested, nowMs());
    // What the unit's answer will tell: only such an answer changes what the
    // program believes about it.
    const UnitQuestions::Kind asks = UnitQuestions::askedBy(text);
    if (restartsUnit(text))
        forgetLevelAnswers();
    // The number of the question it asks once handed over; 0 before.
    const auto asked = std::make_shared<std::atomic<quint64>>(0);
    const SendOutcome report = sendReport(wire, text, outcome, asks, asked);
    if (!c) {
        report(false);
        return false;
    }
    // No unit is linked while the transport looks for one: the port, when
    // open, belongs to a connection attempt whose unit has not said who it
    // is. What the user asks for now is meant for no unit that may answer it.
    if (gated && !c->linked && !c->restoreHold && c->loopRuns() && isGuiThread() && isUserCommand(text)) {
        report(false);
        return false;
    }
    // Asking who answers is what the gate waits for: it never waits itself.
    const bool gateApplies = gated && text != QLatin1String("VR1,?") && identityGateApplies(c);
    if (gateApplies && !isGuiThread() && unit_.gate().isClosed()) {
        // The unit starts again: nothing goes to it before it has said who
        // it is (what other threads ask, they ask again).
        report(false);
        return false;
    }
    if (gateApplies && isGuiThread() && heldByIdentityGate(c, sentence, pause, report, notBefore, text, asks, asked))
        return true;
    asked->store(unit_.asked(asks, text, nowMs()));
    return c->writeSentence(sentence, pause, report, notBefore);
}

Y5ProtocolHandler::SendOutcome Y5ProtocolHandler::sendReport(const QByteArray& wire, const QString& text,
                                                             const SendOutcome& outcome, UnitQuestions::Kind asks,
                                                             const std::shared_ptr<std::atomic<quint64>>& asked)
{
    const QString sentence = QString::fromLatin1(wire);
    static const char* const quiet[] = {"CM1", "CM3", "SR1", "SR2", "SS2"};
    const QStringRef name = unitlines::nameOf(text);
    bool logged = true;
    for (const char* q : quiet)
        if (name == QLatin1String(q))
            logged = false;
    // The user acts in the GUI thread; what that thread sends on its own
    // account is a query or part of a CAN job.
    const bool userAsked = !outcome && isGuiThread() && isUserCommand(text);
    // The unit it was meant for: the window's advice depends on who answers
    // once it is given up.
    const QString serial = userAsked ? deviceSerial() : QString();
    // Said once the bytes are out or given up: a sentence that never reached
    // the port is not logged as sent. One given up is always said, and one
    // the user asked for is said in the window too.
    return [this, sentence, text, logged, userAsked, serial, outcome, asks, asked](bool written) {
        if (!written) {
            if (const quint64 seq = asked->exchange(0))
                unit_.withdraw(asks, seq);
        }
        if (outcome)
            outcome(written);
        if (written) {
            lastLineActivityNs_ = steadyNs();
            if (logged)
                logMessage(QStringLiteral("<-") + sentence, 0);
            return;
        }
        logMessage(QStringLiteral("Not sent: ") + sentence, 0);
        if (userAsked)
            emit sigUserSentenceNotSent(maskSecrets(QStringLiteral("<-") + text).mid(2), serial);
    };
}

bool Y5ProtocolHandler::heldByIdentityGate(Communicator* c, const QString& sentence, unsigned pause,
                                           const SendOutcome& report,
                                           std::chrono::steady_clock::time_point notBefore, const QString& text,
                                           UnitQuestions::Kind asks,
                                           const std::shared_ptr<std::atomic<quint64>>& asked)
{
    // Handed over later from whichever thread takes the unit's reply; a
    // change of transport meanwhile ends the session, and with it this. A
    // CAN job ends with the unit's restart: its frame or mode request held
    // then never reaches the restarted unit.
    const LineKind kind = unitlines::kindOf(text);
    const bool jobLine = sendingJobLine_ || kind == LineKind::Can || kind == LineKind::Mode;
    const quint64 restarts = unit_.restarts();
    auto write = [this, c, sentence, pause, report, notBefore, text, asks, asked, jobLine, restarts] {
        if (communicator_ == c && !(jobLine && unit_.restarts() != restarts)) {
            asked->store(unit_.asked(asks, text, nowMs()));
            c->writeSentence(sentence, pause, report, notBefore);
        } else {
            report(false);
        }
    };
    switch (unit_.take(UnitBeliefs::Act::WriteOffered, nowMs(),
                       {changesUnit(text), restartsUnit(text), std::move(write), [report] { report(false); }})) {
    case IdentityGate::Admit::Now:
        return false;
    case IdentityGate::Admit::HeldAsk:
        askIdentityForGate();
        return true;
    case IdentityGate::Admit::Held:
        return true;
    }
    return false;
}

bool Y5ProtocolHandler::identityGateApplies(const Communicator* c) const
{
    return unit_.gateAppliesOn(c) && !(canUpdateBusy_ && canUpdateBusy_());
}

void Y5ProtocolHandler::askIdentityForGate()
{
    unit_.take(UnitBeliefs::Act::VersionAsked, nowMs());
    // A query that never went out gets no answer: what waits for it is given
    // up at once, not after the answer's limit.
    writeFramed(QStringLiteral("VR1,"), QStringLiteral("?"), 20,
                [this](bool written) {
                    if (!written && unit_.take(UnitBeliefs::Act::GateQueryNotSent, nowMs()).dropped)
                        logMessage(QStringLiteral("The BMS was not asked who it is: the writes held for it were "
                                                  "not sent"),
                                   0);
                },
                {}, false);
}

void Y5ProtocolHandler::afterUnitNamesItself(std::function<void(bool named)> then)
{
    Communicator* c = communicator_;
    if (!c || !isGuiThread() || !identityGateApplies(c)) {
        // A restore holds the unit and checks who answers itself: what runs
        // inside it is its unit's.
        then(c && isGuiThread() && c->linked && (c->restoreHold || restoring) && !isBootMode() && !isFirmwareUpdating());
        return;
    }
    // Held as a write is: released by the answer to a question asked after
    // it, dropped with the session or when no answer comes.
    unit_.take(UnitBeliefs::Act::UnitDoubted, nowMs());
    const IdentityGate::Offer offer{true, false, [then] { then(true); }, [then] { then(false); }};
    switch (unit_.take(UnitBeliefs::Act::WriteOffered, nowMs(), offer)) {
    case IdentityGate::Admit::Now:
        then(true);
        break;
    case IdentityGate::Admit::HeldAsk:
        askIdentityForGate();
        break;
    case IdentityGate::Admit::Held:
        break;
    }
}

void Y5ProtocolHandler::settleHeldWrites()
{
    // Elsewhere the caller may be the thread that reads the reply.
    if (isGuiThread())
        unit_.gate().waitUntilSettled(IdentityGate::kSettleWaitMs);
}

Y5ProtocolHandler::ConfirmedRun::ConfirmedRun(Y5ProtocolHandler* h) : h_(h)
{
    if (h_)
        h_->unit_.take(UnitBeliefs::Act::RunBegun, h_->nowMs());
}

Y5ProtocolHandler::ConfirmedRun::~ConfirmedRun()
{
    if (h_)
        h_->unit_.take(UnitBeliefs::Act::RunEnded, h_->nowMs());
}

void Y5ProtocolHandler::ConfirmedRun::doubt()
{
    if (h_)
        h_->unit_.take(UnitBeliefs::Act::UnitDoubted, h_->nowMs());
}

void Y5ProtocolHandler::ConfirmedRun::wrote(int nextBytes)
{
    // Asked beside the writes, not before them, and with no rest of its own
    // (a rest would hold the next write back): its answer holds the next
    // write but one when it names another unit, so with a switch of no
    // break the values of one round and one more reach the other unit.
    // Its answer (some 29 bytes) comes back between this write's echo and
    // the next one's, and delays that by what the next line's sending does
    // not cover: in the round's last eighth it goes beside a write that a
    // long line follows.
    constexpr int kLongLineBytes = 21; // "CF2,iiii,vvvvvvvv,cc\r"
    if (!h_)
        return;
    ++writes_;
    const bool cheap = nextBytes >= kLongLineBytes && writes_ > kWritesPerQuestion - kWritesPerQuestion / 8;
    if (writes_ < kWritesPerQuestion && !cheap)
        return;
    writes_ = 0;
    h_->unit_.take(UnitBeliefs::Act::VersionAsked, h_->nowMs());
    h_->writeFramed(QStringLiteral("VR1,"), QStringLiteral("?"), 0, {}, {}, false);
}

bool Y5ProtocolHandler::checkSentenceCrc(const char* bytes, int& length)
{
    if (length < 3)
        return false;
    const int hi = FieldText::hexDigit(QLatin1Char(bytes[length - 2]));
    const int lo = FieldText::hexDigit(QLatin1Char(bytes[length - 1]));
    if (hi < 0 || lo < 0)
        return false;
    if (bytes[length - 3] != ',')
        return false;
    const uint8_t sum = crc8Maxim(reinterpret_cast<const uint8_t*>(bytes), uint16_t(length - 2));
    if (((hi << 4) | lo) != sum)
        return false;
    length -= 3;
    return true;
}

int Y5ProtocolHandler::goodTailOffset(const char* bytes, int length)
{
    const auto upper = [](char ch) { return ch >= 'A' && ch <= 'Z'; };
    const auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
    // A name as the unit's sentences start ("ST1,"), past the line's start.
    for (int at = 1; at + 4 <= length; ++at) {
        if (!upper(bytes[at]) || !upper(bytes[at + 1]) || !digit(bytes[at + 2]) || bytes[at + 3] != ',')
            continue;
        int tail = length - at;
        if (checkSentenceCrc(bytes + at, tail))
            return at;
    }
    return -1;
}

void Y5ProtocolHandler::restartKeepAlive()
{
    keepAliveStartMs_ = nowMs();
    keepAliveBudgetMs = kKeepAliveBudgetMs;
}

qint64 Y5ProtocolHandler::keepAliveSilenceMs() const
{
    const qint64 start = keepAliveStartMs_;
    return start < 0 ? -1 : nowMs() - start;
}

UnitBeliefs::Context Y5ProtocolHandler::lineContext(const Communicator* c) const
{
    UnitBeliefs::Context ctx;
    ctx.gateApplies = identityGateApplies(c);
    ctx.silenceMs = keepAliveSilenceMs();
    ctx.session = sessionCount_;
    ctx.port = c->portName();
    return ctx;
}

void Y5ProtocolHandler::askIdentityIfDue()
{
    Communicator* c = communicator_;
    if (!c || isBootMode() || c->restoreHold || (canUpdateBusy_ && canUpdateBusy_()))
        return;
    if (unit_.takeIdentityQuestionDue(nowMs(), keepAliveSilenceMs(), kKeepAliveBudgetMs))
        sendVersionRequest();
}

QString Y5ProtocolHandler::withoutControlCharacters(const QString& text)
{
    const auto isControl = [](QChar ch) { return ch.category() == QChar::Other_Control; };
    if (std::none_of(text.begin(), text.end(), isControl))
        return text;
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text)
        if (!isControl(ch))
            out.append(ch);
    return out;
}

void Y5ProtocolHandler::slotDataReceived()
{
    lastLineActivityNs_ = steadyNs();
    Communicator* c = communicator_;
    if (!c)
        return;
    // The message, a session's end and a new title go out only after the
    // port and queue locks are released, whatever their receivers do.
    ReceiveFollowUps due;
    {
        QMutexLocker portLock(&c->portMutex());
        takeReceivedLines(c, due);
    }
    runReceiveFollowUps(due);
}

void Y5ProtocolHandler::runReceiveFollowUps(const ReceiveFollowUps& due)
{
    // Not held for the unit's name: this line named it.
    if (due.leaveMode)
        writeFramed(QStringLiteral("CM1,"), QStringLiteral("0"), 20, {}, {}, false);
    // Two answers to one question differ: only the unit's next answer
    // tells which was its own.
    for (const QString& question : due.askAgain) {
        logMessage(QStringLiteral("The BMS's answers differ, so it is asked again: ") + question, 0);
        const int comma = question.indexOf(QLatin1Char(','));
        writeFramed(question.left(comma + 1), question.mid(comma + 1), 20, {}, {}, false);
    }
    if (due.unsupportedMessage)
        showUnsupportedMessageOnce();
    Communicator* c = communicator_;
    if (!due.otherUnit.isEmpty())
        endSession(due.otherUnit);
    else if (due.visitChanged && c && c->linked)
        emit c->sigStatusChanged(1);
    if (due.heldWrites && unit_.take(UnitBeliefs::Act::HeldWritesGo, nowMs()).askWho)
        askIdentityForGate();
    if (due.jobLine)
        if (const auto followUp = std::atomic_load(&jobFollowUp_))
            (*followUp)();
}

void Y5ProtocolHandler::takeReceivedLines(Communicator* c, ReceiveFollowUps& due)
{
    char* buf = c->receiveBuffer();
    int& count = c->nBytesInDataBuffer_;
    const int end = count;
    int pos = 0;
    while (pos < end) {
        int eol = pos;
        while (eol < end && buf[eol] != '\r' && buf[eol] != '\n')
            ++eol;
        if (eol == end) {
            // Unfinished line: keep it for the next read, unless it already
            // fills the buffer without a line end.
            if (pos > 0) {
                std::memmove(buf, buf + pos, size_t(end - pos));
                count = end - pos;
            } else if (end >= Communicator::DATA_BUF_LEN - 1) {
                count = 0;
            }
            buf[count] = 0;
            return;
        }
        takeReceivedLine(c, buf + pos, eol - pos, due);
        pos = eol;
        while (pos < end && (buf[pos] == '\r' || buf[pos] == '\n'))
            ++pos;
    }
    count = 0;
    buf[0] = 0;
}

void Y5ProtocolHandler::takeReceivedLine(Communicator* c, const char* line, int length, ReceiveFollowUps& due)
{
    // Through the ordered output, so that it never lands inside a sentence
    // the unit holds half-written; never waited for here.
    if (unitlines::isProbe(line, length) && unit_.take(lineContext(c), QStringLiteral("#?"), nowMs()).answerProbe)
        c->writeProbeAnswer(false);
    int rawLength = length;
    receivedLineBytes_ += rawLength + 1;
    bool good = checkSentenceCrc(line, length);
    if (!good) {
        // The unit reset while sending a line: what it sends after its
        // start follows the half line with no line end between. A complete
        // sentence at the end is taken; the half line is lost.
        const int tail = goodTailOffset(line, rawLength);
        if (tail > 0) {
            logMessage(QStringLiteral("x>") + QString::fromLatin1(line, tail) + QStringLiteral("<x"), 0);
            line += tail;
            rawLength -= tail;
            length = rawLength;
            good = checkSentenceCrc(line, length);
        }
    }
    if (good)
        takeGoodLine(c, QString::fromLatin1(line, length), due);
    else
        logMessage(QStringLiteral("x>") + QString::fromLatin1(line, rawLength) + QStringLiteral("<x"), 0);
}

void Y5ProtocolHandler::takeGoodLine(Communicator* c, const QString& received, ReceiveFollowUps& due)
{
    // Control bytes are no part of the unit's text (a NUL in a battery id):
    // the log shows them escaped, everything else the text without them. A
    // version reply keeps them: who the unit says it is is shown as said.
    const QString text = unitlines::kindOf(received) == LineKind::Version ? received
                                                                          : withoutControlCharacters(received);
    const UnitBeliefs::Context ctx = lineContext(c);
    bool linkUp = c->linked;
    bool queued = false;
    {
        // Judged under the queue's lock: a reset handed in meanwhile
        // withdraws the question and what its answer queued together.
        const auto queueLock = lines_.lock();
        const UnitBeliefs::Step step = unit_.take(ctx, text, nowMs());
        due.askAgain << step.askAgain;
        due.visitChanged = due.visitChanged || step.visitChanged;
        due.heldWrites = due.heldWrites || step.heldWrites;
        due.leaveMode = due.leaveMode || step.leaveMode;
        due.unsupportedMessage = due.unsupportedMessage || step.unsupportedMessage;
        if (!step.otherUnit.isEmpty()) {
            // Nothing of it reaches what the window holds of the linked
            // unit; the session ends once the locks are free.
            due.otherUnit = step.otherUnit;
            linkUp = false;
        }
        queued = step.queue;
        // Told in the order of the lines (its receivers take it queued):
        // after the lines before the banner, before the version reply after
        // it.
        if (step.restarted)
            emit sigUnitRestarted();
        if (queued) {
            if (linkUp)
                noteMode(step);
            if (step.showVersion)
                emit sigReceivedVersionString(text);
            lines_.pushLocked(text);
        }
        // A waiter hears it before it is logged (a log line takes tens of
        // microseconds): a file load sends its next line at once. Another
        // unit's line answers no waiter of this session.
        if (const auto observer = queued ? std::atomic_load(&lineObserver_) : nullptr)
            (*observer)(text);
        if (const auto observer = queued ? std::atomic_load(&jobLineObserver_) : nullptr) {
            (*observer)(text);
            due.jobLine = true;
        }
        logMessage(received, 0);
        if (step.notAsked)
            logMessage(QStringLiteral("Not asked for, so not taken: ") + text, 0);
        restartKeepAlive();
    }
    if (linkUp && queued)
        emit c->sigReceivedSentence();
}

bool Y5ProtocolHandler::getSentence(QString& sentence)
{
    return lines_.take(&sentence);
}

QString Y5ProtocolHandler::takeSentence()
{
    QString s;
    lines_.take(&s);
    return s;
}

void Y5ProtocolHandler::forgetLevelAnswers()
{
    const auto lock = lines_.lock();
    unit_.take(UnitBeliefs::Act::LevelForgotten, nowMs());
    lines_.removeIfLocked(
        [](const QString& line) { return UnitQuestions::answeredBy(line) == UnitQuestions::Kind::Level; },
        [](const QString& line) { logMessage(QStringLiteral("Not taken, the unit starts again: ") + line, 0); });
}

void Y5ProtocolHandler::clearSentenceQueue()
{
    const auto lock = lines_.lock();
    lines_.takeAllLocked();
    // A handshake's query belongs to the lines that went, and so do the
    // answers the unit's beliefs weigh.
    identifyAsked_ = false;
    unit_.take(UnitBeliefs::Act::LinesDropped, nowMs());
}

int Y5ProtocolHandler::queuedSentenceCount() const
{
    return lines_.size();
}

void Y5ProtocolHandler::setLineObserver(LineObserver observer)
{
    std::atomic_store(&lineObserver_,
                      observer ? std::make_shared<const LineObserver>(std::move(observer)) : nullptr);
}

void Y5ProtocolHandler::setJobLineObserver(LineObserver observer)
{
    std::atomic_store(&jobLineObserver_,
                      observer ? std::make_shared<const LineObserver>(std::move(observer)) : nullptr);
}

void Y5ProtocolHandler::setJobFollowUp(std::function<void()> followUp)
{
    std::atomic_store(&jobFollowUp_,
                      followUp ? std::make_shared<const std::function<void()>>(std::move(followUp)) : nullptr);
}

bool Y5ProtocolHandler::hasQueuedSentence(const std::function<bool(const QString&)>& match) const
{
    return lines_.any(match);
}

void Y5ProtocolHandler::probeBootloader()
{
    Communicator* c = communicator_;
    if (!c)
        return;
    c->clearReceiveBuffer();
    clearSentenceQueue();
    sendReset(20);
    std::this_thread::sleep_for(std::chrono::milliseconds(timing_.probeResetWaitMs));
    char bytes[1024];
    qint64 n;
    {
        QMutexLocker lock(&c->portMutex());
        n = c->read(bytes, sizeof bytes);
    }
    if (n <= 0) {
        std::printf("Did not receive # on time\n");
        std::fflush(stdout);
        return;
    }
    std::printf("Received something...\n");
    std::fflush(stdout);
    if (std::memchr(bytes, '#', size_t(n))) {
        std::printf("Receive #. Sending #\n");
        std::fflush(stdout);
        c->writeProbeAnswer(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(timing_.probeAnswerWaitMs));
    }
}

void Y5ProtocolHandler::requestStop()
{
    {
        std::lock_guard<std::mutex> lock(stopWakeMutex_);
        stopRequested = true;
    }
    stopWake_.notify_all();
}

bool Y5ProtocolHandler::isStopAsked() const
{
    if (stopRequested)
        return true;
    Communicator* c = communicator_;
    return c && c->isStopRequested();
}

bool Y5ProtocolHandler::sleepUnlessStopped(int ms) const
{
    return sleepUnless(ms, [this] { return isStopAsked(); }, std::chrono::milliseconds(10));
}

void Y5ProtocolHandler::processEvents()
{
    QCoreApplication::processEvents();
}

bool Y5ProtocolHandler::isConnected() const
{
    Communicator* c = communicator_;
    return c && c->linked;
}

quint64 Y5ProtocolHandler::linkSession() const
{
    return isConnected() ? sessionCount_.load() : 0;
}

QString Y5ProtocolHandler::otherUnitThatEnded(quint64 session) const
{
    return unit_.otherUnitThatEnded(session);
}

bool Y5ProtocolHandler::isUnitInDoubt() const
{
    return keepAliveRunning_ && unit_.inDoubt(keepAliveSilenceMs());
}
