/*
 * Runs a modal window that shapes a temperature polynomial: one slider and editor per coefficient,
 * a plot of the result and buttons to reset or commit. Each slider counts in whole steps of its
 * coefficient, and every slider move rewrites its editor. Typed text is checked on each change,
 * but it is only taken when the user leaves the editor or presses Return, through the event
 * filter. m_stored holds the coefficients last set from the unit; reset, Escape and an emptied
 * editor bring them back, and an editor whose text cannot be taken also falls back to them. The
 * owner's callbacks evaluate the polynomial for the plot and receive the coefficients on commit.
 */
#include "TemperatureDependencyEditWidget.h"

#include "EditorNote.h"
#include "ProfilePlotStyle.h"
#include "Tip.h"
#include "ToolTipPlot.h"
#include "TypedEntry.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <qcustomplot.h>

#include <cmath>

namespace {

QString gText(double value)
{
    // Six significant digits with trailing zeros dropped, so a slider value of 0.10 shows as
    // "0.1".
    return QString::number(value, 'g', 6);
}

// A coefficient as typed: with a decimal point, or with the decimal comma of
// the user's system, as the configuration page's editors take it.
double typedNumber(const QString& text, bool* ok)
{
    QString t = text;
    // A comma becomes a point before parsing, so "1,5" reads as 1.5.
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    return t.toDouble(ok);
}

} // namespace

TemperatureDependencyEditWidget::TemperatureDependencyEditWidget(const QString& name, const QString& unit,
                                                                 const QVector<TemperatureCoefficientRange>& coefficients,
                                                                 EvaluateCallback evaluate, CommitCallback commit)
    : QWidget(nullptr)
    , m_ranges(coefficients)
    , m_stored(coefficients.size(), 0.0)
    , m_evaluate(std::move(evaluate))
    , m_commit(std::move(commit))
    , m_typed(coefficients.size(), false)
{
    setWindowFlags(Qt::Dialog);
    setWindowTitle(QStringLiteral("%1 dependency on Temperature").arg(name));
    setBackgroundRole(QPalette::Light);
    setAutoFillBackground(true);
    // While shown, it blocks input to every other window of the application.
    setWindowModality(Qt::ApplicationModal);
    setMinimumSize(800, 400);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* left = new QVBoxLayout;
    left->setContentsMargins(5, 5, 5, 5);
    left->setSpacing(5);
    row->addLayout(left);
    left->addLayout(buildCoefficientPanel(name, unit));
    addButtons(left);
    // Stretch 1 gives the plot all the width the coefficient column does not need.
    row->addWidget(buildPlot(name, unit), 1);
}

// The value at 20 °C, then a slider, an editor and a power of t for each
// coefficient.
QGridLayout* TemperatureDependencyEditWidget::buildCoefficientPanel(const QString& name, const QString& unit)
{
    auto* panel = new QGridLayout;
    panel->setColumnStretch(1, 1);
    auto* nameLabel = new QLabel(QStringLiteral("%1 (at 20°C):").arg(name), this);
    nameLabel->setFixedWidth(122);
    nameLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_valueLabel = new QLabel(this);
    Tip::add(m_valueLabel, tr("Temperature dependency will be applied to this parameter"), 2);
    panel->addWidget(nameLabel, 0, 0);
    panel->addWidget(m_valueLabel, 0, 1);
    panel->addWidget(new QLabel(unit, this), 0, 2);
    panel->setColumnStretch(3, 1);
    panel->setRowMinimumHeight(0, 30);
    panel->addWidget(new QLabel(tr("Polynomial Coeficients:"), this), 1, 0, 1, 4);
    for (int i = 0; i < m_ranges.size(); ++i)
        addCoefficientRow(panel, i);
    // Row 0 holds the value at 20 °C, row 1 the caption and rows 3 onward the coefficients. The
    // stretch row after the last coefficient (row 8 for five) pushes them all to the top.
    panel->setRowStretch(3 + m_ranges.size(), 1);
    return panel;
}

void TemperatureDependencyEditWidget::addCoefficientRow(QGridLayout* panel, int i)
{
    const TemperatureCoefficientRange& decl = m_ranges.at(i);
    const int gridRow = 3 + i;
    auto* slider = new QSlider(Qt::Horizontal, this);
    slider->setFixedWidth(100);
    slider->setTickInterval(1);
    // The slider works in whole steps: a range of -0.5 to 0.5 with step 0.01 gives 100 steps per
    // unit, so the slider runs from -50 to 50.
    const double steps = stepsPerUnit(i);
    slider->setRange(int(std::lround(decl.minimum * steps)), int(std::lround(decl.maximum * steps)));
    auto* editor = new QLineEdit(QStringLiteral("0"), this);
    editor->setFixedWidth(50);
    Tip::add(editor,
             tr("Coefficient (%1) of temperature dependant parameter.<br>Accepted range [%2;%3]")
                 .arg(decl.name, QString::number(decl.minimum), QString::number(decl.maximum)),
             2);
    auto* power = new QLabel(decl.powerLabel, this);
    power->setFixedWidth(20);
    power->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    panel->addWidget(new QLabel(QStringLiteral("%1:").arg(decl.name.toUpper()), this), gridRow, 0);
    panel->addWidget(slider, gridRow, 1);
    panel->addWidget(editor, gridRow, 2);
    panel->addWidget(power, gridRow, 3);
    m_sliders.append(slider);
    m_editors.append(editor);

    // This also fires when finishEdit moves the slider, and the editor then gets the step's text.
    connect(slider, &QSlider::valueChanged, this, [this, i](int value) { sliderMoved(i, value); });
    // Every key is kept; leaving the editor or Return takes the text, or
    // says why it cannot be taken.
    connect(editor, &QLineEdit::textEdited, this, [this, i]() { m_typed[i] = true; });
    connect(editor, &QLineEdit::textChanged, this, [this, i]() { markAcceptable(i); });
    editor->installEventFilter(this);
    // Colours the border for the initial "0" before any value arrives.
    markAcceptable(i);
}

void TemperatureDependencyEditWidget::addButtons(QVBoxLayout* left)
{
    auto* reset = new QPushButton(tr("Reset Coefficients"), this);
    reset->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    Tip::add(reset, tr("Restores calibration values to original ones"), 3);
    auto* commitButton = new QPushButton(tr("Commit changes"), this);
    commitButton->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    Tip::add(commitButton, tr("Commit changes to BMS"), 1);
    left->addWidget(reset);
    left->addWidget(commitButton);
    // The stretching empty label keeps both buttons at the top of the column.
    left->addWidget(new QLabel(this), 1);
    connect(reset, &QPushButton::clicked, this, &TemperatureDependencyEditWidget::resetCoefficients);
    connect(commitButton, &QPushButton::clicked, this, &TemperatureDependencyEditWidget::commitChanges);
}

ToolTipPlot* TemperatureDependencyEditWidget::buildPlot(const QString& name, const QString& unit)
{
    m_plot = new ToolTipPlot(this);
    ProfilePlotStyle::applyDark(m_plot);
    m_plot->xAxis->setLabel(QStringLiteral("Temperature, °C"));
    m_plot->xAxis->setRange(kLowestTemperature, kHighestTemperature);
    m_plot->yAxis->setLabel(QStringLiteral("%1, %2").arg(name, unit));
    m_curve = m_plot->addGraph();
    ProfilePlotStyle::styleCurve(m_curve, QStringLiteral("Temperature dependency"), Qt::magenta, false);
    return m_plot;
}

TemperatureDependencyEditWidget::~TemperatureDependencyEditWidget()
{
    // A focused editor finishes its edit as the window goes: not into a
    // half-destroyed window.
    for (QLineEdit* editor : qAsConst(m_editors)) {
        disconnect(editor, nullptr, this, nullptr);
        editor->removeEventFilter(this);
    }
}

double TemperatureDependencyEditWidget::stepsPerUnit(int index) const
{
    const TemperatureCoefficientRange& decl = m_ranges.at(index);
    // A step of 0 means one unit of the last shown decimal: with 3 decimals that is 1000 steps per
    // unit, a step of 0.001.
    return decl.step > 0.0 ? 1.0 / decl.step : std::pow(10.0, decl.decimals);
}

int TemperatureDependencyEditWidget::refusal(int index, QString* range) const
{
    const TemperatureCoefficientRange& decl = m_ranges.at(index);
    const double steps = stepsPerUnit(index);
    *range = typedRangeText(decl.minimum, decl.maximum, -1, 1.0 / steps);
    const QString text = m_editors.at(index)->text();
    const TypedNumberValidator number(decl.minimum, decl.maximum, -1);
    // The validator gives the textual refusals (such as Empty) first; the parse, range and step
    // checks follow.
    const TypedRefusal why = number.refusal(text);
    if (why != TypedRefusal::None)
        return int(why);
    bool ok = false;
    const double value = typedNumber(text.trimmed(), &ok);
    if (!ok || !std::isfinite(value))
        return int(TypedRefusal::NotANumber);
    if (value < decl.minimum || value > decl.maximum)
        return int(TypedRefusal::Range);
    // Only what the unit keeps: a whole number of its steps.
    const double x = value * steps;
    // The tolerance is relative to the step count. With step 0.01, "0.12" gives 12.000000000000002
    // and is taken, while "0.125" gives 12.5 and is refused as BetweenSteps.
    return std::fabs(x - std::round(x)) <= 1e-6 * std::max(1.0, std::fabs(x)) ? int(TypedRefusal::None)
                                                                              : int(TypedRefusal::BetweenSteps);
}

bool TemperatureDependencyEditWidget::isAcceptable(int index) const
{
    QString range;
    return refusal(index, &range) == int(TypedRefusal::None);
}

void TemperatureDependencyEditWidget::markAcceptable(int index)
{
    // This runs on every text change, typed or set, so the border always matches the current text.
    m_editors.at(index)->setStyleSheet(isAcceptable(index) ? QStringLiteral("QLineEdit { border: 1px solid #1fb5ad; }")
                                                           : QStringLiteral("QLineEdit { border: 1px solid red; }"));
}

void TemperatureDependencyEditWidget::sliderMoved(int index, int value)
{
    // For example, slider value 12 at 100 steps per unit shows "0.12". setText does not emit
    // textEdited, so m_typed stays as it was.
    m_editors.at(index)->setText(gText(value / stepsPerUnit(index)));
    updatePlot();
}

void TemperatureDependencyEditWidget::finishEdit(int index)
{
    // A text it cannot take leaves the slider where it is: moved, the slider
    // would rewrite the text and hide the mistake.
    if (isAcceptable(index)) {
        bool ok = false;
        const double x = typedNumber(m_editors.at(index)->text().trimmed(), &ok) * stepsPerUnit(index);
        QSlider* slider = m_sliders.at(index);
        // floor(x + 0.5) rounds halves up. setValue emits valueChanged only when the value
        // changes, and only then does sliderMoved rewrite the text.
        slider->setValue(int(std::floor(x + 0.5)));
        // The step's text as the slider writes it ("0.10" as "0.1").
        const QString stepText = gText(slider->value() / stepsPerUnit(index));
        // When the slider did not move, sliderMoved never ran, so the typed form is normalised
        // here.
        if (m_editors.at(index)->text() != stepText)
            m_editors.at(index)->setText(stepText);
    }
    updatePlot();
}

void TemperatureDependencyEditWidget::editLeft(int index)
{
    // Editors untouched since they last showed a value are not checked again on leaving.
    if (!m_typed.at(index))
        return;
    QLineEdit* editor = m_editors.at(index);
    QString range;
    const auto why = TypedRefusal(refusal(index, &range));
    if (why == TypedRefusal::Empty) {
        m_typed[index] = false;
        editor->setText(gText(m_stored.value(index)));
        finishEdit(index);
        EditorNote::showAt(editor, tr("An emptied field is no value: it shows the coefficient read from the BMS "
                                      "again."));
        return;
    }
    if (why != TypedRefusal::None) {
        // Stays as typed, marked; "Commit changes" writes the BMS's own value
        // for it.
        EditorNote::showAt(editor, typedRefusalNote(why, range) + QLatin1Char(' ')
                                       + tr("It is not committed: correct it, or press Escape for the value read "
                                            "from the BMS."));
        // The plot goes on using the stored coefficient for this editor, because
        // currentCoefficients falls back to it.
        updatePlot();
        return;
    }
    m_typed[index] = false;
    EditorNote::hideFor(editor);
    finishEdit(index);
}

bool TemperatureDependencyEditWidget::eventFilter(QObject* watched, QEvent* event)
{
    // Anything that is not one of the coefficient editors gives -1 and goes to the base filter.
    const int index = m_editors.indexOf(qobject_cast<QLineEdit*>(watched));
    if (index < 0)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Escape counts only after typing; otherwise it reaches the window as usual.
        const bool escape = key->key() == Qt::Key_Escape && m_typed.at(index);
        if (!enter && !escape)
            break;
        // The editor's own key, not the window's.
        event->accept();
        // Accepting ShortcutOverride keeps window shortcuts from taking the key. Returning false
        // then lets the matching KeyPress arrive here, where it is handled.
        if (event->type() != QEvent::KeyPress)
            return false;
        if (escape) {
            // The coefficient read from the BMS again.
            m_typed[index] = false;
            EditorNote::hideFor(m_editors.at(index));
            m_editors.at(index)->setText(gText(m_stored.value(index)));
            finishEdit(index);
        } else {
            editLeft(index);
        }
        // The key press is consumed, so the editor never sees Return or Escape.
        return true;
    }
    case QEvent::FocusOut:
        // It does not return, so the base filter and the editor still get the focus-out.
        editLeft(index);
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void TemperatureDependencyEditWidget::setCoefficients(const QVector<double>& coefficients)
{
    if (coefficients.size() != m_ranges.size())
        return;
    // The unit's values: no text typed before stands over them.
    m_typed.fill(false);
    // m_typed was just cleared, so every editor takes the new value. m_stored is replaced only
    // afterwards, and the plot is redrawn with both settled.
    showCoefficients(coefficients);
    m_stored = coefficients;
    updatePlot();
}

void TemperatureDependencyEditWidget::showCoefficients(const QVector<double>& coefficients)
{
    if (coefficients.size() != m_ranges.size())
        return;
    for (int i = 0; i < coefficients.size(); ++i) {
        // A text typed that cannot be taken stays as typed.
        if (m_typed.at(i) && !isAcceptable(i))
            continue;
        m_typed[i] = false;
        EditorNote::hideFor(m_editors.at(i));
        m_editors.at(i)->setText(gText(coefficients.at(i)));
        finishEdit(i);
    }
}

void TemperatureDependencyEditWidget::setValueAt20(double value)
{
    m_valueLabel->setText(gText(value));
    updatePlot();
}

void TemperatureDependencyEditWidget::setValueRange(double lower, double upper)
{
    m_plot->yAxis->setRange(lower, upper);
}

QVector<double> TemperatureDependencyEditWidget::currentCoefficients() const
{
    QVector<double> result;
    for (int i = 0; i < m_editors.size(); ++i) {
        bool ok = false;
        // Each taken value is rounded through single precision, so "0.1" yields 0.100000001490116.
        result.append(isAcceptable(i) ? double(float(typedNumber(m_editors.at(i)->text(), &ok))) : m_stored.value(i));
    }
    return result;
}

void TemperatureDependencyEditWidget::updatePlot()
{
    if (!m_evaluate)
        return;
    const QVector<double> c = currentCoefficients();
    // Before setValueAt20 the label is empty and reads as 0.
    const double y20 = m_valueLabel->text().toDouble();
    // The curve is shifted so it passes through the value at 20 °C: y(t) = y20 − f(20) + f(t).
    // With y20 = 10 and f(t) = 0.01·t, t = -45 gives 10 − 0.2 − 0.45 = 9.35. The loop covers 131
    // whole degrees from -45 to 85.
    const double at20 = m_evaluate(20.0, c);
    QVector<double> keys;
    QVector<double> values;
    for (double t = kLowestTemperature; t <= kHighestTemperature; t += 1.0) {
        keys.append(t);
        values.append(y20 - at20 + m_evaluate(t, c));
    }
    // true tells the graph the keys are already sorted.
    m_curve->setData(keys, values, true);
    // Both axes are fitted to the points just drawn.
    m_plot->rescaleAxes();
    // A queued replot draws once on the next event-loop pass, so a reset that redraws for every
    // coefficient costs a single repaint.
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

void TemperatureDependencyEditWidget::resetCoefficients()
{
    // Every editor returns to the stored coefficient, including one showing a rejected text, and
    // its slider follows through finishEdit.
    for (int i = 0; i < m_editors.size(); ++i) {
        m_typed[i] = false;
        EditorNote::hideFor(m_editors.at(i));
        m_editors.at(i)->setText(gText(m_stored.value(i)));
        finishEdit(i);
    }
}

void TemperatureDependencyEditWidget::commitChanges()
{
    // An editor whose text cannot be taken contributes its stored coefficient, so the commit never
    // carries a refused value.
    if (m_commit)
        m_commit(currentCoefficients());
}
