/*
 * Accepts four to eight printable ASCII characters other than the comma, and gives the note that
 * tells the user so.
 */
#include "PasswordValidator.h"

#include <QCoreApplication>

PasswordValidator::PasswordValidator(QObject* parent)
    : QValidator(parent)
{
}

bool PasswordValidator::fitsAlphabet(const QString& text)
{
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || u > 0x7E || c == QLatin1Char(','))
            return false;
    }
    return true;
}

QString PasswordValidator::alphabetNote()
{
    return QCoreApplication::translate("PasswordValidator",
                                       "A password takes only letters without accents, digits, spaces and the "
                                       "signs of the keyboard other than the comma: it must be saved in a "
                                       "configuration file and loaded from it as it was set.");
}

QValidator::State PasswordValidator::validate(QString& input, int& pos) const
{
    Q_UNUSED(pos);
    const int n = input.size();
    // A ninth character is refused outright. A short or off-alphabet text stays editable but is
    // not yet Acceptable, so "abc" and "ab,cd" are Intermediate while "abcd" is Acceptable.
    if (n > 8)
        return Invalid;
    if (n <= 3 || !fitsAlphabet(input))
        return Intermediate;
    return Acceptable;
}
