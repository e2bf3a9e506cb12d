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
#include "Y5ProtocolHandler.h"

#include <QApplication>
#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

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

void ConfigPage::commitEditedParams(QWidget*, QWidget*)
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
        // A text that is no value (an emptied field) can never be written:
        // the editor shows the unit's value again, and no rule reads it.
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
            if (p->editState == Edited || p->editState == SubmitRequested) {
                const QString typed = typedText(p);
                if (submitParam(p))
                    noteWrittenValue(p, typed);
            }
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

QString ConfigPage::typedText(const ConfigParam* p) const
{
    if (auto* edit = qobject_cast<QLineEdit*>(p->widget))
        return edit->text();
    if (auto* spin = qobject_cast<TypedSpinBox*>(p->widget))
        return spin->leftText().isEmpty() ? spin->text() : spin->leftText();
    return QString();
}

void ConfigPage::noteWrittenValue(const ConfigParam* p, const QString& typed)
{
    const bool typedEditor = (p->widgetKind == LineEdit && p->valueType != TwoChars) || p->widgetKind == GLineEdit
                             || p->widgetKind == HexLineEdit || p->widgetKind == SpinBox;
    if (!typedEditor)
        return;
    const auto* edit = qobject_cast<QLineEdit*>(p->widget);
    const auto* spin = qobject_cast<QAbstractSpinBox*>(p->widget);
    const QString shown = edit ? edit->text() : spin ? spin->text() : QString();
    const auto number = [p](const QString& text, double* v) {
        if (p->widgetKind != HexLineEdit)
            return parseDecimalText(text, v);
        uint32_t raw = 0;
        const bool ok = parseCanIdText(text, &raw);
        *v = raw;
        return ok;
    };
    double was = 0.0;
    double now = 0.0;
    if (!number(typed, &was) || !number(shown, &now) || was == now)
        return;
    // The editor shows what the unit gets; the note says why it is not what
    // was typed.
    QString why;
    if (was > p->maximum)
        why = tr("%1 is above the highest value here: the BMS gets %2.");
    else if (was < p->minimum)
        why = tr("%1 is below the lowest value here: the BMS gets %2.");
    else
        why = tr("%1 lies between the values the BMS can hold: it gets %2.");
    EditorNote::showAt(p->widget, why.arg(typed.trimmed(), shown));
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
        // The unit's last value, also where the record no longer counts as
        // valid: the typed text must not stay beside the next unit's load.
        if (p->slot) {
            ++m_programmaticChange;
            showValue(p, p->slot->currentValue());
            --m_programmaticChange;
        }
        Y5ProtocolHandler* handler = protocolHandler();
        refreshParamWidget(p, handler && handler->isConnected());
        const QString caption = p->caption.trimmed();
        const QString name = caption.isEmpty() ? p->name : caption;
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
    QStringList quoted;
    for (const QString& n : names)
        quoted << QStringLiteral("\"%1\"").arg(n);
    const QString what = quoted.join(QStringLiteral(", "));
    const QString why = restarted ? tr("the BMS started again before it was written")
                                  : tr("the link to the BMS ended before it was written");
    QMessageBox box(QMessageBox::Warning, tr("Not sent"),
                    tr("The new value of %1 was not sent: %2.\nThe editor shows the BMS's own value once the BMS "
                       "answers again.")
                        .arg(what, why),
                    QMessageBox::Ok, this);
    runModalBox(&box);
}

void ConfigPage::takeBackEdit(ConfigParam* p)
{
    Y5ProtocolHandler* handler = protocolHandler();
    refreshParamWidget(p, handler && handler->isConnected());
}
