#include "Log.h"

#include "UnitLines.h"

#include <algorithm>
#include <mutex>

namespace {
// A standard one: ThreadSanitizer sees what it orders.
std::mutex& sinkMutex()
{
    static std::mutex m;
    return m;
}
LogSink& sinkSlot()
{
    static LogSink s;
    return s;
}
} // namespace

void setLogSink(LogSink sink)
{
    std::lock_guard<std::mutex> lock(sinkMutex());
    sinkSlot() = std::move(sink);
}

// Whether a password sentence's first field may be logged as it is. Only
// passwords are hidden: what the page sends besides them (the level query
// "?", the logout's and a password removal's empty field) and what the unit
// answers (its level digit, "?", a change's accept "1" or refuse "0") stay
// readable for a service engineer.
static bool isPasswordFree(bool sent, const QString& sentence, const QString& field)
{
    if (sent)
        return !unitlines::carriesPassword(sentence);
    return field.size() <= 1 && (field.isEmpty() || field.at(0).isDigit() || field.at(0) == QLatin1Char('?'));
}

QString maskSecrets(const QString& text)
{
    struct Prefix
    {
        QLatin1String text;
        bool sent;
    };
    static const Prefix prefixes[] = {{QLatin1String("<-"), true},
                                      {QLatin1String("Not sent: "), true},
                                      {QLatin1String("x>"), false},
                                      {QLatin1String(""), false}};
    for (const Prefix& p : prefixes) {
        if (!text.startsWith(p.text))
            continue;
        const bool rejected = p.text == QLatin1String("x>");
        QString body = text.mid(p.text.size());
        if (rejected && body.endsWith(QLatin1String("<x")))
            body.chop(2);
        // "PW1" carries the login password, "PW2" the new one of a change.
        const QLatin1String name = unitlines::passwordSentenceOf(body);
        if (name.isEmpty()) {
            // Another sentence: no later prefix (the empty one) can match it.
            return text;
        }
        const QString field = body.mid(name.size() + 1).section(QLatin1Char(','), 0, 0);
        if (isPasswordFree(p.sent, body, field))
            return text;
        QString masked = p.text + name + QStringLiteral(",****");
        if (rejected)
            masked += QStringLiteral("<x");
        return masked;
    }
    return text;
}

QString escapeControlCharacters(const QString& text)
{
    // Line ends stay: the log writer takes them out. A tab is text.
    const auto escaped = [](QChar ch) {
        return ch.category() == QChar::Other_Control && ch != QLatin1Char('\r') && ch != QLatin1Char('\n')
            && ch != QLatin1Char('\t');
    };
    if (std::none_of(text.begin(), text.end(), escaped))
        return text;
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar ch : text) {
        if (escaped(ch))
            out += QStringLiteral("\\x") + QString::number(ch.unicode(), 16).rightJustified(2, QLatin1Char('0')).toUpper();
        else
            out += ch;
    }
    return out;
}

void logMessage(const QString& text, int level)
{
    QString t = text;
    while (t.endsWith(QLatin1Char('\r')) || t.endsWith(QLatin1Char('\n')))
        t.chop(1);
    t = maskSecrets(t);
    t = escapeControlCharacters(t);
    std::lock_guard<std::mutex> lock(sinkMutex());
    if (sinkSlot())
        sinkSlot()(t, level);
}
