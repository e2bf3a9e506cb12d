/*
 * Splits the bytes the emulator hands over while in its bootloader into length-prefixed frames and
 * answers each whole frame with one byte. takeByte runs a small state machine under the mutex and
 * gives sentence bytes back to the emulator by returning false. When a frame's announced length
 * has arrived, it drops the lock and calls frameComplete. frameComplete decides under the lock
 * whether the frame is unanswered, refused or taken, and follows the image a legacy header
 * announces. Outside the lock it queues the answer on the emulator and may set its firmware
 * version and put it into Rebooting.
 */
#include "BootloaderSim.h"

#include "FirmwareImagesSim.h"

#include <chrono>

namespace {
// Answer byte for a taken frame; a refused frame gets the refusal's own byte instead.
constexpr char kTaken = 0x11;
}

BootloaderSim::BootloaderSim(ControlUnitSim& sim) : sim_(sim)
{
    // The emulator calls this hook on its loop thread for each byte, and only while its mode is
    // Bootloader; the lambda holds this, so the hook must be removed before the object goes.
    sim_.setBootloaderByteHook([this](ControlUnitSim& s, char c) { return takeByte(s, c); });
}

BootloaderSim::~BootloaderSim()
{
    // Removed here so the emulator stops calling into an object being destroyed.
    sim_.setBootloaderByteHook(nullptr);
}

void BootloaderSim::refuseFrame(int frame, int times, char answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces any earlier refusal for the same frame position; frameComplete counts the times
    // down, one per refused arrival.
    refusals_[frame] = qMakePair(times, answer);
}

void BootloaderSim::answerLate(int frame, int ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    lateAnswers_[frame] = ms;
}

void BootloaderSim::setSilentFrom(int frame)
{
    std::lock_guard<std::mutex> lock(mutex_);
    silentFrom_ = frame;
}

void BootloaderSim::setUnstartableImages(int n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    unstartable_ = n;
}

void BootloaderSim::setRefusedImages(int n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    refusing_ = n;
}

int BootloaderSim::refusedImages() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return refused_;
}

int BootloaderSim::unstartedImages() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return unstarted_;
}

int BootloaderSim::restarts() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return restarts_;
}

QString BootloaderSim::startedVersion() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return startedVersion_;
}

QList<QByteArray> BootloaderSim::takenFrames() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return taken_;
}

QByteArray BootloaderSim::takenImage() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Each stored frame keeps its two length bytes, so these appear in the joined image too.
    QByteArray all;
    for (const QByteArray& f : taken_)
        all += f;
    return all;
}

int BootloaderSim::receivedFrameCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

QList<char> BootloaderSim::answers() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
}

bool BootloaderSim::waitReceivedFrames(int n, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked again on each notify from frameComplete; false when the timeout
    // passes with fewer than n frames received.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return received_ >= n; });
}

bool BootloaderSim::takeByte(ControlUnitSim& sim, char c)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Boundary and Sentence return early; only LengthLow and Body fall through to the completion
    // check below.
    switch (state_) {
    case State::Boundary:
        // An upper-case letter starts a sentence that belongs to the emulator. '#' is passed on as
        // well but keeps the boundary, so the probe answer reaches the emulator and the next byte
        // may start a frame at once.
        if ((c >= 'A' && c <= 'Z') || c == '#') {
            state_ = c == '#' ? State::Boundary : State::Sentence;
            return false;
        }
        if (c == '\r' || c == '\n')
            return false;
        // Any other byte is the length's high byte; with lengths below 0x0A00 it is 0x00..0x09,
        // which none of the checks above claim.
        frame_ = QByteArray(1, c);
        state_ = State::LengthLow;
        return true;
    case State::Sentence:
        if (c == '\r' || c == '\n')
            state_ = State::Boundary;
        return false;
    case State::LengthLow:
        frame_.append(c);
        // Big-endian length: bytes 0x01 0x02 leave 258 body bytes to come.
        remaining_ = (quint8(frame_[0]) << 8) | quint8(c);
        state_ = State::Body;
        break;
    case State::Body:
        frame_.append(c);
        --remaining_;
        break;
    }
    // A length of 0 completes the frame right after its second byte, holding only the length
    // bytes.
    if (remaining_ == 0) {
        state_ = State::Boundary;
        // Unlocked first because frameComplete takes the same non-recursive mutex and calls into
        // the emulator.
        lock.unlock();
        frameComplete(sim);
    }
    return true;
}

void BootloaderSim::frameComplete(ControlUnitSim& sim)
{
    bool answer = true;
    int lateMs = 0;
    char byte = kTaken;
    bool restart = false;
    bool oldFirmware = false;
    QString version;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++received_;
        // The position is the number of frames taken so far, so a refused or unanswered frame does
        // not advance it and its resend meets the same knobs.
        const int index = taken_.size();
        lateMs = lateAnswers_.value(index);
        auto refusal = refusals_.find(index);
        // Silence wins over a refusal. Such a frame is counted as received but is neither taken
        // nor answered.
        if (silentFrom_ >= 0 && index >= silentFrom_) {
            answer = false;
        } else if (refusal != refusals_.end() && refusal->first > 0) {
            --refusal->first;
            byte = refusal->second;
        } else {
            taken_.append(frame_);
            int frames = 0;
            QString headerVersion;
            // The length bytes are skipped. A header restarts the image count even in the middle
            // of an image.
            if (FirmwareImagesSim::readLegacyHeader(frame_.mid(2), &frames, &headerVersion)) {
                imageFrames_ = frames;
                imageTaken_ = 0;
                imageVersion_ = headerVersion;
            }
            // The header frame itself counts as the first of the announced frames. Setting -1
            // below stops frames after the image from counting until a new header comes.
            if (imageFrames_ > 0 && ++imageTaken_ == imageFrames_) {
                imageFrames_ = -1;
                if (refusing_ > 0) {
                    // The check fails: the firmware of before runs again.
                    --refusing_;
                    ++refused_;
                    oldFirmware = true;
                } else if (unstartable_ > 0) {
                    // Written, but its start check fails: the bootloader
                    // goes on waiting for an image.
                    --unstartable_;
                    ++unstarted_;
                } else {
                    // A started image records its header's version; an unstartable one changes
                    // nothing on the emulator, so it stays in its bootloader.
                    restart = true;
                    version = imageVersion_;
                    ++restarts_;
                    startedVersion_ = version;
                }
            }
        }
        if (answer)
            answers_.append(byte);
        frame_.clear();
        changed_.notify_all();
    }
    // Queued outside the lock because sendRaw takes the emulator's mutex; lateMs pushes its due
    // time back.
    if (answer)
        sim.sendRaw(QByteArray(1, byte), lateMs);
    // The version is set before the mode. When the reboot ends, the emulator's banner and VR1
    // replies already carry the new version; a refused image keeps the old one.
    if (restart)
        sim.setFirmwareVersion(version);
    if (restart || oldFirmware)
        sim.setMode(ControlUnitSim::Mode::Rebooting);
}
