#pragma once

#include <QSpinBox>
#include <QValidator>

class QIntValidator;
class QLineEdit;

// Number editors that refuse, as typed, what they can never hold: a minus
// sign where the range has no negative numbers, a digit beyond the editor's
// decimals, a second separator (a thousands separator) or anything that is
// no part of a number. The refused key is said in a note at the editor, with
// what the editor keeps. A number beyond the limits is kept while the user
// types (its first digits may be a number within them): whoever takes the
// value shows the limit before it is written.

// Why a validator refused the text it was last asked about.
enum class TypedRefusal {
    None,
    Sign,       // a minus sign where negatives are not allowed
    Decimals,   // a digit beyond the editor's decimals
    WholeOnly,  // a separator in an editor of whole numbers
    Separator,  // a second separator: "," and "." only mark the decimals
    NotANumber, // anything else
};

// The note for a refusal; kept: the text the editor keeps.
QString typedRefusalNote(TypedRefusal why, const QString& kept, int decimals = 0);

// A validator whose refusals the editor says in a note.
class RefusingValidator : public QValidator
{
    Q_OBJECT
public:
    using QValidator::QValidator;
    // The note for the text last refused; kept: what the editor keeps.
    virtual QString refusalNote(const QString& kept) const = 0;
};

// Qt's validator of whole numbers in [bottom, top], refusing a thousands
// separator as typed: its editor's text is read by QString::toInt, which
// takes none, so "1,500" would have been written as 0.
QIntValidator* wholeNumberValidator(int bottom, int top, QObject* parent);

// Shows the editor's note whenever its validator (a RefusingValidator at the
// time of the key) refuses a key or a paste.
void noteRefusedInput(QLineEdit* edit);

// Decimal numbers: a sign, digits, "." or "," with at most `decimals`
// digits after it (any count when decimals is negative), and an exponent.
// Acceptable within [bottom, top], else intermediate.
class TypedNumberValidator : public RefusingValidator
{
    Q_OBJECT
public:
    TypedNumberValidator(double bottom, double top, int decimals, QObject* parent = nullptr);
    State validate(QString& input, int& pos) const override;
    QString refusalNote(const QString& kept) const override;
    void setRange(double bottom, double top);
    void setDecimals(int count);
    double bottom() const { return low; }
    double top() const { return high; }

private:
    State refuse(TypedRefusal why) const;

    double low;
    double high;
    int decimals;
    mutable TypedRefusal refused = TypedRefusal::None;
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
    QString refusalNote(const QString& kept) const override;

private:
    int digits;
    mutable TypedRefusal refused = TypedRefusal::None;
};

// A spin box that takes any whole number typed within its sign: one beyond
// the range becomes the limit when the box is left. A minus sign where the
// range has no negative numbers, a separator or a letter is refused as
// typed, and the box's note says so.
class TypedSpinBox : public QSpinBox
{
    Q_OBJECT
public:
    explicit TypedSpinBox(QWidget* parent = nullptr);
    // The text as the user left the box, before the box put a number beyond
    // its range to the limit; empty while the box has the focus or when it
    // was not typed into.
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
    mutable TypedRefusal refused = TypedRefusal::None;
    QString left;
    bool typedSinceFocus = false;
};
