#pragma once

#include <QDateTime>
#include <QDialog>

class QDateTimeEdit;
class QPushButton;

// Asks for the date and time to set in the control unit. Run it with exec();
// after OK, dateTime holds the chosen value (null otherwise). A text the
// editor cannot take stays as typed, marked, with a note, and OK sets
// nothing until it is corrected.
class DateTimeEntryDlg : public QDialog
{
    Q_OBJECT
public:
    explicit DateTimeEntryDlg(QWidget* parent = nullptr);

    QDateTime dateTime;

    QDateTimeEdit* editor() const { return edit; }
    QPushButton* okButton() const { return ok; }
    QPushButton* cancelButton() const { return cancel; }

public slots:
    // Accepts with the editor's date and time, unless its text is not one
    // it can take: then said at the editor, and the dialog stays.
    void slotOKPressed();
    void slotCancelPressed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool holdsTypedText() const;
    void sayTypedTextRefused();

    QDateTimeEdit* edit;
    QPushButton* ok;
    QPushButton* cancel;
};
