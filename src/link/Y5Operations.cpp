// Named protocol operations: each builds one sentence and sends it; the
// waiting ones poll what the unit's answers set as they are read.
#include "Communicator.h"
#include "Crc8.h"
#include "JobRunner.h"
#include "Log.h"
#include "Y5ProtocolHandler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <thread>

namespace {
// A wait for the unit that the user may end ("Stop waiting"): flagged while
// it lasts, and a stop asked before it began does not count.
struct UnitWaitScope
{
    std::atomic<bool>& waiting;
    UnitWaitScope(std::atomic<bool>& waitingFlag, std::atomic<bool>& cancel) : waiting(waitingFlag)
    {
        cancel = false;
        waiting = true;
    }
    ~UnitWaitScope() { waiting = false; }
};

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
constexpr int kPollingSends = 5;
constexpr int kPollsPerSend = 101;
} // namespace

void Y5ProtocolHandler::sendVersionRequest(const SendOutcome& outcome)
{
    // Its reply says who answers: no other identity query is due meanwhile.
    unit_.take(UnitBeliefs::Act::VersionAsked, nowMs());
    if (outcome)
        sendSentenceTold(QStringLiteral("VR1,"), QStringLiteral("?"), 20, outcome);
    else
        sendSentence(QStringLiteral("VR1,"), QStringLiteral("?"), 20);
}

void Y5ProtocolHandler::sendReset(unsigned delayMs)
{
    sendSentence(QStringLiteral("RS1,"), QString(), delayMs);
}

void Y5ProtocolHandler::sendFactoryDefaults()
{
    sendSentence(QStringLiteral("FD1,"), QString(), 20);
    unit_.take(UnitBeliefs::Act::FactoryDefaultsSent, nowMs());
}

void Y5ProtocolHandler::sendConfigMode(bool enter)
{
    // A job's request, whose own wait for the answer says what became of
    // it: the window does not name it after a button the user did not press.
    sendSentenceTold(QStringLiteral("CM1,"), QString::number(enter ? 1 : 0), 20, [](bool) {});
}

void Y5ProtocolHandler::sendPasswordQuery(unsigned delayMs)
{
    sendSentence(sentenceNames.at(2) + QLatin1Char(','), QStringLiteral("?"), delayMs);
}

bool Y5ProtocolHandler::sendPassword(const QString& password)
{
    for (const QChar ch : password) {
        if (ch == QLatin1Char(',') || ch == QLatin1Char('\r') || ch == QLatin1Char('\n') || ch.unicode() > 0xFF
            || ch.unicode() < 0x20) {
            logMessage(QStringLiteral("Password not sent: it holds a character the sentence cannot carry"), 0);
            return false;
        }
    }
    return sendSentence(sentenceNames.at(2) + QLatin1Char(','), password, 20);
}

void Y5ProtocolHandler::sendLogout()
{
    sendSentence(sentenceNames.at(2) + QLatin1Char(','), QString(), 20);
}

void Y5ProtocolHandler::sendParamRequest(quint16 id)
{
    // The 3 ms are the line's rest before the query, counted from the last
    // bytes either way: the time this thread took to see the reply is part
    // of it, not added to it. A busy CAN update keeps its own longer pause.
    // The output thread ends the rest and writes at once.
    constexpr auto kRest = std::chrono::milliseconds(3);
    const QString name = QStringLiteral("%1,%2,").arg(sentenceNames.at(0)).arg(id, 4, 16, QLatin1Char('0')).toUpper();
    if (canUpdateBusy_ && canUpdateBusy_()) {
        sendSentence(name, QStringLiteral("?"), 3);
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    const auto last = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(lastLineActivityNs_.load()));
    sendSentenceAt(name, QStringLiteral("?"), std::min(now + kRest, std::max(now, last + kRest)));
}

bool Y5ProtocolHandler::sendParamValue(quint16 id, quint32 value)
{
    const int width = paramWidth(id);
    const QString idText = QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0')).toUpper();
    if (width > 4) {
        logMessage(QStringLiteral("Parameter %1 not written: its width code is 3").arg(idText), 0);
        return false;
    }
    if (width < 4 && value >= (quint32(1) << (8 * width))) {
        logMessage(QStringLiteral("Parameter %1 not written: value %2 does not fit %3 byte(s)")
                       .arg(idText)
                       .arg(value, 0, 16)
                       .arg(width),
                   0);
        return false;
    }
    const QString valueText = QStringLiteral("%1").arg(value, 2 * width, 16, QLatin1Char('0')).toUpper();
    return sendSentence(sentenceNames.at(0) + QLatin1Char(',') + idText + QLatin1Char(','), valueText, 20);
}

bool Y5ProtocolHandler::pollFor(int polls, const std::function<bool()>& condition, qint64 atLeastMs)
{
    Communicator* c = communicator_;
    // A poll lasts a millisecond at least: one more for each the unit's
    // other lines held the wire meanwhile.
    const qint64 bytesBefore = receivedLineBytes_;
    const auto othersOnWirePolls = [&] {
        const auto onWire = Communicator::othersOnWire(receivedLineBytes_ - bytesBefore);
        return int(std::chrono::duration_cast<std::chrono::milliseconds>(onWire).count());
    };
    QElapsedTimer waited;
    waited.start();
    for (int i = 0; i < polls + othersOnWirePolls() || waited.elapsed() < atLeastMs; ++i) {
        if (isStopAsked())
            return false;
        if (c)
            c->readIntoBuffer();
        if (condition())
            return true;
        sleepMs(1);
        processEvents();
    }
    return false;
}

bool Y5ProtocolHandler::pollingWait(const std::function<void()>& send, const std::function<bool()>& condition)
{
    for (int attempt = 0; attempt < kPollingSends; ++attempt) {
        if (isStopAsked())
            return false;
        send();
        if (pollFor(kPollsPerSend, condition))
            return true;
    }
    return false;
}

qint64 Y5ProtocolHandler::unitReplyLagMs() const
{
    const qint64 asked = unit_.lastVersionQueryMs();
    const qint64 answered = unit_.lastVersionReplyMs();
    // Later than a question's limit no answer counts: the session ends.
    if (asked >= 0 && answered >= asked)
        replyLagMs_ = qMin(answered - asked, IdentityGate::kAnswerLimitMs);
    return replyLagMs_;
}

bool Y5ProtocolHandler::unitConfirmed(quint64 restarts, quint64 session)
{
    // After a silence the unit behind the port is asked who it is; a job's
    // request waits for that answer, so that it never reaches a unit the
    // cable was moved to meanwhile. A unit that answers late is waited for
    // that much longer.
    pollFor(2 * kPollsPerSend, [&] { return !sameUnitRun(restarts, session) || !isUnitInDoubt(); },
            2 * unitReplyLagMs());
    return sameUnitRun(restarts, session) && !isUnitInDoubt();
}

bool Y5ProtocolHandler::modeWait(const std::function<void()>& send, const std::function<bool()>& condition,
                                 quint64 restarts, quint64 session, bool entering)
{
    const QString serial = deviceSerial();
    bool sent = false;
    // A request already on the wire when the unit started again may reach
    // the restarted unit after its banner, and put it into the mode.
    const auto forgottenAfterSend = [&] {
        if (entering && sent)
            noteCrossedModeRequest(serial);
        return false;
    };
    bool forgotten = false;
    for (int attempt = 0; attempt < kPollingSends; ++attempt) {
        if (isStopAsked())
            return false;
        if (!sameUnitRun(restarts, session))
            return forgottenAfterSend();
        if (!unitConfirmed(restarts, session))
            continue;
        send();
        sent = true;
        // The request asks who answers before it goes: two answers to wait
        // for, each as late as the unit answers.
        const bool over = pollFor(kPollsPerSend, [&] {
            forgotten = !sameUnitRun(restarts, session);
            return forgotten || condition();
        }, 2 * unitReplyLagMs());
        if (over)
            return forgotten ? forgottenAfterSend() : true;
    }
    return false;
}

bool Y5ProtocolHandler::identifyAnsweringUnit(quint32* serial, int timeoutMs)
{
    constexpr qint64 kAskAgainMs = 1000;
    const quint64 session = linkSession();
    // The linked unit's answers counted when this call's query went out:
    // only an answer after it can be the reply to it. An earlier query's
    // reply, still on its way, names the unit that was there before.
    constexpr quint64 kNotAsked = std::numeric_limits<quint64>::max();
    const auto answersAtQuery = std::make_shared<std::atomic<quint64>>(kNotAsked);
    QElapsedTimer clock;
    clock.start();
    qint64 askedMs = -kAskAgainMs;
    // A wait for the unit, as the login's: the user may end it.
    const UnitWaitScope wait(waitingForUnit_, unitWaitCancel_);
    while (!isStopAsked() && clock.elapsed() < timeoutMs && !unitWaitCancel_.exchange(false)) {
        const quint64 now = linkSession();
        // Either this session's unit answered this call's query, or the
        // session ended (another unit, silence) and the next unit has said
        // who it is.
        const quint64 asked = answersAtQuery->load();
        if (now != 0 && (now != session || (asked != kNotAsked && unit_.linkedUnitAnswers() > asked)))
            return identifiedSerial(serial);
        // A version query already out is answered (or given up) first.
        const qint64 lastQuery = unit_.lastVersionQueryMs();
        const bool earlierQueryOut = lastQuery >= 0 && lastQuery > unit_.lastVersionReplyMs()
                                     && nowMs() - lastQuery < kAskAgainMs;
        if (now != 0 && !earlierQueryOut && clock.elapsed() - askedMs >= kAskAgainMs) {
            askedMs = clock.elapsed();
            sendVersionRequest([this, answersAtQuery](bool written) {
                if (written)
                    answersAtQuery->store(unit_.linkedUnitAnswers());
            });
        }
        if (Communicator* c = communicator_)
            c->readIntoBuffer();
        sleepMs(2);
        processEvents();
    }
    return false;
}

void Y5ProtocolHandler::noteCrossedModeRequest(const QString& serial)
{
    if (serial.isEmpty())
        return;
    unit_.take(UnitBeliefs::Act::CrossedModeRequest, nowMs(), serial);
    logMessage(QStringLiteral("A configuration mode request may have reached the BMS SN:%1 after it started again: "
                              "it is told to leave the mode once it answers again")
                   .arg(serial),
               0);
}

bool Y5ProtocolHandler::setConfigMode(bool enter)
{
    return pollingWait([&] { sendConfigMode(enter); }, [&] { return unit_.configMode() == enter; });
}

bool Y5ProtocolHandler::setConfigModeIfConnected(bool enter)
{
    return isConnected() && setConfigMode(enter);
}

bool Y5ProtocolHandler::setJobConfigModeIfConnected(bool enter)
{
    return isConnected() && modeWait([&] { sendConfigMode(enter); }, [&] { return unit_.configMode() == enter; },
                                     unit_.restarts(), linkSession(), enter);
}

// Every "CM2,?" makes the unit issue a new challenge and forget the one
// before, so only the reply to the last request may be answered. A request
// is repeated only while no reply has come back at all; after that the wait
// goes on until every request is answered, keeping the latest challenge.
bool Y5ProtocolHandler::requestChallenge(quint64 restarts, quint64 session)
{
    unit_.take(UnitBeliefs::Act::ChallengeWaitBegun, nowMs());
    for (int attempt = 0; attempt < kPollingSends; ++attempt) {
        if (isStopAsked() || !sameUnitRun(restarts, session))
            return false;
        if (unit_.challengeReplies() == 0) {
            if (!unitConfirmed(restarts, session))
                continue;
            // Counted and awaited, then sent: the replies are taken on
            // another thread, and one to the try before must not end the
            // wait for the reply to this one.
            awaitChallenge();
            sendSentence(QStringLiteral("CM2,"), QStringLiteral("?"), 20);
        }
        if (pollFor(kPollsPerSend, [&] { return !unit_.challengeAwaited(); }, unitReplyLagMs()))
            return true;
    }
    if (unit_.challengeReplies() == 0)
        return false;
    // A reply was lost on the way: the latest one that came is the best guess.
    unit_.take(UnitBeliefs::Act::ChallengeWaitEnded, nowMs());
    return true;
}

bool Y5ProtocolHandler::setCanConfigMode(bool enter, quint32 w1, quint32 w2, quint32 w3, quint32 w4, quint32 w5)
{
    // Counted from before the challenge: a restart during its wait voids it.
    const quint64 restarts = unit_.restarts();
    const quint64 session = linkSession();
    if (!isConnected() || !requestChallenge(restarts, session))
        return false;
    bool ok = false;
    const uint read = challenge().toUInt(&ok, 16);
    const quint16 response = quint16((ok && read <= 0xFFFF ? read : 0) ^ kChallengeKey);
    auto hex = [](quint32 v, int digits) { return QStringLiteral("%1").arg(v, digits, 16, QLatin1Char('0')).toUpper(); };
    QString parameters = QStringLiteral("%1,%2").arg(enter ? 1 : 0).arg(hex(response, 4));
    if (enter)
        for (quint32 w : {w1, w2, w3, w4, w5})
            parameters += QLatin1Char(',') + hex(w, 8);
    return modeWait([&] { sendSentence(QStringLiteral("CM2,"), parameters, 20); },
                    [&] { return unit_.configMode() == enter; }, restarts, session, enter);
}

bool Y5ProtocolHandler::authenticate()
{
    Communicator* c = communicator_;
    if (!c)
        return false;
    // Awaited before it is asked: the reply can come back on the transport's
    // thread before the next line here runs.
    unit_.take(UnitBeliefs::Act::LoginWaitBegun, nowMs());
    sendPasswordQuery(20);
    if (!sleepUnlessStopped(timing_.authFirstSleepMs))
        return false;
    processEvents();

    bool replied = false;
    const UnitWaitScope wait(waitingForUnit_, unitWaitCancel_);
    // Never silent meanwhile: a unit put on the cable says who it is.
    WaitQuestions questions;
    takeVersionReplySerials();
    bool otherUnit = false;
    for (int i = 0; i < timing_.authLongPolls && !replied && !otherUnit && !unitWaitCancel_.exchange(false); ++i) {
        if (!sleepUnlessStopped(timing_.authLongPollMs))
            return false;
        processEvents();
        c->readIntoBuffer();
        if (unit_.loginAwaited())
            sleepMs(1);
        replied = !unit_.loginAwaited();
        otherUnit = !replied && anotherUnitWhileWaiting(questions, [this] { sendPasswordQuery(20); });
    }
    waitingForUnit_ = false;
    if (otherUnit) {
        endLoginForOtherUnit(c, questions.other);
        return false;
    }
    if (!replied) {
        std::printf("timeout auth  long\n");
        std::fflush(stdout);
        c->resetConnection();
        return false;
    }
    if (unit_.loginAccepted())
        return true;

    // A password is needed: the user types it meanwhile; the unit is kept in
    // configuration mode and the link alive.
    unit_.take(UnitBeliefs::Act::LoginAwaited, nowMs());
    unit_.take(UnitBeliefs::Act::LoginBoxUp, nowMs());
    emit sigLogin();
    quint32 other = 0;
    bool modeCrossed = false;
    if (!waitWhilePasswordTyped(c, &other, &modeCrossed)) {
        if (other)
            endLoginForOtherUnit(c, other, modeCrossed);
        return false;
    }
    for (int i = 0; i < timing_.authShortPolls; ++i) {
        if (!sleepUnlessStopped(timing_.authShortPollMs))
            return false;
        processEvents();
        c->readIntoBuffer();
        if (!unit_.loginAwaited() && unit_.loginAccepted())
            return true;
        sleepMs(1);
    }
    std::printf("timeout auth short\n");
    std::fflush(stdout);
    c->resetConnection();
    return false;
}

struct Y5ProtocolHandler::LoginModeJob
{
    std::atomic<bool> pending{false};
    // The job ended with another unit answering twice (its serial).
    std::atomic<bool> otherUnit{false};
    std::atomic<quint32> otherSerial{0};
    // A request went after the unit last said who it is, and no answer of
    // it followed: it may have reached another unit.
    std::atomic<bool> mayHaveCrossed{false};
    // The runner took the job (else it was busy, or the session over).
    std::atomic<bool> started{false};
};

void Y5ProtocolHandler::setJobRunner(JobRunner* runner)
{
    jobRunner_ = runner;
    hasJobRunner_ = runner != nullptr;
}

bool Y5ProtocolHandler::waitWhilePasswordTyped(Communicator* c, quint32* other, bool* modeCrossed)
{
    constexpr qint64 kAskEveryMs = 1000;
    bool known = false;
    const quint32 linked = deviceSerial().toUInt(&known, 16);
    qint64 askedMs = -1;
    quint64 answersAtQuery = 0;
    int otherRounds = 0;
    // The mode request of each round: held until the unit has answered a
    // query sent after it was asked for, then handed over at once. Only one
    // waits at a time; meanwhile the unit is asked again each round.
    auto pending = std::make_shared<std::atomic<bool>>(false);
    auto outAtAnswers = std::make_shared<std::atomic<qint64>>(-1);
    // With the window's runner, each round's request is a job of it: the
    // job asks who answers, and tells when another unit does.
    const auto modeJob = std::make_shared<LoginModeJob>();
    const bool asJob = hasJobRunner_;
    *modeCrossed = false;
    takeVersionReplySerials();
    while (!unit_.loginBoxAnswered()) {
        if (isStopAsked())
            return false;
        c->readIntoBuffer();
        sleepMs(1);
        if (modeJob->otherUnit) {
            *other = modeJob->otherSerial;
            logMessage(QStringLiteral("Another BMS answers (SN:%1) while the BMS SN:%2 is waited for: the wait ends")
                           .arg(*other, 8, 16, QLatin1Char('0'))
                           .arg(deviceSerial()),
                       0);
            *modeCrossed = modeJob->mayHaveCrossed.load();
            return false;
        }
        const qint64 now = nowMs();
        if ((askedMs < 0 || now - askedMs >= kAskEveryMs) && !(asJob && modeJob->pending)) {
            const bool answered = unit_.linkedUnitAnswers() > answersAtQuery;
            QVector<quint32> heard = takeVersionReplySerials();
            if (known)
                heard.removeAll(linked);
            if (answered) {
                otherRounds = 0;
            } else if (askedMs >= 0 && !heard.isEmpty()) {
                // One answer may be noise: the same other unit twice is not.
                otherRounds = heard.contains(*other) ? otherRounds + 1 : 1;
                *other = heard.last();
                if (otherRounds >= 2) {
                    logMessage(QStringLiteral("Another BMS answers (SN:%1) while the BMS SN:%2 is waited for: the "
                                              "wait ends")
                                   .arg(*other, 8, 16, QLatin1Char('0'))
                                   .arg(deviceSerial()),
                               0);
                    // A request handed over since the unit last answered may
                    // have reached the other one.
                    const qint64 out = outAtAnswers->load();
                    *modeCrossed = modeJob->mayHaveCrossed
                                   || (out >= 0 && quint64(out) >= unit_.linkedUnitAnswers());
                    return false;
                }
            }
            askedMs = now;
            answersAtQuery = unit_.linkedUnitAnswers();
            if (asJob)
                requestModeAsJob(modeJob);
            else if (!pending->exchange(true))
                requestModeAfterAnswer([this, pending, outAtAnswers](bool written) {
                    if (written)
                        outAtAnswers->store(qint64(unit_.linkedUnitAnswers()));
                    *pending = false;
                });
            else
                sendVersionRequest();
        }
        processEvents();
    }
    *other = 0;
    return true;
}

void Y5ProtocolHandler::requestModeAsJob(const std::shared_ptr<LoginModeJob>& mode)
{
    mode->pending = true;
    const quint64 session = linkSession();
    // Started on the window's thread, where the runner runs; the wait reads
    // its end.
    const QPointer<Y5ProtocolHandler> self(this);
    QMetaObject::invokeMethod(QCoreApplication::instance(), [this, self, mode, session] {
        if (!self) {
            mode->pending = false;
            return;
        }
        auto* runner = static_cast<JobRunner*>(jobRunner_.data());
        Job job;
        job.name = QStringLiteral("the configuration restore after the firmware update");
        job.forSerial = deviceSerial();
        // The restore keeps the unit: no gate stands between the job and the
        // port, the runner asks who answers before the request and after it.
        job.unitKept = true;
        job.steps << JobStep::enterMode();
        const auto ended = [mode](const JobLedger& ledger) {
            const bool sent = ledger.marks.value(0) != JobLedger::Mark::Pending || ledger.perhapsSent == 0;
            const bool vouched = ledger.isDone() || !(ledger.sentSinceSure.contains(0) || ledger.perhapsSent == 0);
            if (sent && !vouched)
                mode->mayHaveCrossed = true;
            if (ledger.end == JobLedger::End::OtherUnit) {
                bool ok = false;
                const quint32 serial = ledger.otherSerial.toUInt(&ok, 16);
                if (ok) {
                    mode->otherSerial = serial;
                    mode->otherUnit = true;
                }
            }
            mode->pending = false;
        };
        // Busy with another job, or the session it was asked in is over:
        // no request this round, the unit is asked who it is all the same.
        if (!runner || linkSession() != session || !runner->start(job, ended)) {
            sendVersionRequest();
            mode->pending = false;
            return;
        }
        mode->started = true;
    }, Qt::QueuedConnection);
}

bool Y5ProtocolHandler::requestRestoreMode(Communicator* c)
{
    if (!hasJobRunner_) {
        setConfigMode(true);
        return true;
    }
    // As the login wait's: a job of the window's runner, which asks who
    // answers first and sends the request only to the unit the restore
    // keeps. A runner busy with another job is asked again, as the mode
    // request was polled before.
    const quint64 session = linkSession();
    for (int attempt = 0; attempt < kPollingSends; ++attempt) {
        const auto mode = std::make_shared<LoginModeJob>();
        requestModeAsJob(mode);
        while (mode->pending && !isStopAsked()) {
            c->readIntoBuffer();
            sleepMs(1);
            processEvents();
        }
        if (isStopAsked() || linkSession() != session)
            return true;
        if (mode->otherUnit) {
            endLoginForOtherUnit(c, mode->otherSerial, mode->mayHaveCrossed);
            return false;
        }
        if (mode->started)
            return true;
        if (!sleepUnlessStopped(timing_.authShortPollMs))
            return true;
    }
    return true;
}

void Y5ProtocolHandler::requestModeAfterAnswer(const SendOutcome& outcome)
{
    Communicator* c = communicator_;
    const QString name = QStringLiteral("CM1,"), parameters = QStringLiteral("1");
    const QByteArray wire = frameSentence(name, parameters);
    const QString text = name + parameters;
    unit_.take(UnitBeliefs::Act::ModeRequested, nowMs());
    const UnitQuestions::Kind asks = UnitQuestions::askedBy(text);
    const auto asked = std::make_shared<std::atomic<quint64>>(0);
    const SendOutcome report = sendReport(wire, text, outcome, asks, asked);
    if (!c) {
        report(false);
        return;
    }
    // Through the gate whatever the restore holds: never decided from an
    // answer already read.
    if (heldByIdentityGate(c, QString::fromLatin1(wire), 20, report, {}, text, asks, asked))
        return;
    asked->store(unit_.asked(asks, text, nowMs()));
    c->writeSentence(QString::fromLatin1(wire), 20, report, {});
}

void Y5ProtocolHandler::endLoginForOtherUnit(Communicator* c, quint32 other, bool modeCrossed)
{
    unit_.take(UnitBeliefs::Act::LoginMetOtherUnit, nowMs());
    quint32 waited = 0;
    identifiedSerial(&waited);
    QString text;
    if (modeCrossed) {
        // The other unit is told to leave the mode once it has said who it is.
        const QString otherSerial = QStringLiteral("%1").arg(other, 8, 16, QLatin1Char('0')).toUpper();
        unit_.take(UnitBeliefs::Act::CrossedModeRequest, nowMs(), otherSerial);
        logMessage(QStringLiteral("The restore's configuration mode request may have reached the BMS SN:%1: it is "
                                  "told to leave the mode once it answers")
                       .arg(otherSerial),
                   0);
        text = QStringLiteral("Another BMS (SN %1) answers on the port while the BMS SN %2 is waited for to log in. "
                              "The configuration mode request sent right after the BMS SN %2 last said who it is may "
                              "have reached the BMS SN %1: it is told to leave that mode once it answers. Nothing "
                              "else of the configuration restore was sent to it. The configuration of the BMS SN %2 "
                              "is kept for when it is back.");
    } else {
        text = QStringLiteral("Another BMS (SN %1) answers on the port while the BMS SN %2 is waited for to log in: "
                              "nothing of the configuration restore was sent to it. The configuration of the BMS SN "
                              "%2 is kept for when it is back.");
    }
    // The session ends with the wait: a password typed for the unit waited
    // for is not sent to the one behind the port now.
    emit sigCreateInfoMessageBox(text.arg(other).arg(waited));
    c->resetConnection();
}

void Y5ProtocolHandler::armRestore(quint32 serial, const QString& imageVersion)
{
    {
        QMutexLocker lock(&restoreVersionMutex_);
        restoreVersion_ = imageVersion;
    }
    restoreArmed_ = qint64(serial);
}

namespace {
// The leading numbers of a version text ("v2.8.1_SCiB" -> "2.8.1"); empty
// when it does not start with them.
QString leadingVersion(const QString& text)
{
    static const QRegularExpression numbers(QStringLiteral("^\\s*(?:version\\s*)?v?(\\d+(?:\\.\\d+)*)"));
    const QRegularExpressionMatch m = numbers.match(text);
    return m.hasMatch() ? m.captured(1) : QString();
}
} // namespace

bool Y5ProtocolHandler::runsVersion(const QString& unitVersion, const QString& imageVersion)
{
    // A version without numbers (a test or retransmitter image) matches
    // nothing: the unit's reply cannot tell that it runs it.
    const QString image = leadingVersion(imageVersion);
    return !image.isEmpty() && leadingVersion(unitVersion) == image;
}

bool Y5ProtocolHandler::namesVersionNumber(const QString& version)
{
    return !leadingVersion(version).isEmpty();
}

bool Y5ProtocolHandler::isRestoreArmedFor(quint32 serial) const
{
    if (restoreArmed_ != qint64(serial))
        return false;
    const QString version = deviceVersion();
    QMutexLocker lock(&restoreVersionMutex_);
    // Armed without the image's version, the unit's serial decides alone.
    return restoreVersion_.isEmpty() || runsVersion(version, restoreVersion_);
}

bool Y5ProtocolHandler::runsArmedImage(const QString& serial, const QString& version) const
{
    bool ok = false;
    const quint32 value = serial.toUInt(&ok, 16);
    if (!ok || restoreArmed_ != qint64(value))
        return false;
    QMutexLocker lock(&restoreVersionMutex_);
    return runsVersion(version, restoreVersion_);
}

qint64 Y5ProtocolHandler::answeringSerial()
{
    // Still restoring while it is asked: the answer must reach this wait, not
    // end the session as another unit's line would. The linked unit's answer
    // is taken at once; another serial only once the answer to a later query
    // repeats it, as a single line may be noise.
    bool known = false;
    const quint32 linked = deviceSerial().toUInt(&known, 16);
    QVector<quint32> named; // by the answers to the earlier queries
    qint64 answering = -1;
    for (int attempt = 0; attempt < kPollingSends && answering < 0; ++attempt) {
        if (isStopAsked())
            return -1;
        takeVersionReplySerials();
        sendVersionRequest();
        QVector<quint32> heard;
        pollFor(kPollsPerSend, [&] {
            heard += takeVersionReplySerials();
            for (const quint32 s : heard)
                if (known && s == linked)
                    answering = s;
            for (const quint32 s : heard)
                if (answering < 0 && named.contains(s))
                    answering = s;
            return answering >= 0;
        });
        named += heard;
    }
    return answering;
}

QVector<quint32> Y5ProtocolHandler::takeVersionReplySerials()
{
    quint64 mark = versionReplyMark_;
    QVector<quint32> out = unit_.versionReplySerialsAfter(&mark);
    versionReplyMark_ = mark;
    return out;
}

bool Y5ProtocolHandler::isUpdatedUnit(qint64 answering)
{
    const qint64 updated = restoreArmed_;
    if (answering >= 0 && answering == updated)
        return true;
    if (answering >= 0 && updated >= 0)
        logMessage(QStringLiteral("The saved configuration was not written back: the BMS that answers (SN %1) is not "
                                  "the one updated (SN %2)")
                       .arg(answering)
                       .arg(updated),
                   0);
    return false;
}

bool Y5ProtocolHandler::restoreAfterUpdate(bool fromFactoryDefaults)
{
    Communicator* c = communicator_;
    if (!c)
        return false;
    emit c->sigFirmwareUpdateProgress(-1, 2, QString());
    if (c->linked) {
        // Left in the mode should the link end before the unit restarts.
        modeTakeBack_.hold(deviceSerial(), QStringLiteral("the configuration restore after the firmware update"));
        if (!requestRestoreMode(c))
            return false;
    }
    if (!authenticate()) {
        if (!unit_.loginMetOtherUnit())
            emit sigAuthenticationFailed();
        return false;
    }
    // The password may have been typed while another unit came behind the
    // port: the factory defaults are only for the unit updated.
    if (!isUpdatedUnit(answeringSerial())) {
        restoring = false;
        return true;
    }
    if (!fromFactoryDefaults) {
        // The unit holds its factory defaults and part of the copy: the
        // rest goes in.
        restoring = false;
        c->restoreHold = true;
        emit sigLoadConfigurationFromHardDrive();
        return false;
    }
    markRestoreBegun();
    sendFactoryDefaults();
    unit_.take(UnitBeliefs::Act::UnitAnswerAwaited, nowMs());
    if (!sleepUnlessStopped(timing_.restoreFactorySleepMs))
        return false;

    bool back = false;
    for (int pass = 0; pass < timing_.restorePasses && !back; ++pass) {
        for (int step = 0; step < timing_.restoreStepsPerPass; ++step) {
            if (!sleepUnlessStopped(timing_.restoreStepMs))
                return false;
            processEvents();
        }
        c->readIntoBuffer();
        back = unit_.unitAnswered();
    }
    if (!back) {
        restoring = false;
        return true;
    }
    if (!sleepUnlessStopped(timing_.restoreBackSleepMs))
        return false;
    processEvents();
    // The copy goes back only into the unit it was saved from, and the one
    // answering after the factory reset may be another (a cable moved).
    const qint64 answering = answeringSerial();
    restoring = false;
    if (!isUpdatedUnit(answering))
        return true;
    if (authenticate()) {
        c->restoreHold = true;
        emit sigLoadConfigurationFromHardDrive();
    } else if (!unit_.loginMetOtherUnit()) {
        emit sigAuthenticationFailed();
    }
    return false;
}

void Y5ProtocolHandler::startFirmwareUpdate(const QByteArray& image)
{
    Communicator* c = communicator_;
    if (!c || !c->linked || updateStarting || updateRunning)
        return;
    if (canUpdateBusy_ && canUpdateBusy_())
        return;
    if (image.isEmpty()) {
        updateStarting = false;
        return;
    }
    if (!updaterFactory_) {
        logMessage(QStringLiteral("Firmware update not started: no updater is available"), 0);
        return;
    }
    FirmwareUpdater* updater = updaterFactory_(this, c);
    if (!updater)
        return;
    updater_ = updater;
    updateStarting = true;
    updaterStop_ = false;
    updater->setImage(image);
    startUpdaterThread();
}

struct Y5ProtocolHandler::UpdaterEnd
{
    QMutex mutex;
    QWaitCondition changed;
    bool ended = false;
};

void Y5ProtocolHandler::startUpdaterThread()
{
    FirmwareUpdater* updater = updater_;
    if (!updater)
        return;
    updater_ = nullptr;
    auto* thread = new QThread;
    updaterThread_ = thread;
    updater->moveToThread(thread);
    thread->setObjectName(QStringLiteral("Y5 FW Updater Thread"));
    connect(thread, &QThread::started, updater, &FirmwareUpdater::T_UpdateFirmware, Qt::QueuedConnection);
    // Direct: quit() is safe from the updater's own thread, and the thread
    // ends even while the thread that owns it waits in endFirmwareUpdate.
    connect(updater, &FirmwareUpdater::done, thread, &QThread::quit, Qt::DirectConnection);
    // Direct, in the ending thread: a queued call would wait for an event
    // loop that no longer runs there, and the updater would never be freed.
    connect(thread, &QThread::finished, updater, &QObject::deleteLater, Qt::DirectConnection);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater, Qt::QueuedConnection);
    // Forgotten as it ends, before it is deleted.
    connect(thread, &QThread::finished, this, [this, thread] {
        QThread* expected = thread;
        updaterThread_.compare_exchange_strong(expected, nullptr);
    }, Qt::DirectConnection);
    auto end = std::make_shared<UpdaterEnd>();
    {
        QMutexLocker lock(&updaterEndMutex_);
        updaterEnd_ = end;
    }
    // Last of the thread's own work on this handler: whoever waits in
    // endFirmwareUpdate may take the transport and the handler away after it.
    connect(thread, &QThread::finished, thread, [end] {
        QMutexLocker lock(&end->mutex);
        end->ended = true;
        end->changed.wakeAll();
    }, Qt::DirectConnection);
    thread->start(QThread::InheritPriority);
}

bool Y5ProtocolHandler::endFirmwareUpdate(int waitMs)
{
    std::shared_ptr<UpdaterEnd> end;
    {
        QMutexLocker lock(&updaterEndMutex_);
        end = updaterEnd_;
    }
    if (!end || QThread::currentThread() == updaterThread_.load())
        return !end;
    updaterStop_ = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    QMutexLocker lock(&end->mutex);
    while (!end->ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        end->changed.wait(&end->mutex, ulong(left.count()));
    }
    if (!end->ended)
        logMessage(QStringLiteral("The firmware updater did not end in time"), 0);
    return end->ended;
}
