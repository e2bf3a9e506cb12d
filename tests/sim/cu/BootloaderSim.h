#pragma once

#include "ControlUnitSim.h"

#include <QByteArray>
#include <QList>
#include <QMap>

#include <condition_variable>
#include <mutex>

// The control unit's legacy serial bootloader, on the emulator's pty. While
// the emulator is in its bootloader (reached through "RS1," and the "#?"/"#"
// probe) this takes the binary frames: a big-endian 16-bit length L, then L
// bytes. Each whole frame gets one answer byte: 0x11 when taken, another byte
// when refused (fault knob), nothing when silent (fault knob). Sentences
// ("VR1,?") still reach the emulator: a byte 'A'..'Z' at a frame boundary
// begins a sentence, so frames here are shorter than 0x0A00 bytes.
//
// A taken firmware header (FirmwareImagesSim.h) begins an image; once all
// the frames it announces are taken, the unit starts the new firmware, which
// reports the header's version. An image cut off on the way, or frames
// without a header, leave the unit in its bootloader, where a new header
// begins the image again. An image it cannot start (fault knob) is taken
// frame by frame all the same; the unit then stays in its bootloader, whose
// "VR1" reply says so, until a new image (or a reset or power cycle, which
// starts the firmware it ran before: the image went to the other bank). An
// image it refuses (fault knob) is taken whole as well; the bootloader then
// starts the firmware it ran before at once, which reports its old version.
//
// Installs itself on the emulator for its lifetime. Safe from any thread.
class BootloaderSim
{
public:
    explicit BootloaderSim(ControlUnitSim& sim);
    ~BootloaderSim();
    BootloaderSim(const BootloaderSim&) = delete;
    BootloaderSim& operator=(const BootloaderSim&) = delete;

    // Fault knobs. Frames are counted by position in the image (taken
    // frames before it), so a resent frame has the same number.
    // The frame is refused this many times in a row with this answer byte.
    void refuseFrame(int frame, int times, char answer = char(0xEE));
    // From this frame on nothing is answered; -1 (default) off.
    void setSilentFrom(int frame);
    // The frame's answer leaves this long after the frame came (what
    // follows waits behind it).
    void answerLate(int frame, int ms);
    // The next n images taken whole cannot be started (firmware this unit
    // cannot run); default 0.
    void setUnstartableImages(int n);
    // The next n images taken whole fail the bootloader's check, and it
    // starts the firmware the unit ran before; default 0.
    void setRefusedImages(int n);

    // Record.
    QList<QByteArray> takenFrames() const; // whole frames, length included
    QByteArray takenImage() const;         // the taken frames joined
    int receivedFrameCount() const;        // taken, refused and unanswered
    QList<char> answers() const;           // every answer byte sent
    bool waitReceivedFrames(int n, int timeoutMs) const;
    // Images completed and started, and the version of the last one.
    int restarts() const;
    QString startedVersion() const;
    // Images taken whole that the unit could not start.
    int unstartedImages() const;
    // Images taken whole that the bootloader refused, starting the old firmware.
    int refusedImages() const;

    // The emulator's bytes while its bootloader runs; true when taken here.
    bool takeByte(ControlUnitSim& sim, char c);

private:
    void frameComplete(ControlUnitSim& sim);

    ControlUnitSim& sim_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    enum class State { Boundary, Sentence, LengthLow, Body };
    State state_ = State::Boundary;
    int remaining_ = 0;
    QByteArray frame_;
    QList<QByteArray> taken_;
    int received_ = 0;
    QList<char> answers_;
    QMap<int, QPair<int, char>> refusals_;
    int silentFrom_ = -1;
    QMap<int, int> lateAnswers_; // frame, ms
    int imageFrames_ = -1; // announced by the header; -1 without one
    int imageTaken_ = 0;
    QString imageVersion_;
    int restarts_ = 0;
    QString startedVersion_;
    int unstartable_ = 0;
    int unstarted_ = 0;
    int refusing_ = 0;
    int refused_ = 0;
};
