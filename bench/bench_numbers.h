#pragma once

#include <cstdint>

// Deterministic values, so every run of a benchmark measures the same input.
class BenchNumbers {
 public:
  explicit BenchNumbers(uint64_t seed) : m_state(seed) {}
  double unit() {
    m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
    return double(m_state >> 11) / double(1ULL << 53);
  }
  double between(double lo, double hi) { return lo + (hi - lo) * unit(); }
  int64_t whole(int64_t lo, int64_t hi) { return lo + int64_t(unit() * double(hi - lo)); }

 private:
  uint64_t m_state;
};
