#include "JobRunner.h"

#include "Communicator.h"
#include "UnitLines.h"
#include "Y5ProtocolHandler.h"

#include <QMetaObject>

#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

// The job's steps are checked against the link this often: its end, and a
// step's time on the wire.
constexpr int kWatchMs = 20;

bool isModeStep(JobStep::Kind kind)
{
    return kind == JobStep::Kind::EnterMode || kind == JobStep::Kind::LeaveMode
           || kind == JobStep::Kind::FilteredEnter || kind == JobStep::Kind::FilteredLeave;
}

bool entersMode(JobStep::Kind kind)
{
    return kind == JobStep::Kind::EnterMode || kind == JobStep::Kind::FilteredEnter;
}

bool leavesMode(JobStep::Kind kind)
{
    return kind == JobStep::Kind::LeaveMode || kind == JobStep::Kind::FilteredLeave;
}

// Goes once and waits as long as all tries of a value.
bool goesOnce(JobStep::Kind kind)
{
    return kind == JobStep::Kind::Ask || kind == JobStep::Kind::Challenge;
}

bool expectsAnswer(JobStep::Kind kind)
{
    return kind != JobStep::Kind::Send;
}

bool hexValue(const QString& text, quint32* value)
{
    if (text.isEmpty() || text.size() > 8)
        return false;
    bool ok = false;
    *value = text.toUInt(&ok, 16);
    return ok;
}

QString capitalized(QString text)
{
    if (!text.isEmpty())
        text[0] = text.at(0).toUpper();
    return text;
}

} // namespace

JobStep JobStep::enterMode()
{
    JobStep s;
    s.kind = Kind::EnterMode;
    s.name = QStringLiteral("CM1,");
    s.parameters = QStringLiteral("1");
    s.label = QStringLiteral("the request to enter the configuration mode");
    s.pauseMs = 20;
    return s;
}

JobStep JobStep::leaveMode()
{
    JobStep s;
    s.kind = Kind::LeaveMode;
    s.name = QStringLiteral("CM1,");
    s.parameters = QStringLiteral("0");
    s.label = QStringLiteral("the request to leave the configuration mode");
    s.pauseMs = 20;
    return s;
}

JobStep JobStep::write(quint16 id, quint32 value, const QString& label, int item)
{
    const int width = Y5ProtocolHandler::paramWidth(id);
    const QString idText = QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0')).toUpper();
    const QString valueText = QStringLiteral("%1").arg(value, 2 * width, 16, QLatin1Char('0')).toUpper();
    JobStep s;
    s.kind = Kind::Write;
    s.name = QStringLiteral("CF2,");
    s.parameters = idText + QLatin1Char(',') + valueText;
    s.answer = s.name + s.parameters;
    s.label = label;
    s.item = item;
    return s;
}

JobStep JobStep::send(const QString& name, const QString& parameters, const QString& label, unsigned pauseMs)
{
    JobStep s;
    s.pauseMs = pauseMs;
    s.kind = Kind::Send;
    s.name = name;
    s.parameters = parameters;
    s.label = label;
    return s;
}

JobStep JobStep::ask(const QString& name, const QString& parameters, const QString& answer,
                     const QStringList& accepted, const QString& label)
{
    JobStep s;
    s.kind = Kind::Ask;
    s.name = name;
    s.parameters = parameters;
    s.answer = answer;
    s.accepted = accepted;
    s.label = label;
    s.pauseMs = 20;
    return s;
}

JobStep JobStep::challenge()
{
    JobStep s;
    s.kind = Kind::Challenge;
    s.name = QStringLiteral("CM2,");
    s.parameters = QStringLiteral("?");
    s.answer = QStringLiteral("CM2,");
    s.label = QStringLiteral("the question for the configuration mode's challenge");
    s.pauseMs = 20;
    return s;
}

JobStep JobStep::filteredMode(bool enter, const QVector<quint32>& words)
{
    JobStep s;
    s.kind = enter ? Kind::FilteredEnter : Kind::FilteredLeave;
    s.name = QStringLiteral("CM2,");
    // %1: the answer to the challenge, known once the unit gave it.
    s.parameters = enter ? QStringLiteral("1,%1") : QStringLiteral("0,%1");
    if (enter)
        for (quint32 w : words)
            s.parameters += QStringLiteral(",%1").arg(w, 8, 16, QLatin1Char('0')).toUpper();
    s.label = enter ? QStringLiteral("the request to enter the configuration mode")
                    : QStringLiteral("the request to leave the configuration mode");
    s.pauseMs = 20;
    return s;
}

// --- the ledger

QString JobLedger::serialText(const QString& serial)
{
    return ModeTakeBack::serialText(serial);
}

int JobLedger::count(Mark mark, JobStep::Kind kind) const
{
    int n = 0;
    for (int i = 0; i < steps.size(); ++i)
        n += steps.at(i).kind == kind && marks.at(i) == mark ? 1 : 0;
    return n;
}

int JobLedger::items() const
{
    QVector<int> seen;
    int alone = 0;
    for (const JobStep& s : steps) {
        if (s.kind != JobStep::Kind::Write)
            continue;
        if (s.item < 0)
            alone += itemsNoun.isEmpty() ? 1 : 0;
        else if (!seen.contains(s.item))
            seen.append(s.item);
    }
    return alone + seen.size();
}

int JobLedger::confirmedItems() const
{
    QVector<int> whole;
    QVector<int> broken;
    int alone = 0;
    // With another unit on the line and no silence before it, an echo after
    // the unit last said who it is may be that unit's.
    const bool doubtful = end == End::OtherUnit && !silenceBeforeOther;
    for (int i = 0; i < steps.size(); ++i) {
        const JobStep& s = steps.at(i);
        if (s.kind != JobStep::Kind::Write)
            continue;
        const bool ok = marks.at(i) == Mark::Confirmed && !(doubtful && sentSinceSure.contains(i));
        if (s.item < 0) {
            alone += ok && itemsNoun.isEmpty() ? 1 : 0;
            continue;
        }
        if (!ok && !broken.contains(s.item))
            broken.append(s.item);
        if (ok && !whole.contains(s.item))
            whole.append(s.item);
    }
    int items = 0;
    for (int item : whole)
        items += broken.contains(item) ? 0 : 1;
    return alone + items;
}

QString JobLedger::causeText() const
{
    const QString unit = serialText(serial);
    const QString failed = failedStep >= 0 && failedStep < steps.size() ? steps.at(failedStep).label : QString();
    switch (end) {
    case End::LinkLost:
        return QStringLiteral("the link to the BMS SN %1 was lost").arg(unit);
    case End::OtherUnit:
        return QStringLiteral("another BMS, SN %1, answers on the port now").arg(serialText(otherSerial));
    case End::Restarted:
        return QStringLiteral("the BMS SN %1 started again").arg(unit);
    case End::Refused:
        if (failedStep >= 0 && steps.at(failedStep).kind == JobStep::Kind::Ask)
            return QStringLiteral("the BMS SN %1 refused %2").arg(unit, failed);
        if (failedStep >= 0 && entersMode(steps.at(failedStep).kind))
            return QStringLiteral("the BMS SN %1 did not enter its configuration mode").arg(unit);
        if (failedStep >= 0 && leavesMode(steps.at(failedStep).kind))
            return QStringLiteral("the BMS SN %1 did not leave its configuration mode").arg(unit);
        return QStringLiteral("the BMS SN %1 did not take %2: it kept the value it holds").arg(unit, failed);
    case End::Unconfirmed:
        return QStringLiteral("the BMS SN %1 says who it is but did not answer %2").arg(unit, failed);
    case End::Cancelled:
        return QStringLiteral("it was stopped");
    case End::NotLinked:
    case End::NotItsUnit:
    case End::Running:
    case End::Done:
        break;
    }
    return QString();
}

QString JobLedger::reachText() const
{
    if (end != End::OtherUnit)
        return QString();
    const QString other = serialText(otherSerial);
    if (sentSinceSure.isEmpty())
        return QStringLiteral("Nothing of it reached the BMS SN %1: the BMS SN %2 had said who it is after the "
                              "last step.")
            .arg(other, serialText(serial));
    if (silenceBeforeOther)
        return QStringLiteral("Nothing of it reached the BMS SN %1: the line went silent before that BMS answered.")
            .arg(other);
    int values = 0;
    QStringList what;
    for (int i : sentSinceSure) {
        if (steps.at(i).kind == JobStep::Kind::Challenge)
            continue;
        if (isModeStep(steps.at(i).kind) || steps.at(i).kind == JobStep::Kind::Ask)
            what << steps.at(i).label;
        else
            ++values;
    }
    if (values > 0)
        what.prepend(values == 1 ? QStringLiteral("1 value") : QStringLiteral("%1 values").arg(values));
    return QStringLiteral("The BMS SN %1 may have taken what was sent after the BMS SN %2 last said who it is: %3.")
        .arg(other, serialText(serial), what.join(QStringLiteral(" and ")));
}

QString JobLedger::text() const
{
    // What is kept is for the unit once it answers again; a unit that
    // answers and refused is not offered the same again.
    const bool cut = end == End::LinkLost || end == End::OtherUnit || end == End::Restarted;
    return text(cut ? keptText : QString());
}

QString JobLedger::text(const QString& kept) const
{
    if (end == End::Done || end == End::Running)
        return QString();
    const QString unit = serialText(serial);
    if (end == End::NotLinked)
        return QStringLiteral("%1 was not started: no BMS answers on the port. Nothing was sent.")
            .arg(capitalized(job));
    if (end == End::NotItsUnit)
        return QStringLiteral("%1 was not started: it is for the BMS SN %2, and the BMS SN %3 answers on the port. "
                              "Nothing was sent.")
            .arg(capitalized(job), unit, serialText(otherSerial));
    QStringList parts;
    parts << QStringLiteral("%1 stopped: %2.").arg(capitalized(job), causeText());
    int writes = 0;
    int writesUnsent = 0;
    int sends = 0;
    int sent = 0;
    int lastWrite = -1;
    int lastSend = -1;
    for (int i = 0; i < steps.size(); ++i) {
        if (steps.at(i).kind == JobStep::Kind::Write) {
            ++writes;
            writesUnsent += marks.at(i) == Mark::Pending ? 1 : 0;
            lastWrite = i;
        } else if (steps.at(i).kind == JobStep::Kind::Send) {
            ++sends;
            sent += marks.at(i) != Mark::Pending ? 1 : 0;
            lastSend = i;
        }
    }
    // A job of one value is told by its label, not counted.
    if (writes == 1 && itemsNoun.isEmpty()) {
        const JobStep& s = steps.at(lastWrite);
        const Mark mark = marks.at(lastWrite);
        if (mark == Mark::Confirmed && confirmedItems() == 1)
            parts << QStringLiteral("The BMS SN %1 confirmed %2.").arg(unit, s.label);
        else if (mark == Mark::Confirmed)
            parts << QStringLiteral("%1 was echoed after the BMS SN %2 last said who it is: the echo may be "
                                    "another BMS's.")
                         .arg(capitalized(s.label), unit);
        else if (mark == Mark::Sent || perhapsSent == lastWrite)
            parts << QStringLiteral("%1 %2 sent, and no echo came: whether the BMS SN %3 took it is not known.")
                         .arg(capitalized(s.label),
                              mark == Mark::Sent ? QStringLiteral("was") : QStringLiteral("may have been"), unit);
        else if (mark == Mark::Pending)
            parts << QStringLiteral("%1 was not sent.").arg(capitalized(s.label));
        writes = 0;
    }
    if (sends == 1) {
        const JobStep& s = steps.at(lastSend);
        if (marks.at(lastSend) != Mark::Pending || perhapsSent == lastSend)
            parts << QStringLiteral("%1 %2 sent; the BMS SN %3 does not answer it, so whether it took it is not "
                                    "known.")
                         .arg(capitalized(s.label),
                              marks.at(lastSend) != Mark::Pending ? QStringLiteral("was")
                                                                  : QStringLiteral("may have been"),
                              unit);
        else
            parts << QStringLiteral("%1 was not sent.").arg(capitalized(s.label));
        sends = 0;
    }
    if (writes > 0) {
        const QString noun = itemsNoun.isEmpty() ? QStringLiteral("values") : itemsNoun;
        const QString rest = writesUnsent > 0 ? QStringLiteral("; the rest were not sent") : QString();
        parts << QStringLiteral("The BMS SN %1 confirmed %2 of the %3 %4%5.")
                     .arg(unit)
                     .arg(confirmedItems())
                     .arg(items())
                     .arg(noun, rest);
    }
    if (sends > 0) {
        const bool perhaps = perhapsSent >= 0 && steps.at(perhapsSent).kind == JobStep::Kind::Send;
        if (sent == 0 && !perhaps)
            parts << QStringLiteral("None of its values was sent.");
        else
            parts << QStringLiteral("%1 of its %2 values were sent%3; the BMS does not answer them, so how many it "
                                    "took is not known.")
                         .arg(sent)
                         .arg(sends)
                         .arg(perhaps ? QStringLiteral(", and one more may have been") : QString());
    }
    // Asked lines, each as far as the unit answered it.
    for (int i = 0; i < steps.size(); ++i) {
        const JobStep& s = steps.at(i);
        if (s.kind != JobStep::Kind::Ask || i == failedStep)
            continue;
        if (marks.at(i) == Mark::Confirmed)
            parts << QStringLiteral("The BMS SN %1 took %2.").arg(unit, s.label);
        else if (marks.at(i) == Mark::Sent || perhapsSent == i)
            parts << QStringLiteral("%1 %2 sent, and no answer came: whether the BMS SN %3 took it is not known.")
                         .arg(capitalized(s.label), marks.at(i) == Mark::Sent ? QStringLiteral("was")
                                                                               : QStringLiteral("may have been"),
                              unit);
        else if (marks.at(i) == Mark::Pending)
            parts << QStringLiteral("%1 was not sent.").arg(capitalized(s.label));
    }
    const QString reach = reachText();
    if (!reach.isEmpty())
        parts << reach;
    if (!kept.isEmpty())
        parts << (kept.contains(QLatin1String("%1")) ? kept.arg(unit) : kept);
    if (!modeText.isEmpty())
        parts << modeText;
    return parts.join(QStringLiteral("\n\n"));
}

// --- the runner

struct JobRunner::Mailbox
{
    std::mutex mutex;
    JobRunner* runner = nullptr;
    // From any thread: runs in the runner's, while it exists.
    void post(std::function<void(JobRunner*)> task)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!runner)
            return;
        JobRunner* r = runner;
        QMetaObject::invokeMethod(r, [r, task = std::move(task)] { task(r); }, Qt::QueuedConnection);
    }
};

struct JobRunner::Arrivals
{
    std::mutex mutex;
    JobStep step;
    int index = -1;
    bool waiting = false;
    bool arrived = false;
    // ...before the unit started again or the session ended.
    bool arrivedInRun = false;
    bool arrivedRefused = false;
    // The write readied to go as the awaited step's echo arrives: Armed
    // until then, Sent once it was handed over (from the receiving thread),
    // until the runner takes it on.
    enum class Ahead
    {
        None,
        Armed,
        Sent,
    };
    Ahead ahead = Ahead::None;
    int aheadIndex = -1;
    JobStep aheadStep;
    quint64 aheadToken = 0;
    int aheadOutcome = -1; // -1: not told yet; 0: not out; 1: out
    bool due = false;      // the echo it waits for has come
    Y5ProtocolHandler* handler = nullptr;
    quint64 session = 0;
    quint64 restarts = 0;
    std::shared_ptr<Mailbox> mailbox;

    void expect(int stepIndex, const JobStep& s)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stepIndex != index) {
            arrived = false;
            arrivedInRun = false;
        }
        index = stepIndex;
        step = s;
        waiting = expectsAnswer(s.kind);
    }
    void stop()
    {
        std::lock_guard<std::mutex> lock(mutex);
        waiting = false;
        settleLocked();
    }
    // A new job: the echo an earlier job's step of the same index heard is
    // not its own.
    void forget()
    {
        std::lock_guard<std::mutex> lock(mutex);
        index = -1;
        arrived = false;
        arrivedInRun = false;
    }
    // inRun: the line came before the unit started again, in the job's
    // session.
    void take(const QString& line, bool inRun)
    {
        std::lock_guard<std::mutex> lock(mutex);
        bool refused = false;
        if (waiting && JobRunner::matchesAnswer(step, line, &refused)) {
            if (!arrived) {
                arrivedInRun = inRun;
                arrivedRefused = refused;
            }
            arrived = true;
            if (!refused && inRun && ahead == Ahead::Armed && aheadIndex == index + 1)
                due = true;
        }
    }
    bool arrivedFor(int stepIndex)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return index == stepIndex && arrived;
    }
    // The step's answer heard in the run, whether the window took it in or
    // not (refused: the unit said no).
    bool heardInRun(int stepIndex, bool* refused)
    {
        std::lock_guard<std::mutex> lock(mutex);
        *refused = false;
        if (ahead == Ahead::Sent && aheadIndex == stepIndex + 1)
            return true;
        if (index != stepIndex || !arrived || !arrivedInRun)
            return false;
        *refused = arrivedRefused;
        return true;
    }
    bool arrivedInRunFor(int stepIndex)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A write went ahead on its echo, which came in the run.
        if (ahead == Ahead::Sent && aheadIndex == stepIndex + 1)
            return true;
        return index == stepIndex && arrived && arrivedInRun;
    }
    void arm(int stepIndex, const JobStep& s, quint64 token, Y5ProtocolHandler* h, quint64 inSession,
             quint64 sinceRestarts)
    {
        std::lock_guard<std::mutex> lock(mutex);
        settleLocked();
        ahead = Ahead::Armed;
        aheadIndex = stepIndex;
        aheadStep = s;
        aheadToken = token;
        aheadOutcome = -1;
        due = false;
        handler = h;
        session = inSession;
        restarts = sinceRestarts;
    }
    // Nothing more goes ahead; true when a write did (it stays to be taken).
    bool disarm()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return settleLocked();
    }
    bool settleLocked()
    {
        due = false;
        if (ahead == Ahead::Armed)
            ahead = Ahead::None;
        return ahead == Ahead::Sent;
    }
    // The write that went ahead, taken off (false: none went).
    bool takeSent(int* stepIndex, quint64* token, int* outcome)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const bool sent = settleLocked();
        ahead = Ahead::None;
        if (sent) {
            *stepIndex = aheadIndex;
            *token = aheadToken;
            *outcome = aheadOutcome;
        }
        return sent;
    }
    // The step of the write that went ahead and waits to be taken on; -1 none.
    int sentIndex()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return ahead == Ahead::Sent ? aheadIndex : -1;
    }
    void noteOutcome(quint64 token, bool out)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (token == aheadToken)
            aheadOutcome = out ? 1 : 0;
    }
    // The receiving thread, its locks free: the readied write goes when its
    // echo came, the link is the same and the gate would let it pass now;
    // otherwise the window's thread sends it, through the gate.
    static void sendDue(const std::shared_ptr<Arrivals>& self)
    {
        Y5ProtocolHandler* h = nullptr;
        quint64 session = 0;
        quint64 restarts = 0;
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            if (!self->due || self->ahead != Ahead::Armed)
                return;
            h = self->handler;
            session = self->session;
            restarts = self->restarts;
        }
        const bool mayGo = h->linkSession() == session && h->unitRestarts() == restarts && h->isIdentityFresh();
        JobStep s;
        quint64 token = 0;
        std::shared_ptr<Mailbox> box;
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            // Taken back by the window's thread meanwhile.
            if (!self->due || self->ahead != Ahead::Armed)
                return;
            self->due = false;
            if (!mayGo) {
                self->ahead = Ahead::None;
                return;
            }
            self->ahead = Ahead::Sent;
            s = self->aheadStep;
            token = self->aheadToken;
            box = self->mailbox;
            // Its echo is the one awaited now.
            self->index = self->aheadIndex;
            self->step = s;
            self->arrived = false;
            self->arrivedInRun = false;
            self->waiting = true;
        }
        h->sendJobSentenceAhead(s.name, s.parameters, s.pauseMs, [self, box, token](bool out) {
            self->noteOutcome(token, out);
            box->post([token, out](JobRunner* r) { r->written(token, out); });
        });
    }
};

struct JobRunner::Run
{
    explicit Run(Y5ProtocolHandler* h) : confirmed(h) {}
    Y5ProtocolHandler::ConfirmedRun confirmed;
};

JobRunner::JobRunner(QObject* parent)
    : QObject(parent), mailbox_(std::make_shared<Mailbox>()), arrivals_(std::make_shared<Arrivals>())
{
    mailbox_->runner = this;
    arrivals_->mailbox = mailbox_;
    watch_.setInterval(kWatchMs);
    connect(&watch_, &QTimer::timeout, this, &JobRunner::checkTime);
}

JobRunner::~JobRunner()
{
    std::lock_guard<std::mutex> lock(mailbox_->mutex);
    mailbox_->runner = nullptr;
}

bool JobRunner::start(const Job& job, Finished finished, Progress progress)
{
    if (running_)
        return false;
    job_ = job;
    finished_ = std::move(finished);
    progress_ = std::move(progress);
    ledger_ = JobLedger();
    ledger_.job = job.name;
    ledger_.steps = job.steps;
    ledger_.marks = QVector<JobLedger::Mark>(job.steps.size(), JobLedger::Mark::Pending);
    ledger_.answers = QVector<QString>(job.steps.size());
    ledger_.itemsNoun = job.itemsNoun;
    ledger_.keptText = job.keptText;
    running_ = true;
    cancelAsked_ = false;
    aheadAnsweredStep_ = -1;
    index_ = 0;
    tries_ = 0;
    refusedStep_ = -1;
    refusals_ = 0;
    sendsSinceQuestion_ = 0;
    askFirst_ = true;
    onWire_ = false;
    handed_ = false;
    timedOutStep_ = -1;
    heldTooLongStep_ = -1;
    arrivals_->forget();
    endAfterLeave_ = JobLedger::End::Running;
    keptAsked_ = false;
    keptAnsweredStep_ = -1;
    keptTries_ = 0;
    keptWrites_ = 0;
    keptOthers_.clear();
    Y5ProtocolHandler* h = handler();
    if (!h || !h->isConnected() || h->linkSession() == 0) {
        finish(JobLedger::End::NotLinked);
        return true;
    }
    ledger_.serial = h->deviceSerial();
    if (!job.forSerial.isEmpty() && !unitlines::sameSerial(job.forSerial, ledger_.serial)) {
        ledger_.otherSerial = ledger_.serial;
        ledger_.serial = job.forSerial;
        finish(JobLedger::End::NotItsUnit);
        return true;
    }
    session_ = h->linkSession();
    restarts_ = h->unitRestarts();
    if (job.heldMode) {
        ledger_.modeHold = job.heldMode;
        ledger_.modeEntered = true;
    }
    // Its writes are asked about at its start, after a doubt and every so
    // many: the gate holds each until the unit has said who it is. A kept
    // unit has no gate: the runner asks it itself.
    if (!job.unitKept)
        run_.reset(new Run(h));
    const std::shared_ptr<Arrivals> arrivals = arrivals_;
    // Nothing of an earlier job goes ahead.
    int stale = -1;
    quint64 staleToken = 0;
    int staleOutcome = -1;
    arrivals->takeSent(&stale, &staleToken, &staleOutcome);
    arrivals->stop();
    const quint64 session = session_;
    const quint64 restarts = restarts_;
    h->setJobLineObserver([arrivals, h, session, restarts](const QString& line) {
        arrivals->take(line, h->linkSession() == session && h->unitRestarts() == restarts);
    });
    h->setJobFollowUp([arrivals] { Arrivals::sendDue(arrivals); });
    phase_ = Phase::Steps;
    lastLineAt_ = Clock::now();
    watch_.start();
    QMetaObject::invokeMethod(this, &JobRunner::next, Qt::QueuedConnection);
    return true;
}

QString JobRunner::linkedSerial() const
{
    Y5ProtocolHandler* h = handler();
    return h && h->isConnected() && h->linkSession() != 0 ? h->deviceSerial() : QString();
}

void JobRunner::cancel()
{
    if (!running_)
        return;
    cancelAsked_ = true;
    // A write that went ahead already is answered first.
    arrivals_->disarm();
}

bool JobRunner::linkEnded()
{
    Y5ProtocolHandler* h = handler();
    if (!h || h->linkSession() != session_) {
        ledger_.otherSerial = h ? h->otherUnitThatEnded(session_) : QString();
        finish(ledger_.otherSerial.isEmpty() ? JobLedger::End::LinkLost : JobLedger::End::OtherUnit);
        return true;
    }
    if (h->unitRestarts() != restarts_) {
        finish(JobLedger::End::Restarted);
        return true;
    }
    return false;
}

int JobRunner::leaveStep() const
{
    for (int i = job_.steps.size() - 1; i > index_; --i)
        if (job_.steps.at(i).kind == JobStep::Kind::LeaveMode)
            return i;
    return -1;
}

bool JobRunner::leaveFirst(JobLedger::End end)
{
    // The unit goes back to its normal operation before the job ends; a mode
    // request that went out unconfirmed may have been taken all the same.
    const bool mayBeInMode = ledger_.modeEntered
                             || (entersMode(job_.steps.at(index_).kind)
                                 && ledger_.marks.at(index_) == JobLedger::Mark::Sent);
    const int leave = mayBeInMode && !ledger_.modeLeft ? leaveStep() : -1;
    if (leave < 0)
        return false;
    endAfterLeave_ = end;
    index_ = leave;
    tries_ = 0;
    onWire_ = false;
    QMetaObject::invokeMethod(this, &JobRunner::next, Qt::QueuedConnection);
    return true;
}

void JobRunner::next()
{
    if (phase_ != Phase::Steps || handed_ || keptAsked_)
        return;
    // A write that went ahead is taken on first, whatever came after it: its
    // echo may have come before the unit started again.
    if (takeAhead() || linkEnded())
        return;
    if (cancelAsked_ && endAfterLeave_ == JobLedger::End::Running) {
        cancelAsked_ = false;
        if (!leaveFirst(JobLedger::End::Cancelled))
            finish(JobLedger::End::Cancelled);
        return;
    }
    if (index_ >= job_.steps.size()) {
        if (endAfterLeave_ != JobLedger::End::Running)
            finish(endAfterLeave_);
        else if (job_.steps.isEmpty())
            finish(JobLedger::End::Done); // nothing to write: nothing to confirm
        else
            confirmUnit();
        return;
    }
    sendStep();
}

void JobRunner::sendStep()
{
    settleAhead();
    aheadAnsweredStep_ = -1;
    Y5ProtocolHandler* h = handler();
    const JobStep& step = job_.steps.at(index_);
    // A mode request or a password never goes on an answer read before it (a
    // kept unit's answer to the question asked for it is read after it was
    // asked).
    if ((isModeStep(step.kind) && !(job_.unitKept && keptAnsweredStep_ == index_))
        || step.kind == JobStep::Kind::Ask)
        askFirst_ = true;
    // The filtered request answers the challenge the unit gave last.
    JobStep sent = step;
    if (step.kind == JobStep::Kind::FilteredEnter || step.kind == JobStep::Kind::FilteredLeave) {
        QString challenge;
        for (int i = index_ - 1; i >= 0 && challenge.isEmpty(); --i)
            if (job_.steps.at(i).kind == JobStep::Kind::Challenge)
                challenge = unitlines::challengeOf(ledger_.answers.at(i));
        bool ok = false;
        const uint read = challenge.toUInt(&ok, 16);
        const quint16 response = quint16((ok && read <= 0xFFFF ? read : 0) ^ Y5ProtocolHandler::kChallengeKey);
        sent.parameters = step.parameters.arg(response, 4, 16, QLatin1Char('0')).toUpper();
        ledger_.steps[index_].parameters = sent.parameters;
    }
    if (step.kind == JobStep::Kind::Send && sendsSinceQuestion_ >= job_.sendsPerQuestion)
        askFirst_ = true;
    if (job_.unitKept) {
        if (step.kind == JobStep::Kind::Write && keptWrites_ >= kKeptWritesPerQuestion)
            askFirst_ = true;
        if (askFirst_) {
            askFirst_ = false;
            sendsSinceQuestion_ = 0;
            askKeptUnit(false);
            return;
        }
        if (step.kind == JobStep::Kind::Write)
            ++keptWrites_;
    }
    // What the gate still hands over goes without a question: a step that
    // must wait for the unit's next answer waits until it is done.
    if (askFirst_ && h->isGateHolding()) {
        QTimer::singleShot(kGateSettleMs, this, &JobRunner::next);
        return;
    }
    if (askFirst_) {
        if (run_)
            run_->confirmed.doubt();
        askFirst_ = false;
        sendsSinceQuestion_ = 0;
    }
    if (entersMode(step.kind) && !ledger_.modeHold)
        ledger_.modeHold = h->modeTakeBack().hold(ledger_.serial, job_.name);
    const quint64 token = token_ = ++tokens_;
    handed_ = true;
    handedAt_ = Clock::now();
    onWire_ = false;
    answeredEarly_ = false;
    arrivals_->expect(index_, sent);
    const std::shared_ptr<Mailbox> mailbox = mailbox_;
    h->sendJobSentence(sent.name, sent.parameters, sent.pauseMs, [mailbox, token](bool out) {
        mailbox->post([token, out](JobRunner* r) { r->written(token, out); });
    });
    if (step.kind == JobStep::Kind::Write && run_) {
        const int nextIndex = index_ + 1;
        const int nextBytes = nextIndex < job_.steps.size()
                                  ? job_.steps.at(nextIndex).name.size() + job_.steps.at(nextIndex).parameters.size() + 4
                                  : 0;
        run_->confirmed.wrote(nextBytes);
    }
    if (step.kind == JobStep::Kind::Send)
        ++sendsSinceQuestion_;
    readyAhead();
}

void JobRunner::readyAhead()
{
    // Only a value after a value, in a run the gate confirms: a mode
    // request, a line the unit does not answer and anything after a doubt go
    // from here, through the gate's question.
    const int n = index_ + 1;
    if (!run_ || job_.unitKept || cancelAsked_ || endAfterLeave_ != JobLedger::End::Running
        || n >= job_.steps.size() || job_.steps.at(index_).kind != JobStep::Kind::Write
        || job_.steps.at(n).kind != JobStep::Kind::Write)
        return;
    arrivals_->arm(n, job_.steps.at(n), ++tokens_, handler(), session_, restarts_);
}

bool JobRunner::takeAhead()
{
    int step = -1;
    quint64 token = 0;
    int outcome = -1;
    if (!arrivals_->takeSent(&step, &token, &outcome))
        return false;
    if (step != index_) {
        // Not the step due (the job took another way meanwhile): it went
        // all the same.
        if (outcome != 0)
            noteSent(step);
        return false;
    }
    token_ = token;
    handed_ = true;
    handedAt_ = Clock::now();
    onWire_ = false;
    answeredEarly_ = aheadAnsweredStep_ == index_;
    if (answeredEarly_) {
        earlyMark_ = aheadMark_;
        earlyAnswer_ = aheadAnswer_;
    }
    aheadAnsweredStep_ = -1;
    arrivals_->expect(index_, job_.steps.at(index_));
    if (run_) {
        const int nextIndex = index_ + 1;
        const int nextBytes = nextIndex < job_.steps.size()
                                  ? job_.steps.at(nextIndex).name.size() + job_.steps.at(nextIndex).parameters.size() + 4
                                  : 0;
        run_->confirmed.wrote(nextBytes);
    }
    readyAhead();
    // Told before it was taken on.
    if (outcome >= 0)
        written(token_, outcome == 1);
    return true;
}

void JobRunner::settleAhead()
{
    int step = -1;
    quint64 token = 0;
    int outcome = -1;
    if (arrivals_->takeSent(&step, &token, &outcome) && outcome != 0)
        noteSent(step);
}

void JobRunner::written(quint64 token, bool out)
{
    if (token != token_ || !handed_)
        return;
    if (phase_ == Phase::Ending) {
        // The end waited to know whether the step went out.
        handed_ = false;
        if (out)
            noteSent();
        complete();
        return;
    }
    if (phase_ != Phase::Steps)
        return;
    handed_ = false;
    if (!out) {
        // A mode request that never went out put the unit in no mode.
        if (entersMode(job_.steps.at(index_).kind) && ledger_.marks.at(index_) == JobLedger::Mark::Pending)
            handler()->modeTakeBack().release(ledger_.modeHold);
        // Given up with the link: said as its end. The link standing, the
        // unit never said who it is for the gate.
        if (!linkEnded()) {
            ledger_.failedStep = index_;
            finish(JobLedger::End::LinkLost);
        }
        return;
    }
    const JobStep& step = job_.steps.at(index_);
    lastSentAt_ = Clock::now();
    noteSent();
    if (!expectsAnswer(step.kind)) {
        ++index_;
        tries_ = 0;
        if (progress_)
            progress_(index_, job_.steps.size());
        next();
        return;
    }
    // The answer may already have come: it was taken by the mark.
    if (answeredEarly_) {
        answeredEarly_ = false;
        stepAnswered(earlyMark_, earlyAnswer_);
        return;
    }
    onWire_ = true;
    onWireSince_ = lastSentAt_;
}

void JobRunner::noteSent()
{
    noteSent(index_);
}

void JobRunner::noteSent(int step)
{
    if (step < 0 || step >= ledger_.marks.size())
        return;
    if (ledger_.marks.at(step) == JobLedger::Mark::Pending)
        ledger_.marks[step] = JobLedger::Mark::Sent;
    if (!ledger_.sentSinceSure.contains(step))
        ledger_.sentSinceSure.append(step);
}

bool JobRunner::matchesAnswer(const JobStep& step, const QString& line, bool* refused)
{
    *refused = false;
    switch (step.kind) {
    case JobStep::Kind::EnterMode:
    case JobStep::Kind::LeaveMode: {
        if (unitlines::kindOf(line) != LineKind::Mode || unitlines::nameOf(line) != QLatin1String("CM1"))
            return false;
        const QString field = line.section(QLatin1Char(','), 1, 1);
        const bool in = field.size() >= 2 ? field.at(1) == QLatin1Char('1') : field == QLatin1String("1");
        *refused = in != (step.kind == JobStep::Kind::EnterMode);
        return true;
    }
    case JobStep::Kind::Write: {
        const QStringList got = line.split(QLatin1Char(','));
        const QStringList want = step.answer.split(QLatin1Char(','));
        if (got.size() != 3 || want.size() != 3 || got.at(0) != want.at(0))
            return false;
        quint32 gotId = 0;
        quint32 wantId = 0;
        if (!hexValue(got.at(1), &gotId) || !hexValue(want.at(1), &wantId) || gotId != wantId)
            return false;
        quint32 gotValue = 0;
        quint32 wantValue = 0;
        *refused = !hexValue(got.at(2), &gotValue) || !hexValue(want.at(2), &wantValue) || gotValue != wantValue;
        return true;
    }
    case JobStep::Kind::Ask: {
        if (step.answer.isEmpty() || !line.startsWith(step.answer))
            return false;
        *refused = !step.accepted.isEmpty() && !step.accepted.contains(line);
        return true;
    }
    case JobStep::Kind::Challenge:
        return unitlines::nameOf(line) == QLatin1String("CM2") && !unitlines::challengeOf(line).isEmpty();
    case JobStep::Kind::FilteredEnter:
    case JobStep::Kind::FilteredLeave: {
        // The answer to a challenge question is not the answer to the request.
        if (unitlines::nameOf(line) != QLatin1String("CM2") || !unitlines::challengeOf(line).isEmpty())
            return false;
        const unitlines::Mode mode = unitlines::modeOf(line);
        if (mode == unitlines::Mode::Unknown)
            return false;
        *refused = (mode == unitlines::Mode::In) != (step.kind == JobStep::Kind::FilteredEnter);
        return true;
    }
    case JobStep::Kind::Send:
        break;
    }
    return false;
}

void JobRunner::takeLine(const QString& line)
{
    lastLineAt_ = Clock::now();
    if (!running_ || (phase_ != Phase::Steps && phase_ != Phase::Confirming))
        return;
    // The unit's answer that came before it started again still confirms its
    // step: the restart is read before the window takes the lines before it.
    if (phase_ == Phase::Steps && index_ < job_.steps.size() && (handed_ || onWire_)) {
        bool refused = false;
        if (matchesAnswer(job_.steps.at(index_), line, &refused) && arrivals_->arrivedInRunFor(index_)) {
            const JobLedger::Mark mark = refused ? JobLedger::Mark::Refused : JobLedger::Mark::Confirmed;
            if (handed_) {
                answeredEarly_ = true;
                earlyMark_ = mark;
                earlyAnswer_ = line;
            } else {
                stepAnswered(mark, line);
            }
            return;
        }
        if (keepAheadAnswer(line))
            return;
    }
    // A line after the unit's restart, or of the next session, answers no
    // step of the job.
    if (linkEnded())
        return;
    if (keptAsked_ && takeKeptAnswer(line))
        return;
    if (keptAsked_ && takeLateAnswer(line))
        return;
    if (unitlines::isWellFormedVersionReply(line) && !ledger_.serial.isEmpty()
        && unitlines::sameSerial(unitlines::serialOf(line), ledger_.serial)) {
        noteAnswerNamingUnit();
        return;
    }
    if (phase_ != Phase::Steps || index_ >= job_.steps.size())
        return;
    const JobStep& step = job_.steps.at(index_);
    bool refused = false;
    if (!matchesAnswer(step, line, &refused)) {
        keepAheadAnswer(line);
        return;
    }
    const JobLedger::Mark mark = refused ? JobLedger::Mark::Refused : JobLedger::Mark::Confirmed;
    if (handed_) {
        // The output has not told yet that it went out.
        answeredEarly_ = true;
        earlyMark_ = mark;
        earlyAnswer_ = line;
        return;
    }
    if (!onWire_)
        return;
    stepAnswered(mark, line);
}

bool JobRunner::keepAheadAnswer(const QString& line)
{
    // The write ahead went on the echo before, which the window has not
    // taken on yet (it waits to hear that its step went out): its own echo
    // is kept for it.
    const int ahead = arrivals_->sentIndex();
    if (ahead < 0 || ahead != index_ + 1 || aheadAnsweredStep_ == ahead || !arrivals_->arrivedInRunFor(ahead))
        return false;
    bool refused = false;
    if (!matchesAnswer(job_.steps.at(ahead), line, &refused))
        return false;
    aheadAnsweredStep_ = ahead;
    aheadMark_ = refused ? JobLedger::Mark::Refused : JobLedger::Mark::Confirmed;
    aheadAnswer_ = line;
    return true;
}

void JobRunner::noteAnswerNamingUnit()
{
    // Every answer before it in the line's order was the unit's own.
    int confirmed = 0;
    for (int i = 0; i < ledger_.marks.size(); ++i)
        confirmed += ledger_.marks.at(i) == JobLedger::Mark::Confirmed ? 1 : 0;
    ledger_.sureSteps = confirmed;
    ledger_.sentSinceSure.clear();
    if (handed_ || onWire_)
        ledger_.sentSinceSure.append(index_);
}

void JobRunner::stepAnswered(JobLedger::Mark mark, const QString& answer)
{
    onWire_ = false;
    const JobStep& step = job_.steps.at(index_);
    if (mark == JobLedger::Mark::Refused && step.kind == JobStep::Kind::Write
        && endAfterLeave_ == JobLedger::End::Running) {
        if (refusedStep_ != index_) {
            refusedStep_ = index_;
            refusals_ = 0;
        }
        // The unit answered: it goes again at once, as often as the job asks.
        if (++refusals_ < job_.refusedTries) {
            sendStep();
            return;
        }
    }
    ledger_.marks[index_] = mark;
    ledger_.answers[index_] = answer;
    if (mark == JobLedger::Mark::Refused && passOver(mark, answer))
        return;
    if (mark == JobLedger::Mark::Refused) {
        if (ledger_.failedStep < 0) {
            ledger_.failedStep = index_;
            ledger_.refusal = answer;
        }
        if (entersMode(step.kind))
            handler()->modeTakeBack().release(ledger_.modeHold);
        if (endAfterLeave_ != JobLedger::End::Running || !leaveFirst(JobLedger::End::Refused))
            finish(endAfterLeave_ != JobLedger::End::Running ? endAfterLeave_ : JobLedger::End::Refused);
        return;
    }
    if (entersMode(step.kind))
        ledger_.modeEntered = true;
    if (leavesMode(step.kind))
        ledger_.modeLeft = true;
    ++index_;
    tries_ = 0;
    if (progress_)
        progress_(index_, job_.steps.size());
    next();
}

void JobRunner::checkTime()
{
    if (!running_ || (phase_ != Phase::Steps && phase_ != Phase::Confirming) || linkEnded())
        return;
    if (keptAsked_) {
        // A kept unit that does not say who it is has gone silent.
        if (Clock::now() - keptAskedAt_ < std::chrono::milliseconds(kTryLimitMs))
            return;
        if (++keptTries_ >= kTries)
            finish(JobLedger::End::LinkLost);
        else
            askKeptUnit(true);
        return;
    }
    if (phase_ == Phase::Confirming) {
        // The question after the last step, unanswered a try's time: judged
        // once what has reached the port is read.
        if (!confirmUnanswered_ && !job_.unitKept
            && Clock::now() - confirmingSince_ >= std::chrono::milliseconds(kTryLimitMs)) {
            if (Communicator* c = handler()->communicator())
                c->readIntoBuffer();
            confirmUnanswered_ = !linkEnded();
        }
        return;
    }
    // Held behind a question nobody answers: the line is silent.
    if (handed_ && Clock::now() - handedAt_ >= std::chrono::milliseconds(kTryLimitMs))
        heldTooLongStep_ = index_;
    // An asked line goes once (a password sent again may count as a failed
    // login): it waits as long as all tries of a value.
    const bool once = index_ < job_.steps.size() && goesOnce(job_.steps.at(index_).kind);
    if (!onWire_ || Clock::now() - onWireSince_ < std::chrono::milliseconds(once ? kTries * kTryLimitMs : kTryLimitMs))
        return;
    // Judged unanswered only once what has reached the port is read: a busy
    // machine may not have taken the answer in yet.
    Y5ProtocolHandler* h = handler();
    const JobStep step = job_.steps.at(index_);
    if (Communicator* c = h->communicator())
        c->readIntoBuffer();
    bool refused = false;
    if (h->hasQueuedSentence([&step, &refused](const QString& line) {
            return matchesAnswer(step, line, &refused);
        }))
        return;
    // Its echo came after all, and the next write went ahead on it: the echo
    // is on its way to the pump.
    if (arrivals_->disarm())
        return;
    onWire_ = false;
    timedOutStep_ = index_;
    if (once)
        tries_ = kTries - 1;
    if (++tries_ >= kTries) {
        if (passOver(JobLedger::Mark::Sent, QString()))
            return;
        if (ledger_.failedStep < 0)
            ledger_.failedStep = index_;
        if (endAfterLeave_ != JobLedger::End::Running || !leaveFirst(JobLedger::End::Unconfirmed))
            finish(endAfterLeave_ != JobLedger::End::Running ? endAfterLeave_ : JobLedger::End::Unconfirmed);
        return;
    }
    // Silence: the unit behind the port says who it is before the step goes
    // again.
    askFirst_ = true;
    sendStep();
}

bool JobRunner::passOver(JobLedger::Mark mark, const QString& answer)
{
    const JobStep& step = job_.steps.at(index_);
    if (!job_.goesOnUnconfirmed || step.kind != JobStep::Kind::Write || endAfterLeave_ != JobLedger::End::Running)
        return false;
    onWire_ = false;
    ledger_.marks[index_] = mark;
    if (mark == JobLedger::Mark::Refused && ledger_.refusal.isEmpty())
        ledger_.refusal = answer;
    // Whoever answers says who it is before the next step goes.
    askFirst_ = !keptAsked_;
    ++index_;
    tries_ = 0;
    if (progress_)
        progress_(index_, job_.steps.size());
    next();
    return true;
}

void JobRunner::askKeptUnit(bool again)
{
    if (!again) {
        keptTries_ = 0;
        keptOthers_.clear();
    }
    keptAsked_ = true;
    keptWrites_ = 0;
    keptAskedAt_ = Clock::now();
    // Its time counts from when it is out, not while the output holds it.
    const std::shared_ptr<Mailbox> mailbox = mailbox_;
    const quint64 token = token_ = ++tokens_;
    handler()->sendVersionRequest([mailbox, token](bool out) {
        if (out)
            mailbox->post([token](JobRunner* r) {
                if (r->keptAsked_ && r->token_ == token)
                    r->keptAskedAt_ = Clock::now();
            });
    });
}

bool JobRunner::takeKeptAnswer(const QString& line)
{
    if (!unitlines::isWellFormedVersionReply(line))
        return false;
    const QString serial = unitlines::serialOf(line);
    if (unitlines::sameSerial(serial, ledger_.serial)) {
        keptAsked_ = false;
        keptAnsweredStep_ = phase_ == Phase::Steps ? index_ : -1;
        noteAnswerNamingUnit();
        if (phase_ == Phase::Confirming)
            finish(JobLedger::End::Done);
        else
            next();
        return true;
    }
    // Another unit's answer: believed once a later question brings it again.
    for (const QString& other : qAsConst(keptOthers_)) {
        if (unitlines::sameSerial(other, serial)) {
            ledger_.otherSerial = serial;
            finish(JobLedger::End::OtherUnit);
            return true;
        }
    }
    keptOthers_ << serial;
    askKeptUnit(true);
    return true;
}

bool JobRunner::takeLateAnswer(const QString& line)
{
    // The unit is asked who it is after a try that timed out: its late
    // answer to that try still confirms the step (a slow unit's).
    if (phase_ != Phase::Steps || handed_ || onWire_ || index_ >= job_.steps.size() || timedOutStep_ != index_
        || ledger_.marks.at(index_) != JobLedger::Mark::Sent)
        return false;
    bool refused = false;
    if (!matchesAnswer(job_.steps.at(index_), line, &refused))
        return false;
    stepAnswered(refused ? JobLedger::Mark::Refused : JobLedger::Mark::Confirmed, line);
    return true;
}

void JobRunner::confirmUnit()
{
    phase_ = Phase::Confirming;
    confirmingSince_ = Clock::now();
    confirmUnanswered_ = false;
    if (job_.unitKept) {
        askKeptUnit(false);
        return;
    }
    run_->confirmed.doubt();
    const std::shared_ptr<Mailbox> mailbox = mailbox_;
    const quint64 token = token_ = ++tokens_;
    handler()->afterUnitNamesItself([mailbox, token](bool named) {
        mailbox->post([token, named](JobRunner* r) {
            if (r->token_ != token || r->phase_ != Phase::Confirming)
                return;
            if (r->linkEnded())
                return;
            r->finish(named ? JobLedger::End::Done : JobLedger::End::LinkLost);
        });
    });
}

void JobRunner::finish(JobLedger::End end)
{
    if (phase_ == Phase::Ended || phase_ == Phase::Ending || !running_)
        return;
    // The link's end noticed before the window took in the echo the unit
    // sent before it: the unit's answer still counts.
    if (end == JobLedger::End::LinkLost && phase_ == Phase::Steps && index_ < job_.steps.size()
        && (handed_ || onWire_) && ledger_.marks.at(index_) != JobLedger::Mark::Confirmed
        && ledger_.marks.at(index_) != JobLedger::Mark::Refused) {
        bool refused = false;
        if (arrivals_->heardInRun(index_, &refused) && !refused) {
            const JobStep& step = job_.steps.at(index_);
            handed_ = false;
            onWire_ = false;
            ledger_.marks[index_] = JobLedger::Mark::Confirmed;
            if (!ledger_.sentSinceSure.contains(index_))
                ledger_.sentSinceSure.append(index_);
            if (entersMode(step.kind))
                ledger_.modeEntered = true;
            if (leavesMode(step.kind))
                ledger_.modeLeft = true;
        }
    }
    settleAhead();
    // The last step went unanswered for a while (no answer reached the
    // program at all), or the step after it waited that long behind a
    // question nobody answered; nothing went after it but that question:
    // another unit's answer came after a silence, and whatever went before
    // reached the first unit or no unit. Any doubt leaves it unsaid.
    if (end == JobLedger::End::OtherUnit && !ledger_.sentSinceSure.isEmpty()) {
        const int last = ledger_.sentSinceSure.last();
        const bool unanswered = timedOutStep_ == last && !arrivals_->arrivedFor(last);
        const bool heldBehindSilence = handed_ && heldTooLongStep_ == index_;
        // Or every step was out and the question after the last went
        // unanswered for a try's time while the link still stood.
        const bool confirmUnanswered = phase_ == Phase::Confirming && confirmUnanswered_;
        ledger_.silenceBeforeOther = unanswered || heldBehindSilence || confirmUnanswered;
    }
    arrivals_->stop();
    watch_.stop();
    run_.reset();
    ledger_.end = end;
    phase_ = Phase::Ending;
    if (!handed_) {
        complete();
        return;
    }
    // A step handed to the output: whether it went out is told in a moment
    // (the unit's restart can be read before the output says it wrote the
    // line that met it). One held for the unit's answer is not waited for.
    QTimer::singleShot(kOutcomeGraceMs, this, [this, token = token_] {
        if (phase_ != Phase::Ending || token != token_ || !handed_)
            return;
        handed_ = false;
        if (heldTooLongStep_ != index_)
            ledger_.perhapsSent = index_;
        complete();
    });
}

void JobRunner::complete()
{
    phase_ = Phase::Ended;
    handed_ = false;
    onWire_ = false;
    const JobLedger::End end = ledger_.end;
    Y5ProtocolHandler* h = handler();
    if (h && ledger_.modeHold && !ledger_.modeLeft) {
        // The restart took the unit out of its mode, unless the request
        // crossed its banner on the wire: it is told to leave it once it
        // says who it is.
        if (end == JobLedger::End::Restarted)
            h->noteCrossedModeRequest(ledger_.serial);
        else if (end == JobLedger::End::LinkLost || end == JobLedger::End::OtherUnit)
            ledger_.modeText = h->modeTakeBack().text(ledger_.modeHold);
        else if (ledger_.modeEntered || ledger_.failedStep < 0
                 || !entersMode(job_.steps.at(ledger_.failedStep).kind)
                 || ledger_.marks.at(ledger_.failedStep) == JobLedger::Mark::Sent)
            // Still linked: it did not confirm leaving the mode.
            ledger_.modeText = QStringLiteral("The BMS SN %1 did not confirm that it left its configuration mode: "
                                              "it may still be in it, its normal operation stopped, and is told "
                                              "again to leave it the next time it is linked. If its normal "
                                              "operation does not resume, restart it.")
                                   .arg(JobLedger::serialText(ledger_.serial));
    }
    Finished finished = std::move(finished_);
    finished_ = nullptr;
    const JobLedger ledger = ledger_;
    QMetaObject::invokeMethod(
        this,
        [this, finished, ledger] {
            // Running until its end is told: a job started in between would
            // have its phase reset here and its caller hear the old end.
            phase_ = Phase::Idle;
            running_ = false;
            if (finished)
                finished(ledger);
        },
        Qt::QueuedConnection);
}
