/*
 * Ties the unit's parameter ids to the widgets that show them. registerParam fills the hash once
 * per id; setParamValue joins up to four received bytes into an unsigned value and puts it into
 * the widget by its kind, reporting how it went; paramValue reads the widget's current value back
 * by kind.
 */
#include "DisplayConfig.h"

#include "myRadioBox.h"

#include <QIntValidator>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>

namespace {
// Highest id that setParamValue and paramValue accept; registerParam does not check it.
constexpr int kMaxId = 7;
}

int config::registerParam(int id, int kind, QWidget* widget)
{
    if (entries.contains(id))
        return -1;
    entries.insert(id, Entry{id, kind, widget});
    return 0;
}

int config::setParamValue(int id, int size, const void* value)
{
    if (id < 0 || id > kMaxId || !entries.contains(id) || size < 1 || size > 4 || !value)
        return NotShown;
    const Entry& e = entries[id];
    quint32 raw = 0;
    const auto* bytes = static_cast<const uchar*>(value);
    // Least significant byte first: size 2 with bytes 0x34, 0x12 gives raw 0x1234, that is 4660.
    for (int i = 0; i < size; ++i)
        raw |= quint32(bytes[i]) << (8 * i);
    // Widened to signed 64 bits, so a raw value above 0x7FFFFFFF compares as large against the int
    // bounds below rather than as negative.
    const qint64 v = raw;
    switch (e.kind) {
    case LineEdit: {
        auto* edit = static_cast<QLineEdit*>(e.widget);
        const auto* range = qobject_cast<const QIntValidator*>(edit->validator());
        if (range && (v < range->bottom() || v > range->top())) {
            edit->clear();
            edit->setPlaceholderText(QStringLiteral("?"));
            return NotUnderstood;
        }
        edit->setPlaceholderText(QString());
        edit->setText(QString::number(v));
        return ValueShown;
    }
    case RadioBox: {
        auto* box = static_cast<myRadioBox*>(e.widget);
        // Checked before the int cast, which would otherwise turn such values negative.
        if (v > 0x7FFFFFFF || !box->option(int(v))) {
            // Neither choice: the unit holds one the window does not know.
            box->clearChoice();
            return NotUnderstood;
        }
        box->setIndex(int(v));
        return ValueShown;
    }
    case Slider: {
        // A value read from the unit is not written back to it.
        auto* slider = static_cast<QSlider*>(e.widget);
        // The blocker covers both the out-of-range and in-range paths until the case ends.
        QSignalBlocker block(slider);
        if (v < slider->minimum() || v > slider->maximum()) {
            slider->setValue(slider->minimum());
            return NotUnderstood;
        }
        slider->setValue(int(v));
        return ValueShown;
    }
    default:
        return NotShown;
    }
}

int config::paramValue(int id, int* value) const
{
    if (id < 0 || id > kMaxId || !entries.contains(id) || !value)
        return -1;
    const Entry& e = entries[id];
    switch (e.kind) {
    case LineEdit:
        *value = static_cast<QLineEdit*>(e.widget)->text().toInt();
        return 0;
    case Label:
        return 0;
    case RadioBox:
        *value = static_cast<myRadioBox*>(e.widget)->currentIndex();
        return 0;
    case Slider:
        *value = static_cast<QSlider*>(e.widget)->value();
        return 0;
    default:
        return -1;
    }
}
