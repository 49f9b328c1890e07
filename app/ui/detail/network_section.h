#pragma once

#include "nodes/node_snapshot.h"

#include <QStringList>
#include <QWidget>

class NodeDetailState;
class QScrollArea;
class TrendLineChart;

namespace node_detail {

class Card;
class ChartCard;
class ChipRow;
class ErrorRow;
class MetricView;

// The network-quality section: the target chooser (or a hint without targets), the three figures and
// the latency and loss charts of the chosen target and range.
class NetworkSection : public QWidget {
 public:
  NetworkSection(NodeDetailState& state, QWidget* parent);
  void set(const NodeSnapshot& node);

 private:
  void setTargetRow();

  NodeDetailState& m_state;
  ErrorRow* m_targetsError;
  QScrollArea* m_chooser;
  ChipRow* m_pills;
  QStringList m_targetIds;
  Card* m_hint;
  MetricView* m_avgLatency;
  MetricView* m_avgLoss;
  MetricView* m_current;
  TrendLineChart* m_latencyChart;
  ChartCard* m_latency;
  TrendLineChart* m_lossChart;
  ChartCard* m_loss;
};

}  // namespace node_detail
