#include "nodes/node_trend.h"

void NodeTrend::push(Series series, double value) {
  Ring& ring = m_rings[index(series)];
  if (ring.count < capacity) {
    ring.values[(ring.start + ring.count) % capacity] = value;
    ++ring.count;
  } else {
    ring.values[ring.start] = value;  // overwrites the oldest
    ring.start = (ring.start + 1) % capacity;
  }
}

double NodeTrend::at(Series series, int i) const {
  const Ring& ring = m_rings[index(series)];
  Q_ASSERT(i >= 0 && i < ring.count);
  return ring.values[(ring.start + i) % capacity];
}

QList<double> NodeTrend::values(Series series) const {
  const Ring& ring = m_rings[index(series)];
  QList<double> out;
  out.reserve(ring.count);
  for (int i = 0; i < ring.count; ++i) out.append(ring.values[(ring.start + i) % capacity]);
  return out;
}
