/*
 * Free functions that turn chart data into plot coordinates and readout text. Times become
 * millisecond positions, timeSpan and valueTop fix the two scales, and xAt/yAt map into plotRect's
 * area, which leaves room for the value axis on the left and the time axis below. Bar helpers
 * divide the plot into equal slots. pickIndex maps a pointer x back to a point index, and the
 * readout builders describe the selected point.
 */
#include "ui/detail/chart_geometry.h"

#include "theme/app_colors.h"

#include <algorithm>
#include <cmath>

namespace chart_geometry {

double timePosition(const QDateTime& time) { return double(time.toMSecsSinceEpoch()); }

// Flooring drops fractions, e.g. 1500.7 becomes 1500 ms.
QDateTime timeAt(double position) { return QDateTime::fromMSecsSinceEpoch(qint64(std::floor(position))); }

TimeSpan timeSpan(const QList<double>& positions) {
  if (positions.isEmpty()) return {};
  const double minX = positions.first();
  // Takes the first and last positions, so the list must be in ascending order. A single point
  // gives maxX = minX + 1, which keeps xAt from dividing by zero.
  return {minX, std::max(positions.last(), minX + 1)};
}

QList<double> timePositions(const QList<ChartPoint>& points) {
  QList<double> out;
  out.reserve(points.size());
  for (const ChartPoint& p : points) out.append(timePosition(p.time));
  return out;
}

double lineMaxValue(const QList<ChartPoint>& points, const QList<ChartSeries>& series) {
  double m = 0;
  for (const ChartSeries& s : series) {
    // Missing series values count as 0, and m starts at 0, so negative values never lower the
    // maximum.
    for (qsizetype i = 0; i < points.size(); ++i) m = std::max(m, s.valueOf(points[i], i).value_or(0));
  }
  return m;
}

double barMaxValue(const QList<ChartPoint>& points) {
  double m = 0;
  // Bars stack, so the maximum is taken over value plus value2.
  for (const ChartPoint& p : points) m = std::max(m, p.value + p.value2.value_or(0));
  return m;
}

double valueTop(double maxValue, std::optional<double> fixedTop, double minTop) {
  if (fixedTop) return *fixedTop;
  // Adds 15% headroom, e.g. a maximum of 80 gives 92 unless minTop is larger. A maximum of zero or
  // below falls back to 1.
  return std::max(minTop, maxValue > 0 ? maxValue * 1.15 : 1.0);
}

QList<double> valueTicks(double top) { return {0, top / 2, top}; }

QList<double> gridValues(double top) { return {0, top / 4, top / 2, top * 3 / 4, top}; }

QList<double> timeTicks(TimeSpan span) {
  double interval = (span.maxX - span.minX) / 3;
  // A zero, negative or NaN span gives an interval of 1.
  if (!(interval > 0)) interval = 1;
  QList<double> ticks{span.minX};
  for (int k = 1; k <= 3; ++k) {
    const double x = span.minX + k * interval;
    // Candidates closer than half an interval to either end are skipped. For the span 0..300, the
    // interval is 100 and 300 is dropped, so the ticks are 0, 100 and 200.
    if (x - span.minX >= interval / 2 && span.maxX - x >= interval / 2) ticks.append(x);
  }
  return ticks;
}

QList<ChartThreshold> shownThresholds(const QList<ChartThreshold>& thresholds, double top) {
  QList<ChartThreshold> shown;
  for (const ChartThreshold& t : thresholds) {
    // A threshold exactly at top is not shown.
    if (t.value < top) shown.append(t);
  }
  return shown;
}

QRectF plotRect(QSizeF box) {
  // Both extents are clamped at 0 so that a box smaller than the axes gives an empty plot.
  return QRectF(valueAxisWidth, plotTopInset, std::max(0.0, box.width() - valueAxisWidth),
                std::max(0.0, box.height() - timeAxisHeight - plotTopInset));
}

double xAt(const QRectF& plot, TimeSpan span, double position) {
  return plot.left() + (position - span.minX) / (span.maxX - span.minX) * plot.width();
}

// A value of 0 lands on plot.bottom() and a value equal to top lands on plot.top().
double yAt(const QRectF& plot, double top, double value) { return plot.bottom() - value / top * plot.height(); }

// Aims at about four labels: 10 bars give a step of 3, so bars 0, 3, 6 and 9 are labelled.
int barLabelStep(qsizetype count) { return std::max<int>(1, int((count + 3) / 4)); }

bool hasBarLabel(qsizetype index, qsizetype count) { return index % barLabelStep(count) == 0 || index == count - 1; }

// 200/count pixels, with a floor of 2; no bars gives width 0.
double barWidth(qsizetype count) { return count > 0 ? std::max(2.0, 200.0 / double(count)) : 0; }

double barCenter(const QRectF& plot, qsizetype index, qsizetype count) {
  return plot.left() + (double(index) + 0.5) * plot.width() / double(count);
}

BarRects barRects(const QRectF& plot, qsizetype index, qsizetype count, const ChartPoint& point, double top) {
  // Capped at the slot width, e.g. a 400 px plot with 10 bars has slots of 40 and bars of 20.
  const double width = std::min(barWidth(count), plot.width() / double(count));
  const double left = barCenter(plot, index, count) - width / 2;
  // Negative parts are clamped to 0. The first rect runs from the baseline up to value, and the
  // second is stacked on top up to the total.
  const double lower = std::max(0.0, point.value);
  const double total = lower + std::max(0.0, point.value2.value_or(0));
  const double yLower = yAt(plot, top, lower);
  const double yTotal = yAt(plot, top, total);
  return {QRectF(left, yLower, width, plot.bottom() - yLower), QRectF(left, yTotal, width, yLower - yTotal)};
}

QRect pixelRect(const QRectF& rect) {
  const int left = int(std::lround(rect.left()));
  // Right is forced past left so that every bar covers at least one pixel column.
  const int right = std::max(left + 1, int(std::lround(rect.right())));
  const int top = int(std::lround(rect.top()));
  const int bottom = int(std::lround(rect.bottom()));
  // The two-point QRect constructor takes an inclusive corner, hence the minus one.
  return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

QColor blended(const QColor& color, const QColor& surface, double opacity) {
  // A linear mix per channel, e.g. 200 at opacity 0.25 over 0 gives 50. The result is opaque.
  const auto mix = [opacity](int c, int s) { return int(std::lround(c * opacity + s * (1 - opacity))); };
  return QColor(mix(color.red(), surface.red()), mix(color.green(), surface.green()),
                mix(color.blue(), surface.blue()));
}

std::optional<int> pickIndex(double x, double width, qsizetype count) {
  const double usable = width - valueAxisWidth;
  if (!(usable > 0) || count <= 0) return std::nullopt;
  // The fraction runs across the area right of the value axis and is clamped to the ends. With
  // usable 300, count 4 and x at 150 past the axis, 0.5 × 3 rounds to index 2.
  const double fraction = std::clamp((x - valueAxisWidth) / usable, 0.0, 1.0);
  return int(std::round(fraction * double(count - 1)));
}

std::optional<int> keptSelection(std::optional<int> selected, qsizetype count) {
  // A selection at or past count is cleared when the list gets shorter.
  if (selected && *selected >= count) return std::nullopt;
  return selected;
}

ChartReadout lineReadout(const QList<ChartPoint>& points, const QList<ChartSeries>& series, std::optional<int> selected,
                         const ChartValueFormat& valueFormat, const ChartTimeFormat& timeFormat) {
  ChartReadout readout;
  // With no valid selection, the readout has no title and no entries.
  if (!selected || *selected < 0 || *selected >= points.size()) return readout;
  const ChartPoint& point = points[*selected];
  readout.title = timeFormat(point.time);
  for (const ChartSeries& s : series) {
    // Series that have no value at this point add no entry.
    if (const auto v = s.valueOf(point, *selected)) readout.entries.append({s.label + u' ' + valueFormat(*v), s.color});
  }
  return readout;
}

ChartReadout barReadout(const QList<ChartPoint>& points, std::optional<int> selected,
                        const ChartValueFormat& valueFormat, const ChartTimeFormat& timeFormat,
                        const QString& firstLabel, const QString& secondLabel, bool showSecond) {
  ChartReadout readout;
  if (!selected || *selected < 0 || *selected >= points.size()) return readout;
  const ChartPoint& point = points[*selected];
  readout.title = timeFormat(point.time);
  readout.entries.append({firstLabel + u' ' + valueFormat(point.value), AppColors::color(AppColors::primary)});
  // The second entry shows value2, or 0 when it is absent, and is added only when showSecond is
  // set.
  if (showSecond) {
    readout.entries.append(
        {secondLabel + u' ' + valueFormat(point.value2.value_or(0)), AppColors::color(AppColors::secondaryText)});
  }
  return readout;
}

}  // namespace chart_geometry
