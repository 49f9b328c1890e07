#pragma once

#include "detail/detail_api.h"

#include <QCoro/QCoroTask>

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

// Which quality history a chart shows: one target (or all of them) over one range. A structured key,
// so that a target whose id happens to be "*" is not taken for "all targets".
struct QualityKey {
  std::optional<QString> targetId;  // none: all targets
  QualityRange range = QualityRange::day;

  friend bool operator==(const QualityKey&, const QualityKey&) = default;
};
size_t qHash(const QualityKey& key, size_t seed = 0);

// What the node detail page loads on demand and keeps until it closes: traffic, load and bandwidth
// history per range, monitor targets and quality history per key, each with its last error and whether
// its request is under way, plus the ranges and the target the cards show. It decides when a load
// starts: one traffic request and one request per history range or quality key at a time (even when
// forced), nothing for what is already loaded unless forced, nothing at all for the realtime range.
// Monitor-target requests are not limited. Answers go under the range or key they were asked for;
// a failure keeps the earlier answer. `changed` follows every change. Results that arrive after the
// object is gone are dropped.
class NodeDetailState : public QObject {
  Q_OBJECT

 public:
  NodeDetailState(QString sid, std::shared_ptr<const DetailApi> api, QObject* parent = nullptr);

  const QString& sid() const { return m_sid; }

  // Status section.
  const std::optional<TrafficHistory>& traffic() const { return m_traffic; }
  const std::optional<QString>& trafficError() const { return m_trafficError; }
  bool trafficLoading() const { return m_trafficLoading; }
  TrafficRange trafficRange() const { return m_trafficRange; }
  // Only changes the series shown: one traffic answer holds all three.
  void setTrafficRange(TrafficRange range);

  // The stored answer of a history range, or null.
  const PerformanceHistory* performance(PerformanceRange range) const;
  std::optional<QString> performanceError(PerformanceRange range) const;
  bool performanceLoading(PerformanceRange range) const { return m_performanceLoading.contains(range); }
  PerformanceRange loadRange() const { return m_loadRange; }
  PerformanceRange bandwidthRange() const { return m_bandwidthRange; }
  // Shows the range in the card and loads it unless it is there already.
  void selectLoadRange(PerformanceRange range);
  void selectBandwidthRange(PerformanceRange range);

  // Network-quality section.
  const std::optional<QList<MonitorTarget>>& targets() const { return m_targets; }  // none: not loaded
  const std::optional<QString>& targetsError() const { return m_targetsError; }
  const std::optional<QString>& targetId() const { return m_targetId; }  // none: all targets
  QualityRange qualityRange() const { return m_qualityRange; }
  QualityKey qualityKey() const { return QualityKey{m_targetId, m_qualityRange}; }
  const QualityHistory* quality(const QualityKey& key) const;
  std::optional<QString> qualityError(const QualityKey& key) const;
  bool qualityLoading(const QualityKey& key) const { return m_qualityLoading.contains(key); }
  // Each selects and then loads the current key (a chip tapped again loads too, when it is missing).
  void selectTarget(std::optional<QString> targetId);
  void selectQualityRange(QualityRange range);

  // The loads; each completes when its attempt is over and never fails. Nobody has to wait for them.
  QCoro::Task<> loadTraffic(bool force = false);
  QCoro::Task<> loadPerformance(PerformanceRange range, bool force = false);
  QCoro::Task<> loadTargets(bool force = false);
  QCoro::Task<> loadQuality(bool force = false);

  // The network section was chosen: targets, then the current key, neither forced.
  void openNetwork();
  // The refresh action on the status section: traffic, then each distinct history range of the two
  // cards, all forced.
  void refreshStatus();
  // The refresh action on the network section: targets, then the current key, forced.
  void refreshNetwork();

 Q_SIGNALS:
  void changed();

 private:
  const QString m_sid;
  const std::shared_ptr<const DetailApi> m_api;

  std::optional<TrafficHistory> m_traffic;
  std::optional<QString> m_trafficError;
  bool m_trafficLoading = false;
  TrafficRange m_trafficRange = TrafficRange::days;
  QHash<PerformanceRange, PerformanceHistory> m_performance;
  QHash<PerformanceRange, QString> m_performanceErrors;
  QSet<PerformanceRange> m_performanceLoading;
  PerformanceRange m_loadRange = PerformanceRange::realtime;
  PerformanceRange m_bandwidthRange = PerformanceRange::realtime;

  std::optional<QList<MonitorTarget>> m_targets;
  std::optional<QString> m_targetsError;
  std::optional<QString> m_targetId;
  QualityRange m_qualityRange = QualityRange::day;
  QHash<QualityKey, QualityHistory> m_quality;
  QHash<QualityKey, QString> m_qualityErrors;
  QSet<QualityKey> m_qualityLoading;
};
