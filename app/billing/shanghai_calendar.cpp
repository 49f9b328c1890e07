/*
 * Converts between epoch seconds and date fields on a fixed UTC+8 clock through std::chrono's
 * civil calendar. addMonths, startOfDay and startOfWeek read an instant's fields and rebuild an
 * instant through epoch, so each yields nothing once the instant or its result falls outside years
 * 1 to 9999.
 */
#include "billing/shanghai_calendar.h"

#include "billing/billing_api.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

using namespace std::chrono;

constexpr long long kOffset = 28'800;
// The clock's own seconds (UTC shifted by the offset) of 0001-01-01 00:00 and of 10000-01-01 00:00.
constexpr long long kFirstLocal = -62'135'596'800;
constexpr long long kEndLocal = 253'402'300'800;

constexpr bool inSpan(double localSeconds) { return localSeconds >= kFirstLocal && localSeconds < kEndLocal; }

// Division rounding toward negative infinity: floorDiv(-1, 12) is -1, where plain division gives
// 0.
long long floorDiv(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// The year and month of a count of months since the year 0.
year_month yearMonth(long long monthIndex) {
  const long long y = floorDiv(monthIndex, 12);
  // The remainder is always 0 to 11, so month index -1 becomes December of year -1.
  return year(int(y)) / month(unsigned(monthIndex - y * 12 + 1));
}

}  // namespace

std::optional<ShanghaiFields> ShanghaiCalendar::fields(double t) {
  // Checked first so that the millisecond count and the year below stay in range.
  if (!std::isfinite(t) || !inSpan(t + offsetSeconds)) return std::nullopt;
  const sys_time<milliseconds> local{milliseconds{(long long)std::trunc(t * 1000) + kOffset * 1000}};
  // Floor rather than truncation, so an instant before 1970 lands on its own day and not the next
  // one.
  const sys_days day = floor<days>(local);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> time{local - day};
  ShanghaiFields f;
  f.year = int(date.year());
  f.month = int(unsigned(date.month()));
  f.day = int(unsigned(date.day()));
  f.hour = int(time.hours().count());
  f.minute = int(time.minutes().count());
  f.second = int(time.seconds().count());
  f.weekday = int(weekday{day}.iso_encoding());
  return f;
}

std::optional<double> ShanghaiCalendar::epoch(int y, int m, int d, int h, int mi, int s) {
  const long long monthIndex = (long long)y * 12 + (m - 1);
  // Far enough to roll a month or day over into the span; the span itself is checked on the result.
  if (monthIndex < -30'000LL * 12 || monthIndex > 30'000LL * 12) return std::nullopt;
  // yearMonth normalises the month, so year 2024 month 13 starts at January 2025; day, hour,
  // minute and second are then added as plain seconds, which makes day 0 the last day of the month
  // before.
  const sys_days first{yearMonth(monthIndex) / 1};
  const long long local = (long long)first.time_since_epoch().count() * 86'400 + ((long long)d - 1) * 86'400 +
                          (long long)h * 3'600 + (long long)mi * 60 + s;
  if (!inSpan(double(local))) return std::nullopt;
  return double(local - kOffset);
}

std::optional<double> ShanghaiCalendar::addMonths(int months, std::optional<double> t) {
  const std::optional<double> at = BillingApi::normalizeEpoch(t);
  if (!at) return std::nullopt;
  const std::optional<ShanghaiFields> f = fields(*at);
  if (!f) return std::nullopt;
  const long long monthIndex = (long long)f->year * 12 + (f->month - 1) + months;
  // Below 12 is before year 1, and from 120000 on is past year 9999.
  if (monthIndex < 12 || monthIndex >= 10'000LL * 12) return std::nullopt;
  const year_month target = yearMonth(monthIndex);
  // For 31 January 2024 plus one month, the target is February 2024 and last is 29, so the day
  // becomes 29.
  const int last = int(unsigned((target / std::chrono::last).day()));
  return epoch(int(target.year()), int(unsigned(target.month())), std::min(f->day, last), f->hour, f->minute,
               f->second);
}

std::optional<double> ShanghaiCalendar::startOfDay(double t) {
  const std::optional<ShanghaiFields> f = fields(t);
  if (!f) return std::nullopt;
  return epoch(f->year, f->month, f->day);
}

std::optional<double> ShanghaiCalendar::startOfWeek(double t) {
  const std::optional<ShanghaiFields> f = fields(t);
  const std::optional<double> day = startOfDay(t);
  if (!f || !day) return std::nullopt;
  // The clock has no daylight saving, so going back whole days from midnight stays at midnight: a
  // Wednesday (weekday 3) goes back two days.
  return *day - (f->weekday - 1) * 86'400.0;
}
