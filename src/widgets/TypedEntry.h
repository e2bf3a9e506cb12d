#pragma once

#include <QSpinBox>
#include <QValidator>

class QIntValidator;
class QLineEdit;

// Number editors that keep what is typed as it is typed: a slip dropped key
// by key would leave another number, a valid one, to be written. Whoever
// takes the value asks why a text cannot be held (a minus sign where the
// range has no negative numbers, a separator in a whole number, a digit
// beyond the decimals, a thousands separator, a letter, a number beyond the
// limits) and says it with the range, writing nothing.

// Why an editor cannot hold a typed text exactly.
enum class TypedRefusal {
    None,
    Empty,        // nothing typed
    Sign,         // a minus sign where negatives are not allowed
    Decimals,     // a digit beyond the editor's decimals
    WholeOnly,    // a separator in an editor of whole numbers
    Separator,    // a second separator: "," and "." only mark the decimals
    NotANumber,   // anything else
    NotHex,       // no hexadecimal identifier
    Range,        // a number beyond the limits
    BetweenSteps, // a number the unit has no step for
    TooLong,      // more characters than a name holds
    Characters,   // a character a name cannot hold
    LeadingSpace, // a name that begins with a space
};

// The note for a typed text not taken: why, and the values the editor takes
// (range: as "low to high", with the step where the decimals do not say
// it). decimals: the editor's, for Decimals.
QString typedRefusalNote(TypedRefusal why, const QString& range, int decimals = 0);

// "low to high" in the editor's decimals ('g' format when negative), with
// "in steps of" the step where it is coarser than the last decimal shown
// (any step given, in 'g' format).
QString typedRangeText(double low, double high, int decimals, double step = 0.0);

// A validator that can say why a text cannot be held; it refuses no key.
class RefusingValidator : public QValidator
{
    Q_OBJECT
public:
    using QValidator::QValidator;
    // Why the text is no number of the editor's form (limits aside).
    virtual TypedRefusal refusal(const QString& text) const = 0;
};

// Qt's validator of whole numbers in [bottom, top], refusing a thousands
// separator as typed: its editor's text is read by QString::toInt, which
// takes none, so "1,500" would have been written as 0.
QIntValidator* wholeNumberValidator(int bottom, int top, QObject* parent);

// Decimal numbers: a sign, digits, "." or "," with at most `decimals`
// digits after it (any count when decimals is negative), and an exponent;
// spaces around it are no part of it. Acceptable within [bottom, top], else
// intermediate.
class TypedNumberValidator : public RefusingValidator
{
    Q_OBJECT
public:
    TypedNumberValidator(double bottom, double top, int decimals, QObject* parent = nullptr);
    State validate(QString& input, int& pos) const override;
    TypedRefusal refusal(const QString& text) const override;
    void setRange(double bottom, double top);
    void setDecimals(int count);
    double bottom() const { return low; }
    double top() const { return high; }

    int decimalCount() const { return decimals; }

private:
    double low;
    double high;
    int decimals;
};

// Hexadecimal identifiers: "0x" or "x" (or nothing) and up to eight digits;
// no sign. Acceptable with at most `digits` of them after any leading zero
// beyond the editor's own width, else intermediate.
class TypedHexValidator : public RefusingValidator
{
    Q_OBJECT
public:
    TypedHexValidator(int digits, QObject* parent = nullptr);
    State validate(QString& input, int& pos) const override;
    TypedRefusal refusal(const QString& text) const override;

private:
    int digits;
};

// A spin box that keeps what is typed: its value changes by its arrows and
// when a whole number within the range is left or entered. A text it cannot
// hold (emptied, a sign, a separator, a letter, a number beyond the range)
// stays as typed when the box is left, for whoever takes the value to say
// why, and is never turned into a number of the range.
class TypedSpinBox : public QSpinBox
{
    Q_OBJECT
public:
    explicit TypedSpinBox(QWidget* parent = nullptr);
    // Why the text cannot be held; None when it is a value of the range.
    TypedRefusal refusal(const QString& text) const;
    // Shows the value, and no longer a text kept as typed.
    void showValue(int value);
    // Shows a text typed earlier that the box cannot hold, kept as it is.
    void holdText(const QString& text);

signals:
    // The user changed the text by a key, whether or not it is a value yet.
    void typed();

protected:
    QValidator::State validate(QString& input, int& pos) const override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void holdTyped();
    void putBack();

    bool typedSinceFocus = false;
    QString held; // a text left that the box cannot hold
    bool holding = false;
};
