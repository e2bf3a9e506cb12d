#include "Communicator.h"

#include "DonglePort.h"
#include "HeldPorts.h"
#include "Log.h"
#include "PortAccess.h"
#include "PortList.h"
#include "Y5ProtocolHandler.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSerialPortInfo>
#include <QSettings>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#if defined(Q_OS_LINUX)
#include <pthread.h>
#include <sys/prctl.h>
#endif

// One sentence handed to the output thread, a probe answer, or a hold.
struct Communicator::Outgoing
{
    QByteArray bytes;
    unsigned pauseMs = 0;
    quint64 epoch = 0;
    SendReport report;
    // A probe answer: ahead of what has not begun, without a pause.
    bool urgent = false;
    // A hold: no bytes, only its pause.
    bool hold = false;
    // For a caller that waits for the outcome.
    bool waited = false;
    // Set when the output thread first takes it up: its pause runs until due.
    // A caller that waits for its sentence would have paused before handing
    // it over: its pause counts from then.
    bool begun = false;
    std::chrono::steady_clock::time_point handedOver;
    std::chrono::steady_clock::time_point notBefore;
    std::chrono::steady_clock::time_point due;
    // Its first bytes are on the wire: the rest goes before anything else.
    bool partlyWritten = false;
    bool finished = false;
    bool written = false;
};

namespace {
std::atomic<int> g_writeStallMs{SerialPort::kWriteStallMs};
constexpr auto kAwakeBeforeDue = std::chrono::microseconds(150);
} // namespace

int Communicator::writeStallMs()
{
    return g_writeStallMs;
}

void Communicator::setWriteStallMs(int ms)
{
    g_writeStallMs = ms;
}

Communicator::Communicator() : port_(std::make_unique<SerialPort>()) {}

Communicator::~Communicator()
{
    stopOutput();
}

bool Communicator::isLoopThread() const
{
    QThread* loop = loopThread_;
    return loop == nullptr || loop == QThread::currentThread();
}

void Communicator::closePortNow(bool dropOutput)
{
    // What was handed over before the close goes out first ("FD1," and then
    // a reset of the link): a sentence the user asked for is not lost to
    // the close that follows it.
    if (!dropOutput && port_->isOpen())
        waitForHandedOver();
    // Under the port mutex, so a close never lands inside a buffered read or
    // a sentence write of another thread.
    QMutexLocker lock(&portMutex_);
    QMutexLocker outputLock(&outputMutex_);
    if (dropOutput)
        port_->resumeOutput(true);
    if (port_->isOpen())
        ++outputEpoch_;
    port_->close();
}

void Communicator::sleepMs(int ms) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stopRequested_) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::milliseconds(0))
            break;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
    }
}

bool Communicator::receiveBufferFull()
{
    QMutexLocker lock(&portMutex_);
    return nBytesInDataBuffer_ >= DATA_BUF_LEN - 1;
}

void Communicator::waitForBytes(int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // A full buffer takes no bytes: waiting on the port would not wait.
    if (!port_->isOpen() || receiveBufferFull()) {
        sleepMs(ms);
        return;
    }
    // In steps, so that a stop or a close request is seen promptly. A step
    // as long as the run loop's wait between two CAN job turns: each
    // wake-up costs the processor, and this one lasts as long as the link.
    while (!stopRequested_ && !closeRequested_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        if (port_->waitForReadable(int(std::min<qint64>(left.count(), 30))))
            return;
    }
}

QString Communicator::portName() const
{
    QMutexLocker lock(&nameMutex_);
    return portName_;
}

void Communicator::setConnectedPortName(const QString& name)
{
    QMutexLocker lock(&nameMutex_);
    portName_ = name;
}

void Communicator::setAnsweringPortName(const QString& name)
{
    QMutexLocker lock(&nameMutex_);
    // A port the user chose since the attempt began stays the choice.
    if (attemptChoice_ == portChoices_)
        portName_ = name;
}

void Communicator::resetConnection()
{
    // A user's write just before (held until the unit says who it is) is
    // not lost to the reset.
    if (handler_ && linked)
        handler_->settleHeldWrites();
    endLink();
    if (handler_)
        handler_->resetSessionState();
    emit sigStatusChanged(0);
}

void Communicator::endLink()
{
    // Its mode is not known any more either.
    linked = false;
}

void Communicator::setProtocolHandler(Y5ProtocolHandler* handler)
{
    handler_ = handler;
    if (handler)
        handler->bindTransport(this);
    else
        bindBeliefs(nullptr);
}

bool Communicator::isConfigModeActive() const
{
    const Y5ProtocolHandler* h = handler_;
    return h && h->unit().configMode();
}

void Communicator::releaseRestoreHold()
{
    endLink();
    restoreHold = false;
    // The held session ends here: the window hears it before the next one,
    // which reads the configuration back.
    emit sigStatusChanged(0);
}

QList<PortRecord> Communicator::availablePorts()
{
    QList<PortRecord> out;
    for (const PortEntry& p : availableSerialPorts())
        out.append(PortRecord::fromEntry(p));
    return out;
}

PortRecord PortRecord::fromEntry(const PortEntry& p)
{
    PortRecord r;
    r.portName = p.name;
    r.physicalName = p.systemLocation;
    r.friendlyName = p.description;
    r.vendorId = p.vendorId;
    r.productId = p.productId;
    return r;
}

void Communicator::close()
{
    // A close from another thread could race a read in progress.
    if (isLoopThread())
        closePortNow();
    else
        requestPortClose();
}

void Communicator::setTimeout(int ms)
{
    port_->setTimeout(ms);
}

QByteArray Communicator::readAll()
{
    return port_->readAll();
}

void Communicator::setFlowControl(SerialPort::FlowControl flow)
{
    port_->setFlowControl(flow);
}

qint64 Communicator::read(char* buffer, qint64 max)
{
    return port_->read(buffer, max);
}

qint64 Communicator::readAvailable(char* buffer, qint64 max)
{
    return port_->read(buffer, max, 0);
}

qint64 Communicator::write(const char* data, qint64 count)
{
    // The port is only held for each write: while the output waits for room
    // (the unit sent XOFF), reads and a close go on.
    const quint64 epoch = outputEpoch_;
    qint64 done = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    while (done < count) {
        qint64 n;
        {
            QMutexLocker lock(&outputMutex_);
            // Closed meanwhile: the bytes belonged to that session.
            n = outputEpoch_ == epoch ? port_->writeSome(data + done, count - done) : -1;
        }
        if (n < 0)
            return done > 0 ? done : -1;
        const auto now = std::chrono::steady_clock::now();
        if (n > 0) {
            done += n;
            lastProgress = now;
            continue;
        }
        const int stallMs = g_writeStallMs;
        if (now - lastProgress >= std::chrono::milliseconds(stallMs)) {
            // Stopped for longer than a unit pauses (an XOFF in line noise,
            // and no XON ever): the output must not stay mute.
            {
                QMutexLocker lock(&outputMutex_);
                port_->resumeOutput(true);
            }
            lineCut_ = true;
            logMessage(QStringLiteral("Output on port %1 stayed stopped for %2 s: resumed it and dropped the unsent "
                                      "bytes")
                           .arg(port_->portName())
                           .arg(stallMs / 1000.0),
                       0);
            return done > 0 ? done : -1;
        }
        if (stopRequested_ || outputStop_)
            return done > 0 ? done : -1;
        // In steps, so that a stop is seen promptly.
        port_->waitForWritable(20);
    }
    return done;
}

void Communicator::flush()
{
    port_->flush();
}

void Communicator::setPortName(const QString& name)
{
    port_->setPortName(name);
}

bool Communicator::open()
{
    return port_->open();
}

void Communicator::setBaudRate(int baud)
{
    port_->setBaudRate(baud);
}

void Communicator::setParity(SerialPort::Parity parity)
{
    port_->setParity(parity);
}

void Communicator::setDataBits(int bits)
{
    port_->setDataBits(bits);
}

void Communicator::setStopBits(int bits)
{
    port_->setStopBits(bits);
}

void Communicator::configurePort()
{
    setBaudRate(kBaudRate);
    setFlowControl(SerialPort::XonXoff);
    setParity(SerialPort::NoParity);
    setDataBits(8);
    setStopBits(1);
    setTimeout(100);
    flush();
}

void Communicator::clearReceiveBuffer()
{
    {
        QMutexLocker lock(&portMutex_);
        nBytesInDataBuffer_ = 0;
        dataBuffer_[0] = 0;
    }
    setTimeout(0);
    readAll();
    setTimeout(50);
}

bool Communicator::selectedPortName(QString& name)
{
    if (autoConnection)
        return true;
    const QString chosen = portNameFromEntry(portName());
    if (chosen.isEmpty()) {
        emit sigStatusChanged(0);
        return false;
    }
    name = chosen;
    return true;
}

static bool isMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

bool Communicator::writeNow(const QByteArray& bytes, quint64 epoch, bool lineStart)
{
    if (epoch != outputEpoch_)
        return false;
    // The unit refuses the cut head as a line of its own, not together with
    // this sentence. One write: a stall gives up the sentence with it.
    QByteArray out = bytes;
    if (lineStart && lineCut_.exchange(false))
        out.prepend('\r');
    const bool written = write(out.constData(), out.size()) == out.size();
    flush();
    return written;
}

bool Communicator::writeSentence(const QString& sentence, unsigned pauseMs, const SendReport& report,
                                 std::chrono::steady_clock::time_point notBefore)
{
    auto item = std::make_shared<Outgoing>();
    item->bytes = sentence.toLatin1();
    item->pauseMs = pauseMs;
    item->notBefore = notBefore;
    item->report = report;
    item->waited = !isMainThread();
    item->handedOver = std::chrono::steady_clock::now();
    return submit(item);
}

bool Communicator::writeProbeAnswer(bool wait)
{
    auto item = std::make_shared<Outgoing>();
    item->bytes = QByteArrayLiteral("#");
    item->urgent = true;
    item->waited = wait && !isMainThread();
    return submit(item);
}

void Communicator::holdOutput(unsigned ms)
{
    if (ms == 0)
        return;
    auto item = std::make_shared<Outgoing>();
    item->pauseMs = ms;
    item->hold = true;
    submit(item);
}

bool Communicator::submit(const std::shared_ptr<Outgoing>& item)
{
    {
        std::unique_lock<std::mutex> lock(outputQueueMutex_);
        if (outputRunning_ || (!outputStopping_ && writeMayWait())) {
            if (outputStopping_) {
                lock.unlock();
                // The loop is ending: nothing more goes out of it.
                if (item->report)
                    item->report(false);
                return false;
            }
            startOutputLocked();
            item->epoch = outputEpoch_;
            if (!writeAtOnce(item, lock))
                outputQueue_.push_back(item);
            outputWake_.notify_all();
            if (!item->waited)
                return true;
            while (!item->finished)
                outputWake_.wait(lock);
            return item->written;
        }
    }
    // No output thread, and a write that cannot wait: the caller writes.
    if (item->hold)
        return true;
    if (item->pauseMs > 0 && !item->urgent)
        std::this_thread::sleep_for(std::chrono::milliseconds(item->pauseMs));
    std::this_thread::sleep_until(item->notBefore);
    bool written;
    {
        QMutexLocker lock(&directWriteMutex_);
        written = writeNow(item->bytes, outputEpoch_);
    }
    if (item->report)
        item->report(written);
    return written;
}

bool Communicator::writeAtOnce(const std::shared_ptr<Outgoing>& item, std::unique_lock<std::mutex>& lock)
{
    // A sentence due now with nothing before it goes out from here: handing
    // it to the sleeping output thread costs a wake-up, tens of microseconds
    // per line of a file load. Only what the port takes at once: anything
    // else (a stall, an error and its report) is the output thread's.
    if (item->hold || item->urgent || item->pauseMs > 0 || outputStop_ || lineCut_ || !outputQueue_.empty()
        || outputInFlight_ || item->notBefore > std::chrono::steady_clock::now())
        return false;
    outputInFlight_ = item;
    lock.unlock();
    qint64 n;
    {
        QMutexLocker portLock(&outputMutex_);
        n = outputEpoch_ == item->epoch ? port_->writeSome(item->bytes.constData(), item->bytes.size()) : -1;
    }
    const bool whole = n == item->bytes.size();
    if (whole && item->report)
        item->report(true);
    lock.lock();
    outputInFlight_.reset();
    if (whole) {
        item->written = true;
        item->finished = true;
    } else {
        // The rest first, before anything handed over meanwhile.
        if (n > 0) {
            item->bytes.remove(0, int(n));
            item->partlyWritten = true;
        }
        outputQueue_.push_front(item);
    }
    return true;
}

void Communicator::waitForHandedOver()
{
    std::unique_lock<std::mutex> lock(outputQueueMutex_);
    if (!outputRunning_ || outputStopping_ || outputThread_.get_id() == std::this_thread::get_id())
        return;
    std::vector<std::shared_ptr<Outgoing>> before(outputQueue_.begin(), outputQueue_.end());
    if (outputInFlight_)
        before.push_back(outputInFlight_);
    // Bounded by what stands still, not by the clock: a write stalled by the
    // unit gives up after the write-stall limit, and the pauses still to run
    // are known. On a busy machine the output thread may be late by seconds;
    // as long as it gets on, what was handed over before the close is not
    // given up to it.
    const auto limitFromNow = [&before] {
        qint64 ms = writeStallMs() + 1000;
        for (const auto& item : before)
            if (!item->finished)
                ms += item->pauseMs;
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    };
    const auto unfinishedCount = [&before] {
        return std::count_if(before.begin(), before.end(), [](const auto& i) { return !i->finished; });
    };
    auto deadline = limitFromNow();
    auto left = unfinishedCount();
    while (left > 0 && !stopRequested_) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline
                                                                              - std::chrono::steady_clock::now());
        if (wait.count() <= 0)
            return;
        outputWake_.wait_for(lock, wait);
        const auto now = unfinishedCount();
        if (now < left)
            deadline = limitFromNow();
        left = now;
    }
}

int Communicator::pendingSentenceCount() const
{
    std::unique_lock<std::mutex> lock(outputQueueMutex_);
    const auto isSentence = [](const std::shared_ptr<Outgoing>& item) { return item && !item->hold; };
    return int(std::count_if(outputQueue_.begin(), outputQueue_.end(), isSentence))
           + (isSentence(outputInFlight_) ? 1 : 0);
}

void Communicator::startOutput()
{
    std::unique_lock<std::mutex> lock(outputQueueMutex_);
    startOutputLocked();
}

void Communicator::startOutputLocked()
{
    if (outputRunning_ || outputStopping_)
        return;
    outputStop_ = false;
    outputRunning_ = true;
    outputThread_ = std::thread([this] { outputLoop(); });
}

void Communicator::stopOutput()
{
    std::thread ending;
    {
        std::unique_lock<std::mutex> lock(outputQueueMutex_);
        if (!outputRunning_ || outputStopping_)
            return;
        outputStopping_ = true;
        outputStop_ = true;
        outputWake_.notify_all();
        ending = std::move(outputThread_);
    }
    ending.join();
    std::unique_lock<std::mutex> lock(outputQueueMutex_);
    outputRunning_ = false;
    outputStopping_ = false;
}

std::deque<std::shared_ptr<Communicator::Outgoing>>::iterator
Communicator::nextDueLocked(std::chrono::steady_clock::time_point now)
{
    // A sentence's pause delays that sentence alone: a status poll resting
    // before it goes out does not hold a read-out query handed over after it
    // by another thread. What one thread sends keeps its order: a waiting
    // caller hands over one sentence at a time, and of the sentences handed
    // over without waiting (the main thread's) only the first is due, its
    // pause counted from when the one before it went out. A hold is passed
    // by nothing handed over after it.
    auto best = outputQueue_.end();
    bool unwaitedSeen = false;
    for (auto it = outputQueue_.begin(); it != outputQueue_.end(); ++it) {
        Outgoing& i = **it;
        if (i.hold && it != outputQueue_.begin())
            break;
        if (!i.waited && !i.hold) {
            if (unwaitedSeen)
                continue;
            unwaitedSeen = true;
        }
        if (!i.begun) {
            i.begun = true;
            const auto pause = std::chrono::milliseconds(i.pauseMs);
            // A caller that waits for its sentence would have paused before
            // handing it over: its pause counts from then.
            i.due = std::max(i.waited ? i.handedOver + pause : now + pause, i.notBefore);
        }
        if (best == outputQueue_.end() || i.due < (*best)->due)
            best = it;
        if (i.hold)
            break;
    }
    return best;
}

void Communicator::outputLoop()
{
#if defined(Q_OS_LINUX)
    pthread_setname_np(pthread_self(), "Sentence Output");
    // The pauses before sentences are a few ms: slept to the microsecond,
    // not with the default 50 us of slack.
    prctl(PR_SET_TIMERSLACK, 1UL);
#endif
    std::unique_lock<std::mutex> lock(outputQueueMutex_);
    for (;;) {
        if (outputQueue_.empty() || outputInFlight_) {
            if (outputStop_ && outputQueue_.empty() && !outputInFlight_)
                return;
            // Nothing, or a sentence another thread writes at once.
            outputWake_.wait(lock);
            continue;
        }
        std::shared_ptr<Outgoing> item;
        const auto urgent = std::find_if(outputQueue_.begin(), outputQueue_.end(),
                                         [](const std::shared_ptr<Outgoing>& i) { return i->urgent; });
        if (outputStop_ || outputQueue_.front()->partlyWritten) {
            item = outputQueue_.front();
            outputQueue_.pop_front();
        } else if (urgent != outputQueue_.end()) {
            item = *urgent;
            outputQueue_.erase(urgent);
        } else {
            const auto now = std::chrono::steady_clock::now();
            const auto next = nextDueLocked(now);
            item = *next;
            if (now < item->due) {
                // A probe answer, or a sentence due sooner, handed over
                // meanwhile goes out first. The last stretch is slept to the
                // microsecond: a read-out waits 3 ms before every query, and
                // a millisecond rounded up on each would lengthen it by a
                // fifth. The very end is waited awake: a sleeping thread
                // wakes some 40-60 us late, once per query.
                const auto left = item->due - now;
                if (left > std::chrono::microseconds(1500)) {
                    outputWake_.wait_for(lock, left - std::chrono::milliseconds(1));
                } else {
                    lock.unlock();
                    if (left > kAwakeBeforeDue)
                        std::this_thread::sleep_until(item->due - kAwakeBeforeDue);
                    while (std::chrono::steady_clock::now() < item->due)
                        std::this_thread::yield();
                    lock.lock();
                }
                continue;
            }
            outputQueue_.erase(next);
        }
        outputInFlight_ = item;
        lock.unlock();
        // Ending: what is still waiting is given up, and said so.
        bool written = false;
        if (item->hold)
            written = true;
        else if (!outputStop_)
            written = writeNow(item->bytes, item->epoch, !item->partlyWritten);
        if (item->report)
            item->report(written);
        lock.lock();
        outputInFlight_.reset();
        item->written = written;
        item->finished = true;
        outputWake_.notify_all();
    }
}

void Communicator::selectPort(const QString& entry)
{
    {
        QMutexLocker lock(&nameMutex_);
        portName_ = entry;
        ++portChoices_;
    }
    // A search under way holds the new choice at once.
    if (!autoConnection && chosenPort_.isHolding()) {
        const QString name = portNameFromEntry(entry);
        holdChosenPort(name.isEmpty() ? QString() : portSystemLocation(name));
    }
    resetConnection();
}

bool Communicator::holdChosenPort(const QString& path)
{
    if (path.isEmpty() || isDonglePortPath(path)) {
        chosenPort_.release();
        return false;
    }
    chosenPort_.hold(path);
    return true;
}

bool Communicator::readIntoBuffer()
{
    qint64 n;
    {
        QMutexLocker lock(&portMutex_);
        n = readAvailable(dataBuffer_ + nBytesInDataBuffer_, DATA_BUF_LEN - 1 - nBytesInDataBuffer_);
        if (n < 0)
            return false;
        nBytesInDataBuffer_ += int(n);
        dataBuffer_[nBytesInDataBuffer_] = 0;
    }
    // The handler's slot (direct connection) takes the port mutex itself.
    if (n > 0)
        emit sigDataReceived();
    return true;
}

void Communicator::setAutoConnection(bool on)
{
    autoConnection = on;
    // Told at every start: the store is written (and waited for) only when
    // the choice is new.
    QSettings settings;
    const QString key = QStringLiteral("AutoConnection");
    if (!settings.contains(key) || settings.value(key).toBool() != on)
        settings.setValue(key, on);
}

int Communicator::tryPort(const QString& name, const QString& path)
{
    logMessage(QStringLiteral("Trying to connect on port ") + name, 3);
    attemptChoice_ = portChoices_;
    setPortName(path);
    closePortNow();
    if (!open()) {
        logMessage(QStringLiteral("Cannot open port %1 %2 %3")
                       .arg(name, port_->errorString())
                       .arg(port_->errorNumber()),
                   0);
        passProblems_.append(
            portOpenProblemText(name, path, port_->errorNumber(), port_->errorString(), port_->refusingHolder()));
        return 0;
    }
    logMessage(QStringLiteral("Port opened ") + name, 0);
    configurePort();
    clearReceiveBuffer();
    if (!handler_) {
        closePortNow();
        return 0;
    }
    handler_->clearSentenceQueue();
    for (int attempt = 0; attempt < 4; ++attempt) {
        bool isLedOrCan = false;
        const bool ok = handler_->identifyDevice(name, isLedOrCan, attempt == 3);
        if (stopRequested_)
            return -1;
        // The user chose a port meanwhile: the unit that answered here is
        // not the one asked for, and the choice must not be overwritten.
        if (ok && attemptChoice_ != portChoices_ && !autoConnection)
            break;
        if (ok) {
            // A configuration restore that holds the link returns false with
            // the link kept: go on reading this port, not the next one.
            const bool started = handler_->startSession(isLedOrCan, name);
            return started || linked || restoreHold ? 1 : 0;
        }
    }
    closePortNow();
    return 0;
}

void Communicator::setPortProblem(const QString& text)
{
    if (text == portProblem_)
        return;
    portProblem_ = text;
    emit sigPortProblem(text);
}

bool Communicator::connectToBms()
{
    if (linked || restoreHold)
        return true;
    passProblems_.clear();
    QString chosen;
    if (!selectedPortName(chosen)) {
        setPortProblem(QString());
        return false;
    }

    if (autoConnection) {
        closePortNow();
        const QString donglePath = qEnvironmentVariable(kDonglePortVariable);
        for (const PortEntry& p : availableSerialPorts()) {
            if (stopRequested_)
                return false;
            // Never the dongle, nor a port another part of this program
            // holds (the display unit's).
            if (!isAutoConnectCandidate(p) || isDonglePort(p, donglePath)
                || isSerialPortHeldByOther(p.systemLocation, PortHolder::ControlUnit))
                continue;
            emit sigStatusChanged(0);
            const int r = tryPort(p.name, p.systemLocation);
            if (r > 0) {
                chosenPort_.hold(p.systemLocation);
                setPortProblem(QString());
            }
            if (r != 0)
                return r > 0;
        }
    } else if (!stopRequested_) {
        // The chosen port is tried once per attempt, whether or not the
        // system lists it; the dongle is never written to as a unit.
        const QString path = portSystemLocation(chosen);
        if (!holdChosenPort(path)) {
            logMessage(QStringLiteral("Cannot open port %1: it is the Bluetooth dongle").arg(chosen), 0);
            passProblems_.append(QStringLiteral("Cannot open %1: it is the Bluetooth dongle. Choose the port of the "
                                                "control unit's adapter.")
                                     .arg(chosen));
        } else {
            const int r = tryPort(chosen, path);
            if (r > 0)
                setPortProblem(QString());
            if (r != 0)
                return r > 0;
        }
    }
    if (!stopRequested_) {
        passProblems_.removeDuplicates();
        setPortProblem(passProblems_.join(QLatin1Char('\n')));
    }
    emit sigStatusChanged(0);
    return false;
}

void Communicator::run()
{
    loopThread_ = QThread::currentThread();
    startOutput();
    bool lossLogged = false;
    for (;;) {
        emit sigStatusChanged(0);
        for (;;) {
            if (stopRequested_) {
                // A serial updater still working on this port ends first:
                // whoever stopped the loop may delete the transport next.
                if (handler_)
                    handler_->endFirmwareUpdate();
                closePortNow();
                chosenPort_.release();
                stopOutput();
                loopThread_ = nullptr;
                emit done();
                return;
            }
            // Asked by the keep-alive when the unit went silent: a stopped
            // output of that session must not mute the reconnection.
            if (closeRequested_.exchange(false))
                closePortNow(true);
            if (handler_ && handler_->isFirmwareUpdating()) {
                // The updater owns the port until it ends.
                while (handler_->isFirmwareUpdating() && !stopRequested_)
                    sleepMs(20);
                closePortNow();
                continue;
            }
            if (!linked && !restoreHold) {
                if (!connectToBms()) {
                    sleepMs(1000);
                    continue;
                }
            }
            if (!readIntoBuffer()) {
                // While a restore holds the link with the port closed every
                // read fails at once: pause, and say it once.
                if (!lossLogged)
                    logMessage(QStringLiteral("Lost connection to BMS due to error receiving data"), 0);
                lossLogged = restoreHold;
                endLink();
                // A different unit may answer next: nothing of this one's
                // session is kept.
                if (handler_)
                    handler_->resetSessionState();
                closePortNow();
                if (restoreHold)
                    sleepMs(1000);
                break;
            }
            lossLogged = false;
            waitForBytes(takeJobTurn());
        }
    }
}
