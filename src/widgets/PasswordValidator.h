#pragma once

#include <QValidator>

// Access-level passwords: 4 to 8 characters. Fewer are intermediate (kept
// while typing); a ninth character is refused. A character outside the
// password alphabet is kept as typed but makes the text unacceptable, for
// the field to say why.
class PasswordValidator : public QValidator
{
    Q_OBJECT
public:
    explicit PasswordValidator(QObject* parent = nullptr);

    State validate(QString& input, int& pos) const override;

    // The one alphabet of the passwords the program sets and saves: what a
    // sentence field and a configuration file line both carry unchanged,
    // printable ASCII but the comma. (A login takes whatever the unit holds.)
    static bool fitsAlphabet(const QString& text);
    // What the field says of a text outside the alphabet.
    static QString alphabetNote();
};
