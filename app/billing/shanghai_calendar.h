#pragma once

#include <optional>

// The calendar every billing date is computed on: a fixed clock eight hours ahead of UTC, without
// daylight saving, whatever the machine's own zone is. Times are epoch seconds held as doubles.
//
// Dates from the year 1 to the year 9999 are dates; an instant outside that span (or not finite) has
// no fields, and an operation that would leave it gives nothing.
struct ShanghaiFields {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 4;  // Monday = 1 ... Sunday = 7

  friend bool operator==(const ShanghaiFields&, const ShanghaiFields&) = default;
};

class ShanghaiCalendar {
 public:
  ShanghaiCalendar() = delete;

  static constexpr double offsetSeconds = 28'800;

  // The fields of the instant t (truncated to whole milliseconds) on the UTC+8 clock.
  static std::optional<ShanghaiFields> fields(double t);
  // The instant of these UTC+8 fields. Fields out of range roll over as in the proleptic Gregorian
  // calendar: month 13 is January of the next year, month 0 December of the one before, day 0 the
  // last day of the previous month, hour 24 the next day.
  static std::optional<double> epoch(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
  // t moved by whole months, the day clamped to the target month's length (31 January plus one month
  // is the end of February), the time of day kept. t goes through BillingApi::normalizeEpoch first.
  static std::optional<double> addMonths(int months, std::optional<double> t);
  // 00:00 UTC+8 of t's day.
  static std::optional<double> startOfDay(double t);
  // Monday 00:00 UTC+8 of t's week.
  static std::optional<double> startOfWeek(double t);
};
