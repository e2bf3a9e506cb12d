#include "UnitLines.h"

#include "UnitQuestions.h"

#include <QRegularExpression>
#include <QStringList>

namespace unitlines {

QString startBannerText()
{
    return QStringLiteral("DB1,Kepo BMS firmware started");
}

bool isStartBanner(const QString& line)
{
    // Exactly the banner, or the banner with fields of its own after it.
    const QString banner = startBannerText();
    return line == banner || line.startsWith(banner + QLatin1Char(','));
}

bool isWellFormedVersionReply(const QString& line)
{
    // Asked of every line the unit sends: most are not.
    if (!line.startsWith(QLatin1String("VR1,")))
        return false;
    const QStringList f = line.split(QLatin1Char(','));
    if (f.size() < 4 || f.at(0) != QLatin1String("VR1"))
        return false;
    static const QRegularExpression kind(QStringLiteral("^[A-Za-z0-9_]+$"));
    static const QRegularExpression serial(QStringLiteral("^[0-9A-Fa-f]{1,8}$"));
    // Any version text the unit may run: whether this tool runs with it is
    // the identification's to say (or to ask).
    static const QRegularExpression version(QStringLiteral("^[\\x21-\\x7E][\\x20-\\x7E]*$"));
    return kind.match(f.at(1)).hasMatch() && serial.match(f.at(2)).hasMatch() && version.match(f.at(3)).hasMatch();
}

QString serialOf(const QString& versionReply)
{
    return versionReply.section(QLatin1Char(','), 2, 2);
}

bool sameSerial(const QString& a, const QString& b)
{
    bool okA = false, okB = false;
    const quint32 na = a.toUInt(&okA, 16), nb = b.toUInt(&okB, 16);
    return okA && okB ? na == nb : a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace unitlines

void UnitConfigMode::takeReply(const QString& line)
{
    if (unitlines::isStartBanner(line)) {
        active_ = false;
        return;
    }
    if (UnitQuestions::answeredBy(line) != UnitQuestions::Kind::Mode)
        return;
    const QChar mode = line.size() > 5 ? line.at(5) : QChar();
    if (mode == QLatin1Char('1'))
        active_ = true;
    else if (mode == QLatin1Char('0'))
        active_ = false;
}
