/*
 * Works out whether the connected unit's firmware supports a feature id. It prefers the unit's own
 * bitmap when one is held and otherwise checks the compiled-in version rows. The constructor loads
 * kFeatureRanges into a multimap, so one id can have several rows. isSupportedByVersion accepts
 * the version as soon as any row of the id does not reject it. rowRejectsVersion compares numbers
 * from parseFirmwareVersion and first moves the version or the bounds for test builds, single
 * builds, editions and the 2.1 line.
 */
#include "FeatureSupportTable.h"

#include "FieldText.h"

#include <QStringList>

#include <initializer_list>

namespace {

// These constants use parseFirmwareVersion's encoding a*1000000 + b*10000 + c*100 + RC, so 2010001
// is "2.1.0_RC1". rowRejectsVersion assigns them to the version or a bound to force a comparison
// one way.
constexpr uint32_t kVersion2_0_0 = 2000000;
constexpr uint32_t kVersion2_1_0 = 2010000;
constexpr uint32_t kVersion2_1_0_RC1 = 2010001;
constexpr uint32_t kAboveEveryVersion = 9999999;

// A field that does not read as decimal counts as 0, so a missing RC number or part lowers the
// parsed version rather than failing it.
uint32_t decimalOrZero(const QString& text)
{
    uint32_t v = 0;
    return FieldText::readDec32(text, &v) ? v : 0;
}

bool containsAny(const QString& list, const QString& text)
{
    for (const QString& item : list.split(QLatin1Char(','))) {
        // An empty item would occur in every text.
        if (!item.isEmpty() && text.contains(item))
            return true;
    }
    return false;
}

// Whether the version text is of the build named, with or without an edition:
// "2.1.0_RC1" and "2.1.0_RC1_x" are of 2.1.0_RC1, "2.1.0_RC12" is not.
bool isBuild(const QString& version, QLatin1String build)
{
    return version.startsWith(build) && !(version.size() > build.size() && version.at(build.size()).isDigit());
}

// The number of an early test build "2.1.0_Testn": the text after the first
// lowercase t up to the next one; 0 when that is not a number.
uint32_t earlyTestNumber(const QString& version)
{
    // For "2.1.0_Test9" the first lowercase t closes "Test", and the text after it is "9", which
    // gives 9. With no second t, mid takes the rest of the text.
    const int t = version.indexOf(QLatin1Char('t'));
    if (t < 0)
        return 0;
    const int next = version.indexOf(QLatin1Char('t'), t + 1);
    return decimalOrZero(version.mid(t + 1, next < 0 ? -1 : next - t - 1));
}

// The firmware versions each feature id is supported from, and before
// (empty: onward); required editions and excluded versions are
// comma-separated lists. An id may have several ranges.
struct FeatureRange
{
    // The ids listed together share identical bounds. The constructor gives each of them its own
    // copy of the row.
    std::initializer_list<int> ids;
    const char* first;
    const char* end;
    const char* required = "";
    const char* excluded = "";
};

const char* const kOnward = "";

const FeatureRange kFeatureRanges[] = {
    {{0, 4, 5, 6, 32, 33, 77, 84}, "2.0.0", kOnward},
    {{1}, "2.0.21.0_SpecialCase8", kOnward},
    {{2, 15, 26}, "2.0.0", "2.0.21.0"},
    {{3, 13, 14, 16, 18, 24, 28, 71}, "2.0.21.0", kOnward},
    {{7, 88}, "2.1.0_Test1", kOnward},
    {{8}, "2.1.0_Test6", kOnward},
    {{9}, "2.1.0_RC1", kOnward},
    {{10}, "2.1.0_Test9", kOnward},
    {{11}, "2.0.0", "2.0.19_RC7"},
    {{12}, "2.0.19_RC7", "2.0.21.0"},
    {{17}, "2.0.17_RC1", kOnward},
    {{19, 46, 59, 64, 67, 99}, "2.0.20_RC1", kOnward},
    {{20}, "2.0.19_RC5", "2.0.21.0"},
    {{21}, "2.0.18_RC1", "2.0.19_RC5"},
    {{22}, "2.0.17_RC1", "2.0.18_RC1"},
    {{23}, "2.0.0", "2.0.17_RC1"},
    {{25, 30}, "2.0.19_RC5", kOnward},
    {{27}, "2.0.6", "2.0.21.0"},
    {{29}, "2.0.6", kOnward},
    {{31}, "2.1.0_Test15", kOnward},
    {{34, 50, 62, 66}, "2.0.19_RC9", kOnward},
    {{35, 44, 57, 60}, "2.0.19_RC3", kOnward},
    {{36}, "2.0.0_SpecialCase8", "2.0.19_RC3"},
    {{37}, "2.0.19_RC3_SpecialCase8", kOnward},
    {{38, 43, 45, 65, 83}, "2.0.19_RC7", kOnward},
    {{39, 68}, "2.0.18_RC7_SpecialCase9", kOnward},
    {{40, 69}, "2.0.18_RC7_SpecialCase9", "2.0.19_RC3"},
    {{41}, "2.0.19_RC3_SpecialCase9", kOnward},
    {{42}, "2.0.17_RC1_SpecialCase3", kOnward},
    {{47}, "2.0.0", "2.0.19_RC9"},
    {{48}, "2.0.19_RC9", "2.0.21.2"},
    {{49}, "2.0.21.2", "2.5.0.0"},
    {{51}, "2.0.0", "2.0.17_RC1_SpecialCase1"},
    {{52}, "2.0.17_RC1_SpecialCase1", kOnward},
    {{53}, "2.0.18_RC1", kOnward},
    {{54}, "2.0.17_RC1_SpecialCase1", "2.1.2_RC3"},
    {{55, 89, 93}, "2.1.2_RC3", kOnward},
    {{56}, "2.0.18", kOnward},
    {{58}, "2.0.20_RC2", kOnward},
    {{61}, "2.0.19_RC3", "2.0.19_RC9"},
    {{63}, "2.0.19_RC3", "2.0.20_RC1"},
    {{70}, "2.0.19_RC3_SpecialCase9", "2.0.21.0"},
    {{72}, "2.0.21.2", kOnward},
    {{72}, "2.1.4.2", kOnward},
    {{73}, "2.0.0", "2.0.19_RC3"},
    {{74}, "2.0.17_RC1_SpecialCase3", "2.0.19_RC3"},
    {{75}, "2.1.0_Test11", kOnward},
    {{76}, "2.1.0_Test11", "2.0.19_RC3"},
    {{78}, "2.1.0", "2.1.2_RC13"},
    {{78}, "2.0.18_RC1", "2.0.24.0"},
    {{79}, "2.1.3_RC5", kOnward},
    {{79}, "2.0.24.0", kOnward},
    {{80}, "2.1.2_RC13", "2.1.3_RC5"},
    {{81}, "2.1.2_RC13", kOnward},
    {{81}, "2.0.24.0", kOnward},
    {{82}, "2.0.0", "2.0.18_RC1"},
    {{85}, "2.3.0.0", kOnward},
    {{86}, "2.1.2_RC15_SpecialCase11", kOnward},
    {{87}, "2.1.2_RC15", kOnward},
    {{90}, "2.1.2_RC6", kOnward},
    {{91}, "2.1.0_Test13", kOnward},
    {{92}, "2.1.1_RC6", kOnward},
    {{94}, "2.1.0_Test1_SpecialCase5", kOnward},
    {{95}, "2.1.0_Test1_SpecialCase6", kOnward},
    {{96}, "2.1.0_Test12", kOnward},
    {{97}, "2.0.0", "2.0.18_RC1_SpecialCase2"},
    {{98}, "2.0.19_RC12", kOnward},
    {{100}, "2.0.19_RC13", kOnward},
    {{101}, "2.0.20_RC41", "2.0.21.0"},
    {{102, 103}, "2.1.28.0", kOnward},
    {{104, 106, 109}, "2.2.0.0", kOnward},
    {{105}, "2.1.27.0", kOnward, "Reririd,vUROD"},
    {{107}, "2.1.27.0", kOnward},
    {{108}, "2.1.5.12", kOnward},
    {{110, 111}, "2.5.0.0", kOnward},
    {{112, 113, 115, 143}, "2.6.0.0", kOnward},
    {{114}, "2.1.6.0", kOnward, "", "2.1.26"},
    {{149}, "2.7.5.23", kOnward},
};

} // namespace

uint32_t parseFirmwareVersion(const QString& version)
{
    if (version.isEmpty())
        return 0;
    const QStringList parts = version.split(QLatin1Char('.'));
    // Texts with fewer than three or more than four dot parts, such as "2.1", are not versions and
    // give 0.
    if (parts.size() != 3 && parts.size() != 4)
        return 0;
    const uint32_t a = decimalOrZero(parts.at(0));
    const uint32_t b = decimalOrZero(parts.at(1));
    uint32_t c;
    QString tail;
    if (parts.size() == 3) {
        const int underscore = parts.at(2).indexOf(QLatin1Char('_'));
        c = decimalOrZero(underscore < 0 ? parts.at(2) : parts.at(2).left(underscore));
        tail = parts.at(2);
    } else {
        c = decimalOrZero(parts.at(2));
        tail = parts.at(3);
    }
    uint32_t r = 0;
    const QStringList pieces = tail.split(QLatin1Char('_'));
    // An RC number counts only when the tail has an underscore. If several pieces start with RC,
    // the last one wins.
    if (pieces.size() >= 2) {
        for (const QString& piece : pieces) {
            if (piece.startsWith(QLatin1String("RC")))
                r = decimalOrZero(piece.mid(piece.indexOf(QLatin1Char('C')) + 1));
        }
    }
    return a * 1000000u + b * 10000u + c * 100u + r;
}

FeatureSupportTable::FeatureSupportTable(const FeatureBitmapSource* bitmap)
    : m_bitmap(bitmap)
{
    // QMultiMap::insert keeps every row of an id instead of replacing the earlier one. Ids 72, 78,
    // 79 and 81 rely on this.
    for (const FeatureRange& r : kFeatureRanges) {
        for (int id : r.ids)
            m_rows.insert(id, FeatureSupportRecord{QString::fromLatin1(r.first), QString::fromLatin1(r.end),
                                                   QString::fromLatin1(r.required), QString::fromLatin1(r.excluded)});
    }
}

FeatureSupportTable::~FeatureSupportTable() = default;

// A null source counts as no bitmap, so bitmapBit is only reached with a non-null m_bitmap.
bool FeatureSupportTable::hasBitmap() const { return m_bitmap && m_bitmap->isFeatureBitmapValid(); }

bool FeatureSupportTable::bitmapBit(int featureId) const
{
    if (featureId < 0)
        return false;
    uint32_t word = 0;
    // Id 72 is found in word 2, bit 8.
    if (!m_bitmap->featureBitmapWord(featureId / 32, &word))
        return false; // a word the unit did not send: not supported
    return (word >> (featureId % 32)) & 1u;
}

// A valid bitmap decides alone, and the version rows are never consulted then. An id without rows
// is unsupported by version.
bool FeatureSupportTable::isFeatureSupported(int featureId, const QString& version) const
{
    if (featureId == kUnsupportedFeature)
        return false;
    if (hasBitmap())
        return bitmapBit(featureId);
    return isSupportedByVersion(featureId, version);
}

bool FeatureSupportTable::isFeatureReportedByDevice(int featureId) const
{
    return hasBitmap() && bitmapBit(featureId);
}

bool FeatureSupportTable::isSupportedByVersion(int featureId, const QString& version) const
{
    // constFind gives the first row of the id. The loop walks the following entries while the key
    // still matches, which covers all of that id's rows.
    for (auto it = m_rows.constFind(featureId); it != m_rows.cend() && it.key() == featureId; ++it) {
        if (!rowRejectsVersion(it.value(), version))
            return true;
    }
    return false;
}

bool FeatureSupportTable::rowRejectsVersion(const FeatureSupportRecord& row, const QString& version)
{
    const QString& first = row.firstVersion;
    const QString& end = row.endVersion;
    // An empty end parses to 0, but its t is only compared when end is not empty.
    uint32_t v = parseFirmwareVersion(version);
    uint32_t f = parseFirmwareVersion(first);
    uint32_t t = parseFirmwareVersion(end);

    // Test builds sit just above the 2.1.0 release line.
    const bool firstIsTest = first.contains(QLatin1String("Test"), Qt::CaseInsensitive);
    const bool versionIsTest = version.contains(QLatin1String("Test"), Qt::CaseInsensitive);
    // A test-build first bound needs non-test versions to reach the 2.1.0 release. A test version
    // against a non-test bound counts as 2.1.0_RC1. When both are test builds they compare by
    // parsed numbers, and those ignore the Test number.
    if (firstIsTest && !versionIsTest)
        f = kVersion2_1_0;
    if (!firstIsTest && versionIsTest && !version.startsWith(QLatin1String("2.0.16_RC6_Test")))
        v = kVersion2_1_0_RC1;

    // Early test builds that lacked some features.
    if (version.startsWith(QLatin1String("2.1.0_Test"))) {
        const uint32_t n = earlyTestNumber(version);
        // Builds up to Test4 count as 2.0.0. That puts them below a row starting at
        // 2.0.17_RC1_SpecialCase1, so that row rejects them, and under a row ending there, so that
        // row accepts them.
        if (n <= 4 && (first == QLatin1String("2.0.17_RC1_SpecialCase1") ||
                       end == QLatin1String("2.0.17_RC1_SpecialCase1")))
            v = kVersion2_0_0;
        if (n <= 8 && first.contains(QLatin1String("SpecialCase3")))
            v = kVersion2_0_0;
    }

    // Single test builds.
    if (version == QLatin1String("2.1.0_Test8") && first == QLatin1String("2.1.0_Test1_SpecialCase5"))
        v = kVersion2_0_0;
    // Every version except 2.1.0_Test8 becomes 2.0.0, which falls below that row's first bound, so
    // that row accepts only Test8.
    if (first == QLatin1String("2.1.0_Test1_SpecialCase6") && version != QLatin1String("2.1.0_Test8"))
        v = kVersion2_0_0;
    if (version == QLatin1String("2.1.0_Test8") && first == QLatin1String("2.1.0_Test6"))
        v = kVersion2_0_0;
    if (first == QLatin1String("2.1.0_Test6_SpecialCase7") && version != QLatin1String("2.1.0_Test8"))
        f = kAboveEveryVersion;

    // Customer editions.
    const bool redazadOrRevov = version.contains(QLatin1String("Redazad")) || version.contains(QLatin1String("Revov"));
    const bool vivivado = version.contains(QLatin1String("Vivivado"));
    // Raising f rejects the version against the row. Lowering v to 2.0.0 rejects it against any
    // row whose first bound lies above 2.0.0, and the SpecialCase9 and SpecialCase11 rows all do.
    if (first.contains(QLatin1String("SpecialCase8")) && redazadOrRevov)
        f = kAboveEveryVersion;
    if (first.contains(QLatin1String("SpecialCase9")) && !redazadOrRevov)
        v = kVersion2_0_0;
    if (first.contains(QLatin1String("SpecialCase10")) && vivivado)
        f = kAboveEveryVersion;
    if (first.contains(QLatin1String("SpecialCase11")) && !vivivado)
        v = kVersion2_0_0;

    if (first.startsWith(QLatin1String("2.0.18")) &&
        (version.startsWith(QLatin1String("2.1.0")) || version.startsWith(QLatin1String("2.0.16_RC6_Test"))))
        v = kVersion2_0_0;

    // Versions parsing to 2000600 through 2000999 are 2.0.6 up to 2.0.9 with any RC number.
    if (first.startsWith(QLatin1String("2.0.6")) && v >= 2000600 && v <= 2000999 &&
        !version.contains(QLatin1String("Eltek"), Qt::CaseInsensitive))
        v = kVersion2_0_0;

    if (isBuild(version, QLatin1String("2.1.0_RC1")) && first == QLatin1String("2.1.0_Test13")) {
        v = kVersion2_0_0;
    } else if (v > kVersion2_1_0) {
        // The 2.0 line's bounds from 2.0.17_RC1 on map onto the 2.1 line.
        if (f >= 2001701 && f <= 2009999)
            f += 8300;
        if (t >= 2001701 && t <= 2009999)
            t += 8300;
    }

    if (v < f || (!end.isEmpty() && v >= t))
        return true;

    // When required editions are given, their check replaces the excluded result: the version must
    // contain one of them, whatever the excluded list says.
    bool rejected = !row.excludedVersions.isEmpty() && containsAny(row.excludedVersions, version);
    if (!row.requiredEditions.isEmpty())
        rejected = !containsAny(row.requiredEditions, version);
    return rejected;
}
