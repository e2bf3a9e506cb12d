/*
 * Plots a thermistor's goal curve against its calibrated current curve and sends the chosen
 * coefficients to the unit as a TC2 sentence. The constructor builds the control column, a
 * separate modal dialog holding an editable resistance table, and a plot in which graph 0 is the
 * goal curve and graph 1, added on the first refresh, is the current curve. Changing the module
 * reloads m_set and both curves, moving a coefficient redraws only the current curve, and Confirm
 * in the dialog redraws the goal curve from the typed resistances. calibrate checks that the
 * session still lasts and that the module id is in range before sending.
 */
#include "TemperatureCalibrationWindow.h"

#include "ConfigPage.h"
#include "ConfigParam.h"
#include "ConfigPrompter.h"
#include "ParamConversion.h"
#include "ParamIds.h"
#include "ProfilePlotStyle.h"
#include "Tip.h"
#include "WindowKeys.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTableWidget>

#include <qcustomplot.h>

#include <cmath>

using namespace TemperatureCalibration;

namespace {
// Translucent red background for an empty resistance cell.
const QColor kEmptyCell(255, 153, 153, 50);

// A button without margins, placed in the grid of its parent's layout.
QPushButton* addFlatButton(QGridLayout* grid, int row, int column, const QString& text, QWidget* parent,
                           QSizePolicy::Policy vertical)
{
    // The vertical policy comes from the caller: the control buttons grow, and the buttons under
    // the table stay fixed.
    auto* b = new QPushButton(text, parent);
    b->setContentsMargins(0, 0, 0, 0);
    b->setSizePolicy(QSizePolicy::MinimumExpanding, vertical);
    grid->addWidget(b, row, column);
    return b;
}

// A number typed into the window, with a decimal point or comma as the
// page's editors take it (a system that writes a decimal comma); 0 for a
// text that is none.
double typedNumber(const QString& text)
{
    // Non-finite text such as "inf" also gives 0, because parseDecimalText rejects it.
    double v = 0.0;
    return ParamConversion::parseDecimalText(text, &v) ? v : 0.0;
}

QGroupBox* smallGroup(const QString& title, QWidget* parent)
{
    auto* g = new QGroupBox(title, parent);
    g->setObjectName(QStringLiteral("not_bold"));
    // The font rule is appended to the existing sheet rather than replacing it.
    g->setStyleSheet(g->styleSheet() + QStringLiteral("QGroupBox {font-size: 8pt; color: gray}"));
    return g;
}

// Marks the empty resistance cells and clears the mark of the filled ones;
// false when any is empty.
bool markEmptyResistances(QTableWidget* table, int rows)
{
    bool anyEmpty = false;
    for (int i = 0; i < rows; ++i) {
        // Only the resistance column (1) is checked. A missing item counts as empty but cannot be
        // marked.
        QTableWidgetItem* r = table->item(i, 1);
        if (r && !r->text().isEmpty()) {
            r->setBackground(Qt::white);
            continue;
        }
        if (r)
            r->setBackground(kEmptyCell);
        anyEmpty = true;
    }
    return !anyEmpty;
}
} // namespace

// Created without a parent, so it opens as its own top-level window. The session mark records the
// page's handler now, and openWindow renews it.
TemperatureCalibrationWindow::TemperatureCalibrationWindow(ConfigPage* page)
    : QWidget(nullptr), m_page(page), m_session(page ? page->protocolHandler() : nullptr)
{
    // Assigned before building, because fillTable inside buildCurveDataWindow reads m_set. Set A
    // also matches combo index 0, which is current before the index signal is connected.
    m_set = curveSetA();
    resize(600, 400);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setWindowTitle(tr("External Temperature Calibration"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(1, 1);
    auto* left = new QWidget(this);
    grid->addWidget(left, 0, 0);
    m_plot = new QCustomPlot(this);
    grid->addWidget(m_plot, 0, 1);
    buildControls(left);
    buildCurveDataWindow();
    styleAxes();
    // Closed by Escape as a dialog is (an edited cell takes its own first).
    closeWithEscape(this);
    // The data dialog is a separate top-level window, so it needs its own Escape handling.
    closeWithEscape(m_dataWindow);

    // Graph 0 is always the goal curve. refreshCurrentCurve and slotCellModuleChanged reach the
    // curves by this index order.
    QCPGraph* goal = m_plot->addGraph();
    goal->setName(QStringLiteral("Thermistor curve (Goal)."));
    goal->setAntialiased(true);
    goal->setPen(QPen(Qt::magenta, 2));
    m_plot->xAxis->setLabel(QStringLiteral("10-bit ADC"));
    m_plot->xAxis->setRange(0, 1023);
    m_plot->yAxis->setLabel(QStringLiteral("Temperature, °C"));
    m_plot->yAxis->setRange(-50, 160);
    // The first goal curve uses the set's own ADC codes, not codes computed from its resistances.
    for (int i = 0; i < m_set.adcCodes.size(); ++i) {
        m_goalKeys.append(m_set.adcCodes.at(i));
        m_goalValues.append(m_set.temperatures.at(i));
    }
    goal->setData(m_goalKeys, m_goalValues);
    m_plot->rescaleAxes(false);
}

TemperatureCalibrationWindow::~TemperatureCalibrationWindow()
{
    // The data window has no parent, so Qt does not delete it along with this window.
    delete m_dataWindow;
}

void TemperatureCalibrationWindow::buildControls(QWidget* left)
{
    auto* leftGrid = new QGridLayout(left);
    // The stretch in row 2 keeps both groups packed at the top.
    leftGrid->setRowStretch(2, 1);
    leftGrid->addWidget(buildActionsGroup(left), 0, 0, 1, 2);
    leftGrid->addWidget(buildCoefficientsGroup(left), 1, 0, 1, 2);
    // Must follow buildCoefficientsGroup, which creates the sliders and editors being connected.
    connectCoefficients();
    // Items are in before the connection: building does not load a set.
    connect(m_moduleBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &TemperatureCalibrationWindow::slotCellModuleChanged);
}

// The buttons, the module and which of its modules are calibrated.
QGroupBox* TemperatureCalibrationWindow::buildActionsGroup(QWidget* left)
{
    QGroupBox* controls = smallGroup(tr("Controls"), left);
    auto* cg = new QGridLayout(controls);
    const QSizePolicy::Policy grow = QSizePolicy::MinimumExpanding;
    QPushButton* calibrateButton = addFlatButton(cg, 0, 0, tr("Calibrate"), controls, grow);
    QPushButton* resetButton = addFlatButton(cg, 1, 0, tr("Reset calibration"), controls, grow);
    QPushButton* curveButton = addFlatButton(cg, 2, 0, tr("Enter curve data"), controls, grow);
    cg->addWidget(new QLabel(tr("Module:"), controls), 3, 0);
    m_moduleBox = new QComboBox(controls);
    m_moduleBox->setFixedWidth(80);
    m_moduleBox->addItems(moduleNames());
    cg->addWidget(m_moduleBox, 3, 1, Qt::AlignRight);
    auto* idLabel = new QLabel(tr("Module ID:"), controls);
    cg->addWidget(idLabel, 4, 0);
    m_moduleIdEdit = new QLineEdit(controls);
    m_moduleIdEdit->setFixedWidth(40);
    m_moduleIdEdit->setMaxLength(5);
    // The base style is saved once, and setModuleIdBorder always appends to it, never to the
    // current sheet.
    m_moduleIdStyle = m_moduleIdEdit->styleSheet();
    cg->addWidget(m_moduleIdEdit, 4, 1, Qt::AlignRight);
    auto* allLabel = new QLabel(tr("Select all"), controls);
    cg->addWidget(allLabel, 5, 0);
    m_selectAll = new QCheckBox(controls);
    cg->addWidget(m_selectAll, 5, 1, Qt::AlignRight);

    new Tip(calibrateButton, tr("Sends new calibration values to specified module"), 1, 200, 10000, 0);
    new Tip(resetButton, tr("Restores calibration values to default ones"), 3, 200, 10000, 0);
    new Tip(curveButton,
            tr("This function lets you to import your own negative temperature coefficient (NTC) type thermistor "
               "values.<br>Insert resistance values under 'Resistance' column corresponding to temperature and "
               "hit 'Confirm' button.<br>After importing new curve values, you can calibrate its curve by "
               "dragging coefficient sliders or simply <br>putting values inside boxes near them."),
            3, 600, 20000, 0);
    new Tip(idLabel, tr("Specify ID value of desired module. <br>Calibration will be performed only on this module."),
            3, 200, 10000, 0);
    new Tip(allLabel, tr("Determines whether calibration should be performed on all modules or not."), 3, 200,
            10000, 0);

    connect(calibrateButton, &QPushButton::clicked, this, &TemperatureCalibrationWindow::calibrate);
    connect(resetButton, &QPushButton::clicked, this, &TemperatureCalibrationWindow::resetCalibration);
    connect(curveButton, &QPushButton::clicked, this, &TemperatureCalibrationWindow::showCurveDataWindow);
    // Checking "Select all" disables the id editor, and calibrate then sends module id 0.
    connect(m_selectAll, &QCheckBox::stateChanged, this,
            [this](int state) { m_moduleIdEdit->setEnabled(state != Qt::Checked); });
    return controls;
}

// A slider and an editor for each of β, γ and Δ.
QGroupBox* TemperatureCalibrationWindow::buildCoefficientsGroup(QWidget* left)
{
    QGroupBox* coeffs = smallGroup(tr("Coefficients"), left);
    auto* kg = new QGridLayout(coeffs);
    kg->setColumnStretch(1, 1);
    const auto row = [&](int r, const QString& name, int lo, int hi, int start, const QString& text, int maxLen,
                         QSlider** slider, QLineEdit** edit) {
        kg->addWidget(new QLabel(name, coeffs), r, 0);
        *slider = new QSlider(Qt::Horizontal, coeffs);
        (*slider)->setTickInterval(1);
        (*slider)->setRange(lo, hi);
        (*slider)->setValue(start);
        kg->addWidget(*slider, r, 1);
        *edit = new QLineEdit(text, coeffs);
        (*edit)->setFixedWidth(40);
        (*edit)->setMaxLength(maxLen);
        kg->addWidget(*edit, r, 2);
    };
    // The β and γ sliders hold thousandths (1000 means 1.0), while their editors show the ratio. Δ
    // holds whole degrees in both.
    row(0, QStringLiteral("β"), 1000, 1150, 1000, QStringLiteral("1"), 5, &m_beta, &m_betaEdit);
    row(1, QStringLiteral("γ"), 1000, 1150, 1000, QStringLiteral("1"), 5, &m_gamma, &m_gammaEdit);
    row(2, QStringLiteral("Δ"), -128, 127, 0, QStringLiteral("0"), 4, &m_delta, &m_deltaEdit);
    return coeffs;
}

// β and γ move in thousandths; Δ in whole steps. A moved slider redraws the
// current curve.
void TemperatureCalibrationWindow::connectCoefficients()
{
    // The same connections serve β and γ. Slider and editor are captured by value, so each lambda
    // keeps its own pair.
    for (auto pair : {std::make_pair(m_beta, m_betaEdit), std::make_pair(m_gamma, m_gammaEdit)}) {
        QSlider* slider = pair.first;
        QLineEdit* edit = pair.second;
        connect(slider, &QSlider::valueChanged, this, [this, edit](int v) {
            // Example: a slider value of 1075 shows "1.075".
            edit->setText(QString::number(v / 1000.0, 'g', 6));
            refreshCurrentCurve();
        });
        connect(edit, &QLineEdit::editingFinished, this,
                [slider, edit] { slider->setValue(roundHalfUp(typedNumber(edit->text()) * 1000.0)); });
    }
    connect(m_delta, &QSlider::valueChanged, this, [this](int v) {
        // m_typingDelta is true only while the editor's own handler is moving the slider.
        if (!m_typingDelta)
            m_deltaEdit->setText(QString::number(v));
        refreshCurrentCurve();
    });
    connect(m_deltaEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
        bool ok = false;
        const int v = text.toInt(&ok, 10);
        // The text stays as typed: "-" on its way to "-3" would otherwise
        // become "0" under the user's cursor, and "-3" arrive as "03".
        m_typingDelta = true;
        // Text that does not parse, such as "-" or an empty field, moves the slider to 0 but
        // leaves the text as typed.
        m_delta->setValue(ok ? v : 0);
        m_typingDelta = false;
    });
}

void TemperatureCalibrationWindow::buildCurveDataWindow()
{
    // Parentless and application-modal: while it is shown, no other window of the application
    // takes input.
    m_dataWindow = new QWidget(nullptr, Qt::Dialog);
    m_dataWindow->setWindowModality(Qt::ApplicationModal);
    m_dataWindow->setFixedWidth(281);
    m_dataWindow->setWindowTitle(tr("Temperature Curve Data"));
    auto* grid = new QGridLayout(m_dataWindow);
    grid->setRowStretch(0, 1);
    // The 180 rows are only a starting size; fillTable resets the count to the set's number of
    // points.
    m_table = new QTableWidget(180, 2, m_dataWindow);
    m_table->setHorizontalHeaderLabels({QStringLiteral("Temperature, °C"), QStringLiteral("Resistance, Ω")});
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont font = QApplication::font();
    font.setPixelSize(12);
    m_table->setFont(font);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(16);
    m_table->setColumnWidth(0, 120);
    m_table->setColumnWidth(1, 120);
    grid->addWidget(m_table, 0, 0, 1, 3);
    QPushButton* confirm = addFlatButton(grid, 1, 0, tr("Confirm"), m_dataWindow, QSizePolicy::Fixed);
    QPushButton* clear = addFlatButton(grid, 1, 1, tr("Clear"), m_dataWindow, QSizePolicy::Fixed);
    QPushButton* reset = addFlatButton(grid, 1, 2, tr("Reset"), m_dataWindow, QSizePolicy::Fixed);
    fillTable();
    // Confirm redraws the goal curve from the typed resistances. It hides the dialog only when no
    // cell is empty.
    connect(confirm, &QPushButton::clicked, this, &TemperatureCalibrationWindow::refreshGoalCurve);
    connect(clear, &QPushButton::clicked, this, [this] {
        // Clears only the resistance column; Confirm then refuses to redraw until the cells are
        // filled again.
        for (int i = 0; i < pointCount(); ++i)
            m_table->item(i, 1)->setText(QString());
    });
    connect(reset, &QPushButton::clicked, this, [this] {
        // Restores the set's built-in resistances, not the last confirmed ones.
        for (int i = 0; i < pointCount(); ++i)
            m_table->item(i, 1)->setText(QString::number(m_set.resistances.at(i)));
    });
}

// Every point in view where the screen has room: the window is as high as
// its table needs.
void TemperatureCalibrationWindow::showCurveDataWindow()
{
    // The header, one default-height row per point, and the frame on both sides.
    const int tableHeight = m_table->horizontalHeader()->sizeHint().height() +
                            pointCount() * m_table->verticalHeader()->defaultSectionSize() + 2 * m_table->frameWidth();
    // The height the dialog's layout needs besides the table.
    const int around = m_dataWindow->sizeHint().height() - m_table->sizeHint().height();
    int height = tableHeight + around;
    if (const QScreen* screen = window()->screen())
        height = qMin(height, screen->availableGeometry().height() - 40);
    // Never shrinks the dialog below its minimum size hint.
    m_dataWindow->resize(m_dataWindow->width(), qMax(height, m_dataWindow->minimumSizeHint().height()));
    m_dataWindow->show();
}

void TemperatureCalibrationWindow::styleAxes()
{
    ProfilePlotStyle::applyDark(m_plot, Qt::AlignTop | Qt::AlignRight);
}

void TemperatureCalibrationWindow::fillTable()
{
    // clearContents deletes the old items, and a new pair of items is made for each row below.
    m_table->clearContents();
    m_table->setRowCount(pointCount());
    for (int i = 0; i < pointCount(); ++i) {
        auto* t = new QTableWidgetItem(QString::number(m_set.temperatures.at(i)));
        t->setTextAlignment(Qt::AlignCenter);
        // The temperature column is selectable but not editable.
        t->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        auto* r = new QTableWidgetItem(QString::number(m_set.resistances.at(i)));
        r->setTextAlignment(Qt::AlignCenter);
        r->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable);
        m_table->setItem(i, 0, t);
        m_table->setItem(i, 1, r);
    }
}

void TemperatureCalibrationWindow::openWindow()
{
    // Opening renews the session mark, so later calibrate checks compare against the handler that
    // is current now.
    m_session = SessionMark(m_page ? m_page->protocolHandler() : nullptr);
    show();
    m_plot->rescaleAxes(false);
    m_plot->replot(QCustomPlot::rpRefreshHint);
}

void TemperatureCalibrationWindow::closeWithSession()
{
    // The data dialog is a separate window, so it has to be hidden as well.
    m_dataWindow->hide();
    hide();
}

// Returns the first button whose text matches, searching this window first and then the data
// dialog; null when none matches.
QPushButton* TemperatureCalibrationWindow::button(const QString& text) const
{
    for (QPushButton* b : findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    for (QPushButton* b : m_dataWindow->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

Coefficients TemperatureCalibrationWindow::coefficients() const
{
    // The raw slider values: β and γ in thousandths, Δ in degrees.
    return Coefficients{m_beta->value(), m_gamma->value(), m_delta->value()};
}

void TemperatureCalibrationWindow::resetCalibration()
{
    // Each setValue that changes a value fires valueChanged, so a reset can redraw the current
    // curve up to three times.
    m_beta->setValue(1000);
    m_gamma->setValue(1000);
    m_delta->setValue(0);
}

void TemperatureCalibrationWindow::slotCellModuleChanged(int index)
{
    // Copies the chosen set into m_set; the built-in tables stay unchanged.
    m_set = curveSetForModule(index);
    m_goalKeys.clear();
    m_goalValues.clear();
    for (int i = 0; i < pointCount(); ++i) {
        m_goalKeys.append(m_set.adcCodes.at(i));
        m_goalValues.append(m_set.temperatures.at(i));
    }
    // Replaces the goal curve with the new set's own codes first. refreshGoalCurve below then
    // rebuilds it from the refilled table.
    m_plot->graph(0)->setData(m_goalKeys, m_goalValues);
    fillTable();
    refreshCurrentCurve();
    refreshGoalCurve();
}

// Two neighbouring keys on the same ADC code leave the point out.
void TemperatureCalibrationWindow::refreshGoalCurve()
{
    // An empty cell stops the redraw and leaves the dialog open with that cell marked.
    if (!markEmptyResistances(m_table, pointCount()))
        return;
    QVector<double> keys;
    for (int i = 0; i < pointCount(); ++i) {
        // "nan" and "inf" are no numbers: 0, as any text that is not one.
        const double r = typedNumber(m_table->item(i, 1)->text());
        keys.append(adcPosition(r, m_set.pullUp));
    }
    m_dataWindow->hide();
    m_goalKeys.clear();
    m_goalValues.clear();
    for (int i = 0; i < keys.size(); ++i) {
        int t = 0;
        // Default coefficients give the plain midpoint interpolation.
        if (curveValue(keys, m_set.temperatures, i, false, Coefficients{}, &t)) {
            m_goalKeys.append(keys.at(i));
            m_goalValues.append(t);
        }
    }
    m_plot->graph(0)->data()->clear();
    m_plot->graph(0)->setData(m_goalKeys, m_goalValues);
    m_plot->rescaleAxes(false);
    m_plot->replot(QCustomPlot::rpRefreshHint);
}

void TemperatureCalibrationWindow::refreshCurrentCurve()
{
    ++m_currentRefreshes;
    // Stops on an empty table cell, although the keys below come from m_set.resistances and not
    // from the typed cells.
    if (!markEmptyResistances(m_table, pointCount()))
        return;
    QVector<double> keys;
    for (int i = 0; i < pointCount(); ++i)
        keys.append(adcPosition(m_set.resistances.at(i), m_set.pullUp));
    m_dataWindow->hide();
    const Coefficients c = coefficients();
    QVector<double> outKeys, outValues;
    for (int i = 0; i < keys.size(); ++i) {
        int t = 0;
        if (curveValue(keys, m_set.temperatures, i, true, c, &t)) {
            outKeys.append(keys.at(i));
            outValues.append(t);
        }
    }
    // The two end points are left out.
    if (outKeys.size() >= 2) {
        outKeys.removeFirst();
        outKeys.removeLast();
        outValues.removeFirst();
        outValues.removeLast();
    }
    m_currentKeys = outKeys;
    m_currentValues = outValues;
    // Graph 1 is created on the first call only; later calls reuse it.
    if (m_plot->graphCount() == 1)
        m_plot->addGraph();
    QCPGraph* g = m_plot->graph(1);
    g->setName(QStringLiteral("Calibration thermistor curve (Current)"));
    // Removing before adding keeps exactly one legend entry, placed after the goal curve's.
    g->removeFromLegend();
    g->addToLegend();
    g->data()->clear();
    g->setData(m_currentKeys, m_currentValues);
    g->setAntialiased(true);
    g->setPen(QPen(Qt::cyan, 2));
    m_plot->rescaleAxes(false);
    m_plot->replot(QCustomPlot::rpRefreshHint);
}

// The border rule replaces the previous one, so the style sheet does not
// grow with every send.
void TemperatureCalibrationWindow::setModuleIdBorder(const QString& rule)
{
    m_moduleIdEdit->setStyleSheet(m_moduleIdStyle + rule);
}

void TemperatureCalibrationWindow::calibrate()
{
    // What the window shows was set for the unit of an ended session: it
    // goes to none, the unit behind the port now included.
    if (!m_session.lasts(m_page ? m_page->protocolHandler() : nullptr)) {
        closeWithSession();
        if (m_page)
            m_page->prompter()->warn(
                m_page, tr("WARNING!"),
                tr("The link to the BMS changed while the calibration window was open: nothing was sent."));
        return;
    }
    // The guarded send below would drop the sentence unseen, under a "sent"
    // border.
    if (m_page && m_page->refuseWhileUpdating())
        return;
    unsigned id = 0;
    if (!m_selectAll->isChecked()) {
        bool ok = false;
        // The module id is read in base 10 only.
        const int typed = m_moduleIdEdit->text().toInt(&ok, 10);
        // The cell count of the unit behind the port, read in this session;
        // a count kept from an earlier unit admits no module here.
        const ConfigParamSlot* count = m_page ? m_page->paramSlot(paramid::PackCellCount) : nullptr;
        // A missing or invalid cell count counts as 0 cells, so every typed id fails the check
        // below.
        const long long cells = count && count->valid ? count->value : 0;
        // Example: with 16 cells, ids 1 to 16 pass. 0, 17 or text such as "a" turn the border red
        // and nothing is sent.
        if (!ok || typed < 1 || typed > cells) {
            setModuleIdBorder(QStringLiteral("QLineEdit {border: 1px solid red;}"));
            return;
        }
        id = unsigned(typed);
    }
    // Through the page's guarded send: nothing goes out during a firmware
    // update.
    const QString parameters = tc2Parameters(id, coefficients());
    // When m_send is set, it takes the place of the page's send.
    if (m_send)
        m_send(QStringLiteral("TC2,"), parameters);
    else if (m_page)
        m_page->sendSentence(QStringLiteral("TC2,"), parameters, 20, 200);
    // Replaces any red border with gray once the sentence has been handed on.
    setModuleIdBorder(QStringLiteral("QLineEdit {border: 1px solid lightgray;}"));
}
