/*
 * Builds the state-of-charge page of a cell-model configuration: a cell-model panel (R0, Rp1, Cp1
 * and capacity, with buttons for the SOC-OCV curve, its temperature dependency and setting the
 * SOC) and a tuning panel for the estimator. Every value is an editor made by the
 * CellModelParamHost. The curve points and temperature coefficients get editors that are never
 * shown, so the host loads and keeps them while two parentless windows edit them. Opening a window
 * reads the current values from the host and records the linked unit's serial. The window's commit
 * callback turns its values into a Job of write steps through addWrite and hands it to runCommit,
 * which checks the job against the linked unit and the values that could not be converted, then
 * runs it through the host; the kept flags it sets let closeEditors leave a window open.
 */
#include "SocCustomProfile.h"

#include "CellModelParamHost.h"
#include "ConfigParam.h"
#include "MyGroupBox.h"
#include "ParamIds.h"
#include "ProfileDialogs.h"
#include "TemperatureDependencyEditWidget.h"
#include "Tip.h"
#include "UnitLines.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QPointer>
#include <QSet>

#include <cfloat>
#include <cmath>
#include <iterator>

namespace {

// Passed as the last two arguments of every parameter editor created here; the pair spans the
// whole uint32_t range.
constexpr uint32_t kNoHexLow = 0;
constexpr uint32_t kNoHexHigh = 0xFFFFFFFFu;

// Only the MSD switch is registered under this feature; every other editor here uses kFeature. The
// debug switch edits parameter kEstimatorDebugId.
constexpr int kMsdFeature = 111;
constexpr int kEstimatorDebugId = 0x2001;

// The temperature coefficients C1..C5: their range, the step of one raw unit
// as the unit keeps them, and the decimals the editor's slider counts in
// (finer than the unit's step).
struct Coefficient
{
    const char* name;
    const char* power; // UTF-8
    double range;
    double step;
    int decimals;
};
// Index k holds coefficient k+1. The same entry sets its slider range in the constructor, the
// limits of its hidden editor in declareCurveParams and its rounding in storableCoefficient, so
// the three agree.
constexpr Coefficient kCoefficients[5] = {
    {"c1", "·t", 0.5, 0.1, 2},
    {"c2", "·t²", 0.05, 0.01, 3},
    {"c3", "·t³", 0.0005, 0.0001, 5},
    {"c4", "·t⁴", 0.00005, 0.00001, 6},
    {"c5", "·t⁵", 0.00005, 0.00001, 6},
};

// The coefficient as the unit will hold it: the nearest whole number of its
// steps (halves away from zero, as the page converts it) within its range.
double storableCoefficient(const Coefficient& c, double value)
{
    // Example for c2 (step 0.01, range 0.05): 0.0234 is 2.34 steps, rounded to 2 and held as 0.02;
    // 0.07 is 7 steps, 0.07, clamped to 0.05.
    const double steps = std::round(value / c.step);
    const double held = qBound(-c.range, steps * c.step, c.range);
    // -0.0 compares equal to 0.0, so a negative value rounded to zero steps also takes this branch
    // and comes back as positive zero.
    return held == 0.0 ? 0.0 : held; // no "-0"
}

// A SOC slot's text as a whole number; a text shown with decimals still
// reads as its value, not as 0.
int socFromText(const QString& text)
{
    bool ok = false;
    // Whole-number text such as "40" returns here unchanged.
    const int soc = text.trimmed().toInt(&ok);
    if (ok)
        return soc;
    const double value = text.trimmed().toDouble(&ok);
    // "40.6" reads as 41 by rounding. Empty or unreadable text, infinities and magnitudes of a
    // million or more give 0, and the bound keeps lround's result well inside int.
    return ok && std::isfinite(value) && std::fabs(value) < 1e6 ? int(std::lround(value)) : 0;
}

QPushButton* tippedButton(const QString& text, const QString& tipText, QWidget* parent)
{
    // The button is owned by parent, so it goes with the panel that holds it.
    auto* button = new QPushButton(text, parent);
    Tip::add(button, tipText, 1);
    return button;
}

// The caption the user reads beside a parameter's editor, for the window's
// boxes (the name given to the page is the unit's own).
void captionAs(ConfigParam* param, const QString& label)
{
    // The host may leave the parameter pointer null; then there is nothing to name.
    if (!param)
        return;
    // Example: "Cell<br>Capacity:" becomes "Cell Capacity".
    QString caption = label;
    caption.replace(QLatin1String("<br>"), QLatin1String(" "));
    if (caption.endsWith(QLatin1Char(':')))
        caption.chop(1);
    param->caption = caption;
}

// The estimator's tuning values, each a line edit of seven significant digits.
struct Tuning
{
    const char* label;
    const char* name;
    int id;
    double minimum;
    double maximum;
};
// Row i of this table becomes row 2 + i of the tuning grid, with its label translated in this
// page's context. Each editor gets seven decimals and the minimum and maximum given here. For
// Start V Sensitivity the minimum FLT_MIN is the smallest positive normalized float, so zero is
// out of range.
const Tuning kTunings[] = {
    {QT_TRANSLATE_NOOP("SocCustomProfile", "R0 Start Sensitivity:"), "R0 Initial P", 0x2E00, 0, 10000},
    {QT_TRANSLATE_NOOP("SocCustomProfile", "R0 Senstivity:"), "R0 Noise Variance Q", 0x2E20, 0, 10000},
    {QT_TRANSLATE_NOOP("SocCustomProfile", "Start V Sensitivity:"), "BSE_INIT_VPSOC_P_VP1", 0x2E04, double(FLT_MIN),
     double(FLT_MAX)},
    {QT_TRANSLATE_NOOP("SocCustomProfile", "Start SOC Sensitivity:"), "BSE_INIT_VPSOC_P_SOC", 0x2E0C, 0, 100000},
    {QT_TRANSLATE_NOOP("SocCustomProfile", "V Sensitivity:"), "BSE_TUNING_VPSOC_Q_VP1", 0x2E24, 0, 100000},
    {QT_TRANSLATE_NOOP("SocCustomProfile", "SOC Sensitivity:"), "BSE_TUNING_VPSOC_Q_SOC", 0x2E2C, 0, 100000},
};
// Derived from the table, so a new row extends both loops of buildTuningPanel.
constexpr int kTuningCount = int(sizeof kTunings / sizeof kTunings[0]);

} // namespace

SocCustomProfile::SocCustomProfile(CellModelParamHost* host, QWidget* parent)
    : QWidget(parent)
    , m_host(host)
    , m_dialogs(ProfileDialogs::standard())
{
    // No margins: the page sits flush in whatever holds it.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);

    // Created without a parent, so it is its own top-level window and the destructor deletes it;
    // its commit callback leads to commitCurve.
    m_curveEditor = new SOCOCVCurveEditWidget(kCurvePoints, [this](const SOCOCVCurveEditWidget::PointMap& points) {
        commitCurve(points);
    });
    // Shown only by slotEditSocOcvCurve, once it has loaded the points.
    m_curveEditor->hide();

    // Each coefficient's range is symmetric about zero, from -range to +range, with the table's
    // decimals and step.
    QVector<TemperatureCoefficientRange> coefficients;
    for (const Coefficient& c : kCoefficients)
        coefficients.append(
            {QString::fromLatin1(c.name), QString::fromUtf8(c.power), -c.range, c.range, c.decimals, c.step});
    // evaluateTemperature is handed over as the function the editor evaluates the coefficients
    // with; the commit callback leads to commitTemperatureCoefficients.
    m_temperatureEditor = new TemperatureDependencyEditWidget(
        QStringLiteral("SoC"), QStringLiteral("%"), coefficients, &SocCustomProfile::evaluateTemperature,
        [this](const QVector<double>& c) { commitTemperatureCoefficients(c); });
    m_temperatureEditor->setValueRange(0, 150);
    m_temperatureEditor->setValueAt20(100);
    m_temperatureEditor->hide();

    // One width, measured in the application font on the sample text, is given to every line edit
    // of both panels so that their columns line up.
    const int editorWidth = QFontMetrics(QApplication::font()).horizontalAdvance(QStringLiteral("99999999.9 "));
    // The cell-model panel goes in column 0, the tuning panel beside it in column 1.
    grid->addWidget(buildCellModelPanel(editorWidth), 0, 0);
    grid->addWidget(buildTuningPanel(editorWidth), 0, 1);
}

SocCustomProfile::~SocCustomProfile()
{
    // Top-level windows without a parent: they go with the page.
    delete m_curveEditor;
    delete m_temperatureEditor;
}

void SocCustomProfile::setDialogs(ProfileDialogs* dialogs)
{
    // The page falls back to the standard dialogs, but the curve editor gets the pointer as given,
    // where null means real boxes. The temperature editor is not told.
    m_dialogs = dialogs ? dialogs : ProfileDialogs::standard();
    m_curveEditor->setDialogs(dialogs);
}

void SocCustomProfile::declareHidden(const QString& name, const QString& caption, int id, int valueType,
                                     double minimum, double maximum, double step)
{
    ConfigParam* param = nullptr;
    // Each hidden value is a line edit under kFeature; its pointer is filled by the host and may
    // stay null.
    m_host->createParamWidget(name, ParamWidgetKind::LineEdit, id, valueType, minimum, maximum, 0, step, &param,
                              kFeature, false, kNoHexLow, kNoHexHigh);
    // The window names a value that did not reach the unit by its caption.
    if (param)
        param->caption = caption;
    // Recorded even when no parameter came back, since commitTemperatureCoefficients takes its
    // step labels from this map by id.
    m_hiddenNames.insert(id, caption);
}

QString SocCustomProfile::userNames(const QList<QPair<int, QString>>& steps) const
{
    // Up to this many points are named by their rows; more are counted.
    constexpr int kNamedPoints = 3;
    // Labels with a row (first >= 0) belong to curve points, the rest to other values. Each label
    // is listed once, and items counts distinct rows.
    QStringList points;
    QStringList others;
    QSet<int> items;
    for (const auto& step : steps) {
        QStringList& names = step.first >= 0 ? points : others;
        if (step.first >= 0)
            items.insert(step.first);
        if (!names.contains(step.second))
            names << step.second;
    }
    // Example: failed writes for rows 0 to 3 give four rows, more than three, so their eight SOC
    // and OCV labels are replaced by "4 points of the SOC-OCV curve". With two rows, their four
    // labels stay named.
    if (items.size() > kNamedPoints)
        points = QStringList{tr("%1 points of the SOC-OCV curve").arg(items.size())};
    // The curve's unused slots are not the user's: named only alone.
    if (!points.isEmpty())
        others.removeAll(tr("an unused slot of the SOC-OCV curve"));
    // Point names come first, then the other labels, joined by commas.
    return (points + others).join(QStringLiteral(", "));
}

bool SocCustomProfile::addWrite(Job* job, int id, const QString& text, const QString& label, int item,
                                QList<QPair<int, QString>>* notWritten) const
{
    quint32 word = 0;
    // The host turns the text into the parameter's word. When it cannot, the label and row go to
    // notWritten and no step is added, so the job carries only converted values.
    if (!m_host->paramWord(id, text, &word)) {
        notWritten->append({item, label});
        return false;
    }
    // The id is stored as 16 bits; the label and item travel with the step.
    job->steps << JobStep::write(quint16(id), word, label, item);
    return true;
}

bool SocCustomProfile::runCommit(const Job& job, const QList<QPair<int, QString>>& notWritten,
                                 const QString& progressText, bool* keepEditor, const QVector<int>& progressSteps)
{
    // A second press while its own commit runs adds nothing.
    if (m_jobRunning)
        return false;
    // Another unit than the editor's answers: the runner says so, and sends
    // nothing (its values were never read from this one).
    const QString linked = m_host->linkedUnitSerial();
    // otherUnit holds only when both serials are known and differ; an unknown serial on either
    // side counts as the same unit.
    const bool otherUnit = !job.forSerial.isEmpty() && !linked.isEmpty() && !unitlines::sameSerial(job.forSerial, linked);
    // Between two units nothing was read, and nothing is sent.
    if (!notWritten.isEmpty() && linked.isEmpty() && !job.forSerial.isEmpty()) {
        m_dialogs->warning(this, tr("Values not written"),
                           tr("No BMS answers on the port now: nothing was sent. The editor keeps your values for "
                              "the BMS SN %1.")
                               .arg(JobLedger::serialText(job.forSerial)));
        return false;
    }
    // Nothing goes when a value cannot: half a curve is worse than the old one.
    if (!notWritten.isEmpty() && !otherUnit) {
        m_dialogs->warning(this, tr("Values not written"),
                           tr("These values were not written to the BMS, because they have not been read from it:\n"
                              "%1\nRead the configuration from the BMS and commit again.")
                               .arg(userNames(notWritten)));
        return false;
    }
    // A QPointer, so the callbacks below see null once the dialog is gone and never touch a
    // deleted one.
    QPointer<QProgressDialog> progress;
    if (!progressText.isEmpty()) {
        // Only commits that pass a progress text get a dialog; the temperature commit and single
        // sends pass none.
        progress = new QProgressDialog(this);
        progress->setWindowModality(Qt::WindowModal);
        progress->setMinimumWidth(400);
        progress->setLabelText(progressText);
        auto* bar = new QProgressBar(progress);
        bar->setObjectName(QStringLiteral("progressParameters"));
        bar->setFormat(QStringLiteral("%p% Completed"));
        bar->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        progress->setBar(bar);
        progress->setRange(0, 100);
        // A minimum duration of zero, with the value then set to 0, makes the dialog appear at
        // once rather than after the usual delay.
        progress->setMinimumDuration(0);
        // Its cancel button does not stop the writes: a curve half written
        // is worse than one written whole.
        progress->setValue(0);
    }
    // The link may end under the commit: its editor stays until that is said.
    const bool keptBefore = keepEditor && *keepEditor;
    // Set before the job starts, so closeEditors leaves the window open while the writes run.
    if (keepEditor)
        *keepEditor = true;
    // Cleared by the finished callback or, if the job does not start, below; while set, a second
    // commit returns at once.
    m_jobRunning = true;
    // The finished callback may run after this page is gone; the guard lets it check before
    // touching members.
    const QPointer<SocCustomProfile> self(this);
    const bool started = m_host->runJob(
        job,
        [self, progress, keepEditor](const JobLedger& ledger) {
            // Deleting through data() does nothing when the dialog is already gone.
            delete progress.data();
            if (!self)
                return;
            // Reached only while the page lives, which also keeps keepEditor valid, since the
            // callers pass one of this page's flags or null.
            self->m_jobRunning = false;
            // Cut: the editor stays open with the user's values, for its unit.
            if (keepEditor)
                *keepEditor = !ledger.isDone();
            if (!ledger.isDone())
                self->m_dialogs->warning(self, tr("Values not taken"), ledger.text());
        },
        [progress, progressSteps](int done, int total) {
            // Commits without a dialog, and a zero total, leave nothing to show.
            if (!progress || total <= 0)
                return;
            // As the steps say, or the share of the slot the last one wrote.
            const int last = done - 1;
            // Example with the curve's shares: after the tenth step (last = 9) of a five-point
            // curve, the bar shows the share of slot 4. Past the end of progressSteps it falls
            // back to done * 100 / total, so 3 of 12 gives 25, and the final step shows 100.
            progress->setValue(done >= total ? 100
                               : last >= 0 && last < progressSteps.size() ? progressSteps.at(last)
                                                                         : done * 100 / total);
        });
    // A refused start undoes the running flag, the kept flag and the dialog, so the user can
    // commit again.
    if (!started) {
        m_jobRunning = false;
        if (keepEditor)
            *keepEditor = keptBefore;
        delete progress.data();
        m_dialogs->warning(this, tr("Values not written"),
                           tr("Another job writes to the BMS now: nothing was sent. Commit again once it has ended."));
    }
    return started;
}

// The curve points and coefficients are never shown: their editors exist so
// that the configuration page loads, keeps and writes them.
void SocCustomProfile::declareCurveParams()
{
    for (int i = 0; i < kCurvePoints; ++i) {
        // Slot numbers have two digits: slot 5 is named ..._POINT_05 and shown to the user as
        // point 6.
        const QString slot = QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
        const QString caption = tr("point %1 of the SOC-OCV curve").arg(i + 1);
        // SOC ids are consecutive, one per slot. 255 marks a slot unused, as slotEditSocOcvCurve
        // reads it and commitCurve writes it.
        declareHidden(QStringLiteral("BSM_CELL_PARAM_SOC_POINT_") + slot, caption, kSocPointId + i,
                      ParamValueType::Plain, 0, 255, 1);
        // OCV ids advance by two per slot. The range 2 to 4.55 V matches the curve editor's
        // kLowestOcv and kHighestOcv, and the step 0.0001 matches the four decimals commitCurve
        // writes.
        declareHidden(QStringLiteral("BSM_CELL_PARAM_OCV_POINT_") + slot, caption, kOcvPointId + 2 * i,
                      ParamValueType::Real, 2, 4.55, 0.0001);
    }
    for (int k = 0; k < 5; ++k) {
        // Coefficient ids advance by four. Each takes its limits and step from kCoefficients, the
        // same values storableCoefficient rounds to.
        declareHidden(QStringLiteral("BSM_CELL_PARAM_SOC_TEMPDEP_C%1").arg(k + 1),
                      tr("c%1 of the SOC temperature dependency").arg(k + 1), kTempDepC1Id + 4 * k,
                      ParamValueType::Real, -kCoefficients[k].range, kCoefficients[k].range, kCoefficients[k].step);
    }
}

QWidget* SocCustomProfile::buildCellModelPanel(int editorWidth)
{
    // The hidden curve and coefficient parameters are declared before the visible editors are
    // made.
    declareCurveParams();
    // Zero-filled so that captionAs skips any editor for which the host gave no parameter.
    ConfigParam* params[4] = {};
    QWidget* const editors[4] = {
        m_host->createParamWidgetByDecimals(QStringLiteral("R0 Value"), ParamWidgetKind::GLineEdit, 0x2600,
                                            ParamValueType::Real, 0, 10, 7, &params[0], kFeature, true, kNoHexLow,
                                            kNoHexHigh),
        m_host->createParamWidgetByDecimals(QStringLiteral("Rp1 Value"), ParamWidgetKind::GLineEdit, 0x2608,
                                            ParamValueType::Real, 0, 10, 6, &params[1], kFeature, true, kNoHexLow,
                                            kNoHexHigh),
        m_host->createParamWidgetByDecimals(QStringLiteral("Cp1 Value"), ParamWidgetKind::GLineEdit, 0x260C,
                                            ParamValueType::Real, 0, double(FLT_MAX), 3, &params[2], kFeature, true,
                                            kNoHexLow, kNoHexHigh),
        m_host->createParamWidget(QStringLiteral("Cbat Value"), ParamWidgetKind::LineEdit, 0x0102, ParamValueType::Real,
                                  0.1, 6553.5, 0, 0.1, &params[3], kFeature, false, kNoHexLow, kNoHexHigh),
    };
    // The same labels as the rows in addCellValueRows; captionAs drops the line break and colon
    // for the parameter's caption.
    const char* const captions[4] = {QT_TR_NOOP("R0:"), QT_TR_NOOP("Rp1:"), QT_TR_NOOP("Cp1:"),
                                     QT_TR_NOOP("Cell<br>Capacity:")};
    for (int i = 0; i < 4; ++i)
        captionAs(params[i], tr(captions[i]));

    auto* box = new MyGroupBox(tr("Cell Model Reference Settings"), this);
    auto* grid = new QGridLayout(box);
    // Rows 0 to 4 and columns 0 to 4 hold the widgets; stretching row 5 and column 5 keeps them
    // packed at the top left.
    grid->setRowStretch(5, 1);
    grid->setColumnStretch(5, 1);

    QPushButton* curveButton =
        tippedButton(tr("SOC-OCV Curve"), tr("Define battery cell's SOC-OCV reference curve"), box);
    QPushButton* socTemperature = tippedButton(tr("f(t°)"), tr("Configure SOC dependency on temperature"), box);
    QPushButton* setSoc = tippedButton(tr("Set SOC"), tr("Modifies the State of Charge."), box);
    // Set SOC is tied to kFeature, like the diagnostics row.
    m_host->registerFeatureWidget(setSoc, kFeature, 0);
    grid->addWidget(curveButton, 0, 0, 1, 3);
    grid->addWidget(socTemperature, 0, 3);
    grid->addWidget(setSoc, 0, 4);
    addCellValueRows(grid, editors, editorWidth);

    // Dependencies of the cell values are not available yet.
    const QString onTemperature = tr("Configure parameter dependency on temperature");
    QPushButton* r0Temperature = tippedButton(tr("f(t°)"), onTemperature, box);
    QPushButton* r0Soc = tippedButton(tr("f(SOC)"), tr("Configure parameter dependency on SOC"), box);
    QPushButton* cbatTemperature = tippedButton(tr("f(t°)"), onTemperature, box);
    for (QPushButton* b : {r0Temperature, r0Soc, cbatTemperature})
        b->setEnabled(false);
    grid->addWidget(r0Temperature, 1, 3);
    grid->addWidget(r0Soc, 1, 4);
    grid->addWidget(cbatTemperature, 4, 3);

    connect(curveButton, &QPushButton::clicked, this, &SocCustomProfile::slotEditSocOcvCurve);
    connect(socTemperature, &QPushButton::clicked, this, &SocCustomProfile::slotEditTemperatureDependency);
    connect(setSoc, &QPushButton::clicked, this, &SocCustomProfile::slotSetSoc);
    return box;
}

// R0, Rp1, Cp1 and the capacity, one a row from row 1: caption, editor, unit.
void SocCustomProfile::addCellValueRows(QGridLayout* grid, QWidget* const editors[4], int editorWidth)
{
    struct Row
    {
        const char* label;
        const char* tipText;
        const char* unit;
    };
    static const Row rows[] = {
        {QT_TR_NOOP("R0:"), QT_TR_NOOP("Internal resistance of cell - R0"), "Ω"},
        {QT_TR_NOOP("Rp1:"), QT_TR_NOOP("Internal resistance of cell charge polarization equivalent RpCp model - Rp"),
         "Ω"},
        {QT_TR_NOOP("Cp1:"),
         QT_TR_NOOP("Internal capacitance of cell charge polarization equivalent RpCp model - Cp"), "F"},
        {QT_TR_NOOP("Cell<br>Capacity:"), QT_TR_NOOP("Internal capacity of brand new cell - Cbat"), "Ah"},
    };
    // The group box that owns the grid becomes the parent of the new labels.
    QWidget* box = grid->parentWidget();
    for (int i = 0; i < 4; ++i) {
        const int row = i + 1;
        auto* label = new QLabel(tr(rows[i].label), box);
        label->setTextFormat(Qt::RichText);
        grid->addWidget(label, row, 0);
        // A missing editor leaves its row with the caption and unit only.
        if (QWidget* editor = editors[i]) {
            editor->setFixedWidth(editorWidth);
            editor->setEnabled(true);
            editor->setStyleSheet(QStringLiteral("QLineEdit{color: black; background: white;}"));
            Tip::add(editor, tr(rows[i].tipText), 0);
            grid->addWidget(editor, row, 1, Qt::AlignLeft);
        }
        // Units are UTF-8 literals, so Ω is decoded with fromUtf8.
        grid->addWidget(new QLabel(QString::fromUtf8(rows[i].unit), box), row, 2, Qt::AlignLeft);
    }
}

QWidget* SocCustomProfile::buildTuningPanel(int editorWidth)
{
    ConfigParam* msdParam = nullptr;
    QWidget* msd = m_host->createParamWidget(QStringLiteral("MSD Enable"), ParamWidgetKind::CheckBox,
                                             paramid::FlagWord2, ParamValueType::Plain, -1, 1, 0, 1, &msdParam,
                                             kMsdFeature, false, kNoHexLow, kNoHexHigh);
    // The switch edits only the bit of the flag word chosen by this mask.
    if (msdParam)
        msdParam->bitMask = 0x80;
    captionAs(msdParam, tr("Enable SOC correction:"));
    QWidget* tuningEditors[kTuningCount];
    for (int i = 0; i < kTuningCount; ++i) {
        const Tuning& t = kTunings[i];
        ConfigParam* param = nullptr;
        // A null editor stays in the array and is skipped when the grid is filled.
        tuningEditors[i] =
            m_host->createParamWidgetByDecimals(QString::fromLatin1(t.name), ParamWidgetKind::GLineEdit, t.id,
                                                ParamValueType::Real, t.minimum, t.maximum, 7, &param, kFeature, true,
                                                kNoHexLow, kNoHexHigh);
        captionAs(param, tr(t.label));
    }
    ConfigParam* debugParam = nullptr;
    QWidget* debug = m_host->createParamWidget(QStringLiteral("ESTIMATOR_DEBUG_ENABLE"), ParamWidgetKind::CheckBox,
                                               kEstimatorDebugId, ParamValueType::Plain, -1, 1, 0, 1, &debugParam,
                                               kFeature, false, kNoHexLow, kNoHexHigh);
    // Likewise one bit of its word, chosen by this mask.
    if (debugParam)
        debugParam->bitMask = 0x04;
    captionAs(debugParam, tr("Estimator Diagnostics"));

    auto* box = new MyGroupBox(tr("Tuning Parameters"), this);
    auto* grid = new QGridLayout(box);
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(3, 1);

    QPushButton* restart = tippedButton(tr("Restart Estimator"),
                                        tr("Restarts battery estimator filter to start with fresh settings"), box);
    QPushButton* restartSoc =
        tippedButton(tr("Restart SOC Estimator"), tr("Restarts battery estimator SOC filter"), box);
    QPushButton* restartCbat =
        tippedButton(tr("Restart Cbat Estimator"), tr("Restarts battery estimator SOH filter"), box);
    // Row 0 holds the two restart buttons and row 1 the SOC-correction switch and the Cbat
    // restart. Rows from 2 onward hold the tuning values, with the diagnostics row beside the
    // first of them.
    grid->addWidget(restart, 0, 0, 1, 2);
    grid->addWidget(restartSoc, 0, 2, 1, 2);
    grid->addWidget(new QLabel(tr("Enable SOC correction:"), box), 1, 0);
    if (msd) {
        msd->setFixedWidth(15);
        Tip::add(msd, tr("Enable SOC correction on Finish charging:"), 0);
        grid->addWidget(msd, 1, 1, Qt::AlignLeft);
    }
    grid->addWidget(restartCbat, 1, 2, 1, 2);

    for (int i = 0; i < kTuningCount; ++i) {
        grid->addWidget(new QLabel(tr(kTunings[i].label), box), 2 + i, 0);
        if (QWidget* editor = tuningEditors[i]) {
            editor->setFixedWidth(editorWidth);
            grid->addWidget(editor, 2 + i, 1, Qt::AlignLeft);
        }
    }
    grid->addWidget(buildDiagnosticsRow(box, debug), 2, 2, 1, 2);

    connect(restart, &QPushButton::clicked, this, &SocCustomProfile::slotRestartEstimator);
    connect(restartSoc, &QPushButton::clicked, this, &SocCustomProfile::slotRestartSocEstimator);
    connect(restartCbat, &QPushButton::clicked, this, &SocCustomProfile::slotRestartCbatEstimator);
    return box;
}

// "Estimator Diagnostics" and its switch, shown with the feature.
QWidget* SocCustomProfile::buildDiagnosticsRow(QWidget* box, QWidget* debug)
{
    auto* diagnostics = new QWidget(box);
    auto* diagnosticsRow = new QHBoxLayout(diagnostics);
    diagnosticsRow->setContentsMargins(0, 0, 0, 0);
    auto* diagnosticsLabel = new QLabel(tr("Estimator Diagnostics"), diagnostics);
    diagnosticsRow->addWidget(diagnosticsLabel);
    // Registered under kFeature, as is the switch, so both follow that feature.
    m_host->registerFeatureWidget(diagnosticsLabel, kFeature, 0);
    if (debug) {
        diagnosticsRow->addWidget(debug);
        m_host->registerFeatureWidget(debug, kFeature, 0);
    }
    diagnosticsRow->addStretch(1);
    return diagnostics;
}

// The kept flags are set by runCommit and its finished callback, and cleared when a window is
// opened again.
void SocCustomProfile::closeEditors()
{
    // An editor whose commit was cut keeps the user's values for its unit:
    // a commit goes only into that unit.
    if (!m_curveKept)
        m_curveEditor->hide();
    if (!m_temperatureKept)
        m_temperatureEditor->hide();
}

void SocCustomProfile::slotEditSocOcvCurve()
{
    SOCOCVCurveEditWidget::PointMap points;
    for (int i = 0; i < kCurvePoints; ++i) {
        // Each slot's SOC and OCV are read as the host's editors show them; unreadable OCV text
        // reads as 0.
        const int soc = socFromText(m_host->paramText(kSocPointId + i));
        const double ocv = m_host->paramText(kOcvPointId + 2 * i).trimmed().toDouble();
        if (soc == 255 || points.contains(soc))
            continue; // unused slot; of equal SOCs the lowest slot wins
        // The map orders points by SOC, whatever slots they came from: slots holding 80, 255 and
        // 20 give points 20 and 80.
        points.insert(soc, ocv);
    }
    m_curveEditor->setMaxPoints(kCurvePoints);
    m_curveEditor->setPoints(points);
    // The unit read now is the one a later commit from this window is meant for.
    m_curveUnit = m_host->linkedUnitSerial();
    // Reopening the window ends any kept state from an earlier cut commit.
    m_curveKept = false;
    m_curveEditor->show();
}

void SocCustomProfile::commitCurve(const SOCOCVCurveEditWidget::PointMap& points)
{
    // With too few points nothing is written, and the editor stays as it is.
    if (points.size() < kMinCommitPoints) {
        m_dialogs->warning(this, QString(),
                           QStringLiteral("At least 5 SOC values should be added to table in order to use the SOC-SOH algorithm."));
        return;
    }
    Job job;
    job.name = tr("the SOC-OCV curve commit");
    job.itemsNoun = tr("points of the SOC-OCV curve");
    // Ties the writes to the unit read when the window opened; runCommit compares it with the
    // linked unit.
    job.forSerial = m_curveUnit;
    job.keptText = tr("The BMS SN %1 may hold part of the new curve. The editor keeps your curve: commit it again "
                      "once that BMS answers.");
    QList<QPair<int, QString>> notWritten;
    // The window's bar shows the share of the slots written.
    QVector<int> slotShare;
    // Points fill slots from 0 in ascending SOC; once they run out, each remaining slot is written
    // as unused. Example: points at 0 % and 50 % go to slots 0 and 1, with OCVs written to four
    // decimals, and each later slot gets SOC 255 and no OCV write.
    auto point = points.cbegin();
    for (int i = 0; i < kCurvePoints; ++i) {
        const int stepsBefore = job.steps.size();
        if (point != points.cend()) {
            // Named as the editor's row shows the point.
            const int row = int(std::distance(points.cbegin(), point));
            addWrite(&job, kSocPointId + i, QString::number(point.key()),
                     tr("the SOC of the %1 % row of the SOC-OCV curve").arg(point.key()), row, &notWritten);
            addWrite(&job, kOcvPointId + 2 * i, QString::number(point.value(), 'f', 4),
                     tr("the OCV of the %1 % row of the SOC-OCV curve").arg(point.key()), row, &notWritten);
            ++point;
        } else {
            addWrite(&job, kSocPointId + i, QStringLiteral("255"), tr("an unused slot of the SOC-OCV curve"), -1,
                     &notWritten);
        }
        // One share for each step added for this slot: two for a point, one for an unused slot.
        // Slot i shows i * 100 / kCurvePoints, so slot 8 of 32 would show 25.
        for (int k = stepsBefore; k < job.steps.size(); ++k)
            slotShare << i * 100 / kCurvePoints;
    }
    // m_curveKept lets closeEditors keep the window open while the writes run or after they were
    // cut.
    runCommit(job, notWritten, tr("Downloading SOC points to BMS..."), &m_curveKept, slotShare);
}

void SocCustomProfile::slotEditTemperatureDependency()
{
    // The editor is set again to 100 at 20 before each opening, as in the constructor.
    m_temperatureEditor->setValueAt20(100);
    QVector<double> c;
    for (int k = 0; k < 5; ++k)
        c.append(m_host->paramText(kTempDepC1Id + 4 * k).trimmed().toDouble());
    m_temperatureEditor->setCoefficients(c);
    // As for the curve: the unit read now is the commit's target, and any earlier kept state ends.
    m_temperatureUnit = m_host->linkedUnitSerial();
    m_temperatureKept = false;
    m_temperatureEditor->show();
}

double SocCustomProfile::evaluateTemperature(double t, const QVector<double>& c)
{
    // Anything but five coefficients gives 0.
    if (c.size() != 5)
        return 0.0;
    // The sum has no constant term: c1·t + c2·t² + … + c5·t⁵. For t = 2, only c1 = 1 gives 2 and
    // only c2 = 1 gives 4.
    double power = t;
    double sum = 0.0;
    for (double coefficient : c) {
        sum += coefficient * power;
        power *= t;
    }
    return sum;
}

void SocCustomProfile::commitTemperatureCoefficients(const QVector<double>& c)
{
    if (c.size() != 5)
        return;
    // The unit keeps each coefficient in coarser steps than the editor
    // offers: the editor shows what the unit will hold before it is written,
    // so that what the user sees is what is set. Only shown: the unit may
    // still refuse them, and a reset must bring back what it held.
    QVector<double> held(5);
    // Example: c3 = 0.00012 is 1.2 steps of 0.0001, held as 0.0001.
    for (int k = 0; k < 5; ++k)
        held[k] = storableCoefficient(kCoefficients[k], c.at(k));
    // The editor is shown the held values only when rounding or clamping changed something.
    if (held != c)
        m_temperatureEditor->showCoefficients(held);
    Job job;
    job.name = tr("the commit of the SOC's temperature dependency");
    job.keptText = tr("The BMS SN %1 may hold some of the new coefficients. The editor keeps them: commit them again "
                      "once that BMS answers.");
    job.forSerial = m_temperatureUnit;
    QList<QPair<int, QString>> notWritten;
    for (int k = 0; k < 5; ++k) {
        const int id = kTempDepC1Id + 4 * k;
        // Written with six significant digits, under the caption declareHidden recorded for the
        // id. With no row, userNames lists these as other values.
        addWrite(&job, id, QString::number(held.at(k), 'g', 6), m_hiddenNames.value(id), -1, &notWritten);
    }
    // No progress text, so no dialog and no shares.
    runCommit(job, notWritten, QString(), &m_temperatureKept, {});
}

void SocCustomProfile::slotSetSoc()
{
    int soc = 100;
    // Nothing is sent when answeredInSession returns false. The dialog offers 0 to 100 and starts
    // at 100.
    if (!m_host->answeredInSession(
            [&] { return m_dialogs->getInt(this, tr("Enter SoC"), tr("State of Charge:"), 100, 0, 100, 1, &soc); }))
        return;
    // The SOC goes as two uppercase hex digits: 100 becomes "64" and 5 becomes "05".
    sendAlone(tr("setting the state of charge"), QStringLiteral("SC1,"), QString::asprintf("%02X", unsigned(soc)),
              tr("the state of charge %1 %").arg(soc));
}

void SocCustomProfile::sendAlone(const QString& jobName, const QString& name, const QString& parameter,
                                 const QString& label)
{
    // The unit does not answer it: sent, and the unit said who it is after.
    Job job;
    job.name = jobName;
    job.steps << JobStep::send(name, parameter, label, 20);
    // No values to convert and no kept flag, so only the running guard and the start check apply.
    runCommit(job, {}, QString(), nullptr, {});
}

void SocCustomProfile::restart(const QString& title, const QString& question, const QString& name,
                               const QString& parameter, const QString& jobName)
{
    // The send happens only when answeredInSession returns true for the question; the job name
    // also serves as the step's label.
    if (m_host->answeredInSession([&] { return m_dialogs->question(this, title, question); }))
        sendAlone(jobName, name, parameter, jobName);
}

void SocCustomProfile::slotRestartEstimator()
{
    restart(tr("Restart Estimator?"), tr("Do you really want to reset the SOC/SOH estimator?"), QStringLiteral("RE1,"),
            QString(), tr("the restart of the SOC/SOH estimator"));
}

void SocCustomProfile::slotRestartSocEstimator()
{
    restart(tr("Restart SOC Estimator?"), tr("Do you really want to reset the SOC estimator?"), QStringLiteral("RE1,"),
            QStringLiteral("2"), tr("the restart of the SOC estimator"));
}

void SocCustomProfile::slotRestartCbatEstimator()
{
    restart(tr("Restart Cbat Estimator?"), tr("Do you really want to reset the Cbat estimator?"), QStringLiteral("RE1"),
            QStringLiteral(",3"), tr("the restart of the Cbat estimator"));
}
