#pragma once

#include "ModeTakeBack.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

class Y5ProtocolHandler;

// Who answers on the port during a CAN device download, asked from the
// download's own thread (the link's gate and keep-alive stand aside while a
// download owns the link). A frame or mode request goes out only shortly
// after the unit the download began with last said who it is; the unit is
// asked again beside the frames, and once its answer is overdue the next
// frame waits for it. A break in the cable (no answer at all) so holds the
// frames before another unit put on the cable could take one; another
// unit's answers end the link session, and with it the download.
class UnitAnswerGate
{
public:
    using Clock = std::chrono::steady_clock;
    // A frame goes out this soon after the unit last said who it is...
    static constexpr int kFreshMs = 150;
    // ...which it is asked again once its last answer is this old.
    static constexpr int kAskAfterMs = 50;
    // A held frame asks again this often, and gives up (the line silent)
    // after this long.
    static constexpr int kAskAgainMs = 500;
    static constexpr int kSilentMs = 4000;

    enum class End
    {
        Running,
        LinkChanged, // the session ended: the port lost, or another unit answers
        Restarted,   // the unit started again
        Silent,      // nobody said who it is while a frame waited
    };

    // readPort: reads what reached the port, for a download that blocks the
    // thread that would read it; empty when another thread reads.
    UnitAnswerGate(Y5ProtocolHandler* handler, std::function<void()> readPort = {});

    // Before a frame: true when it may go out. False once the download's
    // run ended (end() says how), or stop() asks it to; nothing may go
    // out then.
    bool pass(const std::function<bool()>& stop = {});
    // The next pass waits for an answer that comes after this call: a mode
    // request is never sent on an answer read before it.
    void askFirst();
    End end() const { return end_; }
    // The serial (as the unit says it) of the unit the download began with,
    // and of another unit whose answers ended the session.
    QString serial() const { return serial_; }
    QString otherSerial() const;
    // Frames passed since the question the unit last answered went out
    // (they reached it, no unit, or the unit put on the cable after it).
    int framesSinceAnswer() const { return framesSinceAnswer_; }
    Y5ProtocolHandler* handler() const { return h_; }

private:
    bool runEnded();
    // The unit's answers counted since the last look: when one came, it came
    // after that look.
    void look(Clock::time_point now);
    void ask(Clock::time_point now);

    Y5ProtocolHandler* h_;
    std::function<void()> readPort_;
    QString serial_;
    quint64 session_ = 0;
    quint64 restarts_ = 0;
    quint64 answers_ = 0;
    Clock::time_point lastLook_;
    Clock::time_point answeredAt_; // the unit surely on the line
    Clock::time_point askedAt_;
    bool asked_ = false; // a question not answered yet
    // Frames passed in all, when the first open question went and at the
    // last look.
    int frames_ = 0;
    int framesAtAsk_ = 0;
    int framesAtLook_ = 0;
    std::atomic<End> end_{End::Running};
    std::atomic<int> framesSinceAnswer_{0};
};

// How the last CAN device download that its link cut ended, for the one box
// that says so. The download notes it before it reports its failure; the
// page takes it with that report. Any thread.
struct CanDownloadCut
{
    UnitAnswerGate::End end = UnitAnswerGate::End::Running;
    QString serial;      // the unit it began with
    QString otherSerial; // another unit that answers now
    int framesSinceAnswer = 0;
    quint16 deviceType = 0;
    quint32 deviceSerial = 0;
    // The hold of the unit's configuration mode, and whether the download
    // got so far as to ask for it.
    ModeTakeBack::Ticket modeHold = 0;
    bool modeAsked = false;
    // The device took the whole image and checked it.
    bool deviceDone = false;

    static void note(const CanDownloadCut& cut);
    // The cut of that device's download, taken once; end Running when none.
    static CanDownloadCut take(quint16 deviceType, quint32 deviceSerial);
    static void forget();
};
