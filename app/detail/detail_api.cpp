/*
 * Turns the panel's JSON answers for one node into chart series: network quality, monitor targets,
 * traffic and performance history, plus the fixed texts of each range enum. Every request goes
 * through fetch, which awaits the PanelApi call and hands the body to a static reader. Any reader
 * exception that is not a PanelError becomes a format error. Readers accept alternative key names
 * through firstOf and either a "data" wrapper or a bare body, and readTime places every timestamp.
 * Load and bandwidth series are then thinned by downsample, which averages chunks with Mean.
 */
#include "detail/detail_api.h"

#include "core/iso_time.h"
#include "core/json_read.h"
#include "core/panel_error.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace {

using boost::json::array;
using boost::json::object;
using boost::json::value;

// One row per QualityRange, in the enum's order, since the accessors below index the table by the
// enumerator's value.
struct RangeTexts {
  const char* label;
  const char* timeRange;
  const char* granularity;
  const char* detailLevel;
};

constexpr RangeTexts kQualityRanges[] = {
    {"1h", "1h", "m", "detailed"}, {"6h", "6h", "5m", "detailed"}, {"24h", "24h", "5m", "detailed"},
    {"7d", "7d", "h", "detailed"}, {"30d", "30d", "d", "day"},
};
// These tables are indexed by the enumerator value too, so each must keep its enum's order and
// number of members.
constexpr const char* kQualityNames[] = {"hour", "sixHours", "day", "week", "month"};
constexpr const char* kPerformanceQueries[] = {"10min", "1h", "24h", "7d", "30d"};
constexpr const char* kPerformanceNames[] = {"realtime", "hour", "day", "week", "month"};
constexpr const char* kTrafficNames[] = {"hours", "days", "months"};

// Returns the value of the first key present, so earlier names take precedence; when no key is
// present the result is null.
const value* firstOf(const object& o, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    if (const value* v = JsonRead::member(o, key)) return v;
  }
  return nullptr;
}

// Values up to 1 are taken as fractions and larger ones as percentages: 0.97 gives 97, 97 stays
// 97, exactly 1 gives 100, and 250 is clamped to 100. NaN or infinity gives none.
std::optional<double> successPercent(std::optional<double> v) {
  if (!v || !std::isfinite(*v)) return std::nullopt;
  const double percent = *v <= 1 ? *v * 100 : *v;
  return std::clamp(percent, 0.0, 100.0);
}

// A running mean. Each value enters divided by the count so far, so means of finite values stay
// finite (a plain sum of two latencies of 1e308 is already infinite); a mean that still is not
// finite counts as none.
class Mean {
 public:
  // Example: adding 10 gives 0 - 0/1 + 10/1 = 10, then adding 20 gives 10 - 10/2 + 20/2 = 15.
  void add(double value) {
    ++m_count;
    m_mean = (m_mean - m_mean / m_count) + value / m_count;
  }
  std::optional<double> value() const {
    if (m_count == 0 || !std::isfinite(m_mean)) return std::nullopt;
    return m_mean;
  }

 private:
  double m_mean = 0;
  int m_count = 0;
};

// Null-keeping numbers, aligned with the timestamps by position.
QList<std::optional<double>> numbers(const value* raw) {
  QList<std::optional<double>> out;
  // A missing or non-array member gives an empty list, so every lookup through at() yields none.
  if (!raw || !raw->is_array()) return out;
  const array& a = raw->get_array();
  out.reserve(qsizetype(a.size()));
  for (const value& v : a) out.append(JsonRead::optNum(&v));
  return out;
}

// Indices past the end of a shorter series read as none rather than out of range.
std::optional<double> at(const QList<std::optional<double>>& list, qsizetype i) {
  return i < list.size() ? list[i] : std::nullopt;
}

// Used by the traffic and performance readers; the quality and target readers read "data" as an
// array instead.
const object& payload(const object& body) {
  const value* data = JsonRead::member(body, "data");
  return data && data->is_object() ? data->get_object() : body;
}

const array& arrayOr(const value* v) {
  // Static, so the returned reference stays valid after the call when the member is absent.
  static const array empty;
  return v && v->is_array() ? v->get_array() : empty;
}

// Any JSON value as text: texts as they are, numbers in their shortest form, anything else as JSON.
QString anyText(const value& v) {
  if (auto s = JsonRead::str(&v)) return *s;
  return QString::fromStdString(boost::json::serialize(v));
}

// Entries may be arrays [received, sent, time] or objects with alias keys; a missing or unreadable
// number counts as 0.
QList<ChartPoint> trafficSeries(const value* raw, TrafficRange range, const QDateTime& now) {
  QList<ChartPoint> out;
  if (!raw || !raw->is_array()) return out;
  const array& entries = raw->get_array();
  const qsizetype n = qsizetype(entries.size());
  out.reserve(n);
  // The first day of the current month, the base for placing monthly entries that carry no time.
  const QDate monthStart(now.date().year(), now.date().month(), 1);
  for (qsizetype i = 0; i < n; ++i) {
    const value& entry = entries[size_t(i)];
    double received = 0;
    double sent = 0;
    QDateTime time;
    if (entry.is_array()) {
      const array& a = entry.get_array();
      if (a.size() > 0) received = JsonRead::optNum(&a[0]).value_or(0);
      if (a.size() > 1) sent = JsonRead::optNum(&a[1]).value_or(0);
      if (a.size() > 2) time = DetailApi::readTime(&a[2]);
    } else if (entry.is_object()) {
      const object& o = entry.get_object();
      received = JsonRead::optNum(firstOf(o, {"in", "download", "rx"})).value_or(0);
      sent = JsonRead::optNum(firstOf(o, {"out", "upload", "tx"})).value_or(0);
      time = DetailApi::readTime(firstOf(o, {"created_at", "timestamp", "date"}));
    }
    if (!time.isValid()) {
      // Entries without a time end at the present, one bucket apart.
      const int k = int(n - 1 - i);
      switch (range) {
        case TrafficRange::hours: time = now.addSecs(-qint64(k) * 3600); break;
        case TrafficRange::days: time = now.addSecs(-qint64(k) * 86400); break;
        case TrafficRange::months: time = QDateTime(monthStart.addMonths(-k), QTime(0, 0)); break;
      }
    }
    out.append(ChartPoint{time, received, sent, std::nullopt});
  }
  return out;
}

template <typename T>
QCoro::Task<T> fetch(PanelApi api, QString path, QueryParameters query, std::function<T(const object&)> read) {
  QCoro::Task<PanelEnvelope> request = api.get(std::move(path), std::move(query));
  const PanelEnvelope envelope = co_await std::move(request);
  // Only a PanelError leaves: whatever else a reader runs into means an answer it cannot take.
  try {
    co_return read(envelope.body);
  } catch (const PanelError&) {
    throw;
  } catch (const std::exception&) {
    // The reader's own message is dropped. Exceptions not derived from std::exception pass through
    // unchanged.
    throw PanelError(PanelErrorKind::format, DetailApi::incompatibleAnswerText());
  }
}

}  // namespace

QString qualityRangeLabel(QualityRange range) { return QString::fromLatin1(kQualityRanges[int(range)].label); }
QString qualityRangeTimeRange(QualityRange range) { return QString::fromLatin1(kQualityRanges[int(range)].timeRange); }
QString qualityRangeGranularity(QualityRange range) {
  return QString::fromLatin1(kQualityRanges[int(range)].granularity);
}
QString qualityRangeDetailLevel(QualityRange range) {
  return QString::fromLatin1(kQualityRanges[int(range)].detailLevel);
}
QString performanceRangeLabel(PerformanceRange range) {
  // Realtime has its own label; the others show their query value, so hour shows 1h.
  return range == PerformanceRange::realtime ? QStringLiteral("实时") : performanceRangeQuery(range);
}
QString performanceRangeQuery(PerformanceRange range) { return QString::fromLatin1(kPerformanceQueries[int(range)]); }
QString trafficRangeLabel(TrafficRange range) {
  switch (range) {
    case TrafficRange::hours: return QStringLiteral("24时");
    case TrafficRange::days: return QStringLiteral("31天");
    case TrafficRange::months: return QStringLiteral("12月");
  }
  // Reached only for a value outside the enum.
  return {};
}
QString qualityRangeText(QualityRange range) {
  return QStringLiteral("QualityRange.") + QString::fromLatin1(kQualityNames[int(range)]);
}
QString performanceRangeText(PerformanceRange range) {
  return QStringLiteral("PerformanceRange.") + QString::fromLatin1(kPerformanceNames[int(range)]);
}
QString trafficRangeText(TrafficRange range) {
  return QStringLiteral("TrafficRange.") + QString::fromLatin1(kTrafficNames[int(range)]);
}

QList<ChartPoint> downsample(const QList<ChartPoint>& points) {
  const qsizetype n = points.size();
  // Series of at most 240 points are returned as given.
  if (n <= maxHistoryPoints) return points;
  // Ceiling division: 1000 points give step 5 and 200 output points, while 241 points give step 2
  // and 121 output points.
  const qsizetype step = (n + maxHistoryPoints - 1) / maxHistoryPoints;
  QList<ChartPoint> out;
  out.reserve((n + step - 1) / step);
  for (qsizetype start = 0; start < n; start += step) {
    const qsizetype end = std::min(start + step, n);
    Mean value, value2, value3;
    for (qsizetype i = start; i < end; ++i) {
      const ChartPoint& p = points[i];
      value.add(p.value);
      if (p.value2) value2.add(*p.value2);
      if (p.value3) value3.add(*p.value3);
    }
    // A chunk without a mean first value is a missing sample, as a null one is when read.
    if (const std::optional<double> mean = value.value()) {
      out.append(ChartPoint{points[start].time, *mean, value2.value(), value3.value()});
    }
  }
  return out;
}

QString DetailApi::incompatibleAnswerText() { return QStringLiteral("数据格式不兼容，请升级面板后重试"); }

QString DetailApi::serverSegment(const QString& serverId) {
  std::optional<QString> segment = PanelEndpoint::segment(serverId);
  if (!segment) throw PanelError(PanelErrorKind::format, incompatibleAnswerText());
  return *std::move(segment);
}

QDateTime DetailApi::readTime(const value* v) {
  // Zero and negative numbers give an invalid time. Example: 1700000000 is taken as seconds and
  // becomes 1700000000000 ms, while 1700000000000 stays as milliseconds; fractions of a
  // millisecond are cut off.
  if (const auto n = JsonRead::optNum(v); n && *n > 0) {
    const double ms = std::trunc(*n <= 1e10 ? *n * 1000 : *n);
    if (ms > double(JsonRead::maxEpochMillis)) throw PanelError(PanelErrorKind::format, incompatibleAnswerText());
    return QDateTime::fromMSecsSinceEpoch(qint64(ms));
  }
  // Text that is not read as a number falls back to ISO parsing.
  if (v && v->is_string()) return parseIsoTime(JsonRead::text(v->get_string()));
  return {};
}

QDateTime DetailApi::parseIsoTime(QStringView s) { return IsoTime::parse(s).value_or(QDateTime()); }

QualityHistory DetailApi::readQuality(const object& body) {
  struct Bucket {
    Mean latency;
    Mean loss;
  };
  // Keyed by epoch milliseconds, so rows for the same instant share one bucket and the points come
  // out in ascending time order.
  std::map<qint64, Bucket> buckets;
  for (const value& item : arrayOr(JsonRead::member(body, "data"))) {
    if (!item.is_object()) continue;
    const object& row = item.get_object();
    const value* rawTime = JsonRead::member(row, "created_at");
    // "created_at" takes precedence over "timestamp".
    if (!rawTime) rawTime = JsonRead::member(row, "timestamp");
    const QDateTime time = readTime(rawTime);
    if (!time.isValid()) continue;
    const auto latency = JsonRead::optNum(row, "avg_time");
    const auto success = successPercent(JsonRead::optNum(row, "success_rate"));
    auto loss = JsonRead::optNum(row, "packet_loss");
    // Without a loss figure, loss is derived from success: a success rate of 0.98 becomes 98 %,
    // which gives a loss of 2.
    if (!loss && success) loss = 100 - *success;
    Bucket& bucket = buckets[time.toMSecsSinceEpoch()];
    // Non-positive latencies stay out of the mean; a bucket with none plots 0.
    if (latency && *latency > 0) bucket.latency.add(*latency);
    if (loss) bucket.loss.add(*loss);
  }
  QualityHistory history;
  history.points.reserve(qsizetype(buckets.size()));
  for (const auto& [ms, bucket] : buckets) {
    history.points.append(ChartPoint{QDateTime::fromMSecsSinceEpoch(ms), bucket.latency.value().value_or(0),
                                     bucket.loss.value(), std::nullopt});
  }
  // The summary figures do not depend on the points and stay none without a "stats" object.
  if (const value* stats = JsonRead::member(body, "stats"); stats && stats->is_object()) {
    history.avgLatency = JsonRead::optNum(stats->get_object(), "avg_latency");
    history.avgSuccessRate = successPercent(JsonRead::optNum(stats->get_object(), "avg_success_rate"));
  }
  return history;
}

QList<MonitorTarget> DetailApi::readTargets(const object& body) {
  QList<MonitorTarget> targets;
  for (const value& item : arrayOr(JsonRead::member(body, "data"))) {
    if (!item.is_object()) continue;
    const object& o = item.get_object();
    const value* id = JsonRead::member(o, "id");
    // Items without an id are skipped.
    if (!id) continue;
    MonitorTarget target;
    target.id = anyText(*id);
    // Cannot be null: the key list ends with "id", which was found above.
    target.name = anyText(*firstOf(o, {"name", "target_name", "id"}));
    if (const value* region = JsonRead::member(o, "region_name")) {
      // A region of any other type fails the whole read, not just this target.
      if (!region->is_string()) throw PanelError(PanelErrorKind::format, incompatibleAnswerText());
      target.regionName = JsonRead::text(region->get_string());
    }
    targets.append(std::move(target));
  }
  // Region by character codes (no region first), then the name without regard to case.
  std::stable_sort(targets.begin(), targets.end(), [](const MonitorTarget& a, const MonitorTarget& b) {
    const QString ra = a.regionName.value_or(QString());
    const QString rb = b.regionName.value_or(QString());
    // An absent region compares as empty text and so sorts before every named region; stable_sort
    // keeps the panel's order for equal keys.
    if (ra != rb) return ra < rb;
    return a.name.toLower() < b.name.toLower();
  });
  return targets;
}

TrafficHistory DetailApi::readTraffic(const object& body, const QDateTime& now) {
  const object& data = payload(body);
  TrafficHistory history;
  history.series[size_t(TrafficRange::hours)] =
      trafficSeries(firstOf(data, {"hs", "hourly"}), TrafficRange::hours, now);
  history.series[size_t(TrafficRange::days)] = trafficSeries(firstOf(data, {"ds", "daily"}), TrafficRange::days, now);
  history.series[size_t(TrafficRange::months)] =
      trafficSeries(firstOf(data, {"ms", "monthlySeries"}), TrafficRange::months, now);
  // The first of these keys that holds an object supplies the summary; any later one is ignored.
  for (auto key : {"period", "monthly"}) {
    const value* period = JsonRead::member(data, key);
    if (!period || !period->is_object()) continue;
    const object& p = period->get_object();
    history.summary = TrafficSummary{JsonRead::optNum(p, "used"), JsonRead::optNum(p, "limit"),
                                     readTime(JsonRead::member(p, "next_reset"))};
    break;
  }
  if (const value* today = JsonRead::member(data, "today"); today && today->is_object()) {
    history.todayUsed = JsonRead::optNum(today->get_object(), "used");
  }
  return history;
}

PerformanceHistory DetailApi::readPerformance(const object& body) {
  const object& data = payload(body);
  // The timestamps array sets the length, and the value arrays are matched to it by index.
  const array& timestamps = arrayOr(JsonRead::member(data, "timestamps"));
  const auto cpu = numbers(JsonRead::member(data, "cpu"));
  const auto mem = numbers(firstOf(data, {"mem", "memory"}));
  const auto swap = numbers(JsonRead::member(data, "swap"));
  const auto rx = numbers(firstOf(data, {"ibw", "in"}));
  const auto tx = numbers(firstOf(data, {"obw", "out"}));
  QList<ChartPoint> load;
  QList<ChartPoint> bandwidth;
  for (qsizetype i = 0; i < qsizetype(timestamps.size()); ++i) {
    const QDateTime time = readTime(&timestamps[size_t(i)]);
    // An entry with an unreadable time drops out of both series.
    if (!time.isValid()) continue;
    // A missing cpu value drops the load point but not the bandwidth point for the same time, and
    // the reverse holds for a missing receive value.
    if (const auto c = at(cpu, i)) load.append(ChartPoint{time, *c, at(mem, i), at(swap, i)});
    if (const auto r = at(rx, i)) bandwidth.append(ChartPoint{time, *r, at(tx, i), std::nullopt});
  }
  return PerformanceHistory{downsample(load), downsample(bandwidth)};
}

QCoro::Task<QualityHistory> DetailApi::quality(QString serverId, QualityRange range, QString targetId) const {
  QueryParameters query{{"type", "archive"},
                        {"time_range", qualityRangeTimeRange(range)},
                        {"node_id", serverId},
                        {"detail_level", qualityRangeDetailLevel(range)},
                        {"granularity", qualityRangeGranularity(range)},
                        {"sampling_rate", "1"}};
  // An empty target id leaves the parameter out, which means all targets.
  if (!targetId.isEmpty()) query.append({"target_id", targetId});
  return fetch<QualityHistory>(m_api, QStringLiteral("api/monitor/data"), std::move(query), &DetailApi::readQuality);
}

QCoro::Task<QList<MonitorTarget>> DetailApi::targets(QString serverId) const {
  // node_id carries the raw id; only requests that put the id into the path need serverSegment.
  return fetch<QList<MonitorTarget>>(m_api, QStringLiteral("api/monitor/targets"), {{"node_id", serverId}},
                                     &DetailApi::readTargets);
}

// The id is checked inside the coroutine, so a refused one fails the task rather than the call; the
// request is under way before the first suspension, so the API object itself is not needed after it.
QCoro::Task<TrafficHistory> DetailApi::traffic(QString serverId) const {
  const QString path = QStringLiteral("stats/") + serverSegment(serverId) + QStringLiteral("/traffic");
  QCoro::Task<TrafficHistory> fetching = fetch<TrafficHistory>(
      m_api, path, {{"includeToday", "1"}},
      [](const object& body) { return DetailApi::readTraffic(body, QDateTime::currentDateTime()); });
  TrafficHistory history = co_await std::move(fetching);
  co_return history;
}

QCoro::Task<PerformanceHistory> DetailApi::performance(QString serverId, PerformanceRange range) const {
  // serverSegment runs inside the coroutine here as well, so a refused id fails the task.
  const QString path = QStringLiteral("api/stats/") + serverSegment(serverId) + QStringLiteral("/bandwidth/history");
  QCoro::Task<PerformanceHistory> fetching = fetch<PerformanceHistory>(
      m_api, path, {{"range", performanceRangeQuery(range)}, {"fields", "ibw,obw,cpu,mem,swap"}},
      &DetailApi::readPerformance);
  PerformanceHistory history = co_await std::move(fetching);
  co_return history;
}
