#include "TypedEntry.h"

#include <QLineEdit>
#include <QRegularExpression>

#include <cmath>

namespace {

// Sign, whole digits, fraction digits after "." or ",", exponent.
const QRegularExpression& decimalPattern()
{
    static const QRegularExpression re(QStringLiteral("^[+-]?(\\d*)(?:[.,](\\d*))?([eE][+-]?\\d*)?$"));
    return re;
}

} // namespace

TypedNumberValidator::TypedNumberValidator(double bottom, double top, int decimals, QObject* parent)
    : QValidator(parent), low(bottom), high(top), decimals(decimals)
{
}

void TypedNumberValidator::setRange(double bottom, double top)
{
    low = bottom;
    high = top;
    emit changed();
}

void TypedNumberValidator::setDecimals(int count)
{
    decimals = count;
    emit changed();
}

QValidator::State TypedNumberValidator::validate(QString& input, int&) const
{
    const QString text = input.trimmed();
    const QRegularExpressionMatch m = decimalPattern().match(text);
    if (!m.hasMatch())
        return Invalid;
    const bool separator = text.contains(QLatin1Char('.')) || text.contains(QLatin1Char(','));
    if (separator && decimals == 0)
        return Invalid;
    if (decimals > 0 && m.captured(2).size() > decimals)
        return Invalid;
    const bool mantissa = !m.captured(1).isEmpty() || !m.captured(2).isEmpty();
    if (!mantissa)
        return m.captured(3).isEmpty() ? Intermediate : Invalid;
    QString number = text;
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = number.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return Intermediate; // an exponent still being typed
    return v >= low && v <= high ? Acceptable : Intermediate;
}

TypedHexValidator::TypedHexValidator(int digits, QObject* parent) : QValidator(parent), digits(digits) {}

QValidator::State TypedHexValidator::validate(QString& input, int&) const
{
    QString text = input.trimmed();
    const bool negative = text.startsWith(QLatin1Char('-'));
    if (negative)
        text.remove(0, 1);
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        text.remove(0, 2);
    else if (text.startsWith(QLatin1Char('x'), Qt::CaseInsensitive))
        text.remove(0, 1);
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]*$"));
    // Eight digits fill the word: a ninth could never be written.
    if (!hex.match(text).hasMatch() || text.size() > 8)
        return Invalid;
    int zeros = 0;
    while (zeros < text.size() - 1 && text.at(zeros) == QLatin1Char('0'))
        ++zeros;
    // The editor's own width, and the leading zero its text may show.
    const bool fits = text.size() - zeros <= digits && text.size() <= digits + 1;
    return !negative && !text.isEmpty() && fits ? Acceptable : Intermediate;
}

TypedSpinBox::TypedSpinBox(QWidget* parent) : QSpinBox(parent)
{
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] {
        typedSinceFocus = true;
        emit typed();
    });
}

namespace {

// The number of a spin box text without its prefix and suffix; false when
// it holds none.
bool wholeNumber(const QSpinBox* box, QString text, qlonglong* value)
{
    if (!box->prefix().isEmpty() && text.startsWith(box->prefix()))
        text.remove(0, box->prefix().size());
    if (!box->suffix().isEmpty() && text.endsWith(box->suffix()))
        text.chop(box->suffix().size());
    text = text.trimmed();
    static const QRegularExpression digits(QStringLiteral("^[+-]?\\d{1,10}$"));
    if (!digits.match(text).hasMatch())
        return false;
    bool ok = false;
    *value = text.toLongLong(&ok);
    return ok;
}

} // namespace

QValidator::State TypedSpinBox::validate(QString& input, int&) const
{
    qlonglong v = 0;
    if (wholeNumber(this, input, &v))
        return v >= minimum() && v <= maximum() ? QValidator::Acceptable : QValidator::Intermediate;
    QString bare = input;
    bare.remove(prefix()).remove(suffix());
    bare = bare.trimmed();
    if (bare.isEmpty() || bare == QLatin1String("-") || bare == QLatin1String("+"))
        return QValidator::Intermediate;
    return QValidator::Invalid;
}

void TypedSpinBox::fixup(QString& input) const
{
    qlonglong v = 0;
    if (!wholeNumber(this, input, &v))
        return;
    if (v < 0 && minimum() >= 0)
        return; // refused, not the limit: the box keeps its value
    if (v > maximum())
        input = textFromValue(maximum());
    else if (v < minimum())
        input = textFromValue(minimum());
}

void TypedSpinBox::focusInEvent(QFocusEvent* event)
{
    left.clear();
    typedSinceFocus = false;
    QSpinBox::focusInEvent(event);
}

void TypedSpinBox::focusOutEvent(QFocusEvent* event)
{
    // Before the box puts its own value back into the text.
    left = typedSinceFocus ? lineEdit()->displayText() : QString();
    QSpinBox::focusOutEvent(event);
}
