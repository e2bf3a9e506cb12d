#pragma once

#include <QString>

#include <atomic>

// What the control unit's own lines say about the unit: the banner its
// firmware sends once it has started (after a reset, a power blip, a
// watchdog), and whether a version reply can be the unit's answer at all.
// The one place these rules live; everything else asks here.
namespace unitlines {

// The firmware's start banner. Every other "DB1" line is a debug line of a
// firmware that keeps running: it says nothing about a restart.
bool isStartBanner(const QString& line);
// The banner's text (what a unit sends, without its check sum).
QString startBannerText();

// "VR1,<kind>,<serial>,<version>" as the unit sends it: a kind, a serial of
// one to eight hexadecimal digits and a version of printable characters
// ("2.1.4.2", "boot1.0.3", "version LED_TEST", an old "1.9.0"). Anything
// else is line noise.
bool isWellFormedVersionReply(const QString& line);
// The serial field of a version reply ("" when it has none).
QString serialOf(const QString& versionReply);
// Two serials name the same unit: as numbers when both read as hexadecimal
// ("1E240" is "0001E240"), else as texts in either case.
bool sameSerial(const QString& a, const QString& b);

} // namespace unitlines

// The unit's configuration mode as the unit's own lines tell it: the one
// owner of that state. A "CM1"/"CM2" reply sets or clears it, and so does
// the firmware's start banner or the factory defaults the unit was told to
// take (a unit that starts again is out of the mode); the end of the link
// session forgets it. The rest only asks. Any thread.
class UnitConfigMode
{
public:
    bool isActive() const { return active_; }
    // Every line of the unit: a "CM1"/"CM2" reply by the second character of
    // its field ('1' in the mode, '0' out of it), the start banner out of
    // it; anything else leaves the mode as it is.
    void takeReply(const QString& line);
    // The unit was told to take its factory defaults, which starts it again
    // out of the mode.
    void unitRestarts() { active_ = false; }

private:
    // Only the session's end (Communicator::endLink) forgets the mode.
    friend class Communicator;
    void clear() { active_ = false; }

    std::atomic<bool> active_{false};
};
