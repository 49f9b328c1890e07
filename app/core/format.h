#pragma once

#include <QDateTime>
#include <QString>

// The display texts every screen shares: sizes, rates, percentages, durations, times and dates.
// Pure functions without locale; numbers never carry thousands separators.
class Format {
 public:
  Format() = delete;

  // Short size: number and unit letter, "1023B", "1.5K", "10K". Negative and NaN count as 0.
  static QString bytesShort(double value);
  // bytesShort followed by "/s".
  static QString bpsShort(double value);
  // Used and total in the total's unit: "3.5/8G". Negative and NaN count as 0.
  static QString bytesPair(double used, double total);
  // Whole number followed by "%", not clamped: 123.4 gives "123%".
  static QString percent(double value);
  // Days, hours or minutes with their unit word: "2 天", "24 小时", "1 分钟".
  static QString duration(double seconds);
  // "HH:mm" of the date-time as given (no time-zone conversion); empty for an invalid one.
  static QString time(const QDateTime& t);
  // Year unpadded, month and day padded: "2024-03-05"; empty for an invalid one.
  static QString date(const QDateTime& t);

  // The number rounded to `decimals` places (0 to 20), halves away from zero, taken from the number's
  // shortest decimal text so that 0.15 gives 0.2 and 1.005 gives 1.01. No exponent, no separators, no
  // "-0". NaN gives "0"; infinities give "∞" and "-∞".
  static QString fixed(double value, int decimals);
  // fixed(), appended to `text`.
  static void appendFixed(QString& text, double value, int decimals);
};
