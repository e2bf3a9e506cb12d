/*
 * Implements the page's modal prompts with Qt's dialogs: password entries, plain messages,
 * questions, integer and date-time entries, file names, and a two-field form for the passwords a
 * configuration file carries. The password rules all come from PasswordValidator.
 * acceptablePassword decides what may be saved. passwordFieldNote and NewPasswordDialog say at the
 * field why a text is refused. filePasswordErrors lists the refusals for a file. Each method
 * blocks in its dialog's exec, or in a static Qt helper, and hands back the result through its
 * return value or its out pointers.
 */
#include "ConfigPrompter.h"

#include "DateTimeEntryDlg.h"
#include "EditorNote.h"
#include "InputNames.h"
#include "PasswordValidator.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QSpinBox>

namespace {
// The local tr translates in the "ConfigPage" context, so these free functions share the page's
// translations.
QString tr(const char* text)
{
    return QCoreApplication::translate("ConfigPage", text);
}

// The validator needs a mutable text and position. Only Acceptable counts, so a text the validator
// finds Intermediate or Invalid is refused.
bool acceptablePassword(QString text)
{
    // Its alphabet is what the load reads back: what the load refuses is
    // not saved.
    PasswordValidator validator;
    int pos = 0;
    return validator.validate(text, pos) == QValidator::Acceptable;
}

// Why a field's password cannot be saved, said at the field.
QString passwordFieldNote(const QString& text)
{
    // The alphabet is checked first. Any refused text that does fit the alphabet gets the length
    // note instead.
    if (!PasswordValidator::fitsAlphabet(text))
        return PasswordValidator::alphabetNote();
    return tr("A password has 4 to 8 characters.");
}

// The new password's entry: one that cannot be saved in a configuration
// file is said at its field, and the entry stays open.
class NewPasswordDialog : public QInputDialog
{
public:
    using QInputDialog::QInputDialog;

    // An Accept whose field text falls outside the alphabet shows the note and returns without
    // calling the base, so the dialog stays open. A Reject, or an accepted text that fits, hides
    // the note and closes. Only the alphabet is checked here, not the length.
    void done(int result) override
    {
        // The input dialog's line edit is found by type. When none is found, the check is skipped
        // and the dialog closes on either result.
        QLineEdit* field = findChild<QLineEdit*>();
        if (result == Accepted && field && !PasswordValidator::fitsAlphabet(field->text())) {
            EditorNote::showAt(field, PasswordValidator::alphabetNote());
            return;
        }
        EditorNote::hideFor(field);
        QInputDialog::done(result);
    }
};
} // namespace

// Each password is checked on its own, level 2 first. With both refused, the list holds two
// messages in that order.
QStringList filePasswordErrors(const QString& level2, const QString& level1)
{
    QStringList errors;
    if (!acceptablePassword(level2))
        errors << tr("Access level 2 password was not set correctly");
    if (!acceptablePassword(level1))
        errors << tr("Access level 1 password was not set correctly");
    return errors;
}

QString ConfigPrompter::askPassword(QWidget* parent, const QString& title, const QString& label, bool* accepted)
{
    return QInputDialog::getText(parent, title, label, QLineEdit::Password, QString(), accepted);
}

QString ConfigPrompter::askNewPassword(QWidget* parent, const QString& title, const QString& label, bool* accepted)
{
    NewPasswordDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setTextValue(QString());
    *accepted = dialog.exec() == QDialog::Accepted;
    // On Cancel the result is an empty string, even if text was typed.
    return *accepted ? dialog.textValue() : QString();
}

void ConfigPrompter::showMessage(const QString& text)
{
    // The box has no parent, so it is centred on no window of the page.
    QMessageBox box(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok);
    box.exec();
}

QMessageBox::StandardButton ConfigPrompter::ask(const QString& text, QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(QMessageBox::NoIcon, QString(), text, buttons);
    box.setDefaultButton(defaultButton);
    box.setModal(true);
    // exec returns the pressed button's StandardButton value, cast back here.
    return QMessageBox::StandardButton(box.exec());
}

void ConfigPrompter::warn(QWidget* parent, const QString& title, const QString& text, bool information)
{
    if (information)
        QMessageBox::information(parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
    else
        QMessageBox::warning(parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool ConfigPrompter::askInt(QWidget* parent, const QString& title, const QString& label, int value, int minimum,
                            int maximum, int* result)
{
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setInputMode(QInputDialog::IntInput);
    dialog.setIntRange(minimum, maximum);
    dialog.setIntValue(value);
    // A label of markup ("<br>") is no name: the field is named by its words.
    if (auto* field = dialog.findChild<QSpinBox*>())
        field->setAccessibleName(captionAsName(label));
    // A Cancel leaves *result untouched.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *result = dialog.intValue();
    return true;
}

bool ConfigPrompter::askDateTime(QDateTime* result)
{
    DateTimeEntryDlg dialog;
    // An accepted dialog with an invalid dateTime counts as a refusal. *result is written only on
    // success.
    if (dialog.exec() != QDialog::Accepted || !dialog.dateTime.isValid())
        return false;
    *result = dialog.dateTime;
    return true;
}

QString ConfigPrompter::openFileName(QWidget* parent, const QString& caption, const QString& dir,
                                     const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, caption, dir, filter, nullptr, QFileDialog::ReadOnly);
}

QString ConfigPrompter::saveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                     const QString& filter)
{
    return QFileDialog::getSaveFileName(parent, caption, dir, filter, nullptr, QFileDialog::ReadOnly);
}

bool ConfigPrompter::confirm(const QString& text, const QString& informativeText)
{
    QMessageBox box(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok | QMessageBox::Cancel);
    box.setInformativeText(informativeText);
    box.setDefaultButton(QMessageBox::Ok);
    box.setModal(true);
    // Widens the box so that the text keeps its lines.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(300, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), grid->rowCount(), 0, 1,
                      grid->columnCount());
    return box.exec() == QMessageBox::Ok;
}

bool ConfigPrompter::askFilePasswords(QWidget* parent, QString* level2, QString* level1)
{
    // The dialog has no parent and a fixed 180 by 120 size. The parent argument is used only for
    // the message boxes that Save opens.
    QDialog dialog;
    dialog.setWindowTitle(QString());
    dialog.setFixedSize(180, 120);
    auto* grid = new QGridLayout(&dialog);
    grid->addWidget(new QLabel(tr("New passwords:")), 0, 0, 1, 2, Qt::AlignLeft);
    auto* edit1 = new QLineEdit;
    auto* edit2 = new QLineEdit;
    edit1->setPlaceholderText(tr("Access level 1 password"));
    edit2->setPlaceholderText(tr("Access level 2 password"));
    // One validator, owned by the dialog, serves both fields, so neither field takes a keystroke
    // the validator calls Invalid.
    auto* validator = new PasswordValidator(&dialog);
    for (QLineEdit* e : {edit1, edit2}) {
        e->setEchoMode(QLineEdit::PasswordEchoOnEdit);
        e->setValidator(validator);
        e->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
        e->setStyleSheet(QStringLiteral("%1 %2").arg(e->styleSheet(), QStringLiteral("QLineEdit { font-size: 10pt; }")));
    }
    grid->addWidget(edit1, 1, 0, 1, 2);
    grid->addWidget(edit2, 2, 0, 1, 2);
    auto* save = new QPushButton(tr("Save"));
    auto* cancel = new QPushButton(tr("Cancel"));
    grid->addWidget(save, 3, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(cancel, 3, 1, Qt::AlignLeft | Qt::AlignVCenter);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    // Save does not close the dialog by itself. The note goes to the first refused field, level 2
    // before level 1. Then one information box follows per refusal, and accept is called only when
    // filePasswordErrors is empty.
    QObject::connect(save, &QPushButton::clicked, &dialog, [&] {
        // Said at the first field that cannot be saved; its box follows.
        for (QLineEdit* e : {edit2, edit1}) {
            if (!acceptablePassword(e->text())) {
                EditorNote::showAt(e, passwordFieldNote(e->text()));
                break;
            }
        }
        const QStringList errors = filePasswordErrors(edit2->text(), edit1->text());
        for (const QString& e : errors)
            QMessageBox::information(parent, tr("Invalid password"), e);
        if (errors.isEmpty())
            dialog.accept();
    });
    // On Cancel or close the out strings stay untouched. On accept both receive the fields' texts,
    // which have both passed acceptablePassword.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *level2 = edit2->text();
    *level1 = edit1->text();
    return true;
}
