#include "TypedEntry.h"

#include "EditorNote.h"

#include <QCoreApplication>
#include <QIntValidator>
#include <QLocale>
#include <QLineEdit>
#include <QRegularExpression>

#include <cmath>
#include <functional>
#include <memory>

namespace {

// Sign, whole digits, fraction digits after "." or ",", exponent.
const QRegularExpression& decimalPattern()
{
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

QString typedRefusalNote(TypedRefusal why, const QString& kept, int decimals)
{
    const QString keeps = kept.isEmpty() ? translated("the field stays empty")
                                         : translated("the field keeps %1").arg(kept);
    switch (why) {
    case TypedRefusal::Sign:
        return translated("Negative values are not allowed here: the minus sign was not taken; %1.").arg(keeps);
    case TypedRefusal::Decimals:
        if (decimals == 1)
            return translated("Only one decimal here: the digit after it was not taken; %1.").arg(keeps);
        return translated("Only %1 decimals here: the digit after them was not taken; %2.")
            .arg(decimals)
            .arg(keeps);
    case TypedRefusal::WholeOnly:
        return translated("Whole numbers only here: \",\" and \".\" are not taken; %1.").arg(keeps);
    case TypedRefusal::Separator:
        return translated("No thousands separators here: one \",\" or \".\" marks the decimals; %1.").arg(keeps);
    case TypedRefusal::NotANumber:
        return translated("Only a number fits here: that key was not taken; %1.").arg(keeps);
    case TypedRefusal::None:
        break;
    }
    return QString();
}

namespace {

// Calls said(kept) when the line edit refuses a key, with the text it keeps:
// it says so before it puts that text back.
void onRefusal(QLineEdit* edit, QObject* context, std::function<void(const QString&)> said)
{
    auto kept = std::make_shared<QString>(edit->text());
    QObject::connect(edit, &QLineEdit::textChanged, context, [kept](const QString& text) { *kept = text; });
    QObject::connect(edit, &QLineEdit::inputRejected, context, [kept, said] { said(*kept); });
}

} // namespace

QIntValidator* wholeNumberValidator(int bottom, int top, QObject* parent)
{
    auto* validator = new QIntValidator(bottom, top, parent);
    QLocale plain = QLocale::c();
    plain.setNumberOptions(QLocale::RejectGroupSeparator);
    validator->setLocale(plain);
    return validator;
}

void noteRefusedInput(QLineEdit* edit)
{
    onRefusal(edit, edit, [edit](const QString& kept) {
        // The validator of the moment: some editors change theirs with a flag.
        const auto* v = qobject_cast<const RefusingValidator*>(edit->validator());
        const QString note = v ? v->refusalNote(kept) : QString();
        if (!note.isEmpty())
            EditorNote::showAt(edit, note);
    });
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

QValidator::State TypedNumberValidator::refuse(TypedRefusal why) const
{
    refused = why;
    return Invalid;
}

QString TypedNumberValidator::refusalNote(const QString& kept) const
{
    return typedRefusalNote(refused, kept, decimals);
}

QValidator::State TypedNumberValidator::validate(QString& input, int&) const
{
    // A space is no part of a number (nor a thousands separator).
    const QString& text = input;
    if (low >= 0.0 && startsNegative(text))
        return refuse(TypedRefusal::Sign);
    const QRegularExpressionMatch m = decimalPattern().match(text);
    if (!m.hasMatch())
        return refuse(whyNoNumber(text));
    const bool separator = text.contains(QLatin1Char('.')) || text.contains(QLatin1Char(','));
    if (separator && decimals == 0)
        return refuse(TypedRefusal::WholeOnly);
    if (decimals > 0 && m.captured(2).size() > decimals)
        return refuse(TypedRefusal::Decimals);
    const bool mantissa = !m.captured(1).isEmpty() || !m.captured(2).isEmpty();
    if (!mantissa)
        return m.captured(3).isEmpty() ? Intermediate : refuse(TypedRefusal::NotANumber);
    QString number = text;
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = number.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return Intermediate; // an exponent still being typed
    return v >= low && v <= high ? Acceptable : Intermediate;
}

TypedHexValidator::TypedHexValidator(int digits, QObject* parent) : RefusingValidator(parent), digits(digits) {}

QString TypedHexValidator::refusalNote(const QString& kept) const
{
    if (refused != TypedRefusal::NotANumber)
        return typedRefusalNote(refused, kept);
    const QString keeps = kept.isEmpty() ? translated("the field stays empty")
                                         : translated("the field keeps %1").arg(kept);
    return translated("Only up to 8 hexadecimal digits fit here, after \"0x\": that key was not taken; %1.")
        .arg(keeps);
}

QValidator::State TypedHexValidator::validate(QString& input, int&) const
{
    QString text = input;
    // An identifier has no sign.
    if (text.startsWith(QLatin1Char('-'))) {
        refused = TypedRefusal::Sign;
        return Invalid;
    }
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        text.remove(0, 2);
    else if (text.startsWith(QLatin1Char('x'), Qt::CaseInsensitive))
        text.remove(0, 1);
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]*$"));
    // Eight digits fill the word: a ninth could never be written.
    if (!hex.match(text).hasMatch() || text.size() > 8) {
        refused = TypedRefusal::NotANumber;
        return Invalid;
    }
    int zeros = 0;
    while (zeros < text.size() - 1 && text.at(zeros) == QLatin1Char('0'))
        ++zeros;
    // The editor's own width, and the leading zero its text may show.
    const bool fits = text.size() - zeros <= digits && text.size() <= digits + 1;
    return !text.isEmpty() && fits ? Acceptable : Intermediate;
}

TypedSpinBox::TypedSpinBox(QWidget* parent) : QSpinBox(parent)
{
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] {
        typedSinceFocus = true;
        emit typed();
    });
    onRefusal(lineEdit(), this, [this](const QString& kept) {
        const QString note = typedRefusalNote(refused, kept);
        if (!note.isEmpty())
            EditorNote::showAt(this, note);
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
    QString bare = input;
    bare.remove(prefix()).remove(suffix());
    bare = bare.trimmed();
    if (minimum() >= 0 && bare.startsWith(QLatin1Char('-'))) {
        refused = TypedRefusal::Sign;
        return QValidator::Invalid;
    }
    qlonglong v = 0;
    if (wholeNumber(this, input, &v))
        return v >= minimum() && v <= maximum() ? QValidator::Acceptable : QValidator::Intermediate;
    if (bare.isEmpty() || bare == QLatin1String("-") || bare == QLatin1String("+"))
        return QValidator::Intermediate;
    refused = bare.contains(QLatin1Char(',')) || bare.contains(QLatin1Char('.')) ? TypedRefusal::WholeOnly
                                                                                 : TypedRefusal::NotANumber;
    return QValidator::Invalid;
}

void TypedSpinBox::fixup(QString& input) const
{
    qlonglong v = 0;
    if (!wholeNumber(this, input, &v))
        return;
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
