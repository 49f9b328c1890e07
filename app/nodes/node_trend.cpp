/*
 * Each series is a ring over 150 positions mapped onto blocks that are made on first write: push
 * writes at start + count while the ring fills, then overwrites at start and advances it. at and
 * values read position (start + i) modulo capacity, so index 0 is always the oldest value.
 */
#include "nodes/node_trend.h"

double& NodeTrend::place(Series series, int position) {
  std::unique_ptr<Block>& block = m_blocks[size_t(position / blockSize)];
  if (!block) block = std::make_unique_for_overwrite<Block>();  // only what is pushed is read
  return block->values[size_t(index(series))][size_t(position % blockSize)];
}

double NodeTrend::place(Series series, int position) const {
  // The const read assumes the block exists, which holds because callers only pass positions
  // within count from start, and push has written, and so allocated, each of those.
  return m_blocks[size_t(position / blockSize)]->values[size_t(index(series))][size_t(position % blockSize)];
}

void NodeTrend::push(Series series, double value) {
  Ring& ring = m_rings[index(series)];
  if (ring.count < capacity) {
    place(series, (ring.start + ring.count) % capacity) = value;
    ++ring.count;
  } else {
    // Worked example: with a full ring and start at 149, the value lands at position 149 and start
    // wraps to 0, which is now the oldest.
    place(series, ring.start) = value;  // overwrites the oldest
    ring.start = (ring.start + 1) % capacity;
  }
}

double NodeTrend::at(Series series, int i) const {
  const Ring& ring = m_rings[index(series)];
  Q_ASSERT(i >= 0 && i < ring.count);
  return place(series, (ring.start + i) % capacity);
}

QList<double> NodeTrend::values(Series series) const {
  const Ring& ring = m_rings[index(series)];
  QList<double> out;
  out.reserve(ring.count);
  for (int i = 0; i < ring.count; ++i) out.append(place(series, (ring.start + i) % capacity));
  return out;
}
