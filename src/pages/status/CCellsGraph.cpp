/*
 * Draws battery cell values as vertical bars, one block of bars per string, with a value scale on
 * the left, separators between strings and a tooltip for the cell under the pointer. Values live
 * in `values`, one row per string. `paintEvent` first reshapes that table to the current layout,
 * then picks the drawn range with `plainGraphRange`. `paintStrings` then draws each string, the
 * scale and the separators. `drawString` stores each string's pixel edges and cell width;
 * `stringAt` and `tipAt` read them back to map a pointer x to a cell, so tips follow the last
 * paint. Bar fills come from `BarBrushes`, which builds normal, alarm or blended fills lazily, at
 * most once each per string per paint.
 */
#include "CCellsGraph.h"

#include "MyToolTip.h"

#include <QEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

void reportError(const char* text)
{
    std::fputs(text, stderr);
    std::fflush(stderr);
}

// The gradient runs from 0 to cw, one cell's width, because bars are filled in coordinates
// translated to the bar's own left edge.
QLinearGradient gradientOf(const QColor* colors, const float* stops, int count, double cw)
{
    QLinearGradient g(0.0, 0.0, cw, 0.0);
    for (int i = 0; i < count; ++i)
        g.setColorAt(double(stops[i]), colors[i]);
    return g;
}

// A stop outside 0..1 ends the list in `takeStops`; the stops after it are ignored.
bool stopInRange(float s) { return s >= 0.0f && s <= 1.0f; }

} // namespace

CCellsGraph::CCellsGraph(QWidget* parent)
    : QWidget(parent)
{
    // The Shadow role is the widget background and is painted automatically, so gaps and unfilled
    // areas show dark grey.
    QPalette pal = palette();
    pal.setColor(QPalette::All, QPalette::Shadow, QColor("#696969"));
    setPalette(pal);
    setBackgroundRole(QPalette::Shadow);
    setAutoFillBackground(true);
    // Mouse tracking makes `mouseMoveEvent` fire without a pressed button, which is what drives
    // the hover tips.
    setMouseTracking(true);

    resetCellLayoutForGraph();

    // Edges of -1..-1 contain no pixel inside the widget, so `stringAt` finds no string until
    // `drawString` has stored real edges.
    for (int s = 0; s < kCellStringRows; ++s) {
        stringLeft[s] = -1;
        stringRight[s] = -1;
        cellWidth[s] = 1.0;
    }
    bar.colors[0] = QColor(0, 170, 174);
    bar.colors[1] = QColor(0, 191, 183);
    bar.colors[2] = QColor(0, 130, 128);
    alarm.colors[0] = QColor(255, 0, 0);
    alarm.colors[1] = QColor(153, 1, 0);
    alarm.colors[2] = QColor(153, 1, 0);
}

CCellsGraph::~CCellsGraph() = default;

void CCellsGraph::setAlarmRange(int low, int high)
{
    // Equal bounds are refused because `forValue` divides by alarmHigh - alarmLow; negative bounds
    // are refused too. The order is not enforced, and the range test uses min and max.
    if (low != high && low >= 0 && high >= 0) {
        alarmLow = low;
        alarmHigh = high;
    }
}

void CCellsGraph::setAlarmColoring(bool on) { alarmColoring = on; }
void CCellsGraph::setAlarmBlending(bool on) { alarmBlending = on; }

namespace {
void takeColors(QColor* colors, int& count, const QColor& c1, const QColor& c2, const QColor& c3)
{
    // The first colour is always taken. Each later colour counts only if its predecessor was taken
    // and its alpha is nonzero, so a transparent colour ends the list. The stops are left as they
    // were.
    colors[0] = c1;
    count = 1;
    if (c2.alpha() != 0) {
        colors[1] = c2;
        count = 2;
        if (c3.alpha() != 0) {
            colors[2] = c3;
            count = 3;
        }
    }
}

// 0xFF000000 ends the list; any other word is an opaque RGB colour.
QColor rgbWord(uint32_t w)
{
    // Only this exact word, which is opaque black, ends the list. A zero word becomes 0xFF000000
    // as the first colour but returns the terminator here. So black cannot be given as a second or
    // third colour, and 0x00FF00 becomes opaque green.
    if (w == 0xFF000000u)
        return QColor(0, 0, 0, 0);
    return QColor::fromRgb(w | 0xFF000000u);
}

void takeStops(float* stops, int count, float s1, float s2, float s3)
{
    // Stops are taken in order up to the colour count already set, so colours must be set before
    // their stops. With count 2, s3 is never read.
    if (!stopInRange(s1))
        return;
    stops[0] = s1;
    if (!stopInRange(s2) || count == 1)
        return;
    stops[1] = s2;
    if (!stopInRange(s3) || count != 3)
        return;
    stops[2] = s3;
}
} // namespace

void CCellsGraph::setBarColors(const QColor& c1, const QColor& c2, const QColor& c3)
{
    takeColors(bar.colors, bar.count, c1, c2, c3);
}

void CCellsGraph::setAlarmColors(const QColor& c1, const QColor& c2, const QColor& c3)
{
    takeColors(alarm.colors, alarm.count, c1, c2, c3);
}

void CCellsGraph::setBarColors(uint32_t rgb1, uint32_t rgb2, uint32_t rgb3)
{
    setBarColors(QColor::fromRgb(rgb1 | 0xFF000000u), rgbWord(rgb2), rgbWord(rgb3));
}

void CCellsGraph::setAlarmColors(uint32_t rgb1, uint32_t rgb2, uint32_t rgb3)
{
    setAlarmColors(QColor::fromRgb(rgb1 | 0xFF000000u), rgbWord(rgb2), rgbWord(rgb3));
}

void CCellsGraph::setBarColorStops(float s1, float s2, float s3) { takeStops(bar.stops, bar.count, s1, s2, s3); }

void CCellsGraph::setAlarmColorStops(float s1, float s2, float s3)
{
    takeStops(alarm.stops, alarm.count, s1, s2, s3);
}

bool CCellsGraph::layoutMatches() const
{
    const int n = cellStringCount();
    if (int(values.size()) != n)
        return false;
    for (int s = 0; s < n; ++s)
        if (int(values[s].size()) != cellsInString(s))
            return false;
    return true;
}

void CCellsGraph::syncLayout()
{
    // Reshaping discards every stored value; each cell of the new shape starts as
    // `INVALID_CELL_VALUE`.
    values.clear();
    const int n = cellStringCount();
    values.reserve(n);
    for (int s = 0; s < n; ++s)
        values.emplace_back(size_t(cellsInString(s)), INVALID_CELL_VALUE);
}

void CCellsGraph::addValue(int string, int cell, float v)
{
    if (string >= cellStringCount()) {
        reportError("ERROR: total string number is less than in request to add values\n");
        return;
    }
    if (string < 0) {
        reportError("ERROR: unexisting string\n");
        return;
    }
    // A layout that changed since the last value was added rebuilds the table here, so all earlier
    // values are lost.
    if (int(values.size()) != cellStringCount() || int(values[string].size()) != cellsInString(string))
        syncLayout();
    if (string >= int(values.size())) {
        reportError("ERROR: unexisting string\n");
        return;
    }
    auto& row = values[string];
    if (cell < 0 || cell >= int(row.size())) {
        reportError("ERROR: unexisting cell\n");
        return;
    }
    // A value that is not a number could never be drawn or compared.
    row[cell] = std::isfinite(v) ? v : INVALID_CELL_VALUE;
    // Only the signal is raised; this method does not schedule a repaint itself.
    emit dataUpdated();
}

void CCellsGraph::setInvalid(int string, int cell) { addValue(string, cell, INVALID_CELL_VALUE); }

// The shape is kept and every cell is marked invalid, so the next paint shows hatched bars.
void CCellsGraph::resetValues()
{
    for (auto& row : values)
        std::fill(row.begin(), row.end(), INVALID_CELL_VALUE);
    update();
}

void CCellsGraph::requestRepaint() { update(); }

float CCellsGraph::value(int string, int cell) const
{
    const float* v = cellEntry(values, string, cell);
    return v ? *v : INVALID_CELL_VALUE;
}

// The next paint or add finds the shape wrong and rebuilds the table with every cell invalid.
void CCellsGraph::clearValues() { values.clear(); }

// The width left for bars is the widget width minus the scale margin and the n - 1 gaps. Because
// of the integer division, `left` and `right` spread the remainder over the strings. Example: W
// 1000, wM 50, n 3, gap 5 gives avail 940. The strings then span 50..363, 368..681 and 686..1000.
int CCellsGraph::Frame::avail() const { return W - wM - (n - 1) * gap; }
int CCellsGraph::Frame::left(int s) const { return wM + (s * avail()) / n + s * gap; }
int CCellsGraph::Frame::right(int s) const { return wM + ((s + 1) * avail()) / n + s * gap; }

CCellsGraph::Frame CCellsGraph::frame(const QPainter& p, int strings) const
{
    Frame f;
    const QFontMetrics fm = p.fontMetrics();
    f.h = fm.height();
    f.W = width();
    f.H = height();
    // Five M widths of the current font give the room for the scale labels left of the bars.
    f.wM = fm.horizontalAdvance(QStringLiteral("MMMMM"));
    f.n = strings;
    f.gap = stringGap;
    return f;
}

void CCellsGraph::rememberString(int s, int left, int right, double cw)
{
    // Strings beyond the fixed edge tables are drawn but are not remembered, so they get no tip.
    if (s < 0 || s >= kCellStringRows)
        return;
    stringLeft[s] = left;
    stringRight[s] = right;
    cellWidth[s] = cw;
}

int CCellsGraph::stringAt(int x) const
{
    // The edges are inclusive, and the next string starts `gap` pixels later, so the gap pixels
    // between strings match no string.
    for (int s = 0; s < kCellStringRows; ++s)
        if (stringLeft[s] <= x && x <= stringRight[s])
            return s;
    return -1;
}

namespace {
// The colour of a padded linear gradient at t (0 at its start, 1 at its end).
QColor colorAt(const QColor* colors, const float* stops, int count, double t)
{
    // With one colour, or before the first stop, the result is the first colour. Between two stops
    // the channels, alpha included, are mixed linearly. After the last stop the result is the last
    // colour, like the pad spread of `QLinearGradient`. Example: stops 0 and 1, t 0.25 gives a
    // colour a quarter of the way from the first to the second. A zero-width span yields the later
    // colour.
    if (count <= 1 || t <= double(stops[0]))
        return colors[0];
    for (int i = 1; i < count; ++i) {
        if (t <= double(stops[i])) {
            const double span = double(stops[i]) - double(stops[i - 1]);
            const double f = span > 0.0 ? (t - double(stops[i - 1])) / span : 1.0;
            auto mix = [f](int a, int b) { return std::clamp(int(std::lround(a + (b - a) * f)), 0, 255); };
            const QColor& a = colors[i - 1];
            const QColor& b = colors[i];
            return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()),
                          mix(a.alpha(), b.alpha()));
        }
    }
    return colors[count - 1];
}
} // namespace

// A width of 0 or less becomes 1, so that `make` never divides by zero when it samples the
// columns.
CCellsGraph::BarBrushes::BarBrushes(const CCellsGraph& graph, double width)
    : g(graph)
    , cw(width > 0.0 ? width : 1.0)
{
}

void CCellsGraph::BarBrushes::make(Fill& fill, const QColor* colors, int count, const float* stops)
{
    // The brush serves bars wider than the column table. The solid colours are sampled at pixel
    // centres, (x + 0.5) / cw, so narrow bars can be filled with one colour per pixel column.
    fill.brush = QBrush(gradientOf(colors, stops, count, cw));
    for (int x = 0; x < kSolidColumns; ++x)
        fill.columns[x] = colorAt(colors, stops, count, (x + 0.5) / cw);
    fill.made = true;
}

CCellsGraph::BarBrushes::Fill& CCellsGraph::BarBrushes::forValue(double rawValue)
{
    // Values are compared with the alarm bounds in hundredths, so 3.45 becomes 345.
    const int w = toPixel(rawValue * 100.0);
    const int low = std::min(g.alarmLow, g.alarmHigh);
    const int high = std::max(g.alarmLow, g.alarmHigh);
    if (!g.alarmColoring) {
        if (!bar.made)
            make(bar, g.bar.colors, g.bar.count, g.bar.stops);
        return bar;
    }
    // With alarm colouring on but blending off, every bar takes the alarm fill, whether or not it
    // is inside the range.
    if (w < low || w > high || !g.alarmBlending) {
        if (!alarm.made)
            make(alarm, g.alarm.colors, g.alarm.count, g.alarm.stops);
        return alarm;
    }
    // Inside the alarm range the bar fades from the alarm colour at the low
    // end to the normal colour at the high end.
    const double r = 1.0 - double(w - g.alarmLow) / double(g.alarmHigh - g.alarmLow);
    const int step = std::clamp(int(std::lround(r * kBlendSteps)), 0, kBlendSteps);
    Fill& fill = blended[step];
    if (!fill.made) {
        // q runs from the bar colour at 0 to the alarm colour at 1. A missing bar colour reuses
        // the last one, and alpha is dropped. The alarm colour count and the alarm stops shape the
        // blended gradient.
        const double q = double(step) / kBlendSteps;
        QColor colors[3];
        for (int i = 0; i < g.alarm.count; ++i) {
            const QColor& b = g.bar.colors[std::min(i, g.bar.count - 1)];
            const QColor& a = g.alarm.colors[i];
            auto mix = [q](int from, int to) { return std::clamp(int(from + (to - from) * q), 0, 255); };
            colors[i] = QColor(mix(b.red(), a.red()), mix(b.green(), a.green()), mix(b.blue(), a.blue()));
        }
        make(fill, colors, g.alarm.count, g.alarm.stops);
    }
    return fill;
}

void CCellsGraph::BarBrushes::fill(QPainter& p, const QRect& rect, double rawValue)
{
    // Empty rectangles are skipped before any fill is built.
    if (rect.width() <= 0 || rect.height() <= 0)
        return;
    Fill& f = forValue(rawValue);
    // Here rect is in the bar's translated coordinates. When it fits inside the column table, each
    // pixel column is filled with its sampled solid colour; otherwise the whole rectangle gets the
    // gradient.
    if (rect.left() >= 0 && rect.right() < kSolidColumns) {
        for (int x = rect.left(); x <= rect.right(); ++x)
            p.fillRect(QRect(x, rect.top(), 1, rect.height()), f.columns[x]);
    } else {
        p.fillRect(rect, f.brush);
    }
}

void CCellsGraph::paintEvent(QPaintEvent*)
{
    if (!layoutMatches())
        syncLayout();
    const int n = int(values.size());
    // With no strings nothing is drawn, and only the auto-filled background shows.
    if (n == 0)
        return;

    RangeSettings st{rangeMin, rangeMax, minSpan, fixedRange};
    const CellRange range = plainGraphRange(values, st);
    paintStrings(n, range.lo, range.hi);
}

void CCellsGraph::paintStrings(int n, double lo, double hi)
{
    QPainter p(this);
    const Frame f = frame(p, n);
    for (int s = 0; s < n; ++s)
        drawString(p, f, s, lo, hi);
    drawScale(p, f, lo, hi);
    drawSeparators(p, f);
}

void CCellsGraph::drawString(QPainter& p, const Frame& f, int s, double lo, double hi)
{
    const auto& row = values[s];
    const int c = int(row.size());
    if (c == 0)
        return;
    const int left = f.left(s);
    const int right = f.right(s);
    // cw may be fractional. Bars start at the floor of left + j·cw and take int(cw) pixels, so
    // their starts are whole pixels.
    const double cw = double(right - left + 1) / c;
    rememberString(s, left, right, cw);

    // Half a font height stays free above and below the bars for the scale labels at the range
    // ends.
    const int top = f.h / 2 + 1;
    const int bottom = f.H - f.h / 2;
    const int P = bottom - top + 1;
    const int barWidth = int(cw);
    BarBrushes brushes(*this, cw);
    const QBrush hatch(Qt::black, Qt::BDiagPattern);

    // Bars start on whole pixels and are drawn without antialiasing: blending
    // the fractional edges of a thousand bars costs more than a repaint may.
    p.save();
    p.setPen(Qt::NoPen);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QTransform base = p.worldTransform();
    const QPen markPen(QColor(255, 0, 0), 3, Qt::DashLine);
    for (int j = 0; j < c; ++j) {
        const float v = row[j];
        QTransform at(base);
        at.translate(std::floor(left + j * cw), top);
        p.setWorldTransform(at);
        if (isValidCellValue(v)) {
            // y1 is measured from `top`: it is P at lo and 0 at hi. Example: P 200, lo 3.0, hi
            // 4.0, v 3.5 gives y1 100. The bar then runs down to the widget's bottom edge.
            const int y1 = toPixel(P - (double(v) - lo) * P / (hi - lo));
            brushes.fill(p, QRect(1, y1, barWidth, f.H - y1), v);
        } else {
            // An invalid cell is hatched over its whole height, starting a font height above
            // `top`.
            const int y1 = -f.h;
            p.fillRect(QRect(1, y1, barWidth, f.H - y1), hatch);
        }
        // Wire k sits left of cell k, so a string of c cells has wires 0..c. The mark for wire 0
        // is drawn only with the first cell. The mark after the last cell moves 3 pixels in from
        // the bar's edge.
        if (wireBreaks) {
            const bool before = j == 0 && isWireBroken(s, 0);
            const bool after = isWireBroken(s, j + 1);
            if (before || after) {
                p.setPen(markPen);
                if (before)
                    p.drawLine(s == 0 ? 1 : 4, f.H, s == 0 ? 1 : 4, top);
                if (after) {
                    const int x = j == c - 1 ? barWidth - 3 : barWidth;
                    p.drawLine(x, f.H, x, top);
                }
                p.setPen(Qt::NoPen);
            }
        }
    }
    p.restore();
}

void CCellsGraph::drawScale(QPainter& p, const Frame& f, double lo, double hi) const
{
    const int top = f.h / 2 + 1;
    const int bottom = f.H - f.h / 2;
    const int P = bottom - top + 1;
    const ScaleTicks ticks = scaleTicks(lo, hi, P, f.h);
    const double range = hi - lo;

    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    QPen grid(QColor(200, 200, 200, 150));
    grid.setCosmetic(true);
    // Only the first entries of `decimals` and `units` apply to the plain graph; the decimals are
    // clamped to 0..20 for `QString::number`.
    const int dec = decimals.isEmpty() ? 0 : std::clamp(decimals[0], 0, 20);
    const QString unit = units.isEmpty() ? QString() : units[0];
    for (int i = 0; i < ticks.count; ++i) {
        const double v = ticks.first + i * ticks.step;
        // Ticks are placed up from `bottom`, and lines above the widget are skipped.
        const int y = toPixel(bottom - std::round((v - lo) * P / range));
        if (y < 0)
            continue;
        p.setPen(grid);
        p.drawLine(f.wM - 2, y, f.W, y);
        const int margin = f.h / 2 - 4;
        // A label is drawn only when its tick is not too close to the widget's top or bottom edge.
        if (margin < y && y < f.H - margin) {
            p.setPen(Qt::white);
            const QRect box(QPoint(0, y - f.h), QPoint(f.wM - 5, y + f.h));
            p.drawText(box, Qt::AlignRight | Qt::AlignVCenter, QString::number(v, 'f', dec) + unit);
        }
    }
    p.restore();
}

void CCellsGraph::drawSeparators(QPainter& p, const Frame& f) const
{
    const QColor window = palette().color(QPalette::Active, QPalette::Window);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(window);
    p.setBrush(window);
    // A window-coloured rectangle fills the gap from each string's right edge to the next string.
    for (int s = 0; s + 1 < f.n; ++s)
        p.drawRect(f.right(s), 0, f.gap, f.H);
    p.restore();
}

CCellsGraph::TipAction CCellsGraph::tipAt(const QPoint& pos, QString* text) const
{
    const int s = stringAt(pos.x());
    if (s < 0)
        return TipAction::Hide;
    // Remembered edges may belong to a string the layout no longer has.
    const int c = s < int(values.size()) ? int(values[s].size()) : 0;
    // A string with no cells keeps whatever tip is showing, rather than hiding it.
    if (c == 0)
        return TipAction::Keep;
    const double cw = cellWidth[s] > 0.0 ? cellWidth[s] : 1.0;
    // Clamping puts pointer positions on a string's edge pixels into its first or last cell.
    const int j = std::clamp(int((pos.x() - stringLeft[s]) / cw), 0, c - 1);
    // The numbering counts s·c cells before this string, using this string's own cell count, and
    // the tip shows it one-based.
    const int position = s * c + j;
    const int dec = decimals.isEmpty() ? 0 : decimals[0];
    const QString unit = units.isEmpty() ? QString() : units[0];
    if (text)
        *text = cellTipText(QString(), position + 1, values[s][j], dec, unit, cellModuleVersionRaw(s, position));
    return TipAction::Show;
}

void CCellsGraph::showTip(TipAction action, const QString& text, bool fromEvent)
{
    if (action == TipAction::Hide) {
        // A hide clears the tip only on a real mouse event, and it also resets the stored
        // position.
        if (fromEvent) {
            MyToolTip::showText(QPoint(0, 0), QString());
            lastMousePos = QPoint(0, 0);
        }
        return;
    }
    if (action == TipAction::Show)
        MyToolTip::showText(mapToGlobal(lastMousePos), text, nullptr);
}

void CCellsGraph::showCellTip(QMouseEvent* event)
{
    // A null event reuses the last pointer position, so the tip can be recomputed without a move;
    // Keep leaves it unchanged.
    if (event)
        lastMousePos = event->localPos().toPoint();
    QString text;
    const TipAction action = tipAt(lastMousePos, &text);
    showTip(action, text, event != nullptr);
}

void CCellsGraph::mouseMoveEvent(QMouseEvent* event) { showCellTip(event); }

void CCellsGraph::changeEvent(QEvent* event)
{
    // Disabling drops all values, so the next paint shows every cell hatched until new values
    // arrive.
    if (event->type() == QEvent::EnabledChange && !isEnabled()) {
        clearValues();
        update();
    }
    QWidget::changeEvent(event);
}
