#pragma once

#include <QList>

#include <array>
#include <memory>

// The rolling series of one node's CPU, memory and network rates: each keeps its newest 150 values,
// oldest first. The values live in blocks of 16 places made as the series first reach them, so a new
// trend is small: a fleet's first frame makes one block per node, not the whole history at once.
// Once the rings are full, pushing a sample never allocates and memory stays flat.
class NodeTrend {
 public:
  enum class Series { cpu, memory, netIn, netOut };
  static constexpr int capacity = 150;

  NodeTrend() = default;

  // Appends the value; once the series holds 150 values the oldest one goes.
  void push(Series series, double value);

  int size(Series series) const { return m_rings[index(series)].count; }
  // The i-th value, 0 being the oldest.
  double at(Series series, int i) const;
  // The whole series, oldest first.
  QList<double> values(Series series) const;

  QList<double> cpu() const { return values(Series::cpu); }
  QList<double> memory() const { return values(Series::memory); }
  QList<double> netIn() const { return values(Series::netIn); }
  QList<double> netOut() const { return values(Series::netOut); }

 private:
  static constexpr int blockSize = 16;
  static constexpr int blockCount = (capacity + blockSize - 1) / blockSize;
  // Places blockSize × k up to blockSize × (k + 1) of every series.
  struct Block {
    std::array<std::array<double, blockSize>, 4> values;
  };
  struct Ring {
    int start = 0;  // position of the oldest value
    int count = 0;
  };
  static int index(Series series) { return int(series); }
  double& place(Series series, int position);
  double place(Series series, int position) const;

  std::array<Ring, 4> m_rings;
  std::array<std::unique_ptr<Block>, blockCount> m_blocks;
};
