// Rules that keep related parameters consistent: pin functions, the charge
// voltage order, trip and release threshold pairs, identifier widths.
#include "ConfigPage.h"

#include "ConfigParam.h"
#include "ParamConversion.h"
#include "ParamIds.h"
#include "Y5ProtocolHandler.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>

#include <algorithm>
#include <iterator>

using namespace ParamConversion;

namespace {

// Id of the parameter whose editor value processInterdependentParams checks against 0.05 V,
// warning once per distinct value below that.
constexpr int kAllowedDisbalance = 0x000C;

// Each id must stay at least 0.1 above the next one.
int chargeVoltageBelow(int id)
{
    // Chain, top to bottom: 0x0005 > 0x000B > 0x001A > 0x000D > 0x0004. Any other id gives -1,
    // which processInterdependentParams treats as having no lower neighbour. Only the subject is
    // raised, never its neighbour: subject 4.2 with neighbour 4.15 fails 4.15 <= 4.1, so the
    // subject becomes 4.25.
    switch (id) {
    case 0x0005: return 0x000B;
    case 0x000B: return 0x001A;
    case 0x001A: return 0x000D;
    case 0x000D: return 0x0004;
    default: return -1;
    }
}

// SecondAtLeastFirst counts as broken when first > second. SecondAtMostFirst counts as broken when
// second > first.
enum PairRule { SecondAtLeastFirst, SecondAtMostFirst };
// How the repaired second value is written: 'g' with 6 significant digits, 'f' with one decimal
// (12.34 gives "12.3"), or the first editor's text copied verbatim.
enum PairText { GText, OneDecimal, FirstText };
struct ThresholdPair
{
    int first;  // trip threshold
    int second; // release threshold
    PairRule rule;
    PairText text;
};

// An id may sit in several pairs: 0x0015 pairs with both 0x003B and 0x0006, and 0x0006 is a second
// in one pair and a first in another. One edit can therefore rewrite several partners.
const ThresholdPair kThresholdPairs[] = {
    {0x0004, 0x0031, SecondAtLeastFirst, GText}, {0x0005, 0x0032, SecondAtMostFirst, GText},
    {0x0006, 0x0033, SecondAtMostFirst, GText},  {0x00C3, 0x00C4, SecondAtLeastFirst, GText},
    {0x02BB, 0x02BF, SecondAtMostFirst, GText},  {0x00C5, 0x00C6, SecondAtMostFirst, GText},
    {0x02C7, 0x02CB, SecondAtMostFirst, GText},  {0x00CF, 0x00D0, SecondAtLeastFirst, GText},
    {0x0079, 0x007A, SecondAtLeastFirst, GText}, {0x007B, 0x007C, SecondAtMostFirst, GText},
    {0x0297, 0x029B, SecondAtMostFirst, GText},  {0x0281, 0x0285, SecondAtLeastFirst, GText},
    {0x007D, 0x007E, SecondAtMostFirst, GText},  {0x007F, 0x0080, SecondAtMostFirst, GText},
    {0x009F, 0x00A0, SecondAtLeastFirst, GText}, {0x00A1, 0x00A2, SecondAtMostFirst, GText},
    {0x02A3, 0x02A7, SecondAtMostFirst, GText},  {0x0008, 0x003A, SecondAtLeastFirst, GText},
    {0x0015, 0x003B, SecondAtMostFirst, GText},  {0x0267, 0x026B, SecondAtLeastFirst, GText},
    {0x0072, 0x0071, SecondAtLeastFirst, OneDecimal}, {0x0015, 0x0006, SecondAtLeastFirst, GText},
    {0x00DF, 0x00DE, SecondAtLeastFirst, FirstText},
    // The same kind of pair on the cell over-heat protection, the cell
    // module under-heat warning and the cell over-heat reduction.
    {0x004B, 0x004C, SecondAtMostFirst, GText},  {0x00D5, 0x00D6, SecondAtLeastFirst, GText},
    {0x004F, 0x0050, SecondAtMostFirst, GText},
};

// Linear scan that matches the id on either side of any pair.
bool inThresholdPair(int id)
{
    return std::any_of(std::begin(kThresholdPairs), std::end(kThresholdPairs),
                       [id](const ThresholdPair& p) { return p.first == id || p.second == id; });
}

bool isPinMapping(int id) { return id >= 0x0800 && id <= 0x080F; }
// Tests a parameter's ruleTag, not its id.
bool isInputPinTag(int tag) { return tag >= 1 && tag <= 8; }
// Functions only one pin may carry whatever the firmware.
bool isAlwaysExclusive(int f) { return (f >= 1 && f <= 4) || f == 15; }
// The function a pin holds: its word as last received or written, not what
// its combo box shows (nothing, for a function its list lacks).
int heldFunction(const ConfigParam* pin) { return int(pin->slot->currentValue() & 0x7Fu); }

} // namespace

// Combo boxes and check boxes have no text here and give an empty string.
QString ConfigPage::editorText(const ConfigParam* p) const
{
    if (auto* edit = qobject_cast<QLineEdit*>(p->widget))
        return edit->text();
    if (auto* label = qobject_cast<QLabel*>(p->widget))
        return label->text();
    if (auto* spin = qobject_cast<QSpinBox*>(p->widget))
        return spin->text();
    return QString();
}

// An empty or unparsable editor reads as 0.0, so a blank partner compares as zero.
double ConfigPage::editorNumber(const ConfigParam* p) const
{
    double v = 0.0;
    return parseDecimalText(editorText(p), &v) ? v : 0.0;
}

// Only line edits are written. Other widget kinds keep their value even though callers still set
// SubmitRequested.
void ConfigPage::setEditorText(ConfigParam* p, const QString& text)
{
    ++m_programmaticChange;
    if (auto* edit = qobject_cast<QLineEdit*>(p->widget))
        edit->setText(text);
    --m_programmaticChange;
}

// Uses the item data, not the index. A non-combo or an item without data gives 0.
int ConfigPage::comboFunction(const ConfigParam* p) const
{
    auto* combo = qobject_cast<QComboBox*>(p->widget);
    return combo ? combo->currentData().toInt() : 0;
}

// A function missing from the list makes findData return -1, which leaves the combo with no
// selection.
void ConfigPage::selectComboFunction(ConfigParam* p, int function)
{
    if (auto* combo = qobject_cast<QComboBox*>(p->widget)) {
        ++m_programmaticChange;
        combo->setCurrentIndex(combo->findData(function));
        --m_programmaticChange;
    }
}

// m_runModalBox, when set, replaces exec. m_commitHold is a counter, so nested boxes keep the hold
// until the outermost one returns.
void ConfigPage::runModalBox(QMessageBox* box)
{
    // The box takes the focus: no commit until it is answered.
    ++m_commitHold;
    if (m_runModalBox)
        m_runModalBox(box);
    else
        box->exec();
    --m_commitHold;
}

void ConfigPage::processInterdependentParams(int index)
{
    ConfigParam* subject = m_params.value(index);
    if (!subject || !subject->slot)
        return;
    const int a = subject->slot->id;
    Y5ProtocolHandler* handler = protocolHandler();
    const QString version = versionText(handler && handler->isConnected());

    // The warning is shown only for a new value below 0.05 while no warning box is open.
    // m_lastDisbalance is updated either way: 0.03 warns, a repeated 0.03 does not, and a later
    // 0.04 warns again.
    if (a == kAllowedDisbalance) {
        const double v = editorNumber(subject);
        if (v < 0.05 && !m_disbalanceWarningOpen && v != m_lastDisbalance) {
            // Made when first needed: a box costs the first rules pass of a
            // file load the better part of a millisecond.
            if (!m_disbalanceWarning)
                m_disbalanceWarning = new QMessageBox(
                    QMessageBox::Warning, QString(),
                    tr("Warning: Allowed Disbalance values smaller than 0.05V might cause long balancing cycle "
                       "times"));
            // Set before the box runs, because the modal loop can re-enter this method while it is
            // open.
            m_lastDisbalance = v;
            m_disbalanceWarningOpen = true;
            runModalBox(m_disbalanceWarning);
            m_disbalanceWarningOpen = false;
        }
        m_lastDisbalance = v;
    }
    // The CAN speed callback fires whenever the combo's data differs from previousCanSpeed, before
    // the partner check below.
    if (a == paramid::CanSpeed && subject->widgetKind == ComboBox) {
        const int speed = comboFunction(subject);
        if (speed != previousCanSpeed && m_canSpeedChange)
            m_canSpeedChange(speed);
    }

    // Looked up once per subject: a file load runs this over every pair.
    const int below = chargeVoltageBelow(a);
    const bool paired = inThresholdPair(a);
    const bool chargerIdControl =
        (a == paramid::FlagWord2 && subject->bitMask == 0x200) || a == paramid::ChargerCount;
    // Most ids have no partner: a file load's rules, run over every id, would
    // otherwise hold its first corrected value for milliseconds.
    const bool hasPartners = below >= 0 || paired || chargerIdControl || a == paramid::FlagWord0
                             || isInputPinTag(subject->ruleTag) || isPinMapping(a);
    // Everything after this needs partners and a subject value the unit has reported. The
    // disbalance and CAN speed checks above run regardless.
    if (!hasPartners || !subject->slot->valid)
        return;
    // The loop includes the subject itself. The pin rules skip it explicitly, and none of the
    // partner ids equals its own.
    for (int i = 0; i < m_params.size(); ++i) {
        ConfigParam* other = m_params.at(i);
        if (!other->slot || !other->widget)
            continue;
        // A partner the unit never reported (blank editor) is no reference.
        if (!other->slot->valid)
            continue;
        applyPinRules(subject, other, version);
        if (below == other->slot->id) {
            const double av = editorNumber(subject);
            const double bv = editorNumber(other);
            if (bv > av - 0.1 + 1e-9) {
                setEditorText(subject, QString::number(bv + 0.1, 'g', 6));
                subject->editState = SubmitRequested;
            }
        }
        if (a == paramid::FlagWord0)
            applyFlagWord0Rules(subject, other);
        const int b = other->slot->id;
        // The charger id editors 0x1A3A..0x1AB6 are enabled only under manual charger id control
        // with editing allowed.
        if (chargerIdControl && b >= 0x1A3A && b <= 0x1AB6)
            other->widget->setEnabled(manualChargerIdControl && isEditingAllowed(version));
        if (paired)
            applyThresholdPairs(subject, other);
    }
}

// The subject is read from its combo box and the partner from its stored word, so a partner whose
// function its list lacks is still seen.
void ConfigPage::applyPinRules(ConfigParam* subject, ConfigParam* other, const QString& version)
{
    const bool bothCombos = subject->widgetKind == ComboBox && other->widgetKind == ComboBox;
    if (isInputPinTag(subject->ruleTag) && isInputPinTag(other->ruleTag)) {
        // Function 14 goes on all four inputs together or on none.
        if (bothCombos && subject != other) {
            const int sf = comboFunction(subject);
            const int of = heldFunction(other);
            // Keeps the inputs' function 14 in step. Subject set to 14 with a partner holding 3
            // moves the partner to 14. Subject set to 5 with a partner holding 14 moves the
            // partner to 0. Unlike the other rules, this one submits the partner at once.
            if ((sf == 14) != (of == 14)) {
                selectComboFunction(other, sf == 14 ? 14 : 0);
                other->editState = SubmitRequested;
                submitParam(other);
            }
        } else if (subject->widgetKind == CheckBox && other->widgetKind == CheckBox) {
            const ConfigParamSlot* input1 = m_slots.value(0x0800);
            if (input1 && !input1->params.isEmpty() && comboFunction(input1->params.first()) == 14) {
                if (auto* box = qobject_cast<QCheckBox*>(other->widget)) {
                    ++m_programmaticChange;
                    box->setChecked(false);
                    --m_programmaticChange;
                }
                // Delivers the events from the unchecking before the partner is marked for
                // submission.
                QCoreApplication::processEvents();
                other->editState = SubmitRequested;
            }
        }
    }
    if (bothCombos && subject != other && isPinMapping(subject->slot->id) && isPinMapping(other->slot->id)) {
        const int f = comboFunction(subject);
        // A pin function other than 0 and 14 may sit on one pin only if it is 1-4 or 15, or if
        // feature 17 is unsupported. Example: the subject picks 3 and the partner holds 3, so the
        // partner is cleared to 0. With feature 17 supported and function 5, both pins keep 5.
        if (f != 0 && f != 14 && heldFunction(other) == f
            && (isAlwaysExclusive(f) || !featureSupported(17, version))) {
            selectComboFunction(other, 0);
            other->editState = SubmitRequested;
        }
    }
}

void ConfigPage::applyFlagWord0Rules(ConfigParam* subject, ConfigParam* other)
{
    const uint32_t word = subject->slot->currentValue();
    const int b = other->slot->id;
    // With bit 11 clear, 0x0D03 and 0x0D00 are limited to 11-bit ids. 0x0D00 is also limited on
    // generation 2 while bit 24 is clear.
    const bool extended = word & (1u << 11);
    bool mask = false;
    if (b == 0x0D03)
        mask = !extended;
    else if (b == 0x0D00)
        mask = !extended || (unitGeneration() == 2 && !(word & (1u << 24)));
    if (mask) {
        uint32_t id = 0;
        if (!parseCanIdText(editorText(other), &id))
            id = 0;
        // Example: "0x1234" becomes 0x1234 & 0x7FF = 0x234, written as "0x0234". Unparsable text
        // becomes "0x0000".
        const QString text = QString::asprintf("0x%04X", (id & 0xFFFFu) & 0x7FFu);
        if (text != editorText(other)) {
            setEditorText(other, text);
            other->editState = SubmitRequested;
        }
    }
    // The FlagWord2 editor with mask 0x20 is shown only while bit 14 of the word is set.
    if (b == paramid::FlagWord2 && other->bitMask == 0x20)
        other->widget->setVisible(word & (1u << 14));
}

void ConfigPage::applyThresholdPairs(ConfigParam* subject, ConfigParam* other)
{
    const int a = subject->slot->id;
    const int b = other->slot->id;
    // Each pair matches in either orientation. The second value is always the one rewritten from
    // the first, even when the second is the edited subject.
    for (const ThresholdPair& pair : kThresholdPairs) {
        ConfigParam* first = nullptr;
        ConfigParam* second = nullptr;
        if (a == pair.first && b == pair.second) {
            first = subject;
            second = other;
        } else if (a == pair.second && b == pair.first) {
            first = other;
            second = subject;
        } else {
            continue;
        }
        const double f = editorNumber(first);
        const double s = editorNumber(second);
        const bool broken = pair.rule == SecondAtLeastFirst ? f > s : s > f;
        if (!broken)
            continue;
        QString text;
        switch (pair.text) {
        case GText:
            text = QString::number(f, 'g', 6);
            break;
        case OneDecimal:
            text = QString::number(f, 'f', 1);
            break;
        case FirstText:
            text = editorText(first);
            break;
        }
        setEditorText(second, text);
        second->editState = SubmitRequested;
    }
}
