/*
 * Paints the line chart, the stacked bar chart and the legend from what chart_geometry computes.
 * ChartFrame fills the card surface and draws either the placeholder or the readout line. It then
 * shifts the painter below the readout and hands the rest to the subclass's paintChart. Presses
 * and drags below the readout turn an x position into a selected index and repaint. Each
 * setOptions ends in applyLayout, so the height, point count and selection follow the new data.
 * The line chart caches everything but its selection line in an image; the bar chart repaints
 * whole, dimming unselected bars.
 */
#include "ui/detail/charts.h"

#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "ui/widgets/flow_layout.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QtMath>

#include <algorithm>

namespace {

namespace geo = chart_geometry;

// Drawn in the readout line whenever the readout carries no title.
const QString kReadoutHint = QStringLiteral("点按或左右拖动查看数值");

constexpr double kReadoutEntryGap = 10;
constexpr double kLabelGap = 4;  // between the plot and a time label, and a value label and the plot
constexpr double kLineWidth = 1.4;
constexpr double kMarkWidth = 0.8;  // threshold and selection lines
constexpr double kGridWidth = 0.5;
constexpr double kDimmedOpacity = 0.45;

// The metrics are built from the fonts declared above them; members initialise in declaration
// order, so moving a metrics member above its font would measure an unset font.
struct ChartFonts {
  QFont axis = AppTheme::fontOf(9);
  QFont readout = AppTheme::fontOf(11);
  QFont readoutEntry = AppTheme::fontOf(11, QFont::DemiBold);
  QFont placeholder = AppTheme::fontOf(14);
  QFontMetricsF axisMetrics{axis};
  QFontMetricsF readoutMetrics{readout};
  QFontMetricsF entryMetrics{readoutEntry};
};

// Built on first use and then shared by every chart and legend, so fonts and metrics are not
// rebuilt on each paint.
const ChartFonts& fonts() {
  static const ChartFonts f;
  return f;
}

QColor colorOf(QRgb argb) { return AppColors::color(argb); }

QColor surface() { return AppColors::color(AppColors::card); }

// One part of a bar; the bar's outer corners lose their corner pixel (a 1 px radius).
void fillBarPart(QPainter& p, QRect r, const QColor& color, bool roundTop, bool roundBottom) {
  if (r.isEmpty()) return;
  // Trimming needs at least 3 px of width so the shortened edge row keeps a pixel. A 5×10 part
  // with a rounded top gets a 3 px row at left + 1, and the rest is filled as 5×9.
  const bool round = r.width() >= 3 && r.height() >= 2;
  if (round && roundTop) {
    p.fillRect(QRect(r.left() + 1, r.top(), r.width() - 2, 1), color);
    r.setTop(r.top() + 1);
  }
  // Height is checked again because trimming the top may have left a single row; that row is then
  // filled at full width rather than trimmed twice.
  if (round && roundBottom && r.height() >= 2) {
    p.fillRect(QRect(r.left() + 1, r.bottom(), r.width() - 2, 1), color);
    r.setBottom(r.bottom() - 1);
  }
  p.fillRect(r, color);
}

void paintReadout(QPainter& p, const QRectF& line, const ChartReadout& readout) {
  const ChartFonts& f = fonts();
  if (!readout.title) {
    p.setFont(f.readout);
    p.setPen(colorOf(AppColors::missingText));
    p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
               f.readoutMetrics.elidedText(kReadoutHint, Qt::ElideRight, line.width()));
    return;
  }
  p.setFont(f.readout);
  p.setPen(colorOf(AppColors::secondaryText));
  const QString title = f.readoutMetrics.elidedText(*readout.title, Qt::ElideRight, line.width());
  p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, title);
  // Entries start right after the title's drawn width, not after the whole line.
  double x = line.left() + f.readoutMetrics.horizontalAdvance(title);
  if (readout.entries.isEmpty()) return;
  // The entries share what the title leaves; each one that does not fit its share is elided.
  const double count = double(readout.entries.size());
  // With a 300 px line, a 100 px title and 2 entries, each entry gets (300 − 100 − 2·10) / 2 = 90
  // px. When the title fills the line, the share is clamped to 0 rather than going negative.
  const double share = std::max(0.0, (line.right() - x - kReadoutEntryGap * count) / count);
  p.setFont(f.readoutEntry);
  for (const auto& [text, color] : readout.entries) {
    x += kReadoutEntryGap;
    const QString shown = f.entryMetrics.elidedText(text, Qt::ElideRight, share);
    p.setPen(color);
    p.drawText(QRectF(x, line.top(), share, line.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
    // x advances by the text actually drawn, so short entries pack to the left; the share itself
    // stays fixed for later entries.
    x += f.entryMetrics.horizontalAdvance(shown);
  }
}

}  // namespace

ChartFrame::ChartFrame(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // paintEvent always fills the whole rect first, so Qt can skip erasing the background.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void ChartFrame::applyLayout(double chartHeight, qsizetype pointCount) {
  // A 120 px chart box becomes a fixed height of 120 + 18 + 4 = 142.
  setFixedHeight(qRound(chartHeight + geo::readoutHeight + geo::readoutGap));
  m_count = pointCount;
  // Clears the selection when its index no longer exists among the new points.
  m_selected = geo::keptSelection(m_selected, pointCount);
  update();
}

void ChartFrame::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF all(0, 0, width(), height());
  p.fillRect(rect(), surface());
  // The placeholder takes the full height, with no readout and no chart.
  if (showsPlaceholder()) {
    p.setFont(fonts().placeholder);
    p.setPen(colorOf(AppColors::secondaryText));
    p.drawText(all, Qt::AlignCenter, placeholderText());
    return;
  }
  paintReadout(p, QRectF(0, 0, width(), geo::readoutHeight), readout());
  const double top = geo::readoutHeight + geo::readoutGap;
  // paintChart works in box-local coordinates: the box starts at y 0 and is height() − 22 tall.
  p.translate(0, top);
  paintChart(p, QRectF(0, 0, width(), height() - top));
}

void ChartFrame::mousePressEvent(QMouseEvent* event) {
  // Presses on the readout line, with other buttons or over the placeholder start no drag.
  if (event->button() != Qt::LeftButton || showsPlaceholder() ||
      event->position().y() < geo::readoutHeight + geo::readoutGap) {
    QWidget::mousePressEvent(event);
    return;
  }
  m_dragging = true;
  pick(event->position().x());
}

void ChartFrame::mouseMoveEvent(QMouseEvent* event) {
  // Moves matter only during a drag; hovering selects nothing.
  if (!m_dragging) {
    QWidget::mouseMoveEvent(event);
    return;
  }
  pick(event->position().x());
}

void ChartFrame::mouseReleaseEvent(QMouseEvent* event) {
  // Only the left button ends the drag; the selection itself stays.
  if (event->button() == Qt::LeftButton) m_dragging = false;
  QWidget::mouseReleaseEvent(event);
}

void ChartFrame::pick(double x) {
  const auto index = geo::pickIndex(x, width(), m_count);
  // No repaint when the x picks nothing (no points, or the area is no wider than the value axis)
  // or picks the point already selected.
  if (!index || index == m_selected) return;
  m_selected = index;
  update();
}

void ChartFrame::paintValueAxis(QPainter& p, const QRectF& plot, double top, const ChartValueFormat& format) {
  p.setPen(QPen(colorOf(AppColors::fill), kGridWidth));
  // Grid lines at every quarter of the top, drawn under the labels.
  for (double v : geo::gridValues(top)) {
    const double y = geo::yAt(plot, top, v);
    p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
  }
  const ChartFonts& f = fonts();
  p.setFont(f.axis);
  p.setPen(colorOf(AppColors::missingText));
  const double labelHeight = f.axisMetrics.height();
  for (double v : geo::valueTicks(top)) {
    const double y = geo::yAt(plot, top, v);
    // The label box spans from x 0 to kLabelGap before the plot and is centred on its grid line.
    const QRectF rect(0, y - labelHeight / 2, plot.left() - kLabelGap, labelHeight);
    p.drawText(rect, Qt::AlignRight | Qt::AlignVCenter,
               f.axisMetrics.elidedText(format(v), Qt::ElideLeft, rect.width()));
  }
}

void ChartFrame::paintTimeLabel(QPainter& p, const QRectF& box, const QRectF& plot, double x, const QString& text) {
  const ChartFonts& f = fonts();
  const double w = f.axisMetrics.horizontalAdvance(text);
  // Centred under its position, but kept inside the box at both ends.
  const double left = std::clamp(x - w / 2, box.left(), std::max(box.left(), box.right() - w));
  p.setFont(f.axis);
  p.setPen(colorOf(AppColors::missingText));
  // One extra pixel of width keeps fractional advances from clipping the last glyph.
  p.drawText(QRectF(left, plot.bottom() + kLabelGap, w + 1, f.axisMetrics.height()), Qt::AlignLeft | Qt::AlignTop,
             text);
}

TrendLineChart::TrendLineChart(QWidget* parent) : TrendLineChart(Options{}, parent) {}

TrendLineChart::TrendLineChart(Options options, QWidget* parent) : ChartFrame(parent) {
  setOptions(std::move(options));
}

void TrendLineChart::setOptions(Options options) {
  m_options = std::move(options);
  // Time positions are computed once per new set of points; the cached layer is marked stale
  // before applyLayout schedules the repaint.
  m_positions = geo::timePositions(m_options.points);
  m_layerValid = false;
  applyLayout(m_options.height, m_options.points.size());
}

ChartReadout TrendLineChart::readout() const {
  return geo::lineReadout(m_options.points, m_options.series, selectedIndex(), m_options.valueFormat,
                          m_options.timeFormat);
}

void TrendLineChart::paintChart(QPainter& p, const QRectF& box) const {
  const qreal ratio = p.device()->devicePixelRatioF();
  const QSize pixels = (box.size() * ratio).toSize();
  // The layer is rebuilt after setOptions and whenever the box or the device pixel ratio changes.
  // A 300×120 box at ratio 2 becomes a 600×240 image drawn at logical size.
  if (!m_layerValid || m_layer.size() != pixels || m_layer.devicePixelRatio() != ratio) {
    m_layer = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    m_layer.setDevicePixelRatio(ratio);
    // Filled with the card surface, so the layer is opaque and matches the frame beneath it.
    m_layer.fill(surface());
    QPainter layer(&m_layer);
    layer.setRenderHint(QPainter::Antialiasing);
    paintLayer(layer, box);
    m_layerValid = true;
  }
  p.drawImage(box.topLeft(), m_layer);

  // The selection guard checks against m_positions, the list the x is read from.
  if (const auto selected = selectedIndex(); selected && *selected < m_positions.size()) {
    const QRectF plot = geo::plotRect(box.size());
    const double x = geo::xAt(plot, geo::timeSpan(m_positions), m_positions[*selected]);
    // save and restore scope the plot clip to the selection line.
    p.save();
    p.setClipRect(plot);
    p.setPen(QPen(colorOf(AppColors::secondaryText), kMarkWidth));
    p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    p.restore();
  }
}

void TrendLineChart::paintLayer(QPainter& p, const QRectF& box) const {
  const QList<ChartPoint>& points = m_options.points;
  const QRectF plot = geo::plotRect(box.size());
  const geo::TimeSpan span = geo::timeSpan(m_positions);
  // Without maxY, a largest value of 80 gives a top of 92, raised to minTop if that is higher.
  const double top = geo::valueTop(geo::lineMaxValue(points, m_options.series), m_options.maxY, m_options.minTop);

  paintValueAxis(p, plot, top, m_options.valueFormat);
  for (double tick : geo::timeTicks(span)) {
    paintTimeLabel(p, box, plot, geo::xAt(plot, span, tick), m_options.timeFormat(geo::timeAt(tick)));
  }

  // Labels are painted first; the clip then keeps lines and thresholds off the axes, including
  // values above a fixed maxY.
  p.setClipRect(plot);
  // Separate segments with square ends rasterise several times faster than one joined polyline, and
  // at this width the overlapping ends read as joins.
  QList<QLineF> segments;
  segments.reserve(points.size());
  for (const ChartSeries& series : m_options.series) {
    segments.clear();
    // Reset for each series, so one series' line never joins another's.
    std::optional<QPointF> previous;
    for (qsizetype i = 0; i < points.size(); ++i) {
      // A point without a value is left out, so the line joins its neighbours.
      const auto v = series.valueOf(points[i], i);
      if (!v) continue;
      // m_positions was built from the same point list, so index i matches.
      const QPointF here(geo::xAt(plot, span, m_positions[i]), geo::yAt(plot, top, *v));
      if (previous) segments.append(QLineF(*previous, here));
      previous = here;
    }
    p.setPen(QPen(series.color, kLineWidth, Qt::SolidLine, Qt::SquareCap));
    p.drawLines(segments);
  }
  // Thresholds at or above the top are not drawn.
  for (const ChartThreshold& t : geo::shownThresholds(m_options.thresholds, top)) {
    QColor color = t.color;
    color.setAlphaF(color.alphaF() * 0.5);
    QPen pen(color, kMarkWidth, Qt::CustomDashLine, Qt::FlatCap);
    // 4 / 0.8 = 5 pen widths, which is 4 px.
    pen.setDashPattern({4 / kMarkWidth, 4 / kMarkWidth});  // in pen widths: 4 px on, 4 px off
    p.setPen(pen);
    const double y = geo::yAt(plot, top, t.value);
    p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
  }
}

StackedBarChart::StackedBarChart(QWidget* parent) : StackedBarChart(Options{}, parent) {}

StackedBarChart::StackedBarChart(Options options, QWidget* parent) : ChartFrame(parent) {
  setOptions(std::move(options));
}

void StackedBarChart::setOptions(Options options) {
  m_options = std::move(options);
  // There is no cached layer here, so new options only need the layout update and its repaint.
  applyLayout(m_options.height, m_options.points.size());
}

ChartReadout StackedBarChart::readout() const {
  return geo::barReadout(m_options.points, selectedIndex(), m_options.valueFormat, m_options.timeFormat,
                         m_options.firstLabel, m_options.secondLabel, m_options.showSecond);
}

void StackedBarChart::paintChart(QPainter& p, const QRectF& box) const {
  const QList<ChartPoint>& points = m_options.points;
  const qsizetype n = points.size();
  const QRectF plot = geo::plotRect(box.size());
  // No fixed top and no minimum: with all totals 0, the axis runs to 1.
  const double top = geo::valueTop(geo::barMaxValue(points), std::nullopt, 0);
  const auto selected = selectedIndex();

  paintValueAxis(p, plot, top, m_options.valueFormat);
  // Opaque fills on whole pixels: a dimmed bar is its colour already mixed with the surface.
  const QColor white = colorOf(AppColors::primary);
  const QColor grey = colorOf(AppColors::missingText);
  const QColor dimmedWhite = geo::blended(white, surface(), kDimmedOpacity);
  const QColor dimmedGrey = geo::blended(grey, surface(), kDimmedOpacity);
  // Antialiasing off so integer rects fill whole pixels and stacked parts meet exactly.
  p.setRenderHint(QPainter::Antialiasing, false);
  for (qsizetype i = 0; i < n; ++i) {
    const geo::BarRects rects = geo::barRects(plot, i, n, points[i], top);
    // With no selection, no bar is dimmed.
    const bool dimmed = selected && *selected != i;
    const QRect lower = geo::pixelRect(rects.lower);
    const QRect upper = geo::pixelRect(rects.upper);
    // The lower part rounds its top only when nothing is stacked on it; the upper part rounds only
    // its top, since it sits on the lower part.
    fillBarPart(p, lower, dimmed ? dimmedWhite : white, upper.isEmpty(), true);
    fillBarPart(p, upper, dimmed ? dimmedGrey : grey, true, false);
  }
  // Antialiasing goes back on for the time labels.
  p.setRenderHint(QPainter::Antialiasing, true);
  for (qsizetype i = 0; i < n; ++i) {
    // Labels go on every ceil(n / 4)th bar and on the last.
    if (geo::hasBarLabel(i, n)) {
      paintTimeLabel(p, box, plot, geo::barCenter(plot, i, n), m_options.timeFormat(points[i].time));
    }
  }
}

namespace {
constexpr double kSwatchWidth = 8;
constexpr double kSwatchHeight = 2;
constexpr double kSwatchGap = 4;
constexpr double kLegendGap = 12;
}  // namespace

ChartLegend::ChartLegend(QList<Entry> entries, QWidget* parent) : QWidget(parent), m_entries(std::move(entries)) {
  // The height-for-width flag lets layouts ask heightForWidth as the legend wraps.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void ChartLegend::setEntries(QList<Entry> entries) {
  m_entries = std::move(entries);
  // updateGeometry makes the layout ask for the new height.
  updateGeometry();
  update();
}

QList<double> ChartLegend::itemWidths() const {
  QList<double> widths;
  for (const auto& [label, color] : m_entries) {
    // Each item's width is an 8 px swatch, a 4 px gap and the label measured in the readout font.
    widths.append(kSwatchWidth + kSwatchGap + fonts().readoutMetrics.horizontalAdvance(label));
  }
  return widths;
}

int ChartLegend::heightForWidth(int width) const {
  if (m_entries.isEmpty()) return 0;
  const auto positions = FlowLayout::positions(itemWidths(), width, kLegendGap);
  return (positions.last().second + 1) * qCeil(fonts().readoutMetrics.height());
}

QSize ChartLegend::sizeHint() const {
  double width = 0;
  for (double w : itemWidths()) width += w + kLegendGap;
  // Widths 40 and 60 sum to 124 with gaps; dropping the trailing gap gives 112. The height is
  // asked for the wider 124.
  return QSize(qCeil(std::max(0.0, width - kLegendGap)), heightForWidth(qCeil(width)));
}

void ChartLegend::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ChartFonts& f = fonts();
  const double lineHeight = qCeil(f.readoutMetrics.height());
  const auto positions = FlowLayout::positions(itemWidths(), width(), kLegendGap);
  p.setFont(f.readout);
  for (qsizetype i = 0; i < m_entries.size(); ++i) {
    const auto& [label, color] = m_entries[i];
    const double x = positions[i].first;
    const double y = positions[i].second * lineHeight;
    // The 2 px swatch is centred in the line: (16 − 2) / 2 = 7 px down for a 16 px line.
    p.fillRect(QRectF(x, y + (lineHeight - kSwatchHeight) / 2, kSwatchWidth, kSwatchHeight), color);
    p.setPen(colorOf(AppColors::secondaryText));
    p.drawText(QRectF(x + kSwatchWidth + kSwatchGap, y, width() - x, lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
               label);
  }
}
