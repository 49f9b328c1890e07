#pragma once

#include "detail/detail_api.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

// One line of a line chart. `valueOf` receives the chart's point and its index in the caller's list;
// a caller whose records carry more than a ChartPoint keeps its own list and looks the record up by
// that index, so nothing of it is lost when the chart holds plain points. Nothing means the series has
// no value there.
struct ChartSeries {
  QString label;
  QColor color;
  std::function<std::optional<double>(const ChartPoint& point, qsizetype index)> valueOf;
};

// A dashed horizontal line of a line chart.
struct ChartThreshold {
  double value = 0;
  QColor color;
};

using ChartValueFormat = std::function<QString(double)>;
using ChartTimeFormat = std::function<QString(const QDateTime&)>;

// What the readout line above a chart shows: a title and coloured entries, or (without a title) the hint.
struct ChartReadout {
  std::optional<QString> title;
  QList<std::pair<QString, QColor>> entries;
};

// The geometry of both charts as pure functions: ranges, ticks, rectangles and the picked point. The
// widgets only paint what these return.
namespace chart_geometry {

inline constexpr double readoutHeight = 18;
inline constexpr double readoutGap = 4;
inline constexpr double valueAxisWidth = 44;
inline constexpr double timeAxisHeight = 20;
// Room above the plot so the top value label is not cut in half.
inline constexpr double plotTopInset = 6;

// Milliseconds since the epoch, as the time axis counts.
double timePosition(const QDateTime& time);
// The local date-time of an axis position, in whole milliseconds.
QDateTime timeAt(double position);

// The time axis of a line chart: the first point's position to the last one's, at least 1 ms wide.
// The points are neither sorted nor searched.
struct TimeSpan {
  double minX = 0;
  double maxX = 1;
};
TimeSpan timeSpan(const QList<double>& positions);
// Each point's time position, in list order. Reading a local date-time's instant asks the system's
// zone rules, so charts do it once per new set of points rather than on every paint.
QList<double> timePositions(const QList<ChartPoint>& points);

// Largest value of any series at any point, at least 0 (a missing value counts as 0).
double lineMaxValue(const QList<ChartPoint>& points, const QList<ChartSeries>& series);
// Largest stacked total (value + value2) of the bars, at least 0.
double barMaxValue(const QList<ChartPoint>& points);
// The top of the value axis: the fixed top when given, else 15 % above the largest value (1 when that
// is 0), never below `minTop`.
double valueTop(double maxValue, std::optional<double> fixedTop, double minTop);

// Value-axis labels: 0, top / 2 and top. Grid lines: every top / 4, both ends included.
QList<double> valueTicks(double top);
QList<double> gridValues(double top);
// Time-axis label positions: every third of the span from minX, keeping minX and only those at least
// half an interval away from both ends.
QList<double> timeTicks(TimeSpan span);
// The thresholds that are drawn: those strictly below the top.
QList<ChartThreshold> shownThresholds(const QList<ChartThreshold>& thresholds, double top);

// The plot inside a chart box of this size: right of the value axis, above the time axis.
QRectF plotRect(QSizeF box);
double xAt(const QRectF& plot, TimeSpan span, double position);
double yAt(const QRectF& plot, double top, double value);

// Bars: labelled every ceil(n / 4) bars and the last one; max(2, 200 / n) pixels wide (narrowed to
// its slot when the plot is too narrow for that); spread evenly over the plot.
int barLabelStep(qsizetype count);
bool hasBarLabel(qsizetype index, qsizetype count);
double barWidth(qsizetype count);
double barCenter(const QRectF& plot, qsizetype index, qsizetype count);
struct BarRects {
  QRectF lower;  // 0 to value
  QRectF upper;  // value to value + value2
};
BarRects barRects(const QRectF& plot, qsizetype index, qsizetype count, const ChartPoint& point, double top);
// A rectangle on whole pixels, its edges rounded, so parts that share an edge stay adjacent.
QRect pixelRect(const QRectF& rect);
// `color` at `opacity` over an opaque `surface`, as one opaque colour.
QColor blended(const QColor& color, const QColor& surface, double opacity);

// The point a press or drag at x selects in an area `width` wide: proportional to x past the value
// axis, rounded to the nearest index. Nothing when the area is no wider than the axis or has no points.
std::optional<int> pickIndex(double x, double width, qsizetype count);
// A selection after the chart got `count` new points: kept unless out of range.
std::optional<int> keptSelection(std::optional<int> selected, qsizetype count);

ChartReadout lineReadout(const QList<ChartPoint>& points, const QList<ChartSeries>& series, std::optional<int> selected,
                         const ChartValueFormat& valueFormat, const ChartTimeFormat& timeFormat);
ChartReadout barReadout(const QList<ChartPoint>& points, std::optional<int> selected,
                        const ChartValueFormat& valueFormat, const ChartTimeFormat& timeFormat,
                        const QString& firstLabel, const QString& secondLabel, bool showSecond);

}  // namespace chart_geometry
