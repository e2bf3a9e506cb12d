/*
 * Turns one received sentence field into what a widget shows. updateValue enables the widget,
 * substitutes the distance unit into the unit text and dispatches on valueType. Labels get
 * formatted text with value or flag names, while line edits, spin boxes and combo boxes get a
 * value or index through showInEditor, and invalid input clears them. Cells sentences are placed
 * by string and cell through the cell layout functions and fed to graph sinks. Two module-wide
 * settings shape the output: g_distanceUnit, and the pin-function query that decides how ST1
 * on/off flags are shown.
 */
#include "Param.h"

#include "CellGraphSinks.h"
#include "CellStringLayout.h"
#include "FieldText.h"
#include "ViewSinks.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTextCursor>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {
Q_LOGGING_CATEGORY(lcParams, "bms.params")
}

// Replaces the first "[DU]" in a parameter's unit text on every update, so a change here shows
// from each parameter's next value on.
QString g_distanceUnit;

namespace {

// A function-local static, so the query exists before any caller sets it. It stays empty until
// setPinFunctionQuery.
std::function<bool(int)>& pinFunctionQuery()
{
    static std::function<bool(int)> query;
    return query;
}

// Wraps any int into 0..31, negative numbers included: -1 gives 31 and 33 gives 1.
int bitNumber(int n) { return ((n % 32) + 32) % 32; }

// Nearest integer, halves away from zero, held inside int.
int roundToInt(double v)
{
    // NaN has no nearest integer and shows as 0.
    if (std::isnan(v))
        return 0;
    const double r = std::round(v);
    if (r >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (r <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(r);
}

bool isLabelOrEdit(int kind) { return kind == ParamWidgetKind::Label || kind == ParamWidgetKind::LineEdit; }

// A float or double sent as the hex of its bits; "?" when the field is not hex.
template <typename Real, typename Bits>
QString realText(const QString& fieldText, bool (*readHex)(const QString&, Bits*), int decimals, const QString& unit)
{
    // memcpy reads the received bits as the number without an aliasing cast. With 'g', decimals
    // counts significant digits, not places after the point.
    static_assert(sizeof(Real) == sizeof(Bits), "the bits make up the number");
    Bits bits = 0;
    if (!readHex(fieldText, &bits))
        return QStringLiteral("?");
    Real r;
    std::memcpy(&r, &bits, sizeof r);
    return QString::number(double(r), 'g', decimals) + unit;
}

QString durationText(const QString& fieldText)
{
    uint32_t s = 0;
    if (!FieldText::readHex32(fieldText, &s))
        return QString();
    // The field holds seconds in hex. 3725 gives "001:02:05", and hours wider than three digits
    // simply print longer.
    return QString::asprintf("%03u:%02u:%02u", s / 3600u, (s % 3600u) / 60u, s % 60u);
}

QString dateTimeText(const QString& fieldText)
{
    const QStringList parts = fieldText.split(QLatin1Char(','));
    // Needs at least six comma parts. Any parts after the sixth are ignored.
    if (parts.size() <= 5)
        return QString();
    // The parts go out as Latin-1, as the unit sends them.
    auto part = [&](int i) { return QString::fromLatin1(parts.at(i).toLatin1()); };
    return part(0) + QLatin1Char('-') + part(1) + QLatin1Char('-') + part(2) + QLatin1Char(' ') + part(3)
        + QLatin1Char(':') + part(4) + QLatin1Char(':') + part(5);
}

// Where the values of a cells sentence go: the string (0 when it is not in
// the layout, whose cells are then dropped) and the first value's cell
// counted within that string.
struct CellsPosition
{
    bool valid;
    bool stringInLayout;
    int string;
    int64_t cellsInString;
    int64_t firstInString;
};

CellsPosition cellsPosition(const QString& stringField, const QString& firstCellField)
{
    uint32_t string = 0;
    uint32_t firstCell = 0;
    const bool stringValid = FieldText::readHex32(stringField, &string);
    const bool firstValid = FieldText::readHex32(firstCellField, &firstCell);
    if (!stringValid)
        string = 0;
    if (!firstValid)
        firstCell = 0;
    CellsPosition at;
    at.valid = stringValid && firstValid;
    at.stringInLayout = string < uint32_t(cellStringCount());
    at.string = at.stringInLayout ? int(string) : 0;
    at.cellsInString = at.stringInLayout ? cellsInString(at.string) : 0;
    // This is negative when the first cell lies before the string's start. updateCells then skips
    // those cells.
    at.firstInString = int64_t(firstCell) - cellsBeforeString(at.string);
    return at;
}

} // namespace

void setPinFunctionQuery(std::function<bool(int)> query) { pinFunctionQuery() = std::move(query); }

bool isPinFunctionAssigned(int pinFunction)
{
    const auto& query = pinFunctionQuery();
    // Without a query every pin function counts as assigned, so ST1 flags show their plain value.
    return query ? query(pinFunction) : true;
}

Param::~Param() = default;

void Param::addValueName(int value, const QString& name) { valueNames.insert(value, name); }

// Other widget kinds ignore the call, and so does a widget that is not of the class its kind
// names.
void Param::setText(const QString& text)
{
    if (widgetKind == ParamWidgetKind::Label) {
        if (auto* label = qobject_cast<QLabel*>(widget))
            label->setText(text);
    } else if (widgetKind == ParamWidgetKind::LineEdit) {
        // setText resets the cursor and the undo history even for the same text.
        if (auto* edit = qobject_cast<QLineEdit*>(widget); edit && edit->text() != text)
            edit->setText(text);
    }
}

// Spin boxes take the value, combo boxes the item index; -1 when invalid.
void Param::setIndex(int value)
{
    if (widgetKind == ParamWidgetKind::SpinBox) {
        if (auto* spin = qobject_cast<QSpinBox*>(widget))
            spin->setValue(value);
    } else if (widgetKind == ParamWidgetKind::ComboBox) {
        if (auto* combo = qobject_cast<QComboBox*>(widget))
            combo->setCurrentIndex(value);
    }
}

QString Param::flagText(quint32 v) const
{
    QString text;
    // Keys are wrapped by bitNumber, so keys 0 and 32 test the same bit. With bit names for 0 and
    // 2 and v = 5, the text is both names joined by ",\n" in key order. With no named bit set, the
    // text is noFlagText.
    for (auto it = bitNames.cbegin(); it != bitNames.cend(); ++it) {
        if (!((v >> bitNumber(it.key())) & 1u))
            continue;
        if (!text.isEmpty())
            text += QLatin1String(",\n");
        text += it.value();
    }
    return text.isEmpty() ? noFlagText : text;
}

void Param::updateValue(const QString& name, int fieldIndex, const QString& fieldText, const QStringList& fields)
{
    if (name.contains(QLatin1String("BV4")) || name.contains(QLatin1String("BV3")))
        qCDebug(lcParams) << fields;

    if (!widget) {
        std::fputs("NullWidget\n", stdout);
        return;
    }

    QString unitText = unit;
    const int du = unitText.indexOf(QLatin1String("[DU]"));
    if (du >= 0)
        unitText.replace(du, 4, g_distanceUnit);

    // A value re-enables a widget disabled elsewhere. A null widget returns before this point and
    // stays as it is.
    if (!widget->isEnabled())
        widget->setEnabled(true);

    // Any other type is left to the configuration page's own reply handling.
    switch (valueType) {
    case ParamValueType::Text:
        updateText(fieldText, unitText);
        break;
    case ParamValueType::Hex:
    case ParamValueType::HexFlags:
    case ParamValueType::Decimal:
    case ParamValueType::DecimalFlags:
        updateNumber(name, fieldIndex, fieldText, fields, unitText);
        break;
    case ParamValueType::Bit:
        updateBit(name, fieldText, unitText);
        break;
    case ParamValueType::SignedScaled:
    case ParamValueType::UnsignedScaled:
        updateScaled(fieldText, unitText);
        break;
    case ParamValueType::Cells:
        updateCells(name, fieldText, fields);
        break;
    case ParamValueType::Duration:
    case ParamValueType::Blank:
    case ParamValueType::DateTime:
    case ParamValueType::Float:
    case ParamValueType::Double:
        if (isLabelOrEdit(widgetKind))
            setText(fieldShownText(fieldText, unitText));
        break;
    default:
        // Editor types of the configuration page: enabling is all.
        break;
    }
}

// The text of the types that only labels and line edits show.
QString Param::fieldShownText(const QString& fieldText, const QString& unitText) const
{
    switch (valueType) {
    case ParamValueType::Duration:
        return durationText(fieldText);
    case ParamValueType::DateTime:
        return dateTimeText(fieldText);
    case ParamValueType::Float:
        return realText<float>(fieldText, FieldText::readHex32, decimals, unitText);
    case ParamValueType::Double:
        return realText<double>(fieldText, FieldText::readHex64, decimals, unitText);
    default: // Blank
        return QString();
    }
}

void Param::updateText(const QString& fieldText, const QString& unitText)
{
    switch (widgetKind) {
    case ParamWidgetKind::Label:
    case ParamWidgetKind::LineEdit:
        setText(fieldText + unitText);
        break;
    case ParamWidgetKind::TextEdit:
        // The "blocked" property stops appending to the log while it is true.
        if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
            if (edit->property("blocked").toBool())
                break;
            // At the end, not at the user's cursor: a click into the log
            // would split a line, a selection would be replaced.
            QTextCursor end(edit->document());
            end.movePosition(QTextCursor::End);
            end.insertText(fieldText + QLatin1String("\r\n"));
            edit->moveCursor(QTextCursor::End);
            edit->ensureCursorVisible();
        }
        break;
    case ParamWidgetKind::EventsView:
        if (auto* view = dynamic_cast<EventsViewSink*>(widget))
            view->updateEvents(fieldText);
        break;
    case ParamWidgetKind::StatisticsView:
        if (auto* view = dynamic_cast<StatisticsViewSink*>(widget))
            view->updateStatistics(fieldText);
        break;
    default:
        break;
    }
}

void Param::showInEditor(bool valid, const QString& editText, int index)
{
    switch (widgetKind) {
    case ParamWidgetKind::LineEdit:
        setText(valid ? editText : QString());
        break;
    case ParamWidgetKind::SpinBox:
    case ParamWidgetKind::ComboBox:
        setIndex(valid ? index : -1);
        break;
    default:
        break;
    }
}

void Param::updateNumber(const QString& name, int fieldIndex, const QString& fieldText, const QStringList& fields,
                         const QString& unitText)
{
    // Values above 0x7FFFFFFF become negative in v, both for the name lookup and for the editor
    // index.
    uint32_t u = 0;
    bool valid = false;
    if (valueType == ParamValueType::Hex || valueType == ParamValueType::HexFlags) {
        // fields is read one place further than the field number, as updateCells' field lambda
        // does. A low half that fails to read or exceeds 16 bits counts as 0, and only the high
        // half decides validity. High 0x12 with low 0x34 gives 0x120034.
        if (name == QLatin1String("ST1") && (fieldIndex == 5 || fieldIndex == 8) && fields.size() >= 10) {
            // The unit's flag word is split: low half in field 5, high half in field 8.
            uint32_t low = 0;
            if (!FieldText::readHex32(fields.at(6), &low) || low > 0xFFFFu)
                low = 0;
            uint32_t high = 0;
            valid = FieldText::readHex32(fields.at(9), &high);
            u = (high << 16) | low;
        } else {
            valid = FieldText::readHex32(fieldText, &u);
        }
    } else {
        valid = FieldText::readDec32(fieldText, &u);
    }
    const int v = int(u);

    auto nameOrNumber = [&]() {
        const auto it = valueNames.constFind(v);
        return it != valueNames.cend() ? *it : QString::number(v) + unitText;
    };

    // Editors always get the number or name. Only labels show flag names.
    if (widgetKind != ParamWidgetKind::Label)
        showInEditor(valid, nameOrNumber(), v);
    else if (!valid)
        setText(QString());
    else if (!bitNames.isEmpty())
        setText(flagText(u));
    else
        setText(nameOrNumber());
}

void Param::updateBit(const QString& name, const QString& fieldText, const QString& unitText)
{
    uint32_t word = 0;
    const bool valid = FieldText::readHex32(fieldText, &word);
    // offset serves as the bit number here. A failed read leaves the word at 0, but the editor
    // still gets valid=false and clears.
    int v = int((word >> bitNumber(offset)) & 1u);

    if (widgetKind != ParamWidgetKind::Label) {
        showInEditor(valid, QString::number(v) + unitText, v);
        return;
    }
    if (!valid) {
        setText(QString());
        return;
    }
    if (name == QLatin1String("ST1")) {
        // An on/off flag whose pin function no pin carries shows as 2.
        const QString off = valueNames.value(0);
        const QString on = valueNames.value(1);
        const bool onOff = (off == QLatin1String("OFF") || off == QLatin1String("Inactive")) &&
                           (on == QLatin1String("ON") || on == QLatin1String("Active"));
        // The value 2 is then looked up like any other, so a name for 2 shows if one exists, and
        // "2" plus the unit otherwise.
        if (onOff && !isPinFunctionAssigned(offset))
            v = 2;
    }
    const auto it = valueNames.constFind(v);
    setText(it != valueNames.cend() ? *it : QString::number(v) + unitText);
}

void Param::updateScaled(const QString& fieldText, const QString& unitText)
{
    int64_t raw = 0;
    bool valid;
    if (valueType == ParamValueType::SignedScaled) {
        valid = FieldText::readTwosComplementHex(fieldText, &raw);
    } else {
        uint32_t u = 0;
        valid = FieldText::readHex32(fieldText, &u);
        raw = u;
    }
    // An invalid field keeps currentValue from the last valid one. A label clears, and an editor
    // gets -1 or empty text. Raw 100 with offset -40 and scale 0.5 gives 30.0.
    if (valid) {
        currentValue = double(raw + offset) * scale;
        if (currentValue == 0.0)
            currentValue = 0.0; // no "-0.0" when the scale is 0
    }

    auto number = [&]() { return QString::number(currentValue, 'f', decimals) + unitText; };

    if (widgetKind != ParamWidgetKind::Label) {
        showInEditor(valid, number(), roundToInt(currentValue));
        return;
    }
    if (!valid) {
        setText(QString());
        return;
    }
    auto it = valueNames.cend();
    // Value names are keyed by the raw value, not the scaled one. A raw value outside int has no
    // name.
    if (raw >= std::numeric_limits<int>::min() && raw <= std::numeric_limits<int>::max())
        it = valueNames.constFind(int(raw));
    setText(it != valueNames.cend() ? *it : number());
}

void Param::updateCells(const QString& name, const QString& fieldText, const QStringList& fields)
{
    // The sentence name picks which cells this is. Names matching none of these are ignored.
    const bool bv2 = name.contains(QLatin1String("BV2"));
    const bool bt2 = name.contains(QLatin1String("BT2"));
    const bool bb2 = name.contains(QLatin1String("BB2"));
    const bool bv4 = name.contains(QLatin1String("BV4"));
    const bool bt4 = name.contains(QLatin1String("BT4"));
    const bool bb4 = name.contains(QLatin1String("BB4"));
    if (!(bv2 || bt2 || bb2 || bv4 || bt4 || bb4))
        return;

    CellGraphSink* graph = nullptr;
    GroupedCellGraphSink* grouped = nullptr;
    if (widgetKind == ParamWidgetKind::CellsGraph)
        graph = dynamic_cast<CellGraphSink*>(widget);
    else if (widgetKind == ParamWidgetKind::GroupedCellsGraph)
        grouped = dynamic_cast<GroupedCellGraphSink*>(widget);

    // fields.at(0) is skipped, so field(0) is the string, field(1) the first cell and field(2) the
    // check word. Missing fields read as empty.
    auto field = [&](int k) { return k + 1 < fields.size() ? fields.at(k + 1) : QString(); };

    int32_t check = 0;
    if (!FieldText::readSignedHex32(field(2), &check)) {
        // A sentence without data empties the graph.
        if (bv2)
            clearWireBreakMap();
        if (graph)
            graph->resetValues();
        if (grouped)
            grouped->resetValues();
        return;
    }
    if (!graph && !grouped)
        return;

    const CellsPosition at = cellsPosition(field(0), field(1));

    // The second group goes to BT4 and BB4 only when the name carries neither BT2 nor BB2.
    const int groupIndex = ((bt4 || bb4) && !(bt2 || bb2)) ? 1 : 0;
    const bool temperature = bt2 || bt4;
    const bool balancing = bb2 || bb4;

    // Each cell is two hex characters, so "0A0B" gives cells 10 and 11. An odd trailing character
    // is dropped.
    const int cellCount = fieldText.size() / 2;
    for (int i = 0; i < cellCount; ++i) {
        const int64_t cell = at.firstInString + i;
        if (!at.stringInLayout || cell < 0 || cell >= at.cellsInString)
            continue;
        const int hi = FieldText::hexDigit(fieldText.at(2 * i));
        const int lo = FieldText::hexDigit(fieldText.at(2 * i + 1));
        const bool charsValid = hi >= 0 && lo >= 0;
        // Unreadable characters count as 255, which most kinds treat as no value.
        const int b = charsValid ? hi * 16 + lo : 255;
        const float value = float(double(int64_t(b) + offset) * scale);

        if (graph) {
            // On the plain graph, 255 marks a missing value, except for BB2, where a readable 255
            // counts as a rate.
            const bool valid = at.valid && (b != 255 || (bb2 && charsValid));
            if (valid)
                graph->addValue(at.string, int(cell), value);
            else
                graph->setInvalid(at.string, int(cell));
        } else {
            bool valid;
            // Temperatures accept only 1..254, so both 0 and 255 mark a missing sensor in the
            // grouped view.
            if (temperature)
                valid = at.valid && charsValid && b >= 1 && b <= 254;
            else if (balancing)
                valid = at.valid && charsValid; // as on the plain graph: every byte is a rate
            else
                valid = at.valid && b != 255;
            if (valid)
                grouped->addValue(at.string, int(cell), groupIndex, value);
            else
                grouped->setInvalid(at.string, int(cell), groupIndex);
        }
    }

    // One repaint per sentence, after all its cells are stored.
    if (graph)
        graph->requestRepaint();
    if (grouped)
        grouped->requestRepaint();
}
