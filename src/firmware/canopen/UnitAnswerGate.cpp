#include "UnitAnswerGate.h"

#include "Y5ProtocolHandler.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThread>

#include <thread>

namespace {

using Ms = std::chrono::milliseconds;
constexpr auto kLookSlice = Ms(2);

bool onGuiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

QMutex g_cutMutex;
CanDownloadCut g_cut;

} // namespace

UnitAnswerGate::UnitAnswerGate(Y5ProtocolHandler* handler, std::function<void()> readPort)
    : h_(handler), readPort_(std::move(readPort))
{
    const Clock::time_point now = Clock::now();
    lastLook_ = now;
    // Nothing is known of the unit yet: the first frame asks.
    answeredAt_ = now - Ms(kSilentMs);
    askedAt_ = answeredAt_;
    if (!h_) {
        end_ = End::LinkChanged;
        return;
    }
    serial_ = h_->deviceSerial();
    session_ = h_->linkSession();
    restarts_ = h_->unitRestarts();
    answers_ = h_->linkedUnitAnswers();
    if (session_ == 0)
        end_ = End::LinkChanged;
}

QString UnitAnswerGate::otherSerial() const
{
    return h_ && session_ != 0 ? h_->otherUnitThatEnded(session_) : QString();
}

bool UnitAnswerGate::runEnded()
{
    if (end_ != End::Running)
        return true;
    if (h_->linkSession() != session_)
        end_ = End::LinkChanged;
    else if (h_->unitRestarts() != restarts_)
        end_ = End::Restarted;
    return end_ != End::Running;
}

void UnitAnswerGate::look(Clock::time_point now)
{
    const quint64 answers = h_->linkedUnitAnswers();
    if (answers != answers_) {
        answers_ = answers;
        // It came after the last look: the unit was on the line then. The
        // frames after its question may have gone on after the unit said it.
        answeredAt_ = std::max(answeredAt_, lastLook_);
        framesSinceAnswer_ = frames_ - (asked_ ? framesAtAsk_ : framesAtLook_);
        asked_ = false;
    }
    lastLook_ = now;
    framesAtLook_ = frames_;
}

void UnitAnswerGate::ask(Clock::time_point now)
{
    if (!asked_)
        framesAtAsk_ = frames_;
    asked_ = true;
    askedAt_ = now;
    h_->sendVersionRequest();
}

void UnitAnswerGate::askFirst()
{
    if (end_ != End::Running)
        return;
    const Clock::time_point now = Clock::now();
    look(now);
    answeredAt_ = now - Ms(kSilentMs);
    // Asked again at once: an open question may have been asked before.
    askedAt_ = answeredAt_;
}

bool UnitAnswerGate::pass(const std::function<bool()>& stop)
{
    if (!h_ || runEnded())
        return false;
    // The window's thread never waits here (it reads what answers).
    if (onGuiThread())
        return true;
    Clock::time_point heldSince{};
    bool held = false;
    for (;;) {
        if ((stop && stop()) || runEnded())
            return false;
        if (held && readPort_)
            readPort_();
        Clock::time_point now = Clock::now();
        look(now);
        const auto age = now - answeredAt_;
        if (age < Ms(kFreshMs)) {
            // Asked beside the frames, so that its answer comes before the
            // next frame needs it.
            if (!asked_ && age >= Ms(kAskAfterMs))
                ask(now);
            ++frames_;
            ++framesSinceAnswer_;
            return true;
        }
        if (!held) {
            held = true;
            heldSince = now;
        }
        if (now - heldSince >= Ms(kSilentMs)) {
            end_ = End::Silent;
            return false;
        }
        if (!asked_ || now - askedAt_ >= Ms(kAskAgainMs))
            ask(now);
        std::this_thread::sleep_for(kLookSlice);
    }
}

void CanDownloadCut::note(const CanDownloadCut& cut)
{
    QMutexLocker lock(&g_cutMutex);
    g_cut = cut;
}

CanDownloadCut CanDownloadCut::take(quint16 deviceType, quint32 deviceSerial)
{
    QMutexLocker lock(&g_cutMutex);
    if (g_cut.end == UnitAnswerGate::End::Running || g_cut.deviceType != deviceType
        || g_cut.deviceSerial != deviceSerial)
        return CanDownloadCut();
    const CanDownloadCut cut = g_cut;
    g_cut = CanDownloadCut();
    return cut;
}

void CanDownloadCut::forget()
{
    QMutexLocker lock(&g_cutMutex);
    g_cut = CanDownloadCut();
}
