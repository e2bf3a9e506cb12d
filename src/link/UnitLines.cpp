/*
 * Classifies the lines a unit sends and the sentences the program sends by their name, the text
 * before the first comma. Two tables drive it: kKinds maps each name to a LineKind and the query
 * that asks that kind again, and kSent flags program sentences by bits. Most readers call nameOf
 * and then scan a table in order. The other readers pull fields by index with field(): the
 * version-reply, mode, challenge and level ones. printable escapes every character that does not
 * print.
 */
#include "UnitLines.h"

#include <QStringList>

#include <cstring>

namespace {
// Every kind of line by the sentence names that carry it, and the query that
// asks it again (none for the mode: only the program's own request repeated
// asks it). Every reader of a line's kind reads this table.
struct KindRow
{
    const char* name;
    LineKind kind;
    const char* query;
};
// Names are unique here, so kindOf's first match is the only one; no Mode row has a query, so
// queryOf(Mode) is empty.
const KindRow kKinds[] = {
    {"#?", LineKind::Probe, nullptr},     {"DB1", LineKind::Debug, nullptr},
    {"VR1", LineKind::Version, "VR1,?"},  {"FP1", LineKind::Features, "FP1,?"},
    {"CM1", LineKind::Mode, nullptr},     {"CM2", LineKind::Mode, nullptr},
    {"PW1", LineKind::Level, "PW1,?"},    {"CN1", LineKind::Can, nullptr},
    {"CN2", LineKind::Can, nullptr},      {"CS1", LineKind::Charging, nullptr},
    {"CS2", LineKind::Charging, nullptr}, {"CS3", LineKind::Charging, nullptr},
    {"CS4", LineKind::Charging, nullptr},
};

// The sentences the program sends that something tells apart, by name.
enum Sent : unsigned
{
    // Bit flags, so one row could hold several; the callers test them with &.
    CarriesPassword = 1, // in its first field
    JobsOwn = 2,
    Resets = 4,
};
struct SentRow
{
    const char* name;
    unsigned is;
};
const SentRow kSent[] = {
    {"PW1", CarriesPassword}, {"PW2", CarriesPassword}, {"CN1", JobsOwn}, {"CM2", JobsOwn}, {"RS1", Resets},
};

// A linear scan on the name alone; nullptr for a name in no row, which every caller reads as no
// flag.
const SentRow* sentRowOf(const QStringRef& name)
{
    for (const SentRow& r : kSent)
        if (name == QLatin1String(r.name))
            return &r;
    return nullptr;
}

QString field(const QString& line, int index)
{
    // For "CM2,00,1234", index 2 gives "1234"; an index past the last field gives an empty string.
    return line.section(QLatin1Char(','), index, index);
}

bool startsWithAny(const QString& s, std::initializer_list<const char*> prefixes)
{
    for (const char* p : prefixes)
        if (s.startsWith(QLatin1String(p)))
            return true;
    return false;
}
} // namespace

namespace unitlines {

bool isProbe(const char* bytes, int length)
{
    for (const KindRow& k : kKinds) {
        if (k.kind != LineKind::Probe)
            continue;
        const int n = int(std::strlen(k.name));
        // Only the first Probe row decides. A length shorter than the name returns false before
        // memcmp reads, and bytes after the name are ignored.
        return length >= n && std::memcmp(bytes, k.name, size_t(n)) == 0;
    }
    return false;
}

QStringRef nameOf(const QString& line)
{
    // Asked of every line the unit sends: no copy of its name is made.
    const int end = line.indexOf(QLatin1Char(','));
    // With no comma the whole line is the name: "RS1" gives "RS1".
    return line.leftRef(end < 0 ? line.size() : end);
}

LineKind kindOf(const QString& line)
{
    const QStringRef name = nameOf(line);
    for (const KindRow& k : kKinds) {
        if (name != QLatin1String(k.name))
            continue;
        // Only a DB1 line is checked against the banner, so every other debug line stays Debug.
        if (k.kind == LineKind::Debug && isStartBanner(line))
            return LineKind::StartBanner;
        return k.kind;
    }
    return LineKind::None;
}

bool isCanFrame(const QString& line, bool alsoAnswers)
{
    if (kindOf(line) != LineKind::Can)
        return false;
    // "CN1" ends in '1' and always counts; "CN2" counts only with alsoAnswers.
    return alsoAnswers || nameOf(line).endsWith(QLatin1Char('1'));
}

int chargingStateOf(const QString& line)
{
    if (kindOf(line) != LineKind::Charging)
        return 0;
    // The kind check leaves only "CS1" to "CS4", so the last character is a digit: "CS3" gives 3.
    return nameOf(line).right(1).at(0).digitValue();
}

QLatin1String passwordSentenceOf(const QString& sentence)
{
    const SentRow* r = sentRowOf(nameOf(sentence));
    return r && (r->is & CarriesPassword) ? QLatin1String(r->name) : QLatin1String();
}

bool carriesPassword(const QString& sentence)
{
    if (passwordSentenceOf(sentence).isEmpty())
        return false;
    const QString query = queryOf(kindOf(sentence));
    // "PW1,?" matches its own query and gives false; "PW1,2222" gives true; "PW1," has an empty
    // field. "PW2" has kind None, whose query is empty, so only the empty field rules it out.
    return !field(sentence, 1).isEmpty() && (query.isEmpty() || sentence.section(QLatin1Char(','), 0, 1) != query);
}

bool isJobsOwnSentence(const QString& sentence)
{
    const SentRow* r = sentRowOf(nameOf(sentence));
    return r && (r->is & JobsOwn);
}

bool isReset(const QString& sentence)
{
    // Trimmed so a typed " RS1 " still matches.
    const SentRow* r = sentRowOf(nameOf(sentence).trimmed());
    return r && (r->is & Resets);
}

QString queryOf(LineKind kind)
{
    for (const KindRow& k : kKinds)
        if (k.kind == kind && k.query)
            return QLatin1String(k.query);
    return QString();
}

QString startBannerText()
{
    return QStringLiteral("DB1,Kepo BMS firmware started");
}

bool isStartBanner(const QString& line)
{
    // Exactly the banner, or the banner with fields of its own after it.
    const QString banner = startBannerText();
    // "…started,x" matches, but "…startedX" does not.
    return line == banner || line.startsWith(banner + QLatin1Char(','));
}

bool isWellFormedVersionReply(const QString& line)
{
    // Three commas mean at least four fields.
    return nameOf(line) == QLatin1String("VR1") && line.count(QLatin1Char(',')) >= 3;
}

QString kindFieldOf(const QString& versionReply)
{
    return field(versionReply, 1);
}

QString serialOf(const QString& versionReply)
{
    return field(versionReply, 2);
}

QString versionOf(const QString& versionReply)
{
    return field(versionReply, 3);
}

bool isBootloaderVersion(const QString& version)
{
    return version.startsWith(QLatin1String("boot"));
}

bool isLedOrCanVersion(const QString& version)
{
    return startsWithAny(version, {"LED", "CAN"});
}

bool isVersionRunHere(const QString& version)
{
    return isBootloaderVersion(version) || isLedOrCanVersion(version) || version.startsWith(QLatin1Char('2'));
}

bool isControlUnitKind(const QString& kind)
{
    return kind.size() >= 4 && kind.startsWith(QLatin1String("BMS")) && kind.at(3) >= QLatin1Char('1')
           && kind.at(3) <= QLatin1Char('3');
}

bool sameSerial(const QString& a, const QString& b)
{
    bool okA = false, okB = false;
    // "1E240" and "0001E240" both read as 123456. A text that fails to parse, or exceeds 32 bits,
    // falls back to a case-insensitive comparison.
    const quint32 na = a.toUInt(&okA, 16), nb = b.toUInt(&okB, 16);
    return okA && okB ? na == nb : a.compare(b, Qt::CaseInsensitive) == 0;
}

Mode modeOf(const QString& line)
{
    if (kindOf(line) != LineKind::Mode)
        return Mode::Unknown;
    const QString f = field(line, 1);
    // "CM1,01" gives '1', so In. A field shorter than two characters gives a null QChar, so
    // Unknown.
    const QChar said = f.size() >= 2 ? f.at(1) : QChar();
    if (said == QLatin1Char('1'))
        return Mode::In;
    if (said == QLatin1Char('0'))
        return Mode::Out;
    return Mode::Unknown;
}

QString challengeOf(const QString& line)
{
    // "CM2,01" has one comma and gives empty. A longer third field is cut to its first four
    // characters.
    if (nameOf(line) != QLatin1String("CM2") || line.count(QLatin1Char(',')) < 2)
        return QString();
    return field(line, 2).left(4);
}

int levelOf(const QString& line)
{
    if (kindOf(line) != LineKind::Level)
        return -1;
    const QString f = field(line, 1);
    const QChar digit = f.isEmpty() ? QChar() : f.at(0);
    // Only the first character is read: "PW1,3" gives 3, "PW1,?" gives -1.
    return digit >= QLatin1Char('0') && digit <= QLatin1Char('9') ? digit.digitValue() : -1;
}

QString printable(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        if (ch.isPrint())
            out += ch;
        else
            out += QStringLiteral("\\x") + QString::number(ch.unicode(), 16).rightJustified(2, QLatin1Char('0')).toUpper();
    }
    return out;
}

} // namespace unitlines
