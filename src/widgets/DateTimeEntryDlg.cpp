#include "DateTimeEntryDlg.h"

#include "EditorNote.h"
#include "Tip.h"

#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include <functional>

namespace {

const char* const kSlipStyle = "QDateTimeEdit {color: black; background-color: yellow; border: 2px solid #d00000;}";

// A date and time editor that keeps a text it cannot take as typed when it
// is left: QDateTimeEdit would put back its last date and time, one the
// user did not type, for OK to set.
class TypedDateTimeEdit : public QDateTimeEdit
{
public:
    using QDateTimeEdit::QDateTimeEdit;

    // The text shows exactly the date and time OK would set.
    bool holdsText() const { return text() == locale().toString(dateTime(), displayFormat()); }
    // Marked as a text it cannot take, or not.
    void markSlip(bool on)
    {
        keepingTheText([&] { setStyleSheet(on ? QLatin1String(kSlipStyle) : QString()); });
    }
    // Return with a text it cannot take: said, and nothing set.
    std::function<void()> refusedEnter;

protected:
    void focusOutEvent(QFocusEvent* event) override
    {
        // The calendar opened from the editor does not leave it.
        if (event->reason() == Qt::PopupFocusReason)
            QDateTimeEdit::focusOutEvent(event);
        else
            keepingTheText([&] { QDateTimeEdit::focusOutEvent(event); });
    }
    void focusInEvent(QFocusEvent* event) override
    {
        keepingTheText([&] { QDateTimeEdit::focusInEvent(event); });
    }
    void changeEvent(QEvent* event) override
    {
        // Restyled, or its window no longer the active one, it would put
        // its date and time back too.
        keepingTheText([&] { QDateTimeEdit::changeEvent(event); });
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (enter && !holdsText() && refusedEnter) {
            event->accept();
            refusedEnter();
            return;
        }
        QDateTimeEdit::keyPressEvent(event);
    }

private:
    // Runs what would replace a text it cannot take by its last date and
    // time, and shows the text again as it stood.
    template <typename F>
    void keepingTheText(F&& f)
    {
        const QString typed = text();
        const bool slip = !holdsText();
        f();
        if (slip && text() != typed) {
            const QSignalBlocker quiet(lineEdit());
            lineEdit()->setText(typed);
        }
    }
};

} // namespace

DateTimeEntryDlg::DateTimeEntryDlg(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("KEPO BMS"));
    auto* grid = new QGridLayout(this);
    grid->setSizeConstraint(QLayout::SetFixedSize);

    auto* typed = new TypedDateTimeEdit(QDateTime::currentDateTime());
    edit = typed;
    edit->setMinimumDate(QDate(2000, 1, 1));
    edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd  hh:mm:ss"));
    edit->setCalendarPopup(true);
    edit->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    edit->setContentsMargins(0, 0, 0, 0);
    edit->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    edit->setAccessibleName(tr("Date and time of the BMS"));
    new Tip(edit, tr("Sets the date and time of BMS."), 0, 200, 10000, 0);
    typed->refusedEnter = [this] { sayTypedTextRefused(); };
    edit->installEventFilter(this);

    cancel = new QPushButton(tr("Cancel"));
    ok = new QPushButton(tr("OK"));
    // Enter in the editor confirms the time typed; otherwise the first
    // button in the focus chain, Cancel, would take it and drop the entry.
    ok->setDefault(true);
    grid->addWidget(edit, 0, 0, 1, 2);
    grid->addWidget(cancel, 1, 0);
    grid->addWidget(ok, 1, 1);
    connect(cancel, &QPushButton::clicked, this, &DateTimeEntryDlg::slotCancelPressed);
    connect(ok, &QPushButton::clicked, this, &DateTimeEntryDlg::slotOKPressed);
}

bool DateTimeEntryDlg::holdsTypedText() const
{
    return static_cast<const TypedDateTimeEdit*>(edit)->holdsText();
}

void DateTimeEntryDlg::sayTypedTextRefused()
{
    static_cast<TypedDateTimeEdit*>(edit)->markSlip(true);
    const QString range = tr("%1 to %2").arg(edit->locale().toString(edit->minimumDateTime(), edit->displayFormat()),
                                             edit->locale().toString(edit->maximumDateTime(), edit->displayFormat()));
    EditorNote::showAt(edit, tr("This is no date and time the BMS can be set to (it takes %1, to the second). "
                                "Nothing was set: correct it, or press Cancel.")
                                 .arg(range));
}

bool DateTimeEntryDlg::eventFilter(QObject* watched, QEvent* event)
{
    // Left with a text it cannot take: said at once; with one it takes, no
    // longer marked.
    if (watched == edit && event->type() == QEvent::FocusOut
        && static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
        QMetaObject::invokeMethod(this, [this] {
            if (!holdsTypedText())
                sayTypedTextRefused();
            else
                static_cast<TypedDateTimeEdit*>(edit)->markSlip(false);
        }, Qt::QueuedConnection);
    return QDialog::eventFilter(watched, event);
}

void DateTimeEntryDlg::slotOKPressed()
{
    // Only the date and time the editor shows: never the last one it held
    // before a text it cannot take.
    if (!holdsTypedText()) {
        sayTypedTextRefused();
        return;
    }
    EditorNote::hideFor(edit);
    dateTime = edit->dateTime();
    accept();
}

void DateTimeEntryDlg::slotCancelPressed()
{
    EditorNote::hideFor(edit);
    reject();
}
