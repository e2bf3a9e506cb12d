#include "CommunicatorSelector.h"

#include "DummyCommunicator.h"
#include "Log.h"
#include "Y5ProtocolHandler.h"

#include <QMutexLocker>
#include <QThread>

#include <algorithm>

CommunicatorSelector* CommunicatorSelector::instance()
{
    static CommunicatorSelector selector;
    return &selector;
}

CommunicatorSelector::CommunicatorSelector() : QObject(nullptr)
{
    qRegisterMetaType<CommunicatorSelector::Selection>("CommunicatorSelector::Selection");
    qRegisterMetaType<AbstractCommunicator*>("AbstractCommunicator*");
    factories_[Serial] = [] { return new Communicator; };
    factories_[Dummy] = [] { return new DummyCommunicator; };
}

CommunicatorSelector::~CommunicatorSelector()
{
    shutDown(current_, thread_);
    for (const auto& r : qAsConst(retired_))
        shutDown(r.first, r.second);
}

void CommunicatorSelector::shutDown(Communicator* c, QThread* t)
{
    if (!c)
        return;
    if (t)
        QObject::disconnect(t, &QThread::finished, nullptr, nullptr); // the selector is going
    if (t && t->isRunning()) {
        c->requestStop();
        if (!t->wait(10000))
            return; // never delete a running thread or what it works on
    }
    delete c;
    delete t;
}

void CommunicatorSelector::setFactory(Selection kind, Factory factory)
{
    QMutexLocker lock(&mutex_);
    if (kind <= Dummy)
        factories_[kind] = std::move(factory);
}

void CommunicatorSelector::setProtocolHandler(Y5ProtocolHandler* handler)
{
    QMutexLocker lock(&mutex_);
    handler_ = handler;
    if (current_)
        bindHandler(current_);
}

void CommunicatorSelector::bindHandler(Communicator* c)
{
    if (!handler_)
        return;
    c->setProtocolHandler(handler_);
    connect(c, &CommunicatorBase::sigDataReceived, handler_, &Y5ProtocolHandler::slotDataReceived,
            Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
    handler_->setCommunicator(c);
}

bool CommunicatorSelector::currentHasStopped() const
{
    return current_ && (*currentEnded_ || current_->isStopRequested() || (thread_ && thread_->isFinished()));
}

void CommunicatorSelector::allowCommunicatorSelection()
{
    selectionAllowed = true;
}

bool CommunicatorSelector::startCommunicator()
{
    QMutexLocker lock(&mutex_);
    if (!thread_ || thread_->isRunning() || thread_->isFinished())
        return false;
    if (switching_) {
        startWanted_ = true;
        return false;
    }
    selectionAllowed = false;
    thread_->start();
    return true;
}

bool CommunicatorSelector::select(Selection kind)
{
    // Nothing waits in here: a change asked by a slot of the announcement
    // (the Bluetooth page turned off as Bluetooth comes) simply follows it.
    QMutexLocker lock(&mutex_);
    if (kind > Dummy)
        return false;
    if (kind == kind_ && !currentHasStopped())
        return true;
    if (!factories_[kind]) {
        logMessage(QStringLiteral("No transport of kind %1 is available").arg(int(kind)), 0);
        return false;
    }
    Communicator* next = factories_[kind]();
    if (!next)
        return false;

    Communicator* old = current_;
    QThread* oldThread = thread_;
    if (switching_) {
        // The transport chosen before never ran nor was announced: the old
        // one, still ending, is replaced by this one instead.
        retire(old, oldThread);
    } else if (old) {
        old->resetConnection();
        old->requestStop();
        // Its loop ends on the request (within kStopHeededMs): the change
        // completes from the event loop, nobody waits for it here. Connected
        // before the look at the thread, so that its end is never missed.
        const quint64 change = ++changes_;
        if (oldThread)
            connect(oldThread, &QThread::finished, this, [this, change] { completeSwitch(change); },
                    Qt::QueuedConnection);
        if (oldThread && oldThread->isRunning()) {
            switching_ = true;
            stoppingThread_ = oldThread;
            stopAsked_.start();
        }
        retire(old, oldThread);
    }

    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("Communicator Thread"));
    auto ended = std::make_shared<std::atomic<bool>>(false);
    current_ = next;
    thread_ = thread;
    currentEnded_ = ended;
    kind_ = kind;
    startWanted_ = false;
    next->moveToThread(thread);
    connect(thread, &QThread::started, next, &Communicator::run, Qt::QueuedConnection);
    // quit() is safe from any thread; called directly it does not depend on
    // an event loop running where the thread object lives.
    connect(next, &CommunicatorBase::done, thread, &QThread::quit, Qt::DirectConnection);
    connect(next, &CommunicatorBase::done, next, [ended] { *ended = true; }, Qt::DirectConnection);
    connect(thread, &QThread::finished, this, &CommunicatorSelector::allowCommunicatorSelection,
            Qt::QueuedConnection);
    if (!switching_)
        announce();
    return true;
}

void CommunicatorSelector::announce()
{
    bindHandler(current_);
    // A slot may change the transport again: the rest of the change that
    // announces goes by what is current after it.
    emit CommunicatorChanged(kind_, current_);
}

void CommunicatorSelector::completeSwitch(quint64 change)
{
    QMutexLocker lock(&mutex_);
    if (!switching_ || change != changes_)
        return;
    switching_ = false;
    stoppingThread_ = nullptr;
    selectionAllowed = true;
    // A loop slow to end is a fault of its own: said where it can be found.
    if (stopAsked_.isValid() && stopAsked_.elapsed() > kStopHeededMs)
        logMessage(QStringLiteral("The previous link took %1 ms to stop").arg(stopAsked_.elapsed()), 0);
    announce();
    if (startWanted_) {
        startWanted_ = false;
        selectionAllowed = false;
        thread_->start();
    }
}

bool CommunicatorSelector::finishSwitch(int ms)
{
    QThread* stopping = nullptr;
    quint64 change = 0;
    {
        QMutexLocker lock(&mutex_);
        if (!switching_)
            return true;
        stopping = stoppingThread_;
        change = changes_;
    }
    // The thread object is kept with its retired transport: it outlives this wait.
    if (!stopping->wait(ulong(std::max(ms, 0))))
        return false;
    completeSwitch(change);
    return !switching_;
}

void CommunicatorSelector::retire(Communicator* c, QThread* t)
{
    if (!c)
        return;
    // The old transport stays alive until every holder has rebound (a
    // transport that stopped on its own may still be held by the window and
    // the pages) and a while longer for workers that took its pointer just
    // before the change. The thread that is being waited for is never among
    // the oldest: the change completes first.
    retired_.append(qMakePair(c, t));
    while (retired_.size() > kRetiredKept && retired_.first().second != stoppingThread_) {
        const auto oldest = retired_.takeFirst();
        shutDown(oldest.first, oldest.second);
    }
}
