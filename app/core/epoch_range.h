#pragma once

#include <QtGlobal>

// The dates a panel value or a saved entry may name: within 100,000,000 days of 1970-01-01 UTC, the
// range a JavaScript Date can hold. Anything beyond is no date at all.
namespace EpochRange {

inline constexpr qint64 maxMillis = 8'640'000'000'000'000;

constexpr bool contains(qint64 ms) { return ms >= -maxMillis && ms <= maxMillis; }
// False for NaN and the infinities as well.
constexpr bool contains(double ms) { return ms >= -double(maxMillis) && ms <= double(maxMillis); }

}  // namespace EpochRange
