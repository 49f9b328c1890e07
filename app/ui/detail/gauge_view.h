#pragma once

#include "ui/detail/detail_card.h"
#include "ui/detail/node_detail_figures.h"

class QLabel;

namespace node_detail {

class ElidedLabel;
class Ring;

// One of the status section's four gauges: a ring filled to the percentage beside the label, the
// value, a detail line and an optional note.
class GaugeView : public Card {
 public:
  explicit GaugeView(QWidget* parent);
  void setGauge(const detail_figures::Gauge& gauge);
  const Ring* ring() const { return m_ring; }

 private:
  Ring* m_ring;
  QLabel* m_label;
  QLabel* m_value;
  ElidedLabel* m_detail;
  ElidedLabel* m_note;
};

}  // namespace node_detail
