/*
 * Implements the real boxes behind WindowDialogs, each shown modally through Qt's exec. A worker's
 * questions (askYesNo, askChoice) run through execUntilWithdrawn, which checks the question every
 * 100 ms and closes the box with a fixed answer once it is withdrawn. instance hands out one
 * shared object made on its first call.
 */
#include "WindowDialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>

bool MessageBoxDialogs::confirmQuit(QWidget* parent)
{
    // NoButton leaves no default, so Enter picks nothing; Cancel or closing the box gives false.
    return QMessageBox::question(parent, QStringLiteral("Quit"), QStringLiteral("Are you sure to exit application?"),
                                 QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::NoButton)
           == QMessageBox::Ok;
}

void MessageBoxDialogs::information(QWidget* parent, const QString& text)
{
    QMessageBox box(parent);
    box.setTextFormat(Qt::RichText);
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
    box.setModal(true);
    box.exec();
}

QString MessageBoxDialogs::chooseDirectory(QWidget* parent, const QString& title, const QString& start)
{
    return QFileDialog::getExistingDirectory(parent, title, start,
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

namespace {
// The asking worker may stop (the link went) while the box is open: the box
// then ends with the answer given.
int execUntilWithdrawn(QMessageBox& box, const UserQuestion& question, QMessageBox::StandardButton answer)
{
    // The timer lives only while exec runs, so the lambda's references to box and question stay
    // valid for every tick.
    QTimer withdrawal;
    QObject::connect(&withdrawal, &QTimer::timeout, &box, [&box, &question, answer] {
        if (question.isWithdrawn())
            box.done(answer);
    });
    // A withdrawn question closes the box within about 100 ms.
    withdrawal.start(100);
    return box.exec();
}
} // namespace

bool MessageBoxDialogs::askYesNo(const UserQuestion& question)
{
    QMessageBox box(QMessageBox::Information, QString(), question.text, QMessageBox::Yes | QMessageBox::No);
    // Enter, Escape and a withdrawal all answer No, so each gives false.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return execUntilWithdrawn(box, question, QMessageBox::No) == QMessageBox::Yes;
}

int MessageBoxDialogs::askChoice(const UserQuestion& question)
{
    QMessageBox box(QMessageBox::Warning, QString(), question.text,
                    QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::Cancel);
    const int pressed = execUntilWithdrawn(box, question, QMessageBox::Cancel);
    // Any other code, such as a closed or withdrawn box, becomes Cancel.
    if (pressed == QMessageBox::Yes || pressed == QMessageBox::YesToAll)
        return pressed;
    return QMessageBox::Cancel;
}

void MessageBoxDialogs::warning(const UserQuestion& question)
{
    QMessageBox box(QMessageBox::Warning, question.title, question.text, QMessageBox::Ok);
    box.exec();
}

MessageBoxDialogs* MessageBoxDialogs::instance()
{
    // A function-local static is built on the first call and then shared.
    static MessageBoxDialogs dialogs;
    return &dialogs;
}
