/*
 * Turns node snapshots, trends and history answers into the texts, colours and chart points the
 * detail page shows, with no widgets involved. Most colour choices go through byThresholds, a
 * two-step scale of orange and then red over the primary colour, with each caller giving its own
 * steps. An absent value turns into "--" in dark grey. The functions are independent of each other
 * and keep no state.
 */
#include "ui/detail/node_detail_figures.h"

#include "core/expiry.h"
#include "core/format.h"
#include "theme/app_colors.h"
#include "theme/status_colors.h"
#include "ui/widgets/material_icon.h"

namespace detail_figures {

namespace {

QColor white() { return AppColors::color(AppColors::primary); }
QColor orange() { return AppColors::color(AppColors::warning); }
QColor red() { return AppColors::color(AppColors::error); }
QColor grey() { return AppColors::color(AppColors::secondaryText); }
QColor darkGrey() { return AppColors::color(AppColors::missingText); }

// Checked from the top: with steps 70 and 90, 95 is red, 75 is orange and 69.9 is white. A value
// equal to a step takes that step's colour.
QColor byThresholds(double value, double first, double second) {
  if (value >= second) return red();
  if (value >= first) return orange();
  return white();
}

// Zero-padded to two digits, so 7 becomes "07".
QString twoDigits(int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }
QString monthDay(const QDateTime& t) { return twoDigits(t.date().month()) + u'-' + twoDigits(t.date().day()); }

}  // namespace

// The traffic scale moves the orange step from 70 to 80: 75 % is orange on the CPU ring but white
// on the traffic ring.
QColor ringColor(double percent, bool trafficScale) { return byThresholds(percent, trafficScale ? 80 : 70, 90); }

Gauge cpuGauge(const NodeSnapshot& node) {
  QString detail = QString::number(node.cpuCores()) + QStringLiteral(" 核");
  if (node.loadAverage()) {
    QString load = *node.loadAverage();
    // The load text is copied before the replace, so the snapshot keeps its own; "0.52 0.48 0.40"
    // shows as "0.52/0.48/0.40".
    detail += QStringLiteral(" · 负载 ") + load.replace(u' ', u'/');
  }
  return Gauge{QStringLiteral("CPU"), Format::percent(node.cpuPercent()), detail, node.cpuModel(), node.cpuPercent()};
}

Gauge memoryGauge(const NodeSnapshot& node) {
  std::optional<QString> note;
  if (node.swapPercent()) note = QStringLiteral("Swap ") + Format::percent(*node.swapPercent());
  return Gauge{QStringLiteral("内存"), Format::percent(node.memoryPercent()),
               Format::bytesPair(node.memoryUsed(), node.memoryTotal()), note, node.memoryPercent()};
}

Gauge diskGauge(const NodeSnapshot& node) {
  // A total of 0 or less gives 0 % and a "--" detail instead of a division.
  const bool known = node.diskTotal() > 0;
  const double p = known ? node.diskUsed() / node.diskTotal() * 100 : 0;
  return Gauge{QStringLiteral("硬盘"), Format::percent(p),
               known ? Format::bytesPair(node.diskUsed(), node.diskTotal()) : QStringLiteral("--"), std::nullopt, p};
}

Gauge trafficGauge(const NodeSnapshot& node, const std::optional<TrafficSummary>& summary) {
  // The summary's usage is taken whenever it is present, but its limit only above 0, so a summary
  // limit of 0 falls back to the snapshot's limit.
  const std::optional<double> used = summary && summary->used ? summary->used : node.trafficUsed();
  const std::optional<double> limit =
      summary && summary->limit && *summary->limit > 0 ? summary->limit : node.trafficLimit();
  std::optional<double> ratio;
  // Example: 50 GB used of a 200 GB limit gives 25. A limit of 0 or a missing usage leaves ratio
  // empty, hence "不限" and a ring of 0.
  if (limit && *limit > 0 && used) ratio = *used / *limit * 100;
  QString detail = QStringLiteral("--");
  if (used) {
    detail = Format::bytesShort(*used);
    if (limit) detail += QStringLiteral(" / ") + Format::bytesShort(*limit);
  }
  std::optional<QString> note;
  // Only the summary supplies the reset date; without a valid one the note stays absent.
  if (summary && summary->nextReset.isValid()) note = Format::date(summary->nextReset) + QStringLiteral(" 重置");
  return Gauge{QStringLiteral("月流量"),
               ratio ? Format::percent(*ratio) : QStringLiteral("不限"),
               detail,
               note,
               ratio.value_or(0),
               true};
}

std::optional<QString> trafficSubtitle(const QList<ChartPoint>& points, std::optional<double> todayUsed) {
  // value is summed as download and value2 as upload, with a missing value2 counting as 0.
  if (points.isEmpty()) return std::nullopt;
  double down = 0;
  double up = 0;
  for (const ChartPoint& p : points) {
    down += p.value;
    up += p.value2.value_or(0);
  }
  QString text =
      QStringLiteral("下行 ") + Format::bytesShort(down) + QStringLiteral(" · 上行 ") + Format::bytesShort(up);
  if (todayUsed) text += QStringLiteral(" · 今日 ") + Format::bytesShort(*todayUsed);
  return text;
}

QString trafficTimeLabel(TrafficRange range, const QDateTime& time) {
  switch (range) {
    case TrafficRange::hours: return twoDigits(time.time().hour()) + QStringLiteral(":00");
    case TrafficRange::days: return monthDay(time);
    // Months show the last two digits of the year, then the month.
    case TrafficRange::months: return twoDigits(time.date().year() % 100) + u'-' + twoDigits(time.date().month());
  }
  return {};
}

QString performanceTimeLabel(PerformanceRange range, const QDateTime& time) {
  switch (range) {
    // Only the realtime range adds seconds, since its samples are seconds apart.
    case PerformanceRange::realtime: return Format::time(time) + u':' + twoDigits(time.time().second());
    case PerformanceRange::hour:
    case PerformanceRange::day: return Format::time(time);
    case PerformanceRange::week:
    case PerformanceRange::month: return monthDay(time);
  }
  return {};
}

QString qualityTimeLabel(QualityRange range, const QDateTime& time) {
  return range == QualityRange::week || range == QualityRange::month ? monthDay(time) : Format::time(time);
}

QList<ChartPoint> realtimePoints(const NodeTrend* trend, const QDateTime& now, bool network) {
  if (!trend) return {};
  using Series = NodeTrend::Series;
  // n, the CPU series length, anchors the times: point i sits (n − 1 − i) × 2 s before now, so
  // with n = 5 index 4 is at now and index 0 is 8 s earlier. count keeps every index inside each
  // series read.
  const int n = trend->size(Series::cpu);
  const Series first = network ? Series::netIn : Series::cpu;
  const Series second = network ? Series::netOut : Series::memory;
  // The series grow together; a shorter one would only mean a sample still being pushed.
  const int count = std::min({n, trend->size(first), trend->size(second)});
  QList<ChartPoint> points;
  points.reserve(count);
  for (int i = 0; i < count; ++i) {
    points.append(
        ChartPoint{now.addSecs(-qint64(n - 1 - i) * 2), trend->at(first, i), trend->at(second, i), std::nullopt});
  }
  return points;
}

bool hasSwap(const QList<ChartPoint>& points) {
  return std::any_of(points.cbegin(), points.cend(), [](const ChartPoint& p) { return p.value3.value_or(0) > 0; });
}

QualityAverages qualityAverages(const QualityHistory* history) {
  if (!history) return {};
  double latencySum = 0;
  int latencyCount = 0;
  double lossSum = 0;
  int lossCount = 0;
  // Example: latencies 0, 50 and 70 average 60 over two points, the 0 counting as no sample; with
  // no usable point the panel's avgLatency is kept. Loss falls back to 100 minus avgSuccessRate,
  // so 98.5 gives 1.5.
  for (const ChartPoint& p : history->points) {
    if (p.value > 0) latencySum += p.value, ++latencyCount;
    if (p.value2) lossSum += *p.value2, ++lossCount;
  }
  QualityAverages out;
  out.latency = latencyCount ? std::optional<double>(latencySum / latencyCount) : history->avgLatency;
  if (lossCount) out.loss = lossSum / lossCount;
  else if (history->avgSuccessRate) out.loss = 100 - *history->avgSuccessRate;
  return out;
}

Figure latencyFigure(std::optional<double> ms) {
  if (!ms) return Figure{QStringLiteral("--"), darkGrey()};
  // Rounding applies to the text only: 99.6 ms is written as whole milliseconds yet stays white.
  return Figure{Format::fixed(*ms, 0) + QStringLiteral(" ms"), byThresholds(*ms, 100, 200)};
}

Figure lossFigure(std::optional<double> percent) {
  if (!percent) return Figure{QStringLiteral("--"), darkGrey()};
  // With steps 1 and 10, 0.5 % is white, 2.3 % orange and 12 % red.
  return Figure{Format::fixed(*percent, 1) + u'%', byThresholds(*percent, 1, 10)};
}

QString targetLabel(const MonitorTarget& target) {
  if (target.regionName && !target.regionName->isEmpty())
    return *target.regionName + QStringLiteral(" · ") + target.name;
  return target.name;
}

QList<Chip> headerChips(const NodeSnapshot& node, const QDateTime& now) {
  QList<Chip> chips;
  // The status chip is always the first one; its text follows online state alone, while its colour
  // follows the node's health.
  chips.append(Chip{MaterialIcon::dns, node.online() ? QStringLiteral("在线") : QStringLiteral("离线"),
                    nodeHealthColor(node.health())});
  if (node.hostname()) chips.append(Chip{MaterialIcon::terminal, *node.hostname(), grey()});
  if (const std::optional<QDateTime> expiry = node.expiresAt()) {
    // An expired date reads 已过期, otherwise 剩 and Expiry's label; either way the colour comes from
    // Expiry's tone.
    const QString text =
        Expiry::isExpired(*expiry, now) ? QStringLiteral("已过期") : QStringLiteral("剩 ") + Expiry::label(expiry, now);
    chips.append(Chip{MaterialIcon::calendarToday, text, expiryToneColor(Expiry::tone(expiry, now))});
  }
  if (node.uptimeSeconds()) chips.append(Chip{MaterialIcon::schedule, Format::duration(*node.uptimeSeconds()), grey()});
  // Platform and tags carry icon 0, meaning no icon.
  if (node.platform()) chips.append(Chip{0, *node.platform(), grey()});
  for (const QString& tag : node.tags()) chips.append(Chip{0, tag, grey()});
  return chips;
}

double partitionPercent(const DiskPartition& partition) {
  return partition.total > 0 ? partition.used / partition.total * 100 : 0;
}

// The text turns red only at 90; the bar, through byThresholds, also turns orange from 70.
QColor partitionTextColor(double percent) { return percent >= 90 ? red() : white(); }

QColor usageBarColor(double percent) { return byThresholds(percent, 70, 90); }

}  // namespace detail_figures
