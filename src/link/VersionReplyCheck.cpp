/*
 * Classifies a version reply against the linked unit, remembering one "serial,version" key so that
 * a mismatch must be seen twice before it is believed.
 */
#include "VersionReplyCheck.h"

#include "UnitLines.h"

VersionReplyCheck::Verdict VersionReplyCheck::judge(const QString& line, bool asked, const Linked& linked,
                                                    qint64 nowMs, qint64 lastQueryMs)
{
    if (!unitlines::isWellFormedVersionReply(line))
        return Verdict::Noise;
    if (linked.serial.isNull())
        return Verdict::NoUnit;
    const QString serial = unitlines::serialOf(line), version = unitlines::versionOf(line);
    const bool sameSerial = unitlines::sameSerial(serial, linked.serial);
    // Unasked replies never set or clear the doubt.
    if (!asked)
        return sameSerial && version == linked.version ? Verdict::Unasked : Verdict::AskWho;
    if (sameSerial && version == linked.version) {
        doubted_.clear();
        return Verdict::SameUnit;
    }
    // A reset: the bootloader answers for a while, then the firmware starts
    // again and says so.
    if (sameSerial && !linked.bootMode && unitlines::isBootloaderVersion(version)) {
        doubted_.clear();
        return Verdict::Bootloader;
    }
    // The serial is uppercased so case differences give one key: serial "ab12" with version "2.1"
    // gives "AB12,2.1".
    const QString key = serial.toUpper() + QLatin1Char(',') + version;
    // Believed only if a query went out at or after the doubt began. With a doubt at 1000 ms and a
    // query at 1200, the repeat confirms it. With the last query at 900, it stays Doubt and
    // doubtedMs_ moves to now.
    if (doubted_ == key && lastQueryMs >= doubtedMs_) {
        doubted_.clear();
        return sameSerial ? Verdict::OtherVersion : Verdict::OtherUnit;
    }
    doubted_ = key;
    doubtedMs_ = nowMs;
    return Verdict::Doubt;
}

bool VersionReplyCheck::isDoubting() const
{
    return !doubted_.isEmpty();
}

void VersionReplyCheck::forget()
{
    doubted_.clear();
}
