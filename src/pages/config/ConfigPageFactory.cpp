// The editor factory, the parameter registry and the standard parameter row.
#include "ConfigPage.h"

#include "ConfigParam.h"
#include "EditorFit.h"
#include "MyGroupBox.h"
#include "ParamConversion.h"
#include "Tip.h"
#include "TypedEntry.h"
#include "WidgetFold.h"
#include "myRadioBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleValidator>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include <QHash>
#include <QPair>

#include <algorithm>
#include <cmath>

using namespace ParamConversion;

namespace {

// Shown until the unit's value arrives: nothing readable.
const char* const kNewEditorStyle = "QLineEdit, QSpinBox, QCheckBox, QComboBox{color: white;}";

// Rounds the limit half away from zero, then clamps it to int, so a limit beyond int such as 3e9
// becomes INT_MAX (2147483647) rather than overflowing the cast.
int roundedLimit(double v)
{
    const double r = roundHalfAway(v);
    if (r < double(INT_MIN))
        return INT_MIN;
    if (r > double(INT_MAX))
        return INT_MAX;
    return int(r);
}

} // namespace

// Builds the editor for the widget kind, connects it and registers its ConfigParam. It reports
// that parameter through out and returns the editor, which may be null for kinds without one.
// decimals comes from scale through decimalsForScale, so the validator and the shown texts use the
// precision the scale implies.
QWidget* ConfigPage::createParamWidget(const QString& name, int kind, int id, int valueType, double minimum,
                                       double maximum, int offset, double scale, ConfigParam** out, int featureId,
                                       bool isFloat, uint32_t hexLow, uint32_t hexHigh)
{
    // Read before addConfigParam appends, so for an id >= 0 it is the position the new parameter
    // takes in m_params, which is the index the change handlers report.
    const int index = m_params.size();
    const int decimals = decimalsForScale(scale);

    // A null editor does not stop registration: the parameter is still recorded, with no widget.
    QWidget* widget = newEditor(kind, valueType, minimum, maximum, decimals);
    // Editors with a negative id get no change handlers, and addConfigParam records no parameter
    // for them.
    if (widget && id >= 0)
        connectEditor(widget, kind, index);

    addConfigParam(name, widget, kind, id, valueType, decimals, minimum, maximum, offset, scale, out, featureId,
                   isFloat, hexLow, hexHigh);

    if (widget) {
        widget->setMinimumWidth(50);
        // New editors start disabled. During the build, editors bound to a parameter wait to
        // receive kNoValueEditorStyle and the others wait for kNewEditorStyle; styleNewEditors
        // applies both.
        widget->setEnabled(false);
        // While the page is built its editors are moved into their groups
        // and tabs, and an editor with a style sheet is restyled at every
        // move: they get it once the page stands.
        if (m_buildingTabs)
            (id >= 0 ? m_paramEditorsAwaitingStyle : m_editorsAwaitingStyle).append(widget);
        else
            widget->setStyleSheet(QLatin1String(kNewEditorStyle));
    }
    return widget;
}

// Picks the widget for kind. Typed line edits are bounded by minimum and maximum through their
// validator. GLineEdit passes -1 as the decimals, and HexLineEdit is validated only for the two
// CAN id types. Kinds it does not list get nullptr.
QWidget* ConfigPage::newEditor(int kind, int valueType, double minimum, double maximum, int decimals)
{
    switch (kind) {
    case Label:
        return new QLabel;
    case LineEdit:
    case GLineEdit: {
        auto* edit = new QLineEdit;
        // Every key is kept, a name's third character too; the commit says
        // why a text cannot be written.
        if (valueType != TwoChars)
            edit->setValidator(new TypedNumberValidator(minimum, maximum, kind == GLineEdit ? -1 : decimals, edit));
        return edit;
    }
    case HexLineEdit: {
        auto* edit = new QLineEdit;
        if (valueType == CanId13)
            edit->setValidator(canIdValidator(CanId13Validator));
        else if (valueType == CanId29)
            edit->setValidator(canIdValidator(CanId29Validator));
        return edit;
    }
    // The validator's limits are whole numbers while decimals still apply, e.g. 0.4 and 10.4
    // become 0 and 10.
    case ImmediateLineEdit: {
        auto* edit = new QLineEdit;
        edit->setValidator(new QDoubleValidator(roundHalfAway(minimum), roundHalfAway(maximum), decimals, edit));
        return edit;
    }
    case SpinBox: {
        auto* spin = new TypedSpinBox;
        // A spin box holds ints, so its limits are rounded and clamped: 0.4 to 99.6 becomes 0 to
        // 100.
        spin->setRange(roundedLimit(minimum), roundedLimit(maximum));
        return spin;
    }
    case ComboBox: {
        auto* combo = new QComboBox;
        combo->setMaxVisibleItems(25);
        return combo;
    }
    case CheckBox:
        return new QCheckBox;
    case RadioBox:
        return new myRadioBox;
    default:
        return nullptr; // the display pages' kinds and unknown codes: no editor
    }
}

// Ends the build phase, so editors created afterwards are styled at once by createParamWidget.
// Editors deleted meanwhile show up as null QPointers and are skipped. An editor that already has
// a style sheet keeps it. Both lists are emptied, so a second call does nothing.
void ConfigPage::styleNewEditors()
{
    m_buildingTabs = false;
    for (const QPointer<QWidget>& editor : qAsConst(m_editorsAwaitingStyle))
        if (editor && editor->styleSheet().isEmpty())
            editor->setStyleSheet(QLatin1String(kNewEditorStyle));
    for (const QPointer<QWidget>& editor : qAsConst(m_paramEditorsAwaitingStyle))
        if (editor && editor->styleSheet().isEmpty())
            editor->setStyleSheet(QLatin1String(kNoValueEditorStyle));
    m_editorsAwaitingStyle.clear();
    m_paramEditorsAwaitingStyle.clear();
}

// Turns a count of decimals into a scale with offset 0, e.g. decimals 2 gives scale 0.01.
QWidget* ConfigPage::createParamWidgetByDecimals(const QString& name, int kind, int id, int valueType,
                                                 double minimum, double maximum, int decimals, ConfigParam** out,
                                                 int featureId, bool isFloat, uint32_t hexLow, uint32_t hexHigh)
{
    return createParamWidget(name, kind, id, valueType, minimum, maximum, 0, std::pow(10.0, -decimals), out,
                             featureId, isFloat, hexLow, hexHigh);
}

// The change handlers carry the parameter's index; the signals' own
// arguments say nothing the page needs.
void ConfigPage::connectEditor(QWidget* widget, int kind, int index)
{
    // Every editor with a parameter id is listed here, whatever its kind.
    m_editors << widget;
    // Only these kinds are watched for keys. ImmediateLineEdit, combo boxes, check boxes and radio
    // boxes get no event filter.
    if (kind == LineEdit || kind == GLineEdit || kind == HexLineEdit || kind == SpinBox) {
        // Escape and Return of a typed edit.
        m_typedEditors.insert(widget, index);
        widget->installEventFilter(this);
    }
    // Captures only the index, so the handler finds the parameter through m_params rather than
    // through the widget.
    auto changing = [this, index] { slotValueChanging(index); };
    switch (kind) {
    case LineEdit:
    case GLineEdit:
    case HexLineEdit:
        // textEdited is emitted for the user's edits and not for setText, so values the page
        // writes in are not taken as changes.
        connect(static_cast<QLineEdit*>(widget), &QLineEdit::textEdited, this, changing);
        break;
    case ImmediateLineEdit:
        // Every change is written, except the page showing the unit's own
        // value: writing that back would store a value held in the editor's
        // limits, not the unit's.
        connect(static_cast<QLineEdit*>(widget), &QLineEdit::textChanged, this, [this, index] {
            if (configurationLoaded && m_programmaticChange == 0)
                submitParamByIndex(index);
        });
        break;
    case SpinBox:
        connect(static_cast<QSpinBox*>(widget), QOverload<int>::of(&QSpinBox::valueChanged), this, changing);
        // A text that is no value yet (a minus sign, a number beyond the
        // range) is an edit as well.
        connect(static_cast<TypedSpinBox*>(widget), &TypedSpinBox::typed, this, changing);
        break;
    case ComboBox:
        // activated is emitted only when the user picks an item, not when the index is set in
        // code.
        connect(static_cast<QComboBox*>(widget), QOverload<int>::of(&QComboBox::activated), this, changing);
        break;
    case CheckBox:
        connect(static_cast<QCheckBox*>(widget), &QCheckBox::stateChanged, this, changing);
        break;
    case RadioBox:
        connect(static_cast<myRadioBox*>(widget), &myRadioBox::indexChanged, this, changing);
        break;
    default:
        break;
    }
}

// With a negative id it returns nullptr before anything is created, and out is left as the caller
// had it. Parameters declared with the same id share one slot, and each one is also appended to
// m_params in declaration order. The caption starts as the name, and editState starts as NoValue.
ConfigParam* ConfigPage::addConfigParam(const QString& name, QWidget* widget, int kind, int id, int valueType,
                                        int decimals, double minimum, double maximum, int offset, double scale,
                                        ConfigParam** out, int featureId, bool isFloat, uint32_t hexLow,
                                        uint32_t hexHigh)
{
    if (id < 0)
        return nullptr;
    auto* param = new ConfigParam;
    param->name = name;
    param->caption = name;
    param->widget = widget;
    param->widgetKind = kind;
    param->valueType = valueType;
    param->decimals = decimals;
    param->minimum = minimum;
    param->maximum = maximum;
    param->offset = offset;
    param->scale = scale;
    param->featureId = featureId;
    param->rawMinimum = hexLow;
    param->rawMaximum = hexHigh;
    param->editState = NoValue;

    // The entry for a new id starts null and is filled here. Later parameters with that id reuse
    // the same slot and do not change its isFloat.
    ConfigParamSlot*& slot = m_slots[id];
    if (!slot) {
        slot = new ConfigParamSlot;
        slot->id = id;
        slot->isFloat = isFloat; // the first declaration decides
    }
    param->slot = slot;
    slot->params.append(param);
    m_params.append(param);
    if (out)
        *out = param;
    return param;
}

// Registers a parameter with no widget, of kind -1 and type Plain, with scale 1 and the full
// 32-bit raw range, so the value of paramId is tracked without an editor.
ConfigParam* ConfigPage::addConfigParam(int paramId, int featureId)
{
    return addConfigParam(QString(), nullptr, -1, paramId, Plain, 0, 0.0, 0.0, 0, 1.0, nullptr, featureId, false, 0,
                          0xFFFFFFFFu);
}

// The grid is laid out inside the group box, and the fold wraps the box. The caller receives the
// grid through grid and the fold as the return value.
WidgetFold* ConfigPage::createParamGroup(const QString& title, QGridLayout** grid)
{
    auto* box = new MyGroupBox(title);
    auto* layout = new QGridLayout(box);
    auto* fold = new WidgetFold(box);
    registerFeatureGroup(fold, false); // hides when none of its rows shows
    if (grid)
        *grid = layout;
    return fold;
}

// Places the caption, editor and unit in columns 0, 1 and 2 of row, each registered under
// featureId so they show and hide together. With no editor, nothing is added to the grid, and only
// editor and the parameter reported through out are set.
ConfigPage::ParamRow ConfigPage::addParamRow(QGridLayout* grid, int row, const QString& caption, const QString& unit,
                                             const QString& tipText, const QString& name, int kind, int id,
                                             int valueType, double minimum, double maximum, int offset,
                                             double scale, int featureId, uint32_t hexLow, uint32_t hexHigh)
{
    ParamRow r;
    r.editor = createParamWidget(name, kind, id, valueType, minimum, maximum, offset, scale, &r.param, featureId,
                                 false, hexLow, hexHigh);
    if (!r.editor)
        return r;
    r.caption = new QLabel(caption);
    r.unit = new QLabel(unit);
    r.tip = new Tip(r.editor, tipText, 0, 200, 10000, 0);
    grid->addWidget(r.caption, row, 0);
    grid->addWidget(r.editor, row, 1);
    grid->addWidget(r.unit, row, 2);
    registerFeatureWidget(r.caption, featureId, 0);
    registerFeatureWidget(r.editor, featureId, 0);
    registerFeatureWidget(r.unit, featureId, 0);
    return r;
}

// Appends the item at the end, with rawValue as its data. A widget that is not a combo box is
// ignored.
void ConfigPage::addComboItem(QWidget* comboBox, const QString& text, int rawValue)
{
    if (auto* combo = qobject_cast<QComboBox*>(comboBox))
        combo->insertItem(combo->count(), text, rawValue);
}

namespace {

// The texts an editor may have to show: the ends of its range in its own format.
QStringList widestTexts(const ConfigParam* p)
{
    // Plain and immediate line edits format both limits with fixed decimals, e.g. -40 to 125 with
    // 1 decimal gives "-40.0" and "125.0". A spin box reads its own rounded range. A CAN id uses
    // only the text of its raw maximum.
    switch (p->widgetKind) {
    case LineEdit:
        if (p->valueType == TwoChars)
            return {};
        Q_FALLTHROUGH();
    case ImmediateLineEdit:
        return {QString::number(p->minimum, 'f', p->decimals), QString::number(p->maximum, 'f', p->decimals)};
    case GLineEdit:
        return {QString::number(p->minimum, 'g', p->decimals), QString::number(p->maximum, 'g', p->decimals)};
    case HexLineEdit:
        if (p->valueType == CanId13 || p->valueType == CanId29)
            return {canIdText(p->rawMaximum, p->valueType)};
        return {};
    case SpinBox: {
        const auto* spin = static_cast<const QSpinBox*>(p->widget);
        return {QString::number(spin->minimum()), QString::number(spin->maximum())};
    }
    default:
        return {};
    }
}

} // namespace

// The first pass computes, for each editor, the width its widest limit text needs, and for
// fixed-width editors keeps the largest need per parent and fixed width. The second pass widens
// fixed editors to that largest need but never narrows them. Other editors only have their minimum
// raised, capped at their maximum. For example, two fixed 60-pixel editors in one group that need
// 55 and 72 pixels both become 72.
void ConfigPage::fitEditorsToTheirRanges()
{
    // Editors that a tab gave one fixed width side by side in a group stay
    // alike: the widest value among them sets the width of all.
    using Column = QPair<QWidget*, int>;
    QHash<Column, int> columnWidth;
    QList<QPair<QWidget*, int>> needs;
    for (const ConfigParam* p : m_params) {
        if (!p->widget)
            continue;
        int need = 0;
        for (const QString& text : widestTexts(p))
            need = std::max(need, widthToShowWhole(p->widget, text));
        if (need == 0)
            continue;
        needs << qMakePair(p->widget, need);
        if (p->widget->minimumWidth() == p->widget->maximumWidth()) {
            // A new key starts at 0 in the QHash, so the first need fills it.
            int& w = columnWidth[Column(p->widget->parentWidget(), p->widget->maximumWidth())];
            w = std::max(w, need);
        }
    }
    for (const auto& n : needs) {
        QWidget* editor = n.first;
        if (editor->minimumWidth() == editor->maximumWidth()) {
            const int width = columnWidth.value(Column(editor->parentWidget(), editor->maximumWidth()));
            if (width > editor->maximumWidth())
                editor->setFixedWidth(width);
        } else if (editor->minimumWidth() < n.second) {
            editor->setMinimumWidth(std::min(n.second, editor->maximumWidth()));
        }
    }
}
