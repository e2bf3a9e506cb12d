/*
 * Turns the unit's comma-separated sentences and configuration values into decisions and display
 * texts for the Status page, without touching any widget. Each function splits its input at
 * commas, reads numeric fields through the local hex helper, and returns a plain struct or string
 * that the page applies. No state is shared between calls, so they can run in any order. The
 * decisions depend on the kind and known flags the page passes back in from earlier results.
 */
#include "StatusLogic.h"

#include "CellStringLayout.h"
#include "FieldText.h"
#include "UnitLines.h"

#include <QCoreApplication>

namespace StatusLogic {

namespace {

// Reads a field as 32-bit hex. A field that does not read gives 0, so a malformed field counts as
// zero rather than failing the whole parse.
uint32_t hexOrZero(const QString& s)
{
    uint32_t v = 0;
    return FieldText::readHex32(s, &v) ? v : 0;
}

// Translates under the "StatusPage" context, so these texts share the page's translations.
QString tr(const char* text)
{
    return QCoreApplication::translate("StatusPage", text);
}

} // namespace

QString firmwareVersion(const QString& versionLine)
{
    const QStringList f = versionLine.split(QLatin1Char(','));
    // Needs at least four fields: "VR1,a,b,c" gives "c".
    return f.size() > 3 ? f.at(3) : QString();
}

KindDecision decideHardwareKind(const QString& line, int currentKind, bool currentKnown)
{
    KindDecision d;
    d.kind = currentKind;
    d.known = currentKnown;
    // Returns the inputs unchanged with examined false, so a kind already known is never replaced
    // here.
    if (!unitlines::isWellFormedVersionReply(line) || currentKnown)
        return d;
    d.examined = true;
    const QStringList f = line.split(QLatin1Char(','));
    const QString kind = f.value(1);
    const QString version = f.value(3);
    // Kind 1 is tested first, so "BMS2" with a "2.0…" firmware becomes kind 1. Without either
    // match the current kind stays and known stays false.
    if (kind == QLatin1String("BMS1") || version.startsWith(QLatin1String("2.0"))) {
        d.kind = 1;
        d.known = true;
    } else if (kind == QLatin1String("BMS2") || kind == QLatin1String("BMS3")) {
        d.kind = 2;
        d.known = true;
    }
    // The tab action follows the resulting kind; kind 0 leaves None.
    if (d.kind == 1)
        d.tab = MasterSlaveTabAction::Remove;
    else if (d.kind == 2)
        d.tab = MasterSlaveTabAction::Restore;
    return d;
}

uint16_t cellsPeriodFor(uint32_t value)
{
    // Only the low 16 bits count, and values below 5 are raised: 3 gives 5, 0x10012 gives 18.
    const uint16_t v = uint16_t(value & 0xFFFFu);
    return v < 5 ? 5 : v;
}

QString framePrefixFor(uint32_t value)
{
    // Eight upper-case hex digits, zero padded: 0x19B4FFFF gives "CN1,19B4FFFF".
    return QString::asprintf("CN1,%08X", value);
}

MasterSlaveDecision masterSlaveFor(uint32_t value, int kind, bool kindKnown, bool feature75Supported)
{
    MasterSlaveDecision d;
    // Bit 26 enables the extra columns only for a known kind-2 unit whose firmware supports
    // feature 75.
    d.extColumns = kindKnown && kind == 2 && (value & 0x04000000u) && feature75Supported;
    if (kind == 2) {
        // All three bits of the mask must be set. This test does not require kindKnown. Other
        // kinds keep active and setTabEnabled false.
        d.active = (value & 0x00804200u) == 0x00804200u;
        d.setTabEnabled = true;
    }
    return d;
}

QVector<QPair<int, bool>> chargerTypeGroupCalls(uint32_t value, bool feature17Supported)
{
    if (!feature17Supported)
        return {};
    // The shown group comes first, then the other two are hidden. Any value other than 5, 6 or 8
    // hides groups 0, 1 and 7.
    switch (value) {
    case 5:
        return {{0, true}, {1, false}, {7, false}};
    case 6:
        return {{1, true}, {0, false}, {7, false}};
    case 8:
        return {{7, true}, {0, false}, {1, false}};
    default:
        return {{0, false}, {1, false}, {7, false}};
    }
}

bool isLithiumTitanate(const QString& vr1Line, bool ltoSupportEnabled)
{
    return vr1Line.contains(QLatin1String("SCiB")) || ltoSupportEnabled;
}

ModuleVersions parseModuleVersions(const QString& sentence)
{
    ModuleVersions r;
    const QStringList f = sentence.split(QLatin1Char(','));
    bool emptyField = false;
    // Fields 1 to 4 must be non-empty. The size bound keeps a short line from indexing past its
    // end before the size check.
    for (int i = 1; i <= 4 && i < f.size(); ++i)
        emptyField = emptyField || f.at(i).isEmpty();
    if (f.size() < 5 || emptyField) {
        r.debugText = QString::asprintf("Fields in CMV1 %d", int(f.size()));
        return r;
    }
    r.ok = true;
    // String and first position keep 8 bits, the count 16.
    r.string = int(hexOrZero(f.at(1)) & 0xFFu);
    r.firstPosition = int(hexOrZero(f.at(2)) & 0xFFu);
    const int count = int(hexOrZero(f.at(3)) & 0xFFFFu);
    const QString& data = f.at(4);
    // Positions past the module table are dropped here, so a large count
    // never walks far beyond it.
    for (int i = 0; i < count && r.firstPosition + i < kCellModulePositions; ++i) {
        int v = 0;
        // Two hex characters per module. A missing or non-hex pair still appends 0, so each index
        // stays aligned with its position: data "0A1" with count 2 gives [10, 0].
        if (2 * i + 1 < data.size()) {
            const int hi = FieldText::hexDigit(data.at(2 * i));
            const int lo = FieldText::hexDigit(data.at(2 * i + 1));
            if (hi >= 0 && lo >= 0)
                v = hi * 16 + lo;
        }
        r.versions.append(v);
    }
    return r;
}

WireBreaks parseWireBreaks(const QString& sentence)
{
    WireBreaks r;
    const QStringList f = sentence.split(QLatin1Char(','));
    if (f.size() < 4) {
        // Nothing to store: the line ends here after the debug text.
        r.debugText = QString::asprintf("Fields in BW1 %d", int(f.size()));
        return r;
    }
    r.ok = true;
    // This exact six-comma line means clear everything and is checked before any field is read.
    if (sentence == QLatin1String("BW1,,,,,,")) {
        r.clearAll = true;
        return r;
    }
    r.string = int(hexOrZero(f.at(1)) & 0xFFu);
    // Field 2 is a cell index, and shifting by 5 gives its 32-bit word: cell 0x40 (64) is word 2.
    r.firstWord = int(((hexOrZero(f.at(2)) & 0xFFFFu) >> 5) & 0xFFu);
    // Words start at field 4; field 3 is skipped.
    for (int k = 4; k < f.size() && r.firstWord + (k - 4) < kWireBreakWords; ++k)
        r.words.append(hexOrZero(f.at(k)));
    return r;
}

QString msDecimalText(uint32_t v)
{
    return QString::number(v);
}

QString msRoleText(uint32_t v)
{
    return v == 1 ? QStringLiteral("Master") : QStringLiteral("Slave");
}

QString msCanIdText(uint32_t v)
{
    return QStringLiteral("0x") + QString::number(v, 16).toUpper();
}

QString msContactorText(uint32_t v)
{
    return v == 1 ? QStringLiteral("On") : QStringLiteral("Off");
}

QString msVoltageText(uint32_t v)
{
    // Hundredths of a volt: 1234 gives "12.34 V".
    return QStringLiteral("%1 V").arg(double(v) / 100.0, 0, 'f', 2);
}

QString msCellVoltageText(uint32_t v, double cellVoltageOffset)
{
    // Zero is shown without the offset, so an empty reading does not look like a real voltage.
    if (v == 0)
        return QStringLiteral("0.00 V");
    // 150 with offset 2.0 gives "3.50 V".
    return QStringLiteral("%1 V").arg(double(v) / 100.0 + cellVoltageOffset, 0, 'f', 2);
}

QString msTemperatureText(uint32_t v)
{
    // Values 1 to 254 carry a +100 offset: 125 gives "25°C". Values 0 and 255 or more are invalid.
    if (v >= 1 && v <= 254)
        return QString::asprintf("%d", int(v) - 100) + QString::fromUtf8("\u00b0C");
    return tr(QT_TRANSLATE_NOOP("StatusPage", "Invalid"));
}

QString msBalancingRateText(uint32_t v)
{
    // A 0–255 rate scaled to percent and truncated: 128 gives 50.
    return QStringLiteral("%1 %").arg(qint64(double(v) / 2.55));
}

QString msCurrentText(uint32_t v)
{
    // Three significant digits: 1234 gives "12.3 A".
    return QStringLiteral("%1 A").arg(double(v) / 100.0, 0, 'g', 3);
}

double msCellVoltageOffset(const QString& versionLine, bool ltoSupportEnabled)
{
    const QStringList f = versionLine.split(QLatin1Char(','));
    const QString version = f.size() > 3 ? f.at(3) : QString();
    // The rule of isLithiumTitanate, applied only to the version field (field 3).
    return (version.contains(QLatin1String("SCiB")) || ltoSupportEnabled) ? 1.0 : 2.0;
}

MasterSlaveRow decodeMasterSlaveRow(const QString& sentence, double cellVoltageOffset)
{
    MasterSlaveRow r;
    // Same prefix and comma test the page makes before calling this.
    if (!sentence.startsWith(QLatin1String("MS2,")) || sentence.count(QLatin1Char(',')) < 2)
        return r;
    r.decoded = true;
    const QStringList parts = sentence.split(QLatin1Char(','));
    // Fields after "MS2", at most 23. Fields the line lacks stay 0 from the zero initialisation.
    const int carried = qMin(int(parts.size()) - 1, 23);
    uint32_t field[23] = {};
    for (int i = 0; i < carried; ++i)
        field[i] = hexOrZero(parts.at(i + 1));
    // Count is clamped to 32 rows. A row index outside the table becomes -1.
    r.count = int(qMin<uint32_t>(field[0], kMasterSlaveRows));
    r.row = field[1] < uint32_t(kMasterSlaveRows) ? int(field[1]) : -1;
    r.full = carried >= 8;

    const int columns = r.full ? kMasterSlaveColumns : 5;
    for (int col = 0; col < columns; ++col) {
        // Column 0 takes field 3, column 1 field 2, and column n from 2 up takes field n+2. Column
        // 20 reads field 22, the last one kept.
        const int k = col == 0 ? 3 : (col == 1 ? 2 : col + 2);
        // A missing field still adds an empty text, so the list length stays 5 or 21.
        if (k >= carried) {
            r.texts.append(QString());
            continue;
        }
        const uint32_t v = field[k];
        QString t;
        switch (col) {
        case 0:
        case 3:
            t = msDecimalText(v);
            break;
        case 1:
            t = msRoleText(v);
            break;
        case 2:
            t = msCanIdText(v);
            break;
        case 4:
            t = msContactorText(v);
            break;
        case 5:
            t = msVoltageText(v);
            break;
        case 6:
        case 7:
        case 8:
            t = msCellVoltageText(v, cellVoltageOffset);
            break;
        case 12:
        case 13:
        case 14:
            t = msBalancingRateText(v);
            break;
        case 18:
        case 19:
        case 20:
            t = msCurrentText(v);
            break;
        default: // 9-11, 15-17
            t = msTemperatureText(v);
            break;
        }
        r.texts.append(t);
    }
    return r;
}

NetworkFrame decodeNetworkFrame(const QString& sentence)
{
    NetworkFrame r;
    const QStringList f = sentence.split(QLatin1Char(','));
    if (f.size() < 6)
        return r;
    uint32_t length = 0;
    // Field 4 is the decimal data length and must be exactly 8.
    if (!FieldText::readDec32(f.at(4), &length) || length != 8)
        return r;
    uint8_t b[8] = {};
    const QString& data = f.at(5);
    // Data that ends early stops the loop; a non-hex pair leaves its byte 0.
    for (int i = 0; i < 8; ++i) {
        if (2 * i + 1 >= data.size())
            break;
        const int hi = FieldText::hexDigit(data.at(2 * i));
        const int lo = FieldText::hexDigit(data.at(2 * i + 1));
        if (hi >= 0 && lo >= 0)
            b[i] = uint8_t(hi * 16 + lo);
    }
    // Only frames whose first byte is 1 are used.
    if (b[0] != 1)
        return r;
    r.used = true;
    // Bytes 1–4 little-endian: 01 02 00 00 gives serial 513.
    const uint32_t serial = uint32_t(b[1]) | (uint32_t(b[2]) << 8) | (uint32_t(b[3]) << 16) | (uint32_t(b[4]) << 24);
    r.serial = QString::number(serial);
    static const char* const states[4] = {
        QT_TRANSLATE_NOOP("StatusPage", "Network OK"), QT_TRANSLATE_NOOP("StatusPage", "Internal bus fail"),
        QT_TRANSLATE_NOOP("StatusPage", "Common bus fail"), QT_TRANSLATE_NOOP("StatusPage", "Internal & common bus fail")};
    static const char* const roles[4] = {
        QT_TRANSLATE_NOOP("StatusPage", "BMS slave"), QT_TRANSLATE_NOOP("StatusPage", "BMS master"),
        QT_TRANSLATE_NOOP("StatusPage", "BMS Config err"), QT_TRANSLATE_NOOP("StatusPage", "Config err & BMS master")};
    // An out-of-range state or role leaves a null string, which the page reads as "leave the
    // label".
    if (b[5] <= 3)
        r.state = tr(states[b[5]]);
    if (b[6] <= 3)
        r.role = tr(roles[b[6]]);
    return r;
}

uint16_t masterSlaveTickLimit(uint16_t timeoutBase)
{
    // Five ticks past the base; the 16-bit sum wraps, so 65535 gives 4.
    return uint16_t(timeoutBase + 5);
}

} // namespace StatusLogic
