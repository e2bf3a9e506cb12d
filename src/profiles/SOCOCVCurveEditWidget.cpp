/*
 * Edits a cell's SOC-to-OCV curve as a two-column table beside a plot. The plot shows the given
 * curve and, once anything changes, a second modified curve. setPoints loads the given map; table
 * edits go through onItemChanged into socEdited or ocvEdited, and only ocvAccepted stores a point
 * into m_modified, after checking its voltage step and that OCV stays between its neighbours. Each
 * row carries the SOC of its stored point in Qt::UserRole, so an edit knows which point it
 * replaces. m_loading silences onItemChanged while the widget writes cells itself, and
 * commitChanges hands a copy of m_modified to the commit callback.
 */
#include "SOCOCVCurveEditWidget.h"

#include "ProfileDialogs.h"
#include "ProfilePlotStyle.h"
#include "Tip.h"
#include "ToolTipPlot.h"

#include <QEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// One slot of the reference table: SOC in whole percent, and OCV as an integer count of 0.1 mV
// that is divided by 10000 into volts when loaded.
struct DefaultSlot
{
    quint8 soc;
    quint16 ocv; // 0.1 mV
};

// The reference curve the unit ships with; SOC 255 marks an unused slot.
constexpr DefaultSlot kDefaultTable[SOCOCVCurveEditWidget::kSlots] = {
    {0, 28000},   {1, 28660},   {2, 29183},   {3, 29664},   {4, 30118},   {5, 30517},   {6, 30849},
    {7, 31119},   {8, 31354},   {9, 31545},   {10, 31698},  {11, 31827},  {12, 31933},  {16, 32212},
    {23, 32491},  {25, 32534},  {28, 32661},  {30, 32681},  {33, 32781},  {39, 32898},  {41, 32954},
    {54, 33142},  {69, 33275},  {85, 33472},  {91, 33571},  {97, 33639},  {100, 36000}, {255, 10000},
    {255, 10000}, {255, 10000}, {255, 10000}, {255, 10000},
};

// Equal within a few units in the last place, as the bound checks need.
bool almostEqual(double a, double b)
{
    const double d = std::fabs(a - b);
    // The tolerance scales with the size of a+b; the second test catches two values that are both
    // near zero, where the relative bound itself would shrink to nothing.
    return d <= 4 * 2.220446e-16 * std::fabs(a + b) || d < std::numeric_limits<double>::min();
}

QString ocvText(double ocv)
{
    // Shows three decimals while points may hold four: 3.2681 shows as 3.268, which ocvAccepted
    // then recognises as a point's own value.
    return QString::number(ocv, 'f', 3);
}

bool isEndPoint(int soc)
{
    return soc == 0 || soc == 100;
}

} // namespace

SOCOCVCurveEditWidget::SOCOCVCurveEditWidget(int maxPoints, CommitCallback commit)
    : QWidget(nullptr)
    , m_maxPoints(std::clamp(maxPoints, 0, kSlots))
    , m_commit(std::move(commit))
    , m_dialogs(ProfileDialogs::standard())
{
    // Only the first m_maxPoints slots become defaults, and slots marked unused are skipped, so a
    // lower point limit gives a shorter default curve.
    for (int i = 0; i < m_maxPoints; ++i) {
        if (kDefaultTable[i].soc != 255)
            m_defaults.insert(kDefaultTable[i].soc, kDefaultTable[i].ocv / 10000.0);
    }

    setWindowTitle(tr("Reference SOC-OCV Dependency Curve of Cell"));
    setWindowModality(Qt::ApplicationModal);
    setMinimumSize(800, 400);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(1, 1);

    auto* inner = new QGridLayout;
    inner->setContentsMargins(4, 4, 4, 4);
    inner->setSpacing(4);
    grid->addLayout(inner, 0, 0);

    m_insert = new QPushButton(tr("Insert Point"), this);
    Tip::add(m_insert, tr("Insert curve point value pair row into SOC table"), 1);
    m_remove = new QPushButton(tr("Remove Point"), this);
    m_remove->setEnabled(false);
    Tip::add(m_remove, tr("Remove currently selected value pair from SOC table"), 1);
    buildTable();
    m_reset = new QPushButton(tr("Reset Points"), this);
    Tip::add(m_reset, tr("Restore modified data to the original ones"), 1);
    m_resetDefaults = new QPushButton(tr("Reset Points to\nDefault Values"), this);
    Tip::add(m_resetDefaults, tr("Restore data to default values"), 1);
    m_commitButton = new QPushButton(tr("Commit Changes"), this);
    m_commitButton->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    Tip::add(m_commitButton, tr("Commit changes to BMS"), 1);

    inner->addWidget(m_insert, 0, 0);
    inner->addWidget(m_remove, 1, 0);
    inner->addWidget(m_table, 2, 0);
    inner->setRowStretch(2, 1);
    inner->addWidget(m_reset, 3, 0);
    inner->addWidget(m_resetDefaults, 4, 0);
    inner->addWidget(m_commitButton, 5, 0);
    grid->addWidget(buildPlot(), 0, 1);

    connect(m_insert, &QPushButton::clicked, this, &SOCOCVCurveEditWidget::insertPoint);
    connect(m_remove, &QPushButton::clicked, this, &SOCOCVCurveEditWidget::removeSelectedPoints);
    connect(m_reset, &QPushButton::clicked, this, &SOCOCVCurveEditWidget::resetPoints);
    connect(m_resetDefaults, &QPushButton::clicked, this, &SOCOCVCurveEditWidget::resetToDefaults);
    connect(m_commitButton, &QPushButton::clicked, this, &SOCOCVCurveEditWidget::commitChanges);
    connect(m_table, &QTableWidget::itemChanged, this, &SOCOCVCurveEditWidget::onItemChanged);
    // Remove follows the selection only while the table has focus; otherwise Remove keeps the
    // state it last had.
    connect(m_table, &QTableWidget::itemSelectionChanged, this, [this]() {
        if (m_table->hasFocus())
            m_remove->setEnabled(!m_table->selectionModel()->selectedIndexes().isEmpty());
    });
}

SOCOCVCurveEditWidget::~SOCOCVCurveEditWidget()
{
    // A cell still being typed hands its text over as the table goes: not
    // to a half-destroyed window.
    disconnect(m_table, nullptr, this, nullptr);
}

void SOCOCVCurveEditWidget::buildTable()
{
    m_table = new QTableWidget(0, 2, this);
    m_table->setHorizontalHeaderLabels({tr("SOC, %"), tr("OCV, V")});
    m_table->setFixedWidth(200);
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Two equal columns fill what the always-shown scroll bar leaves of the width; with a 16-pixel
    // bar, each column is (198-16)/2 = 91 pixels wide.
    const int columnWidth = (198 - m_table->style()->pixelMetric(QStyle::PM_ScrollBarExtent)) / 2;
    m_table->setColumnWidth(0, columnWidth);
    m_table->setColumnWidth(1, columnWidth);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->verticalHeader()->hide();
    m_table->setStyleSheet(QStringLiteral("QTableWidget{color: black; background: white;}"));
    m_table->installEventFilter(this);
}

ToolTipPlot* SOCOCVCurveEditWidget::buildPlot()
{
    m_plot = new ToolTipPlot(this);
    ProfilePlotStyle::applyDark(m_plot);
    m_plot->xAxis->setLabel(QStringLiteral("State of Charge, %"));
    m_plot->xAxis->setRange(0, 100);
    m_plot->yAxis->setLabel(QStringLiteral("Open Circuit Voltage, V"));
    // The given curve is the first graph and lives as long as the widget; the modified curve is
    // added and removed on demand.
    m_givenCurve = m_plot->addGraph();
    ProfilePlotStyle::styleCurve(m_givenCurve, QStringLiteral("SOC-OCV original curve"), Qt::magenta, true);
    return m_plot;
}

void SOCOCVCurveEditWidget::setDialogs(ProfileDialogs* dialogs)
{
    m_dialogs = dialogs ? dialogs : ProfileDialogs::standard();
}

void SOCOCVCurveEditWidget::setMaxPoints(int count)
{
    m_maxPoints = std::clamp(count, 0, int(kSlots));
    updateInsertEnabled();
}

void SOCOCVCurveEditWidget::setPoints(const PointMap& points)
{
    // Cells written by fillTable raise itemChanged; m_loading keeps those from being read as
    // edits, and the rollback clears the flag on every return.
    QScopedValueRollback<bool> loading(m_loading, true);
    m_given = points;
    m_modified = points;
    // A new given curve drops any modified curve from the plot, so only the loaded curve shows
    // until the next edit.
    removeModifiedCurve();
    fillTable(points);
    plotPoints(m_given, 0);
    updateInsertEnabled();
    m_modifiedFlag = false;
}

void SOCOCVCurveEditWidget::insertPoint()
{
    if (m_table->rowCount() < m_maxPoints) {
        const int row = m_table->rowCount();
        // The new row has no items until the user types. Its empty SOC makes ocvEdited wait, and
        // lets removeSelectedPoints drop the row without touching the map.
        m_table->insertRow(row);
        m_table->setRowHeight(row, kRowHeight);
        m_table->selectRow(row);
        updateInsertEnabled();
    }
    m_modifiedFlag = true;
    ensureModifiedCurve();
    plotPoints(m_modified, 1);
}

void SOCOCVCurveEditWidget::removeSelectedPoints()
{
    QScopedValueRollback<bool> loading(m_loading, true);
    const QModelIndexList selected = m_table->selectionModel()->selectedIndexes();
    QList<int> rows;
    bool refused = false;
    for (int i = selected.size() - 1; i >= 0; --i) {
        const QModelIndex& index = selected.at(i);
        if (index.column() != 0 || rows.contains(index.row()))
            continue;
        const QString text = cellText(index.row(), 0).trimmed();
        if (text.isEmpty()) {
            // A row inserted but never filled holds no point: it just goes.
            rows.append(index.row());
            continue;
        }
        const int soc = text.toInt();
        // Rows of the 0 % and 100 % points stay in the table; they are only counted, for the one
        // warning shown after the loop.
        if (isEndPoint(soc)) {
            refused = true;
            continue;
        }
        m_modified.remove(soc);
        rows.append(index.row());
        m_modifiedFlag = true;
    }
    m_table->clearSelection();
    // Rows are removed from the highest index down, so each removal leaves the remaining indices
    // unchanged: rows 2 and 5 are removed as 5, then 2.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (int row : rows)
        m_table->removeRow(row);

    if (refused)
        m_dialogs->warning(this, tr("Not allowed to remove"), QStringLiteral("SoC 0% and 100% can't be removed, only modified"));

    sortByOcv();
    m_table->viewport()->update();
    // The flag is set by this removal or by any earlier edit; with neither, the plot keeps the
    // given curve alone.
    if (m_modifiedFlag) {
        ensureModifiedCurve();
        plotPoints(m_modified, 1);
    }
    m_remove->setEnabled(false);
    updateInsertEnabled();
}

void SOCOCVCurveEditWidget::resetPoints()
{
    QScopedValueRollback<bool> loading(m_loading, true);
    // Clearing the flag and the modified curve leaves the plot with the given curve alone, as
    // setPoints does, and makes m_modified equal to m_given again.
    m_modifiedFlag = false;
    removeModifiedCurve();
    m_modified = m_given;
    fillTable(m_given);
    plotPoints(m_given, 0);
    updateInsertEnabled();
}

void SOCOCVCurveEditWidget::resetToDefaults()
{
    QScopedValueRollback<bool> loading(m_loading, true);
    removeModifiedCurve();
    // Defaults count as a modification: they appear as the modified curve against the given curve,
    // which stays shown, and are ready to commit.
    m_modifiedFlag = true;
    m_modified = m_defaults;
    fillTable(m_defaults);
    ensureModifiedCurve();
    plotPoints(m_defaults, 1);
    updateInsertEnabled();
}

void SOCOCVCurveEditWidget::commitChanges()
{
    // The window stays usable while the owner writes (it lets events run):
    // the owner gets the points as committed, not the map edits change.
    const PointMap committed = m_modified;
    if (m_commit)
        m_commit(committed);
}

void SOCOCVCurveEditWidget::onItemChanged(QTableWidgetItem* item)
{
    if (m_loading || !item)
        return;
    // What the editor itself changes while handling this cell is not a user edit.
    QScopedValueRollback<bool> loading(m_loading, true);

    // The point the row stands for while the modified map still holds it. It
    // stays there until a valid replacement is accepted: a refused or cleared
    // cell must not drop a point from the curve unseen.
    const QVariant tag = item->data(Qt::UserRole);
    // The tag counts only while m_modified still holds that SOC; a row that was never stored, or
    // whose point was removed, gives -1.
    const int stored = tag.isValid() && m_modified.contains(tag.toInt()) ? tag.toInt() : -1;

    if (item->column() == 0)
        socEdited(item, stored);
    else
        ocvEdited(item, stored);

    // The flag also stays set from any earlier edit, so after the first edit the modified curve is
    // redrawn on every cell change.
    if (m_modifiedFlag) {
        ensureModifiedCurve();
        plotPoints(m_modified, 1);
    }
}

void SOCOCVCurveEditWidget::socEdited(QTableWidgetItem* item, int stored)
{
    const int row = item->row();
    // back is what a refused cell returns to: the stored SOC, or empty text for a row not yet
    // stored.
    const QString back = stored >= 0 ? QString::number(stored) : QString();
    const QString text = item->text().trimmed();
    if (text.isEmpty()) {
        // Clearing the SOC of an unstored row is accepted silently; clearing a stored one brings
        // its value back with a warning.
        if (stored >= 0)
            keepStoredValue(item, stored);
        return;
    }
    // A whole percent or nothing: "50.5" or "5a" is no SOC, not 0 %.
    bool whole = false;
    const int soc = text.toInt(&whole);
    if (!whole) {
        m_dialogs->warning(this, tr("Incorrect SoC value"),
                           QStringLiteral("SOC value should be a whole number in range from 0 to 100: \"%1\" is none")
                               .arg(text));
        reopenCell(item, back);
        return;
    }
    if (stored >= 0 && soc == stored) {
        item->setText(back);
        return;
    }
    // isEndPoint(-1) is false, so only rows stored at 0 or 100 reach this warning.
    if (isEndPoint(stored)) {
        // Moving an end point away removes it from its end.
        m_dialogs->warning(this, tr("Not allowed to remove"), QStringLiteral("SoC 0% and 100% can't be removed, only modified"));
        item->setText(back);
        return;
    }
    // m_modified lacks a SOC that a row has typed but not yet stored with an OCV;
    // socShownElsewhere covers those rows.
    if (m_modified.contains(soc) || socShownElsewhere(row, soc)) {
        m_dialogs->warning(this, tr("Duplicated SoC value"), QStringLiteral("Trying to add already existing soc: %1%%").arg(soc));
        reopenCell(item, back);
        return;
    }
    if (soc < 0 || soc > 100) {
        m_dialogs->warning(this, tr("Incorrect SoC value"), QStringLiteral("SOC value should be in range from 0 to 100"));
        reopenCell(item, back);
        return;
    }

    item->setText(QString::number(soc));
    m_modifiedFlag = true;
    ensureModifiedCurve();
    const Qt::ItemFlags open = item->flags();
    // Once a SOC is accepted, its cell becomes neither selectable nor editable; its original flags
    // come back only when the OCV check below refuses a moved point.
    item->setFlags(open & ~(Qt::ItemIsSelectable | Qt::ItemIsEditable));

    // An OCV already in the row (typed first, or that of a stored point
    // moving to this SOC) is checked now: no further edit of it would ever
    // store the point. A stored point stays where it was until then.
    QTableWidgetItem* ocv = m_table->item(row, 1);
    if (ocv && !ocv->text().trimmed().isEmpty()) {
        if (stored < 0) {
            // The row's point is new here, so ocvEdited runs the full check against the SOC just
            // typed.
            ocvEdited(ocv, -1);
        } else if (!ocvAccepted(ocv, stored)) {
            // Refused at the new SOC: the row shows the stored point again.
            item->setFlags(open);
            ocv->setText(ocvText(m_modified.value(stored)));
            reopenCell(item, back);
        }
        return;
    }
    // With no OCV yet, editing moves to the OCV cell on the next event-loop pass, after the SOC
    // editor has closed. The persistent index follows the row through a sort, and turns invalid if
    // the row is removed.
    const QPersistentModelIndex next = m_table->model()->index(row, 1);
    QTimer::singleShot(0, this, [this, next]() {
        if (next.isValid()) {
            m_table->setCurrentIndex(next);
            m_table->edit(next);
        }
    });
}

void SOCOCVCurveEditWidget::ocvEdited(QTableWidgetItem* item, int stored)
{
    QString text = item->text();
    // A decimal comma is read as a point, so "3,25" reads as 3.25; the corrected text is written
    // back while m_loading is still set.
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    if (text != item->text())
        item->setText(text);
    if (text.trimmed().isEmpty()) {
        if (stored >= 0)
            keepStoredValue(item, stored);
        return;
    }
    if (cellText(item->row(), 0).trimmed().isEmpty()) {
        // No SOC yet: without one the point would take the 0 % slot. It is
        // checked when the SOC is typed.
        return;
    }
    // On refusal, the cell returns to the stored point's OCV (or empties for a new row) and
    // reopens for another try.
    if (!ocvAccepted(item, stored))
        reopenCell(item, stored >= 0 ? ocvText(m_modified.value(stored)) : QString());
}

bool SOCOCVCurveEditWidget::ocvAccepted(QTableWidgetItem* item, int stored)
{
    const int row = item->row();
    const int soc = cellText(row, 0).trimmed().toInt();
    double ocv = item->text().trimmed().toDouble(); // not a number reads as 0 and is refused
    if (!std::isfinite(ocv))
        ocv = 0; // "inf" would pass the tolerant check against 4.55 V
    if (stored >= 0 && item->text() == ocvText(m_modified.value(stored))) {
        // The point's own OCV, shown with fewer decimals than it holds (a
        // point moved to another SOC): it keeps its value.
        ocv = m_modified.value(stored);
    } else if (std::fabs(ocv) < 1e6) {
        // The unit keeps tenths of a millivolt: a value between two of them
        // is none it can hold, and is not rounded to either.
        const double held = std::round(ocv * 1e4) / 1e4;
        // Example: 3.26804 scaled by 10000 rounds to 32680, which differs from it by 4e-5, so it
        // is refused; 3.2680 passes unchanged. Values of a million or more skip this test, and the
        // neighbour range refuses them.
        if (std::fabs(held - ocv) > 1e-9) {
            m_dialogs->warning(this, tr("Voltage between steps"),
                               QStringLiteral("The BMS keeps the voltage in steps of 0.0001 V: %1 V lies between two "
                                              "of them")
                                   .arg(item->text().trimmed()));
            return false;
        }
        ocv = held;
    }

    // The neighbours of the new point; the stored one it replaces is none.
    PointMap others = m_modified;
    // Leaving out the stored point keeps a point's own old value from bounding its new one.
    if (stored >= 0)
        others.remove(stored);
    double upper = kHighestOcv;
    double lower = kLowestOcv;
    // upperBound gives the first SOC above this one; with none, the highest OCV the unit allows is
    // the bound.
    auto above = others.upperBound(soc);
    if (above != others.end())
        upper = above.value();
    auto below = others.lowerBound(soc);
    // The entry before lowerBound is the nearest SOC below; the 0 % point, and a SOC with nothing
    // below it, take the lowest allowed OCV instead.
    if (soc != 0 && below != others.begin())
        lower = std::prev(below).value();

    // OCV must rise strictly with SOC, so a value equal to a neighbour is refused; only the
    // absolute highest or lowest OCV may be reached when it is the bound. Example: with 3.30 V at
    // 40 % and 3.40 V at 60 %, a point at 50 % accepts 3.35 but not 3.40.
    const bool belowUpper = ocv < upper || (almostEqual(upper, kHighestOcv) && almostEqual(ocv, upper));
    const bool aboveLower = ocv > lower || (almostEqual(lower, kLowestOcv) && almostEqual(ocv, lower));
    if (!belowUpper || !aboveLower) {
        m_dialogs->warning(this, tr("Voltage out of range"),
                           QString::asprintf("Voltage is out of neighboring soc voltage range %0.4fV to %0.4fV", lower, upper));
        return false;
    }

    // Only now, with the new value accepted, does a moved point leave its old SOC.
    if (stored >= 0 && stored != soc)
        m_modified.remove(stored);
    m_modified[soc] = ocv;
    // Tagging both cells with the new SOC makes the next edit of this row replace this point.
    tagRow(row, soc);
    // Sorting moves the row to its place by OCV; the QTableWidgetItem pointers stay valid and move
    // with it.
    sortByOcv();
    m_modifiedFlag = true;
    ensureModifiedCurve();
    return true;
}

void SOCOCVCurveEditWidget::keepStoredValue(QTableWidgetItem* item, int stored)
{
    const QString kept = item->column() == 0 ? QString::number(stored) : ocvText(m_modified.value(stored));
    item->setText(kept);
    QString text = QStringLiteral("A point needs both its SOC and its OCV: the cell keeps %1 %2.")
                       .arg(kept, item->column() == 0 ? QStringLiteral("%") : QStringLiteral("V"));
    if (!isEndPoint(stored))
        text += QStringLiteral(" To take the point out, select its row and press \"Remove Point\".");
    m_dialogs->warning(this, tr("Empty value"), text);
}

void SOCOCVCurveEditWidget::reopenCell(QTableWidgetItem* item, const QString& text)
{
    item->setText(text);
    // A persistent index follows the cell if sorting moves its row before the timer fires.
    const QPersistentModelIndex index = m_table->model()->index(item->row(), item->column());
    // After the running edit has closed its editor.
    QTimer::singleShot(0, this, [this, index]() {
        if (index.isValid()) {
            m_table->setCurrentIndex(index);
            m_table->edit(index);
        }
    });
}

void SOCOCVCurveEditWidget::tagRow(int row, const QVariant& soc)
{
    for (int column = 0; column < 2; ++column) {
        if (QTableWidgetItem* cell = m_table->item(row, column))
            cell->setData(Qt::UserRole, soc);
    }
}

bool SOCOCVCurveEditWidget::socShownElsewhere(int row, int soc) const
{
    // A row waiting for its OCV holds its SOC as much as a stored point does.
    const QString text = QString::number(soc);
    for (int r = 0; r < m_table->rowCount(); ++r) {
        // The comparison is by text, so a row showing "50" blocks a new 50 even before its OCV is
        // stored.
        if (r != row && cellText(r, 0).trimmed() == text)
            return true;
    }
    return false;
}

QString SOCOCVCurveEditWidget::cellText(int row, int column) const
{
    const QTableWidgetItem* cell = m_table->item(row, column);
    return cell ? cell->text() : QString();
}

void SOCOCVCurveEditWidget::sortByOcv()
{
    // Rows without an OCV sort first, as an empty text does.
    for (int row = 0; row < m_table->rowCount(); ++row) {
        // Every row gets an OCV item so sortItems has a key for it. Items compare by text, so ""
        // sorts first and "3.268" sorts before "3.300".
        if (!m_table->item(row, 1))
            m_table->setItem(row, 1, new QTableWidgetItem);
    }
    m_table->sortItems(1, Qt::AscendingOrder);
}

bool SOCOCVCurveEditWidget::eventFilter(QObject* watched, QEvent* event)
{
    // Delete is swallowed even when the table lacks focus, so it never reaches the table's own key
    // handling.
    if (watched == m_table && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        if (m_table->hasFocus())
            removeSelectedPoints();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SOCOCVCurveEditWidget::fillTable(const PointMap& points)
{
    // Clearing the rows drops every old item, so the UserRole tags are rebuilt from the points
    // below.
    m_table->setRowCount(0);
    m_table->setHorizontalHeaderLabels({tr("SOC, %"), tr("OCV, V")});
    for (auto it = points.cbegin(); it != points.cend(); ++it) {
        const int row = m_table->rowCount();
        m_table->insertRow(row);
        m_table->setRowHeight(row, kRowHeight);
        auto* soc = new QTableWidgetItem(QString::number(it.key()));
        auto* ocv = new QTableWidgetItem(ocvText(it.value()));
        for (QTableWidgetItem* cell : {soc, ocv}) {
            cell->setTextAlignment(Qt::AlignCenter);
            cell->setData(Qt::UserRole, it.key());
        }
        // The curve's ends keep their SOC; only their OCV can be modified.
        if (isEndPoint(it.key()))
            soc->setFlags(soc->flags() & ~Qt::ItemIsEditable);
        m_table->setItem(row, 0, soc);
        m_table->setItem(row, 1, ocv);
    }
}

void SOCOCVCurveEditWidget::plotPoints(const PointMap& points, int curve)
{
    // Curve 0 is the given graph; any other value means the modified graph, which may not exist
    // yet. The axes are rescaled either way.
    QCPGraph* graph = curve == 0 ? m_givenCurve : m_modifiedCurve;
    if (graph) {
        QVector<double> keys;
        QVector<double> values;
        for (auto it = points.cbegin(); it != points.cend(); ++it) {
            keys.append(it.key());
            values.append(it.value());
        }
        // true tells setData that the keys are already sorted, which the map's ascending SOC order
        // ensures.
        graph->setData(keys, values, true);
    }
    m_plot->rescaleAxes();
    // A queued replot merges the several redraws that one edit can ask for into one.
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

void SOCOCVCurveEditWidget::ensureModifiedCurve()
{
    if (m_modifiedCurve)
        return;
    m_modifiedCurve = m_plot->addGraph();
    ProfilePlotStyle::styleCurve(m_modifiedCurve, QStringLiteral("SOC-OCV modified curve"), Qt::cyan, true);
}

void SOCOCVCurveEditWidget::removeModifiedCurve()
{
    if (!m_modifiedCurve)
        return;
    m_plot->removeGraph(m_modifiedCurve);
    m_modifiedCurve = nullptr;
}

void SOCOCVCurveEditWidget::updateInsertEnabled()
{
    m_insert->setEnabled(m_table->rowCount() < m_maxPoints);
}
