#pragma once

#include "detail/detail_api.h"
#include "nodes/node_snapshot.h"
#include "ui/detail/detail_card.h"

#include <QDateTime>
#include <QWidget>

#include <functional>

class NodeDetailState;
class NodeTrend;
class StackedBarChart;
class TrendLineChart;

namespace node_detail {

class ChartCard;
class DeviceRow;
class GaugeView;
class PartitionRow;

// The status section: four gauges, the traffic, load and bandwidth charts with their ranges, and the
// node's partitions and interfaces.
class StatusSection : public QWidget {
 public:
  StatusSection(NodeDetailState& state, QWidget* parent);
  void set(const NodeSnapshot& node, const NodeTrend* trend, const QDateTime& now);

 private:
  void setTraffic();
  // Points of a card on `range`: the trend for realtime, else the stored answer (or none).
  QList<ChartPoint> pointsOf(PerformanceRange range, const NodeTrend* trend, const QDateTime& now, bool network) const;
  QString emptyTextOf(PerformanceRange range) const;
  std::function<void()> retryOf(PerformanceRange range);
  void setLoad(const NodeTrend* trend, const QDateTime& now);
  void setBandwidth(const NodeSnapshot& node, const NodeTrend* trend, const QDateTime& now);

  NodeDetailState& m_state;
  GaugeView* m_gauges[4];
  StackedBarChart* m_trafficChart;
  ChartCard* m_traffic;
  TrendLineChart* m_loadChart;
  ChartCard* m_load;
  TrendLineChart* m_bandwidthChart;
  ChartCard* m_bandwidth;
  ListCard<PartitionRow, DiskPartition>* m_disks;
  ListCard<DeviceRow, NetworkDevice>* m_devices;
};

}  // namespace node_detail
