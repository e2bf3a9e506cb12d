#pragma once

#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

// An emulator program's command line, read against a table of its options;
// each refusal names the option and what it takes.
class SimArguments
{
public:
    // What an option does with what follows it; false refuses (see fail()).
    using Handler = std::function<bool(SimArguments&)>;
    using Option = std::pair<QString, Handler>;

    SimArguments(const QStringList& args, QString* error) : args_(args), error_(error) {}

    // Reads every option in turn; "--help" and "-h" set *help, an option not
    // in the table is refused.
    bool readAll(const std::vector<Option>& options, bool* help)
    {
        while (at_ < args_.size()) {
            option_ = args_.value(at_++);
            if (option_ == QLatin1String("--help") || option_ == QLatin1String("-h")) {
                *help = true;
                continue;
            }
            auto known = std::find_if(options.begin(), options.end(), [this](const Option& o) { return o.first == option_; });
            if (known == options.end())
                return fail(QStringLiteral("unknown option %1").arg(option_));
            if (!known->second(*this))
                return false;
        }
        return true;
    }

    // The option's value.
    bool value(QString* out)
    {
        if (at_ >= args_.size())
            return fail(QStringLiteral("%1 needs a value").arg(option_));
        *out = args_.value(at_++);
        return true;
    }
    // Refuses the command line: "<option> takes <what>, not "<text>"".
    bool refuse(const QString& what, const QString& text)
    {
        return fail(QStringLiteral("%1 takes %2, not \"%3\"").arg(option_, what, text));
    }
    bool fail(const QString& text)
    {
        *error_ = text;
        return false;
    }

    // Handlers of the common kinds.
    static Handler flag(bool* on)
    {
        return [on](SimArguments&) { return *on = true; };
    }
    static Handler text(QString* out)
    {
        return [out](SimArguments& in) { return in.value(out); };
    }
    static Handler number(int* out, int low, int high)
    {
        return [=](SimArguments& in) {
            QString text;
            if (!in.value(&text))
                return false;
            bool ok = false;
            const int n = text.toInt(&ok);
            if (!ok || n < low || n > high)
                return in.refuse(QStringLiteral("%1 to %2").arg(low).arg(high), text);
            *out = n;
            return true;
        };
    }

private:
    const QStringList args_;
    QString* error_;
    int at_ = 0;
    QString option_;
};
