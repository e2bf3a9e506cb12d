/*
 * Checks for typed entries that keep every keystroke yet can name what is wrong with a text. Each
 * validator answers Intermediate rather than Invalid for a bad text. Its refusal() returns a
 * TypedRefusal, which typedRefusalNote turns into a sentence, with the accepted span taken from
 * typedRangeText. TypedSpinBox also holds a refused text the user typed when the box is left or
 * hidden, and writes it back after QSpinBox restores its last value. It keeps doing so until a new
 * edit or showValue drops the held text.
 */
#include "TypedEntry.h"

#include <QCoreApplication>
#include <QIntValidator>
#include <QLocale>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalBlocker>

#include <cmath>

namespace {

// Sign, whole digits, fraction digits after "." or ",", exponent.
const QRegularExpression& decimalPattern()
{
    // Every part is optional, so "", "+", "." and "1e" match as well; these fail the conversion in
    // refusal and come back as NotANumber.
    static const QRegularExpression re(QStringLiteral("^[+-]?(\\d*)(?:[.,](\\d*))?([eE][+-]?\\d*)?$"));
    return re;
}

QString translated(const char* text)
{
    return QCoreApplication::translate("TypedEntry", text);
}

// A number's text that fails the pattern: separators beyond the one that
// marks the decimals (thousands separators), or no number at all.
TypedRefusal whyNoNumber(const QString& text)
{
    static const QRegularExpression exponent(QStringLiteral("[eE].*$"));
    QString mantissa = text;
    mantissa.remove(exponent);
    // Only digits, signs, ".", ",", apostrophes and spaces pass as a grouped number. "1.234,5" has
    // two separators and "1 234" has a space, so both are Separator; "abc" is NotANumber.
    static const QRegularExpression grouping(QStringLiteral("^[+-]?[\\d.,' \\x2019]*$"));
    const int separators = int(mantissa.count(QLatin1Char('.')) + mantissa.count(QLatin1Char(',')));
    const bool grouped = mantissa.contains(QLatin1Char('\'')) || mantissa.contains(QChar(0x2019))
                         || mantissa.contains(QLatin1Char(' '));
    if (grouping.match(mantissa).hasMatch() && (separators > 1 || grouped))
        return TypedRefusal::Separator;
    return TypedRefusal::NotANumber;
}

bool startsNegative(const QString& text)
{
    return text.startsWith(QLatin1Char('-'));
}

} // namespace

QString typedRefusalNote(TypedRefusal why, const QString& range, int decimals)
{
    QString what;
    switch (why) {
    case TypedRefusal::None:
        return QString();
    case TypedRefusal::Empty:
        what = translated("An empty field is no value");
        break;
    case TypedRefusal::Sign:
        what = translated("Negative values are not allowed here");
        break;
    case TypedRefusal::Decimals:
        what = decimals == 1 ? translated("Only one decimal here")
                             : translated("Only %1 decimals here").arg(decimals);
        break;
    case TypedRefusal::WholeOnly:
        what = translated("Whole numbers only here");
        break;
    case TypedRefusal::Separator:
        what = translated("No thousands separators here: one \",\" or \".\" marks the decimals");
        break;
    case TypedRefusal::NotANumber:
        what = translated("Only a number fits here");
        break;
    case TypedRefusal::NotHex:
        what = translated("Only hexadecimal digits fit here, after \"0x\"");
        break;
    case TypedRefusal::Range:
        what = translated("This value lies outside the range");
        break;
    case TypedRefusal::BetweenSteps:
        what = translated("The BMS cannot hold this value exactly");
        break;
    case TypedRefusal::TooLong:
        what = translated("This text is longer than the field holds");
        break;
    case TypedRefusal::Characters:
        what = translated("A character of this text cannot be stored");
        break;
    case TypedRefusal::LeadingSpace:
        what = translated("A name does not begin with a space");
        break;
    }
    // For Range with "0 to 100" this gives "This value lies outside the range (it takes 0 to
    // 100)."; an empty range leaves out the bracket.
    const QString takes = range.isEmpty() ? QString() : translated(" (it takes %1)").arg(range);
    return translated("%1%2.").arg(what, takes);
}

QString typedRangeText(double low, double high, int decimals, double step)
{
    // Negative decimals mean no fixed count, so six significant digits are shown in 'g' form.
    // QString::number writes "." whatever the locale.
    const char format = decimals < 0 ? 'g' : 'f';
    const int precision = decimals < 0 ? 6 : decimals;
    const QString range = translated("%1 to %2")
                              .arg(QString::number(low, format, precision), QString::number(high, format, precision));
    // A step that is zero, negative, NaN or infinite goes unmentioned.
    if (!(step > 0.0) || !std::isfinite(step))
        return range;
    if (decimals < 0)
        return translated("%1 in steps of %2").arg(range, QString::number(step, 'g', 6));
    // A step of the last decimal shown, or finer, goes without saying.
    const double shownStep = std::pow(10.0, -decimals);
    // The tolerance absorbs rounding in pow. With one decimal, 0 to 5 in steps of 0.1 reads "0.0
    // to 5.0", while steps of 0.5 read "0.0 to 5.0 in steps of 0.5".
    if (step <= shownStep * (1.0 + 1e-9))
        return range;
    return translated("%1 in steps of %2").arg(range, QString::number(step, 'f', decimals));
}

QIntValidator* wholeNumberValidator(int bottom, int top, QObject* parent)
{
    auto* validator = new QIntValidator(bottom, top, parent);
    QLocale plain = QLocale::c();
    // The C locale, with its group separator refused, keeps "1,000" from passing as a thousand.
    plain.setNumberOptions(QLocale::RejectGroupSeparator);
    validator->setLocale(plain);
    return validator;
}

TypedNumberValidator::TypedNumberValidator(double bottom, double top, int decimals, QObject* parent)
    : RefusingValidator(parent), low(bottom), high(top), decimals(decimals)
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

TypedRefusal TypedNumberValidator::refusal(const QString& input) const
{
    const QString text = input.trimmed();
    if (text.isEmpty())
        return TypedRefusal::Empty;
    // This applies only where negatives lie outside the range: a lone "-" is then Sign rather than
    // NotANumber.
    if (low >= 0.0 && startsNegative(text))
        return TypedRefusal::Sign;
    const QRegularExpressionMatch m = decimalPattern().match(text);
    if (!m.hasMatch())
        return whyNoNumber(text);
    const bool separator = text.contains(QLatin1Char('.')) || text.contains(QLatin1Char(','));
    // The pattern allows a single separator, so any separator found marks a fraction: with no
    // decimals, "3," and "3.0" are WholeOnly.
    if (separator && decimals == 0)
        return TypedRefusal::WholeOnly;
    // With two decimals, "3,141" has three fraction digits and is Decimals; a negative count sets
    // no limit.
    if (decimals > 0 && m.captured(2).size() > decimals)
        return TypedRefusal::Decimals;
    QString number = text;
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = number.toDouble(&ok);
    // A value that overflows, such as 1e400, is refused here as well.
    if (!ok || !std::isfinite(v))
        return TypedRefusal::NotANumber;
    // The range is not checked here: a well-formed number outside it has no refusal, and only
    // validate keeps it Intermediate.
    return TypedRefusal::None;
}

QValidator::State TypedNumberValidator::validate(QString& input, int&) const
{
    // Every key is kept: whoever takes the value says what is wrong.
    if (refusal(input) != TypedRefusal::None)
        return Intermediate;
    QString number = input.trimmed();
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    const double v = number.toDouble();
    return v >= low && v <= high ? Acceptable : Intermediate;
}

TypedHexValidator::TypedHexValidator(int digits, QObject* parent) : RefusingValidator(parent), digits(digits) {}

TypedRefusal TypedHexValidator::refusal(const QString& input) const
{
    QString text = input.trimmed();
    if (text.isEmpty())
        return TypedRefusal::Empty;
    // An identifier has no sign.
    if (text.startsWith(QLatin1Char('-')))
        return TypedRefusal::Sign;
    // Both "0x" and a bare "x" prefix are dropped; "0x" alone leaves nothing, which the pattern
    // then refuses as NotHex.
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        text.remove(0, 2);
    else if (text.startsWith(QLatin1Char('x'), Qt::CaseInsensitive))
        text.remove(0, 1);
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]+$"));
    // Eight digits fill the word: a ninth could never be written.
    if (!hex.match(text).hasMatch() || text.size() > 8)
        return TypedRefusal::NotHex;
    return TypedRefusal::None;
}

QValidator::State TypedHexValidator::validate(QString& input, int&) const
{
    if (refusal(input) != TypedRefusal::None)
        return Intermediate;
    QString text = input.trimmed();
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        text.remove(0, 2);
    else if (text.startsWith(QLatin1Char('x'), Qt::CaseInsensitive))
        text.remove(0, 1);
    // Leading zeros are counted but at least one digit is kept, so "0000" counts as one
    // significant digit.
    int zeros = 0;
    while (zeros < text.size() - 1 && text.at(zeros) == QLatin1Char('0'))
        ++zeros;
    // The editor's own width, and the leading zero its text may show.
    const bool fits = text.size() - zeros <= digits && text.size() <= digits + 1;
    // With digits = 4, "0ABC" and "00ABC" are Acceptable. "000ABC" (six long) and "12345" (five
    // significant) stay Intermediate.
    return fits ? Acceptable : Intermediate;
}

TypedSpinBox::TypedSpinBox(QWidget* parent) : QSpinBox(parent)
{
    // The value follows a typed text only when the box is left or entered:
    // on its way to "13" an emptied box passes "1".
    setKeyboardTracking(false);
    // textEdited comes only from user edits, not from setText, so the writes below never count as
    // typing; a new edit also drops any held text.
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] {
        typedSinceFocus = true;
        holding = false;
        emit typed();
    });
}

TypedRefusal TypedSpinBox::refusal(const QString& input) const
{
    // Prefix and suffix are stripped only where present, so a text whose suffix was erased is
    // still read.
    QString bare = input;
    if (!prefix().isEmpty() && bare.startsWith(prefix()))
        bare.remove(0, prefix().size());
    if (!suffix().isEmpty() && bare.endsWith(suffix()))
        bare.chop(suffix().size());
    bare = bare.trimmed();
    if (bare.isEmpty())
        return TypedRefusal::Empty;
    if (minimum() >= 0 && bare.startsWith(QLatin1Char('-')))
        return TypedRefusal::Sign;
    // Ten digits always fit a qlonglong, so "9999999999" is read and comes out as Range rather
    // than overflowing.
    static const QRegularExpression digits(QStringLiteral("^[+-]?\\d{1,10}$"));
    if (!digits.match(bare).hasMatch()) {
        static const QRegularExpression decimal(QStringLiteral("^[+-]?\\d*[.,]\\d*$"));
        // A text such as "2.5" or "2," is WholeOnly; anything else goes to whyNoNumber.
        return decimal.match(bare).hasMatch() ? TypedRefusal::WholeOnly : whyNoNumber(bare);
    }
    const qlonglong v = bare.toLongLong();
    return v >= minimum() && v <= maximum() ? TypedRefusal::None : TypedRefusal::Range;
}

QValidator::State TypedSpinBox::validate(QString& input, int&) const
{
    // Every key is kept: whoever takes the value says what is wrong.
    return refusal(input) == TypedRefusal::None ? QValidator::Acceptable : QValidator::Intermediate;
}

void TypedSpinBox::focusInEvent(QFocusEvent* event)
{
    // Each focus starts with nothing typed, so leaving without an edit holds nothing.
    typedSinceFocus = false;
    QSpinBox::focusInEvent(event);
}

void TypedSpinBox::focusOutEvent(QFocusEvent* event)
{
    // The box would put its last value back over a text it cannot hold: the
    // text stays, for whoever takes the value to say why.
    holdTyped();
    // The base class puts its value's text back here, and putBack then writes the held text over
    // it.
    QSpinBox::focusOutEvent(event);
    putBack();
}

void TypedSpinBox::showEvent(QShowEvent* event)
{
    // Shown again (its tab brought back), the box writes its value anew.
    QSpinBox::showEvent(event);
    putBack();
}

void TypedSpinBox::hideEvent(QHideEvent* event)
{
    // Hidden (another page brought forward before the focus leaves), the
    // box would take its text as it does when left.
    holdTyped();
    QSpinBox::hideEvent(event);
    putBack();
}

void TypedSpinBox::holdTyped()
{
    const QString text = lineEdit()->displayText();
    // Only a refused text that the user typed since the focus came is held; an untouched or valid
    // text lets the box show its value.
    if (typedSinceFocus && refusal(text) != TypedRefusal::None) {
        held = text;
        holding = true;
    }
}

void TypedSpinBox::putBack()
{
    if (!holding || lineEdit()->displayText() == held)
        return;
    // Blocking the editor's signals keeps this write from reaching the box and its listeners as a
    // change of text.
    const QSignalBlocker quiet(lineEdit());
    lineEdit()->setText(held);
}

void TypedSpinBox::showValue(int value)
{
    holding = false;
    setValue(value);
    // The same value leaves the text as it is.
    const QSignalBlocker quiet(lineEdit());
    // value() is read back because setValue clamps: with a range of 0 to 100, showValue(150)
    // writes "100".
    lineEdit()->setText(prefix() + textFromValue(this->value()) + suffix());
}

void TypedSpinBox::holdText(const QString& text)
{
    // The text is held as if typed, so leaving, hiding or showing the box keeps it until an edit
    // or showValue.
    held = text;
    holding = true;
    const QSignalBlocker quiet(lineEdit());
    lineEdit()->setText(text);
}
