#pragma once

#include "core/panel_api.h"

#include <QCoro/QCoroTask>

#include <QDateTime>
#include <QList>
#include <QString>

#include <boost/json.hpp>

#include <array>
#include <optional>

// One point of every line and bar chart: a time and up to three values. What the values mean depends
// on the series that built it (see DetailApi).
struct ChartPoint {
  QDateTime time;
  double value = 0;
  std::optional<double> value2;
  std::optional<double> value3;

  friend bool operator==(const ChartPoint&, const ChartPoint&) = default;
};

enum class QualityRange { hour, sixHours, day, week, month };
enum class PerformanceRange { realtime, hour, day, week, month };
enum class TrafficRange { hours, days, months };

// The fixed texts of the ranges: the picker label and the query values the panel expects.
QString qualityRangeLabel(QualityRange range);
QString qualityRangeTimeRange(QualityRange range);    // query time_range
QString qualityRangeGranularity(QualityRange range);  // query granularity
QString qualityRangeDetailLevel(QualityRange range);  // query detail_level
QString performanceRangeLabel(PerformanceRange range);
QString performanceRangeQuery(PerformanceRange range);  // query range
QString trafficRangeLabel(TrafficRange range);
// "QualityRange.week" and the like.
QString qualityRangeText(QualityRange range);
QString performanceRangeText(PerformanceRange range);
QString trafficRangeText(TrafficRange range);

// Network-quality history: value = mean latency in ms (0 when none was positive), value2 = mean
// packet loss in % or nothing.
struct QualityHistory {
  QList<ChartPoint> points;              // in time order
  std::optional<double> avgLatency;      // ms
  std::optional<double> avgSuccessRate;  // 0..100
};

struct MonitorTarget {
  QString id;
  QString name;
  std::optional<QString> regionName;

  friend bool operator==(const MonitorTarget&, const MonitorTarget&) = default;
};

struct TrafficSummary {
  std::optional<double> used;   // bytes
  std::optional<double> limit;  // bytes
  QDateTime nextReset;          // invalid when not given
};

// Traffic per hour, day and month: value = bytes received, value2 = bytes sent.
struct TrafficHistory {
  std::array<QList<ChartPoint>, 3> series;  // indexed by TrafficRange, in the panel's order
  std::optional<TrafficSummary> summary;
  std::optional<double> todayUsed;  // bytes

  const QList<ChartPoint>& of(TrafficRange range) const { return series[size_t(range)]; }
};

// Load (value = CPU %, value2 = memory %, value3 = swap %) and bandwidth (value = receive rate,
// value2 = send rate, bytes per second), each at most 240 points.
struct PerformanceHistory {
  QList<ChartPoint> load;
  QList<ChartPoint> bandwidth;
};

// The most points a load or bandwidth series keeps.
inline constexpr qsizetype maxHistoryPoints = 240;

// Thins a series to at most 240 points in one pass: consecutive chunks of ceil(n / 240) points become
// one point at the chunk's first time with the chunk's mean values (value2 and value3 over the values
// present, nothing when none is). A mean that is not finite counts as missing: such a value2 or value3
// is nothing, and a chunk whose first values have no finite mean gives no point.
QList<ChartPoint> downsample(const QList<ChartPoint>& points);

// The history of one node. Keeps nothing but the PanelApi it sends through, and may be a temporary:
// a request in flight does not need it. Requests fail with the PanelError of PanelApi, or with
// PanelError(format, incompatibleAnswerText()) when the answer holds a value that cannot be read.
// The requests are virtual so that pages can be tested over a scripted history.
//
// Every instant it returns is in local time, whatever zone the panel wrote it in.
class DetailApi {
 public:
  explicit DetailApi(PanelApi api) : m_api(api) {}
  virtual ~DetailApi() = default;

  // `targetId` empty means all targets.
  virtual QCoro::Task<QualityHistory> quality(QString serverId, QualityRange range, QString targetId = {}) const;
  virtual QCoro::Task<QList<MonitorTarget>> targets(QString serverId) const;
  virtual QCoro::Task<TrafficHistory> traffic(QString serverId) const;
  virtual QCoro::Task<PerformanceHistory> performance(QString serverId, PerformanceRange range) const;

  // What the detail page shows for an answer it cannot read: the panel is likely older than the client.
  static QString incompatibleAnswerText();
  // A server id as one path segment (PanelEndpoint::segment). An id no request can address (empty, or
  // dots alone) is panel data the page cannot use: PanelError(format, incompatibleAnswerText()).
  static QString serverSegment(const QString& serverId);

  // The readers behind the requests, for a body already received. `now` places traffic entries that
  // carry no time.
  static QualityHistory readQuality(const boost::json::object& body);
  static QList<MonitorTarget> readTargets(const boost::json::object& body);
  static TrafficHistory readTraffic(const boost::json::object& body, const QDateTime& now);
  static PerformanceHistory readPerformance(const boost::json::object& body);

  // A panel time: a positive number (or numeric text) is epoch seconds up to 1e10 and milliseconds
  // above; other text is an ISO 8601 date-time. Invalid when unreadable; throws PanelError(format) for a
  // number beyond 8.64e15 ms.
  static QDateTime readTime(const boost::json::value* value);
  // ISO 8601 text as an instant in local time (the forms of IsoTime::parse), or invalid.
  static QDateTime parseIsoTime(QStringView text);

 private:
  PanelApi m_api;
};
