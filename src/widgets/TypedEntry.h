#pragma once

#include <QSpinBox>
#include <QValidator>

// Number editors that let the user type any number of their kind: a value
// beyond the limits or a minus sign is kept while the user types, so that
// whoever takes the value can show the limit or refuse the sign, instead of
// a keystroke vanishing and a different number being taken. Only what can
// never be a number of the kind is refused as typed.

// Decimal numbers: a sign, digits, "." or "," with at most `decimals`
// digits after it (any count when decimals is negative), and an exponent.
// Acceptable within [bottom, top], else intermediate.
class TypedNumberValidator : public QValidator
{
    Q_OBJECT
public:
    TypedNumberValidator(double bottom, double top, int decimals, QObject* parent = nullptr);
    State validate(QString& input, int& pos) const override;
    void setRange(double bottom, double top);
    void setDecimals(int count);
    double bottom() const { return low; }
    double top() const { return high; }

private:
    double low;
    double high;
    int decimals;
};

// Hexadecimal identifiers: a sign, "0x" or "x" (or nothing) and up to eight
// digits. Acceptable with at most `digits` of them after any leading zero
// beyond the editor's own width, else intermediate.
class TypedHexValidator : public QValidator
{
    Q_OBJECT
public:
    TypedHexValidator(int digits, QObject* parent = nullptr);
    State validate(QString& input, int& pos) const override;

private:
    int digits;
};

// A spin box that takes any whole number typed: one beyond the range
// becomes the limit when the box is left; a minus sign where the range has
// no negative numbers is kept as typed, and the box falls back to its
// previous value. The text the user left it with tells which happened.
class TypedSpinBox : public QSpinBox
{
    Q_OBJECT
public:
    explicit TypedSpinBox(QWidget* parent = nullptr);
    // The text as the user left the box, before the box corrected it; empty
    // while the box has the focus or when it was not typed into.
    QString leftText() const { return left; }

signals:
    // The user changed the text by a key, whether or not it is a value yet.
    void typed();

protected:
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QString left;
    bool typedSinceFocus = false;
};
