/*
 * Drag-and-drop views that map modules onto strings: a grid with one column per string and one row
 * per position, and a list of modules not placed. A MappingKind gives both the MIME type and the
 * functions that encode, decode and label a module. A drag starts in MappingDragView when the
 * mouse moves from a left press, with the payload for the press point. The receiving view decodes
 * it and signals whether it took it; the source drops its entry only when the drop was accepted.
 * The grid keeps each cell's state, a placed count capped at kMaxPlaced, and headers with each
 * string's cell sum.
 */
#include "MappingTable.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QSet>

#include <algorithm>

// Registers the mapping_icons resource; each grid constructor calls it before the state icons are
// first asked for.
static void initMappingIcons()
{
    Q_INIT_RESOURCE(mapping_icons);
}

namespace {

// Bounds of the grid's fixed cell array; most grid methods that take a cell check it before
// touching m_cells.
bool validCell(int string, int position)
{
    return string >= 0 && string < MappingGrid::kStrings && position >= 0 && position < MappingGrid::kPositions;
}

// Exactly the left button, moved at least the platform's drag distance.
bool dragWanted(QMouseEvent* event, const QPoint& pressPoint)
{
    return event->buttons() == Qt::LeftButton
           && (event->pos() - pressPoint).manhattanLength() >= QApplication::startDragDistance();
}

bool carries(const MappingKind& kind, const QMimeData* data)
{
    return data && data->hasFormat(QLatin1String(kind.mimeType));
}

// Painted 16x16 icons for when a resource pixmap is missing. Any state other than the three drawn
// ones leaves the pixmap transparent: a blank icon of the same size.
QIcon drawnIcon(int state)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (state == MappingConfirmed) {
        p.setPen(QPen(QColor(0, 150, 0), 2.5));
        p.drawPolyline(QPolygonF({QPointF(3, 8), QPointF(7, 12), QPointF(13, 3)}));
    } else if (state == MappingFailed) {
        p.setPen(QPen(QColor(200, 0, 0), 2.5));
        p.drawLine(3, 3, 13, 13);
        p.drawLine(13, 3, 3, 13);
    } else if (state == MappingUnconfirmed) {
        p.setPen(QColor(0, 80, 200));
        QFont f = p.font();
        f.setBold(true);
        f.setPixelSize(14);
        p.setFont(f);
        p.drawText(pm.rect(), Qt::AlignCenter, QStringLiteral("?"));
    }
    return QIcon(pm);
}

} // namespace

MappingPayload MappingKind::read(const QMimeData* data, MappedModule* out) const
{
    if (!carries(*this, data))
        return MappingPayload::NotOurs;
    return decode(data->data(QLatin1String(mimeType)), out);
}

QIcon mappingStateIcon(int state)
{
    static const char* const names[] = {":/images/icon_check.png", ":/images/icon_x.png",
                                        ":/images/icon_question.png"};
    // The names are indexed by state, so only states 0 to 2 have pixmaps.
    if (state < 0 || state > 2)
        return drawnIcon(MappingEmpty); // blank, so that texts stay aligned
    const QPixmap pm{QString::fromLatin1(names[state])};
    // A pixmap that does not load falls back to the painted icon for the same state.
    return pm.isNull() ? drawnIcon(state) : QIcon(pm);
}

// ---------------------------------------------------------------- drag side

template <class View>
void MappingDragView<View>::mousePressEvent(QMouseEvent* event)
{
    // The press point is kept only for the left button. dragWanted measures from it and the
    // payload is looked up under it, so a drag carries what was pressed, not what the mouse is
    // over now.
    if (event->button() == Qt::LeftButton)
        m_pressPoint = event->pos();
    View::mousePressEvent(event);
}

template <class View>
void MappingDragView<View>::mouseMoveEvent(QMouseEvent* event)
{
    if (this->dragEnabled() && dragWanted(event, m_pressPoint)) {
        if (QMimeData* data = payloadAt(m_pressPoint)) {
            auto* drag = new QDrag(this);
            drag->setMimeData(data);
            // A set m_dragLoop runs the drag instead of exec(), and the QDrag is then deleted
            // later. Either way dragDone() follows, and the move is not passed on, so the base
            // view never starts a drag of its own.
            if (m_dragLoop) {
                m_dragLoop(drag);
                drag->deleteLater();
            } else {
                drag->exec(Qt::MoveAction);
            }
            dragDone();
            return;
        }
    }
    View::mouseMoveEvent(event);
}

template <class View>
void MappingDragView<View>::dragEnterEvent(QDragEnterEvent* event)
{
    // Only this kind's MIME type is accepted. Anything else is neither accepted here nor passed to
    // the base view.
    if (carries(m_kind, event->mimeData()))
        event->acceptProposedAction();
}

template <class View>
void MappingDragView<View>::dragMoveEvent(QDragMoveEvent* event)
{
    if (carries(m_kind, event->mimeData()))
        event->accept();
}

// The member templates are defined in this file, so they are instantiated here for the two views
// the grid and the list derive from.
template class MappingDragView<QTableWidget>;
template class MappingDragView<QTreeWidget>;

// ---------------------------------------------------------------- grid

MappingGrid::MappingGrid(const MappingKind& kind, QWidget* parent)
    : MappingDragView<QTableWidget>(kind, parent)
{
    initMappingIcons();
    setRowCount(kPositions);
    setColumnCount(kStrings);
    setMinimumHeight(400);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    viewport()->setAcceptDrops(true);
    setDragEnabled(true);
    const QIcon blank = mappingStateIcon(MappingEmpty);
    for (int s = 0; s < kStrings; ++s) {
        setColumnWidth(s, kind.columnWidth);
        m_headers << QStringLiteral("String%1").arg(s);
        for (int p = 0; p < kPositions; ++p) {
            MappedCell& c = m_cells[s][p];
            c.string = uint8_t(s);
            c.position = uint8_t(p);
            c.item = new QTableWidgetItem;
            // Not drag-enabled: the grid runs its own drag, never the view's.
            c.item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            c.item->setIcon(blank);
            setItem(p, s, c.item);
        }
    }
    // A kind with no positive row height keeps the view's default row height.
    if (kind.rowHeight > 0)
        for (int p = 0; p < kPositions; ++p)
            setRowHeight(p, kind.rowHeight);
    setHorizontalHeaderLabels(m_headers);
    // Only string 0 and position 0 start visible. slotTableColumnCount shows more strings, and
    // updateVisibleRows shows more rows as cells fill.
    for (int i = 1; i < kStrings; ++i)
        setColumnHidden(i, true);
    for (int i = 1; i < kPositions; ++i)
        setRowHidden(i, true);
}

bool MappingGrid::place(int string, int position, const MappedModule& module)
{
    // The limit is checked before an occupied target is cleared, so at kMaxPlaced even a
    // replacement fails here; placeAt clears the target first for that reason.
    if (!validCell(string, position) || m_placedCount >= kMaxPlaced)
        return false;
    MappedCell& c = m_cells[string][position];
    if (c.occupied) // callers empty the cell first; never count it twice
        clearCell(string, position);
    // Copies only the module part of the cell; string, position, item and state stay, and placeAt
    // sets the state afterwards.
    static_cast<MappedModule&>(c) = module;
    c.occupied = true;
    ++m_placedCount;
    c.text = m_kind.cellText(module);
    c.item->setText(c.text);
    updateStringHeaders();
    // A module beyond the visible strings asks for string + 1 columns: a module placed on string 3
    // while 2 strings show asks for 4.
    if (string >= m_visibleStrings)
        emit sigColumnCountChanged(string + 1);
    updateVisibleRows();
    return true;
}

bool MappingGrid::placeAt(int string, int position, const MappedModule& module, int state)
{
    if (!validCell(string, position) || state < 0 || state > 3)
        return false;
    // Clearing first frees the replaced module's slot before place checks the limit, so replacing
    // a cell works even with the grid full.
    clearCell(string, position);
    if (!place(string, position, module))
        return false;
    setCellState(string, position, state);
    return true;
}

bool MappingGrid::setCellState(int string, int position, int state)
{
    if (!validCell(string, position) || state < 0 || state > 3)
        return false;
    MappedCell& c = m_cells[string][position];
    c.state = uint8_t(state);
    c.item->setIcon(mappingStateIcon(state));
    return true;
}

bool MappingGrid::setAllCellStates(int state)
{
    if (state < 0 || state > 3)
        return false;
    // Only occupied cells change; empty cells keep their blank icon.
    for (int s = 0; s < kStrings; ++s)
        for (int p = 0; p < kPositions; ++p)
            if (m_cells[s][p].occupied)
                setCellState(s, p, state);
    return true;
}

// Cells are scanned string by string, then by position. The first cell with a given type id and
// serial is left as it is, and each later cell with both the same is marked MappingFailed.
void MappingGrid::markDuplicates()
{
    QList<const MappedCell*> seen;
    for (int s = 0; s < kStrings; ++s)
        for (int p = 0; p < kPositions; ++p) {
            const MappedCell& c = m_cells[s][p];
            if (!c.occupied)
                continue;
            const bool duplicate = std::any_of(seen.begin(), seen.end(), [&c](const MappedCell* e) {
                return e->serial == c.serial && e->typeId == c.typeId;
            });
            if (duplicate)
                setCellState(s, p, MappingFailed);
            else
                seen << &c;
        }
}

// Unlike markDuplicates, this compares serials only, and cells whose type id and serial are both 0
// are skipped. *string is the repeat's string, or -1 when the serial is also on another string.
// Example: serial 7 at string 0 positions 0 and 2 gives 0; at strings 0 and 1 it gives -1.
bool MappingGrid::placedTwice(uint32_t* serial, int* string) const
{
    QSet<uint32_t> seen;
    for (const auto& str : m_cells)
        for (const MappedCell& c : str) {
            if (!c.occupied || (c.typeId == 0 && c.serial == 0))
                continue;
            if (!seen.contains(c.serial)) {
                seen.insert(c.serial);
                continue;
            }
            if (serial)
                *serial = c.serial;
            if (string) {
                *string = c.string;
                for (const auto& other : m_cells)
                    for (const MappedCell& o : other)
                        if (o.occupied && o.serial == c.serial && o.string != c.string)
                            *string = -1;
            }
            return true;
        }
    return false;
}

// Each output is written only when a match is found, and a null pointer skips it.
bool MappingGrid::find(uint32_t serial, uint8_t* string, uint8_t* position, uint8_t* cellCount) const
{
    bool found = false;
    for (int s = 0; s < kStrings; ++s)
        for (int p = 0; p < kPositions; ++p) {
            const MappedCell& c = m_cells[s][p];
            if (c.occupied && c.serial == serial) {
                found = true;
                if (string)
                    *string = uint8_t(s);
                if (position)
                    *position = uint8_t(p);
                if (cellCount)
                    *cellCount = c.cellCount;
                break;
            }
        }
    return found;
}

int MappingGrid::collectPlaced()
{
    m_placed.clear();
    for (int s = 0; s < kStrings; ++s)
        for (int p = 0; p < kPositions; ++p)
            if (m_cells[s][p].occupied)
                m_placed << uint16_t(s << 8 | p);
    return m_placed.size();
}

bool MappingGrid::placedAt(int index, MappedModule* module, uint8_t* string, uint8_t* position,
                           uint8_t* state) const
{
    // Indexes the list from the last collectPlaced, but reads the cell at the stored key as it is
    // now.
    if (index < 0 || index >= m_placed.size())
        return false;
    const uint16_t key = m_placed.at(index);
    const MappedCell& c = m_cells[key >> 8][key & 0xFF];
    if (module)
        *module = c;
    if (string)
        *string = c.string;
    if (position)
        *position = c.position;
    if (state)
        *state = c.state;
    return true;
}

int MappingGrid::totalCellCount() const
{
    int total = 0;
    for (const auto& str : m_cells)
        for (const MappedCell& c : str)
            if (c.occupied)
                total += c.cellCount;
    return total;
}

void MappingGrid::clearAll()
{
    for (int s = 0; s < kStrings; ++s)
        for (int p = 0; p < kPositions; ++p)
            if (m_cells[s][p].occupied)
                clearCell(s, p);
    // The columns are not hidden here; the grid only asks, through the signal, for one visible
    // string.
    updateVisibleRows();
    updateStringHeaders();
    emit sigColumnCountChanged(1);
    // clearCell has already counted each cell down; the reset keeps the count at 0 whatever it
    // was.
    m_placedCount = 0;
}

void MappingGrid::setDragDropEnabled(bool enabled)
{
    viewport()->setAcceptDrops(enabled);
    setDragEnabled(enabled);
}

// Only the occupied flag, text and icon go: the module's values stay for
// the callers that hand it on.
void MappingGrid::clearCell(int string, int position)
{
    MappedCell& c = m_cells[string][position];
    // The guard keeps the count from going below 0 and from counting down a cell that was already
    // empty.
    if (c.occupied && m_placedCount > 0)
        --m_placedCount;
    c.occupied = false;
    c.text.clear();
    c.item->setText(QString());
    setCellState(string, position, MappingEmpty);
    updateVisibleRows();
}

// m is the number of rows in use: the deepest occupied position plus 1. When it grew or stayed,
// rows 0 to m show, leaving one empty row below the last module to drop onto. When it shrank, the
// rows after m hide. Example: deepest position 3 shows rows 0 to 4; if it falls to 1, rows 3
// onward hide and rows 0 to 2 stay.
void MappingGrid::updateVisibleRows()
{
    int m = 0;
    for (int s = 0; s < kStrings; ++s)
        for (int p = 0; p < kPositions; ++p)
            if (m_cells[s][p].occupied)
                m = std::max(m, p + 1);
    if (m_rowMark <= m) {
        for (int r = 0; r <= std::min(m, kPositions - 1); ++r)
            setRowHidden(r, false);
    } else {
        for (int r = m + 1; r < kPositions; ++r)
            setRowHidden(r, true);
    }
    m_rowMark = m;
}

void MappingGrid::updateStringHeaders()
{
    for (int s = 0; s < kStrings; ++s) {
        int sum = 0;
        for (const MappedCell& c : m_cells[s])
            if (c.occupied)
                sum += c.cellCount;
        // The kind's header format takes the string index and then the sum of the cell counts on
        // that string.
        m_headers[s] = QString::fromLatin1(m_kind.headerFormat).arg(s).arg(sum);
    }
    setHorizontalHeaderLabels(m_headers);
}

void MappingGrid::slotTableColumnCount(int count)
{
    // The spin box holds 1 to 32; anything else is kept inside that.
    const int n = qBound(1, count, kStrings);
    if (n > m_visibleStrings) {
        for (int s = m_visibleStrings; s < n; ++s)
            setColumnHidden(s, false);
    } else if (n < m_visibleStrings) {
        for (int s = n; s < kStrings; ++s)
            setColumnHidden(s, true);
    }
    m_visibleStrings = n;
    // Each module left on a string that is now hidden is cleared and handed back. handBack still
    // sees its values, because clearCell keeps them.
    for (int s = n; s < kStrings; ++s)
        for (int p = 0; p < kPositions; ++p) {
            if (!m_cells[s][p].occupied)
                continue;
            clearCell(s, p);
            handBack(m_cells[s][p]);
            updateStringHeaders();
        }
}

void MappingGrid::returnLast(int string, int position)
{
    if (!validCell(string, position))
        return;
    // Only the last occupied cell at or after position goes; a string with nothing there is left
    // as it is.
    for (int p = kPositions - 1; p >= position; --p)
        if (m_cells[string][p].occupied) {
            clearCell(string, p);
            handBack(m_cells[string][p]);
            return;
        }
}

// Works from the bottom up, so no module overwrites another. The module at the last position is
// handed back, each moved module becomes unconfirmed, and position is left empty.
void MappingGrid::shiftDown(int string, int position)
{
    if (!validCell(string, position))
        return;
    auto& str = m_cells[string];
    if (str[kPositions - 1].occupied) {
        clearCell(string, kPositions - 1);
        handBack(str[kPositions - 1]);
    }
    for (int p = kPositions - 2; p >= position; --p) {
        if (!str[p].occupied)
            continue;
        clearCell(string, p);
        placeAt(string, p + 1, str[p], MappingUnconfirmed);
    }
}

// Clears position, then moves each occupied cell below it up by one; the moved modules become
// unconfirmed.
void MappingGrid::removeAndShiftUp(int string, int position)
{
    if (!validCell(string, position))
        return;
    auto& str = m_cells[string];
    clearCell(string, position);
    for (int p = position + 1; p < kPositions; ++p) {
        if (!str[p].occupied)
            continue; // the empty cell moves up as the one above is already empty
        clearCell(string, p);
        placeAt(string, p - 1, str[p], MappingUnconfirmed);
    }
}

void MappingGrid::removeDragSource()
{
    m_dragSource = false;
    // Unpacks m_dragCell, which beginDrag packed as string in the high byte and position in the
    // low byte.
    const int s = m_dragCell >> 8;
    const int p = m_dragCell & 0xFF;
    if (!validCell(s, p))
        return;
    removeAndShiftUp(s, p);
    emit sigConfigurationChanged();
}

void MappingGrid::slotTableDropAccepted(bool accepted)
{
    // The cell goes only when the drop was accepted and this grid was the drag's source.
    if (accepted && m_dragSource)
        removeDragSource();
    else
        m_dragSource = false;
}

QMimeData* MappingGrid::beginDrag(int string, int position)
{
    if (!validCell(string, position) || !m_cells[string][position].occupied)
        return nullptr;
    auto* data = new QMimeData;
    const MappedCell& c = m_cells[string][position];
    // A kind may encode a placed module differently from a listed one; without encodePlaced, the
    // plain encoding is used.
    data->setData(QLatin1String(m_kind.mimeType), m_kind.encodePlaced ? m_kind.encodePlaced(c) : m_kind.encode(c));
    m_dragSource = true;
    m_dragCell = uint16_t(string << 8 | position);
    updateStringHeaders();
    return data;
}

QMimeData* MappingGrid::beginDrag(const QPoint& viewportPoint)
{
    const QModelIndex index = indexAt(viewportPoint);
    return index.isValid() ? beginDrag(index.column(), index.row()) : nullptr;
}

void MappingGrid::acceptDrop(const QMimeData* data, int row, int column)
{
    MappedModule module;
    // Only a decoded module dropped on a valid cell is taken; anything else is ignored without a
    // signal.
    if (m_kind.read(data, &module) != MappingPayload::Module || !validCell(column, row))
        return;
    // A move within the grid removes the source cell first, which frees its slot in the count
    // before the limit is checked.
    if (m_dragSource)
        removeDragSource();
    const int s = column;
    int p = row;
    // With the grid full, a drop on an empty cell is refused. A drop on an occupied cell first
    // hands back the string's last module at or after it, then shifts the string down.
    if (m_placedCount > kMaxPlaced - 1) {
        if (!m_cells[s][p].occupied) {
            emit sigTableDropAccepted(false);
            return;
        }
        returnLast(s, p);
        shiftDown(s, p);
    } else if (!m_cells[s][p].occupied) {
        // A string never gets a gap from a drop.
        for (int i = 0; i < p; ++i)
            if (!m_cells[s][i].occupied) {
                // Example: a drop on position 5 of a string with positions 0 to 2 filled lands on
                // 3.
                p = i;
                break;
            }
    } else {
        // An occupied target makes room by shifting down; the string's last module may be handed
        // back.
        shiftDown(s, p);
    }
    placeAt(s, p, module, MappingUnconfirmed);
    // Emitted only after placing; a source elsewhere removes its entry only on this accept.
    emit sigTableDropAccepted(true);
    emit sigConfigurationChanged();
}

void MappingGrid::dropEvent(QDropEvent* event)
{
    const QModelIndex index = indexAt(event->pos());
    // A drop outside any cell is ignored.
    if (index.isValid())
        acceptDrop(event->mimeData(), index.row(), index.column());
}

// ---------------------------------------------------------------- list

MappingList::MappingList(const MappingKind& kind, QWidget* parent)
    : MappingDragView<QTreeWidget>(kind, parent)
{
    QStringList headers;
    for (const char* h : kind.listHeaders)
        headers << QString::fromLatin1(h);
    setColumnCount(headers.size());
    setHeaderLabels(headers);
    int total = 0;
    for (int i = 0; i < int(kind.listWidths.size()); ++i) {
        setColumnWidth(i, kind.listWidths[size_t(i)]);
        total += kind.listWidths[size_t(i)];
    }
    // The minimum width is the sum of the kind's column widths, so every column fits.
    setMinimumWidth(total);
    setRootIsDecorated(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDropIndicatorShown(true);
    setDragEnabled(true);
    viewport()->setAcceptDrops(true);
}

void MappingList::add(const MappedModule& module, const QByteArray& payload)
{
    ListedModule m;
    static_cast<MappedModule&>(m) = module;
    // An empty payload is replaced by the kind's own encoding, so every entry has bytes to drag.
    m.payload = payload.isEmpty() ? m_kind.encode(module) : payload;
    m.item = new QTreeWidgetItem(m_kind.rowTexts(module));
    addTopLevelItem(m.item);
    m_entries << m;
}

// Every entry with that serial is updated. MappingEmpty removes the icon rather than setting a
// blank one.
bool MappingList::setEntryState(uint32_t serial, int state)
{
    bool found = false;
    for (ListedModule& m : m_entries)
        if (m.serial == serial) {
            m.state = uint8_t(state);
            m.item->setIcon(0, state == MappingEmpty ? QIcon() : mappingStateIcon(state));
            found = true;
        }
    return found;
}

bool MappingList::contains(const MappedModule& module) const
{
    return std::any_of(m_entries.begin(), m_entries.end(), [&module](const ListedModule& m) {
        return m.typeId == module.typeId && m.serial == module.serial;
    });
}

void MappingList::clearEntries()
{
    // Items and entries are emptied together, so an entry's index stays the index of its top-level
    // item.
    clear();
    m_entries.clear();
}

void MappingList::setDragDropEnabled(bool enabled)
{
    viewport()->setAcceptDrops(enabled);
    setDragEnabled(enabled);
}

QMimeData* MappingList::beginDrag(int row)
{
    // A row is both the entry's index and its top-level item's index, because add and
    // removeDragSource change the two in step.
    if (row < 0 || row >= m_entries.size())
        return nullptr;
    auto* data = new QMimeData;
    data->setData(QLatin1String(m_kind.mimeType), m_entries.at(row).payload);
    m_dragSource = true;
    m_dragIndex = uint16_t(row);
    return data;
}

QMimeData* MappingList::beginDrag(const QPoint& viewportPoint)
{
    QTreeWidgetItem* item = itemAt(viewportPoint);
    return item ? beginDrag(indexOfTopLevelItem(item)) : nullptr;
}

void MappingList::removeDragSource()
{
    m_dragSource = false;
    // The check covers a list that shrank after the drag began.
    if (m_dragIndex < m_entries.size()) {
        delete takeTopLevelItem(m_dragIndex);
        m_entries.removeAt(m_dragIndex);
    }
}

void MappingList::slotListDropAccepted(bool accepted)
{
    if (accepted && m_dragSource)
        removeDragSource();
    else
        m_dragSource = false;
}

void MappingList::acceptDrop(const QMimeData* data)
{
    MappedModule module;
    const MappingPayload kind = m_kind.read(data, &module);
    // Another type is ignored silently; a wrong tag is refused with a signal, and any other read
    // result is taken.
    if (kind == MappingPayload::NotOurs)
        return;
    if (kind == MappingPayload::WrongTag) {
        emit sigListDropAccepted(false);
        return;
    }
    if (m_dragSource)
        removeDragSource();
    // It keeps what it carried: a module taken off the strings can go back.
    if (!contains(module))
        add(module, data->data(QLatin1String(m_kind.mimeType)));
    emit sigListDropAccepted(true);
}

void MappingList::dropEvent(QDropEvent* event)
{
    acceptDrop(event->mimeData());
}
