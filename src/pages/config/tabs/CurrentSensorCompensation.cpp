#include "CurrentSensorCompensation.h"

#include "Tip.h"
#include "EditorNote.h"
#include "TypedEntry.h"
#include "WindowKeys.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

CurrentSensorCompensation::CurrentSensorCompensation(const QString& buttonText, const QString& title,
                                                     const QString& helpText, double minimum, double maximum)
{
    setFixedSize(350, 120);
    setWindowTitle(title);
    auto* grid = new QGridLayout(this);

    auto* caption = new QLabel(QStringLiteral("Enter momentary current value:"));
    grid->addWidget(caption, 0, 0);
    m_value = new QLineEdit;
    // Named for a screen reader by what it asks, with its unit.
    m_value->setAccessibleName(QStringLiteral("Momentary current value in A"));
    caption->setBuddy(m_value);
    // One decimal, with a point or a comma whatever the system's locale
    // writes; a text the field cannot take shows the range at "Apply".
    m_value->setValidator(new TypedNumberValidator(minimum, maximum, 1, m_value));
    m_value->setAlignment(Qt::AlignRight);
    m_value->setFixedWidth(120);
    new Tip(m_value, helpText, 1, 200, 10000, 0);
    grid->addWidget(m_value, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("A")), 0, 2);
    grid->setColumnStretch(0, 1);

    m_range = new QLabel(QStringLiteral("Value range: from ") + QString::number(minimum, 'g', 6)
                             + QStringLiteral("A to ") + QString::number(maximum, 'g', 6) + QStringLiteral("A"),
                         this);
    m_range->hide();
    grid->addWidget(m_range, 2, 0);

    // Made in the order the keys reach them, left to right.
    m_cancel = new QPushButton(QStringLiteral("Cancel"));
    m_apply = new QPushButton(buttonText);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_apply);
    grid->addLayout(buttons, 3, 0, 1, 3);
    connect(m_apply, &QPushButton::clicked, this, &CurrentSensorCompensation::apply);
    // Return in the field applies as the button does; Cancel and Escape
    // close the window with nothing sent.
    m_value->installEventFilter(this);
    connect(m_cancel, &QPushButton::clicked, this, &QWidget::close);
    closeWithEscape(this);
}

bool CurrentSensorCompensation::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_value && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            apply(); // also for a text the field cannot take: apply says why
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CurrentSensorCompensation::open()
{
    m_value->setStyleSheet(QStringLiteral("background-color: #ffffff"));
    m_value->setText(QStringLiteral("0.0"));
    show();
    raise();
    activateWindow();
    m_value->setFocus(Qt::OtherFocusReason);
    m_value->selectAll();
}

void CurrentSensorCompensation::apply()
{
    QString text = m_value->text();
    if (text.isEmpty()) {
        m_value->setStyleSheet(QStringLiteral("background-color: #ffaaaa"));
        return;
    }
    // A decimal comma is accepted.
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    m_value->setText(text);
    int position = 0;
    if (m_value->validator()->validate(text, position) == QValidator::Acceptable) {
        m_range->hide();
        emit ApplyCompensation(text.toFloat());
        hide();
    } else {
        m_range->show();
        m_value->setStyleSheet(QStringLiteral("background-color: #ffaaaa"));
        const auto* number = qobject_cast<const TypedNumberValidator*>(m_value->validator());
        TypedRefusal why = number ? number->refusal(text) : TypedRefusal::NotANumber;
        if (why == TypedRefusal::None)
            why = TypedRefusal::Range;
        const QString range = number ? QStringLiteral("%1 to %2 A")
                                           .arg(QString::number(number->bottom(), 'f', 1),
                                                QString::number(number->top(), 'f', 1))
                                     : QString();
        EditorNote::showAt(m_value, typedRefusalNote(why, range, 1));
    }
}
