#pragma once

#include <QString>
#include <QStringRef>

// Every kind of line the unit sends, by what it may change. The one table
// of kinds (UnitLines.cpp) is read by everything that asks what a line is:
// the unit's beliefs, its questions, the handshake and the waits.
enum class LineKind
{
    None,        // values, echoes, status: no belief
    Probe,       // "#?": its bootloader looks for a host
    StartBanner, // its firmware started
    Debug,       // any other "DB1": a running firmware's print
    Version,     // "VR1": who it is
    Features,    // "FP1"
    Mode,        // "CM1", "CM2"
    Level,       // "PW1"
    Can,         // "CN1", "CN2": a CAN frame
    Charging,    // "CS1" to "CS4": the charger's state
};

// What the control unit's own lines say about the unit: the banner its
// firmware sends once it has started (after a reset, a power blip, a
// watchdog), who a version reply names, the mode and level an answer says.
// The one place these rules live; everything else asks here.
namespace unitlines {

// The kind of a line the unit sends, or of a sentence the program sends.
LineKind kindOf(const QString& line);
// The bootloader's "#?", as its bytes come (it carries no check sum).
bool isProbe(const char* bytes, int length);
// The sentence's name: its text up to the first comma ("CF2").
QStringRef nameOf(const QString& line);
// A frame the unit passes on from its CAN bus ("CN1"); with its answers to
// the frames it was given to send ("CN2") when alsoAnswers.
bool isCanFrame(const QString& line, bool alsoAnswers = false);
// Which of the charger's states a line reports: 1 to 4 for "CS1" to "CS4",
// 0 for any other line.
int chargingStateOf(const QString& line);
// The query that asks the kind again ("PW1,?"); empty for a kind that has
// none (the mode: only the program's own request asks it again).
QString queryOf(LineKind kind);

// The firmware's start banner. Every other "DB1" line is a debug line of a
// firmware that keeps running: it says nothing about a restart.
bool isStartBanner(const QString& line);
// The banner's text (what a unit sends, without its check sum).
QString startBannerText();

// "VR1,<kind>,<serial>,<version>[,...]": every reply of four fields or more
// whose first is "VR1" is the unit's answer, whatever its fields hold (an
// empty version, a leading space, bytes beyond ASCII). Whether this tool
// runs with the version is the identification's to say, or to ask. Fewer
// fields are line noise.
bool isWellFormedVersionReply(const QString& line);
// Its fields ("" when the line has none).
QString kindFieldOf(const QString& versionReply);
QString serialOf(const QString& versionReply);
QString versionOf(const QString& versionReply);
// A version this tool runs with, with no question: the bootloader's, the
// second generation's ("2..."), an LED or CAN build.
bool isVersionRunHere(const QString& version);
bool isBootloaderVersion(const QString& version);
bool isLedOrCanVersion(const QString& version);
// A control unit's kind field as the boot-mode check takes it ("BMS1" to
// "BMS3").
bool isControlUnitKind(const QString& kind);
// Two serials name the same unit: as numbers when both read as hexadecimal
// ("1E240" is "0001E240"), else as texts in either case.
bool sameSerial(const QString& a, const QString& b);

// What a "CM1"/"CM2" reply says of the configuration mode, by the second
// character of its field ('1' in it, '0' out of it); Unknown for any other
// line and a field that says neither.
enum class Mode { Unknown, In, Out };
Mode modeOf(const QString& line);
// The challenge a "CM2" reply carries ("CM2,00,1234": "1234"); empty when
// it carries none (the answer to a response, "CM2,01").
QString challengeOf(const QString& line);
// The level a "PW1" reply says (its digit), -1 when it says none.
int levelOf(const QString& line);

// What a sentence the program sends is, read off the table of the
// sentences it sends that something tells apart (beside the kinds of the
// unit's lines):
// the name of one whose first field may carry a password ("PW1" the
// login's, "PW2" a change's new one); empty for any other;
QLatin1String passwordSentenceOf(const QString& sentence);
// whether it carries one: not the query of its kind ("PW1,?"), nor an empty
// field (the logout, a password removed);
bool carriesPassword(const QString& sentence);
// a step a job sends by itself (a CAN frame, a challenge's response), never
// the user's;
bool isJobsOwnSentence(const QString& sentence);
// the reset that starts the unit again (its name may come with spaces
// around, as typed).
bool isReset(const QString& sentence);

// The text as a title shows it: every character that does not print
// (control bytes, DEL, line ends) written as \xHH.
QString printable(const QString& text);

} // namespace unitlines
