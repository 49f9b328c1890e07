#pragma once

#include <QList>

#include <array>

// The rolling series of one node's CPU, memory and network rates: each keeps its newest 150 values,
// oldest first. Fixed rings, so pushing a sample never allocates and memory stays flat.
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
  struct Ring {
    std::array<double, capacity> values{};
    int start = 0;  // position of the oldest value
    int count = 0;
  };
  static int index(Series series) { return int(series); }

  std::array<Ring, 4> m_rings;
};
