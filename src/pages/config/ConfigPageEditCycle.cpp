// The edit and commit cycle: a user change marks its parameter edited
// (yellow); the next application focus change writes every edited one after
// its consistency rules.
#include "ConfigPage.h"

#include "ConfigParam.h"
#include "EditorNote.h"
#include "Param.h"
#include "ParamConversion.h"
#include "ParamIds.h"
#include "TypedEntry.h"
#include "WidgetFold.h"
#include "Y5ProtocolHandler.h"
#include "myTabWidget.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QMessageBox>
#include <QTimer>

#include <cmath>

using namespace ParamConversion;

namespace {


// The chosen one's mark: the program's teal within a yellow rim.
const char* const kEditedChoiceMark =
    " %1::indicator:checked {background-color: qradialgradient(cx: 0.5, cy: 0.5, radius: 0.5, fx: 0.5, fy: 0.5, "
    "stop: 0 #1fb5ad, stop: 0.55 #1fb5ad, stop: 0.65 yellow, stop: 1 yellow);}";

} // namespace

void ConfigPage::slotValueChanging(int index)
{
    ConfigParam* p = m_params.value(index);
    if (!p || !p->widget)
        return;
    // Changes the page makes itself (a received value shown while the user
    // keeps the focus) are not edits. Nor do they move the previous CAN
    // speed: a refresh shows the value the record already holds, and the
    // speed before a change written from a file would be lost.
    if (m_programmaticChange > 0)
        return;
    // A slip the user changes is a slip no longer: it is taken anew as it
    // is left.
    m_standingSlips.remove(p);
    WidgetFold::markUnsent(p->widget, false);
    // The record still holds the value from before the user's change.
    if (p->paramId() == paramid::CanSpeed)
        previousCanSpeed = int(p->slot->currentValue());
    QWidget* focus = QApplication::focusWidget();
    // A radio box's focus sits on one of its buttons.
    if (!focus || (focus != p->widget && !p->widget->isAncestorOf(focus)))
        return;
    highlightEdited(p);
    p->editState = Edited;
    Y5ProtocolHandler* handler = protocolHandler();
    p->editSession = handler ? handler->linkSession() : 0;
}

void ConfigPage::highlightEdited(ConfigParam* p)
{
    // A chosen box or option keeps its mark inside the yellow: all yellow,
    // the user could not see what the click chose.
    switch (p->widgetKind) {
    case CheckBox:
        p->widget->setStyleSheet(QStringLiteral("QCheckBox::indicator {background-color: yellow;}")
                                 + QLatin1String(kEditedChoiceMark).arg(QStringLiteral("QCheckBox")));
        break;
    case RadioBox:
        p->widget->setStyleSheet(QStringLiteral("QRadioButton::indicator {background-color: yellow;}")
                                 + QLatin1String(kEditedChoiceMark).arg(QStringLiteral("QRadioButton")));
        break;
    default:
        p->widget->setStyleSheet(
            QStringLiteral("QLineEdit, QSpinBox, QComboBox{color: black; background-color: yellow;}"));
        break;
    }
}

void ConfigPage::slotValueChanged(int index)
{
    if (configurationLoaded)
        submitParamByIndex(index);
}

void ConfigPage::submitParamByIndex(int index)
{
    ConfigParam* p = m_params.value(index);
    if (!p)
        return;
    p->editState = SubmitRequested;
    submitParam(p);
}

void ConfigPage::commitEditedParams(QWidget* old, QWidget*)
{
    // A commit's questions take the keyboard focus: that focus change must
    // commit nothing, or the edit would reach the unit before its answer.
    if (m_commitHold > 0)
        return;
    ++m_commitHold;
    // The window hears of a link's end after the link itself: an edit made
    // for a unit that is gone must not reach whoever answers now.
    dropEndedEdits(false);
    Y5ProtocolHandler* handler = protocolHandler();
    const bool versionKnown = handler && handler->isConnected();
    const quint64 session = handler ? handler->linkSession() : 0;
    bool committed = false;
    for (int i = 0; i < m_params.size(); ++i) {
        ConfigParam* p = m_params.at(i);
        if (p->editState != Edited)
            continue;
        // A box of an earlier edit's rules may have stayed open past the
        // link session: what was typed for that unit is not written to the
        // next.
        if (!isEditOfThisSession(p)) {
            dropEndedEdits(false);
            continue;
        }
        // A typed text the unit cannot hold exactly stays, marked, and no
        // rule reads it; an emptied editor shows the unit's value again.
        const bool left = old && p->widget && (old == p->widget || p->widget->isAncestorOf(old));
        if (holdTypedText(p, left))
            continue;
        double value = 0.0;
        bool hexDone = false;
        uint32_t hexRaw = 0;
        if (p->widget && !readEditorValue(p, &value, &hexDone, &hexRaw)) {
            refreshParamWidget(p, versionKnown);
            continue;
        }
        // The rules of flag word 0 read the word as just written.
        if (p->paramId() == paramid::FlagWord0) {
            submitParam(p);
            processInterdependentParams(i);
        } else {
            processInterdependentParams(i);
            // Its own rules' box too (the disbalance warning, the CAN speed
            // question).
            if ((p->editState == Edited || p->editState == SubmitRequested) && !isEditOfThisSession(p)) {
                p->editState = Edited;
                dropEndedEdits(false);
                continue;
            }
            // With whatever text the rules left; not when a rule took the
            // edit back (its question cancelled) or wrote it itself.
            if (p->editState == Edited || p->editState == SubmitRequested)
                submitParam(p);
        }
        committed = true;
        publishDistanceUnit(p);
    }
    // Corrections made for a unit whose session has ended meanwhile are
    // not the next unit's.
    const bool sameSession = !handler || handler->linkSession() == session;
    if (committed && sameSession) {
        // What the rules corrected goes to the unit now, so that the editors
        // and the unit agree (an edited parameter a rule corrected included).
        for (ConfigParam* p : qAsConst(m_params))
            if (p->editState == SubmitRequested && p->slot && p->slot->valid)
                submitParam(p);
    }
    --m_commitHold;
}

bool ConfigPage::isTypedEditor(const ConfigParam* p)
{
    return p->widgetKind == LineEdit || p->widgetKind == GLineEdit || p->widgetKind == HexLineEdit
           || p->widgetKind == SpinBox;
}

namespace {

// A name of two characters, one byte each: up to two characters of Latin-1
// (the unit shows them as they are), the first no space.
TypedRefusal nameRefusal(const QString& text)
{
    if (text.trimmed().isEmpty())
        return TypedRefusal::Empty;
    if (text.size() > 2)
        return TypedRefusal::TooLong;
    if (text.at(0).isSpace())
        return TypedRefusal::LeadingSpace;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u < 0xA0) || u > 0xFF)
            return TypedRefusal::Characters;
    }
    return TypedRefusal::None;
}

// The step of the unit's raw values as the editor shows them; none for
// single-precision values.
double shownStep(const ConfigParam* p)
{
    return p->slot && p->slot->isFloat ? 0.0 : std::fabs(p->scale);
}

} // namespace

TypedRefusal ConfigPage::typedRefusal(const ConfigParam* p, QString* range) const
{
    if (!p->widget || !p->slot || !isTypedEditor(p))
        return TypedRefusal::None;
    const bool isFloat = p->slot->isFloat;
    if (p->widgetKind == LineEdit && p->valueType == TwoChars) {
        *range = tr("one or two letters, digits or signs of the Latin-1 set");
        return nameRefusal(static_cast<const QLineEdit*>(p->widget)->text());
    }
    if (p->widgetKind == SpinBox) {
        auto* spin = static_cast<QSpinBox*>(p->widget);
        *range = typedRangeText(qMax(double(spin->minimum()), p->minimum), qMin(double(spin->maximum()), p->maximum),
                                0, shownStep(p));
        const auto* typed = qobject_cast<const TypedSpinBox*>(spin);
        const TypedRefusal why = typed ? typed->refusal(spin->text()) : TypedRefusal::None;
        if (why != TypedRefusal::None)
            return why;
        const double v = spin->cleanText().toInt();
        if (v < p->minimum || v > p->maximum)
            return TypedRefusal::Range;
        const double held = std::trunc(shownValue(*p, rawFromValue(*p, v, isFloat), isFloat));
        return held == v ? TypedRefusal::None : TypedRefusal::BetweenSteps;
    }
    const auto* edit = static_cast<const QLineEdit*>(p->widget);
    const auto* validator = qobject_cast<const RefusingValidator*>(edit->validator());
    if (p->widgetKind == HexLineEdit) {
        // Beyond the limits of the value and those of the identifier shown.
        const double low = qMax(p->minimum, double(p->rawMinimum));
        const double high = qMin(p->maximum, double(p->rawMaximum));
        const QString low16 = canIdText(uint32_t(low), p->valueType);
        *range = tr("%1 to %2").arg(low16, canIdText(uint32_t(high), p->valueType));
        const TypedRefusal why = validator ? validator->refusal(edit->text()) : TypedRefusal::None;
        uint32_t v = 0;
        if (why != TypedRefusal::None || !parseCanIdText(edit->text(), &v))
            return why == TypedRefusal::None ? TypedRefusal::NotHex : why;
        return double(v) < low || double(v) > high ? TypedRefusal::Range : TypedRefusal::None;
    }
    const auto* number = qobject_cast<const TypedNumberValidator*>(validator);
    const int decimals = number ? number->decimalCount() : (p->widgetKind == GLineEdit ? -1 : p->decimals);
    *range = typedRangeText(p->minimum, p->maximum, decimals, decimals < 0 ? 0.0 : shownStep(p));
    const TypedRefusal why = validator ? validator->refusal(edit->text()) : TypedRefusal::None;
    double v = 0.0;
    if (why != TypedRefusal::None || !parseDecimalText(edit->text(), &v))
        return why == TypedRefusal::None ? TypedRefusal::NotANumber : why;
    if (v < p->minimum || v > p->maximum)
        return TypedRefusal::Range;
    // A single-precision value holds what its 'g' editor shows.
    if (decimals < 0 || isFloat)
        return TypedRefusal::None;
    // The value as the unit holds it, to the editor's decimals.
    const double held = shownValue(*p, rawFromValue(*p, v, isFloat), isFloat);
    const double unit = std::pow(10.0, decimals);
    return std::llround(held * unit) == std::llround(v * unit) ? TypedRefusal::None : TypedRefusal::BetweenSteps;
}

bool ConfigPage::holdTypedText(ConfigParam* p, bool left)
{
    QString range;
    const TypedRefusal why = typedRefusal(p, &range);
    if (why == TypedRefusal::None)
        return false;
    if (why == TypedRefusal::Empty) {
        Y5ProtocolHandler* handler = protocolHandler();
        refreshParamWidget(p, handler && handler->isConnected());
        if (left)
            EditorNote::showAt(p->widget,
                               tr("An emptied field is no value: nothing was written, and it shows the BMS's value "
                                  "again."),
                               tr("Value not sent"));
        return true;
    }
    // Kept as a slip until the user changes it, Escape takes it back or a
    // value is shown over it: also across the end of a link.
    m_standingSlips.insert(p, editorText(p));
    markSlip(p);
    int decimals = p->decimals;
    if (const auto* edit = qobject_cast<const QLineEdit*>(p->widget))
        if (const auto* number = qobject_cast<const TypedNumberValidator*>(edit->validator()))
            decimals = number->decimalCount();
    if (left)
        EditorNote::showAt(p->widget, typedRefusalNote(why, range, decimals) + QLatin1Char(' ')
                                          + tr("Nothing was written: correct it, or press Escape for the BMS's "
                                               "value."));
    return true;
}

void ConfigPage::markSlip(ConfigParam* p)
{
    // Marked apart from a text on its way: this one is not.
    p->widget->setStyleSheet(QStringLiteral(
        "QLineEdit, QSpinBox{color: black; background-color: yellow; border: 2px solid #d00000;}"));
    // A group folded over it says it holds it.
    WidgetFold::markUnsent(p->widget, true);
}

void ConfigPage::restoreSlip(ConfigParam* p)
{
    const auto at = m_standingSlips.constFind(p);
    if (at == m_standingSlips.constEnd() || !p->widget || !p->slot || !p->slot->valid)
        return;
    ++m_programmaticChange;
    if (auto* spin = qobject_cast<TypedSpinBox*>(p->widget))
        spin->holdText(*at);
    else if (auto* edit = qobject_cast<QLineEdit*>(p->widget))
        edit->setText(*at);
    --m_programmaticChange;
    markSlip(p);
    p->editState = Edited;
    Y5ProtocolHandler* handler = protocolHandler();
    p->editSession = handler ? handler->linkSession() : 0;
}

bool ConfigPage::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::ShortcutOverride) {
        const auto at = m_typedEditors.constFind(watched);
        if (at != m_typedEditors.constEnd()) {
            ConfigParam* p = m_params.value(*at);
            if (p && typedEditorKey(p, static_cast<QKeyEvent*>(event))) {
                event->accept();
                return type == QEvent::KeyPress;
            }
        }
    }
    return BasePage::eventFilter(watched, event);
}

bool ConfigPage::typedEditorKey(ConfigParam* p, QKeyEvent* key)
{
    const int k = key->key();
    const bool escape = k == Qt::Key_Escape && key->modifiers() == Qt::NoModifier;
    const bool enter = (k == Qt::Key_Return || k == Qt::Key_Enter)
                       && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if ((!escape && !enter) || p->editState != Edited)
        return false;
    if (key->type() == QEvent::ShortcutOverride)
        return true; // the key is the editor's, not a window's shortcut
    if (escape) {
        EditorNote::hideNote();
        m_standingSlips.remove(p);
        WidgetFold::markUnsent(p->widget, false);
        Y5ProtocolHandler* handler = protocolHandler();
        refreshParamWidget(p, handler && handler->isConnected());
        if (auto* edit = qobject_cast<QLineEdit*>(p->widget))
            edit->selectAll();
        return true;
    }
    // A spin box takes a number it can hold as its value first: the rules
    // read it there.
    auto* spin = qobject_cast<QSpinBox*>(p->widget);
    bool whole = false;
    const int typed = spin ? spin->cleanText().toInt(&whole) : 0;
    if (spin && whole && typed >= spin->minimum() && typed <= spin->maximum()) {
        ++m_programmaticChange;
        spin->setValue(typed);
        --m_programmaticChange;
    }
    commitEditedParams(p->widget, p->widget);
    return true;
}

bool ConfigPage::isEditOfThisSession(const ConfigParam* p) const
{
    const Y5ProtocolHandler* handler = protocolHandler();
    if (!handler)
        return true;
    const quint64 session = handler->linkSession();
    // Before the first link there is no session to end.
    return p->editSession == session && (session == 0 || handler->isConnected());
}

void ConfigPage::dropEndedEdits(bool all, bool unitRestarted)
{
    bool dropped = false;
    for (ConfigParam* p : qAsConst(m_params)) {
        if (p->editState != Edited || (!all && isEditOfThisSession(p)))
            continue;
        // A text that could never be written is no write lost: a slip stays
        // as typed, and is shown again over the next reading; an emptied
        // field shows the unit's value then.
        QString range;
        const TypedRefusal why = typedRefusal(p, &range);
        if (why != TypedRefusal::None) {
            if (why != TypedRefusal::Empty) {
                m_standingSlips.insert(p, editorText(p));
                WidgetFold::markUnsent(p->widget, true);
            }
            p->editState = NoValue;
            continue;
        }
        // The unit's last value, also where the record no longer counts as
        // valid: the typed text must not stay beside the next unit's load.
        if (p->slot) {
            ++m_programmaticChange;
            showValue(p, p->slot->currentValue());
            --m_programmaticChange;
        }
        Y5ProtocolHandler* handler = protocolHandler();
        refreshParamWidget(p, handler && handler->isConnected());
        const QString name = shownName(p);
        if (!m_droppedEdits.contains(name))
            m_droppedEdits << name;
        dropped = true;
    }
    if (!dropped)
        return;
    m_droppedEditsRestart = m_droppedEditsRestart || unitRestarted;
    // Said once the event that ended the session is over: a box opened in
    // the middle of a focus change or a link report would run that report's
    // successors inside it.
    if (!m_droppedEditsQueued) {
        m_droppedEditsQueued = true;
        QTimer::singleShot(0, this, &ConfigPage::sayDroppedEdits);
    }
}

void ConfigPage::sayDroppedEdits()
{
    m_droppedEditsQueued = false;
    if (m_droppedEdits.isEmpty())
        return;
    const QStringList names = m_droppedEdits;
    const bool restarted = m_droppedEditsRestart;
    m_droppedEdits.clear();
    m_droppedEditsRestart = false;
    const QString what = names.join(QStringLiteral(", "));
    const QString why = restarted ? tr("the BMS started again before it was written")
                                  : tr("the link to the BMS ended before it was written");
    QMessageBox box(QMessageBox::Warning, tr("Not sent"),
                    tr("The new value of %1 was not sent: %2.\nThe editor shows the BMS's own value once the BMS "
                       "answers again.")
                        .arg(what, why),
                    QMessageBox::Ok, this);
    runModalBox(&box);
}

QString ConfigPage::shownName(const ConfigParam* p) const
{
    // The caption the user reads beside the editor, and the tab it is on.
    QString caption = p->widget ? p->widget->accessibleName() : QString();
    if (const auto* button = qobject_cast<const QAbstractButton*>(p->widget); caption.isEmpty() && button)
        caption = button->text();
    if (caption.isEmpty())
        caption = p->caption.trimmed();
    if (caption.isEmpty())
        caption = p->name;
    QString tab;
    for (const QWidget* a = p->widget; a && tab.isEmpty(); a = a->parentWidget()) {
        const int index = tabWidget ? tabWidget->indexOf(const_cast<QWidget*>(a)) : -1;
        if (index >= 0)
            tab = tabWidget->tabText(index);
        else if (a->isWindow())
            break;
    }
    return tab.isEmpty() ? QStringLiteral("\"%1\"").arg(caption) : tr("\"%1\" on the %2 tab").arg(caption, tab);
}

QString ConfigPage::shownName(int id) const
{
    const ConfigParamSlot* slot = m_slots.value(id);
    // The editor on screen, before one the unit's features hide, before one
    // never placed on a tab.
    const auto rank = [](const ConfigParam* q) {
        return !q->widget ? 0 : !q->widget->parentWidget() ? 1 : q->widget->isHidden() ? 2 : 3;
    };
    const ConfigParam* shown = nullptr;
    for (const ConfigParam* q : slot ? slot->params : QList<ConfigParam*>())
        if (rank(q) > 0 && (!shown || rank(q) > rank(shown)))
            shown = q;
    // An id no editor shows has no name in the window.
    return shown ? shownName(shown) : QString();
}

void ConfigPage::takeBackEdit(ConfigParam* p)
{
    Y5ProtocolHandler* handler = protocolHandler();
    refreshParamWidget(p, handler && handler->isConnected());
}
