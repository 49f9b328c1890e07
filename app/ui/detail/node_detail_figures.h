#pragma once

#include "detail/detail_api.h"
#include "nodes/node_snapshot.h"
#include "nodes/node_trend.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// What the node detail page shows, worked out from a snapshot, a trend or a history answer, without
// widgets: texts, colours, chart points. The page's views only lay these out.
namespace detail_figures {

// A gauge's ring: red from 90, orange from 70 (80 on the traffic scale), else white.
QColor ringColor(double percent, bool trafficScale);

struct Gauge {
  QString label;
  QString value;
  QString detail;
  std::optional<QString> note;
  double percent = 0;  // the ring's fill, in per cent (unclamped)
  bool trafficScale = false;
};
Gauge cpuGauge(const NodeSnapshot& node);
Gauge memoryGauge(const NodeSnapshot& node);
Gauge diskGauge(const NodeSnapshot& node);
// Usage and limit from the traffic answer's summary where it has them (a limit only above 0), else
// from the snapshot; "不限" and an empty ring without a usable limit.
Gauge trafficGauge(const NodeSnapshot& node, const std::optional<TrafficSummary>& summary);

// "下行 … · 上行 …", with " · 今日 …" when today's usage is known; none without points.
std::optional<QString> trafficSubtitle(const QList<ChartPoint>& points, std::optional<double> todayUsed);

// Time labels of the charts.
QString trafficTimeLabel(TrafficRange range, const QDateTime& time);          // "09:00", "03-07", "26-05"
QString performanceTimeLabel(PerformanceRange range, const QDateTime& time);  // "09:07:05", "09:07", "03-07"
QString qualityTimeLabel(QualityRange range, const QDateTime& time);          // "09:07" or "03-07"

// The realtime chart points of a trend: the newest sample at `now`, each earlier one 2 s before the
// next, whatever the real spacing. CPU and memory, or receive and send rates with `network`.
QList<ChartPoint> realtimePoints(const NodeTrend* trend, const QDateTime& now, bool network);
// A load history shows swap when some point has swap above 0.
bool hasSwap(const QList<ChartPoint>& points);

// The two averages of a quality history: latency over the points above 0 (else the panel's own),
// loss over the points that have one (else 100 − the panel's success rate).
struct QualityAverages {
  std::optional<double> latency;
  std::optional<double> loss;
};
QualityAverages qualityAverages(const QualityHistory* history);

// A figure of the network section: its text and colour; "--" in dark grey when absent.
struct Figure {
  QString text;
  QColor color;
};
// Whole milliseconds with " ms"; red from 200, orange from 100, else white (by the unrounded value).
Figure latencyFigure(std::optional<double> ms);
// One decimal with "%"; red from 10, orange from 1, else white.
Figure lossFigure(std::optional<double> percent);

// "region · name", or the name alone.
QString targetLabel(const MonitorTarget& target);

// One chip of the header: an icon (a Material icon code point, 0 for none), a text and its colour.
struct Chip {
  char16_t icon = 0;
  QString text;
  QColor color;

  friend bool operator==(const Chip&, const Chip&) = default;
};
// Status, host name, expiry, uptime, platform and tags, each when known, in that order.
QList<Chip> headerChips(const NodeSnapshot& node, const QDateTime& now);

// A partition's usage in per cent (0 without a total) and the colours of its figure and bar.
double partitionPercent(const DiskPartition& partition);
QColor partitionTextColor(double percent);  // red from 90, else white
QColor usageBarColor(double percent);       // red from 90, orange from 70, else white

}  // namespace detail_figures
