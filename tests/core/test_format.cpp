/*
 * Checks Format's text helpers: rounding to fixed decimals, byte sizes in 1024 steps with and
 * without a per-second suffix, used/total pairs, percentages, coarse durations, and clock time and
 * date. Each data function gathers boundary rows, including NaN, infinities and negatives, and its
 * slot compares the helper's output with the expected text. The last slot makes sure the size and
 * percent helpers still fit a std::function that takes one double.
 */
#include "core/format.h"

#include <QTest>

#include <cmath>
#include <functional>
#include <limits>

namespace {
// Binary units; PiB is GiB times 1024 twice, so it steps over the tebibyte.
constexpr double KiB = 1024.0;
constexpr double MiB = KiB * KiB;
constexpr double GiB = MiB * KiB;
constexpr double PiB = GiB * KiB * KiB;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
}  // namespace

class FormatTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // Halves round away from zero on the decimal value as written, not on the stored binary: 1.005
  // is held slightly below 1.005 yet gives 1.01. The output never groups digits or uses an
  // exponent, keeps trailing zeros, and maps NaN to 0 and infinities to ∞.
  void fixedRoundsDecimalHalvesUp_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("text");
    QTest::newRow("2.5") << 2.5 << 0 << "3";
    QTest::newRow("0.5") << 0.5 << 0 << "1";
    QTest::newRow("0.49999") << 0.49999 << 0 << "0";
    QTest::newRow("99.5 carries") << 99.5 << 0 << "100";
    QTest::newRow("9.95 carries into a new digit") << 9.95 << 1 << "10.0";
    // Decimal halves that binary stores slightly below the tie still round up.
    QTest::newRow("0.05") << 0.05 << 1 << "0.1";
    QTest::newRow("0.15") << 0.15 << 1 << "0.2";
    QTest::newRow("1.005") << 1.005 << 2 << "1.01";
    QTest::newRow("2.675") << 2.675 << 2 << "2.68";
    QTest::newRow("0.1 + 0.2") << (0.1 + 0.2) << 1 << "0.3";
    // 0.125 is exact in binary, so this is a true tie, and it goes up to 0.13 rather than to the
    // even 0.12.
    QTest::newRow("exact binary half") << 0.125 << 2 << "0.13";
    QTest::newRow("just below a half") << 0.124999 << 2 << "0.12";
    QTest::newRow("just above a whole") << 2.999999 << 2 << "3.00";
    QTest::newRow("load average") << 1.2345678 << 2 << "1.23";
    QTest::newRow("negative with decimals") << -12.3456 << 2 << "-12.35";
    QTest::newRow("beyond the plain range") << 12345678.125 << 2 << "12345678.13";
    QTest::newRow("tiny rounds to zero") << 1.23e-7 << 2 << "0.00";
    QTest::newRow("tiny half at the last place") << 5e-7 << 6 << "0.000001";
    QTest::newRow("keeps trailing zeros") << 12.0 << 1 << "12.0";
    QTest::newRow("no separators") << 1234567.0 << 0 << "1234567";
    QTest::newRow("huge has no exponent") << 1e21 << 0 << "1000000000000000000000";
    // The shortest digits of the largest double, 17976931348623157, padded with 292 zeros give all
    // 309 of its integer digits, followed by 20 decimal zeros.
    QTest::newRow("largest double, most decimals")
        << std::numeric_limits<double>::max() << 20
        << QStringLiteral("17976931348623157") + QString(292, u'0') + u'.' + QString(20, u'0');
    QTest::newRow("negative half away from zero") << -2.5 << 0 << "-3";
    // A negative value that rounds to zero prints without a minus sign, and so does negative zero.
    QTest::newRow("negative rounding to zero has no sign") << -0.4 << 0 << "0";
    QTest::newRow("negative zero") << -0.0 << 1 << "0.0";
    QTest::newRow("NaN") << kNaN << 1 << "0";
    QTest::newRow("infinity") << kInf << 0 << "∞";
    QTest::newRow("minus infinity") << -kInf << 0 << "-∞";
  }
  void fixedRoundsDecimalHalvesUp() {
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(QString, text);
    QCOMPARE(Format::fixed(value, decimals), text);
    // appendFixed must add exactly the text that fixed returns and keep whatever the string
    // already holds in front of it.
    QString joined = QStringLiteral("load ");
    Format::appendFixed(joined, value, decimals);
    QCOMPARE(joined, QStringLiteral("load ") + text);
  }

  // Below 1024 the value is shown in whole bytes. From 1K it is divided by 1024 per unit and keeps
  // one decimal while under 10, so 10239 bytes (9.999K) rounds to 10.0K while 10240 gives 10K.
  // Scaling stops at P, negatives and NaN give 0B, and +∞ gives ∞P.
  void bytesShort_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0.0 << "0B";
    QTest::newRow("negative") << -5.0 << "0B";
    QTest::newRow("1023") << KiB - 1 << "1023B";
    QTest::newRow("bytes never show decimals") << 1023.4 << "1023B";
    QTest::newRow("1024") << KiB << "1.0K";
    QTest::newRow("1.5K") << 1.5 * KiB << "1.5K";
    QTest::newRow("1.25K half up") << 1.25 * KiB << "1.3K";
    QTest::newRow("just below 10K") << 10 * KiB - 1 << "10.0K";
    QTest::newRow("10K") << 10 * KiB << "10K";
    QTest::newRow("1M") << MiB << "1.0M";
    QTest::newRow("1P") << PiB << "1.0P";
    QTest::newRow("beyond P stays in P") << PiB * KiB << "1024P";
    QTest::newRow("NaN") << kNaN << "0B";
    QTest::newRow("minus infinity") << -kInf << "0B";
    QTest::newRow("infinity") << kInf << "∞P";
  }
  void bytesShort() {
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(Format::bytesShort(value), text);
    // bpsShort gives the same text as bytesShort with a per-second suffix.
    QCOMPARE(Format::bpsShort(value), text + "/s");
  }

  // The unit is picked from the total alone, and the used value is written in that unit even past
  // 1024: 2 GiB over 1023 MiB gives 2048/1023M. The used part keeps one decimal below 10, as
  // bytesShort does, and negatives and NaN count as 0.
  void bytesPair_data() {
    QTest::addColumn<double>("used");
    QTest::addColumn<double>("total");
    QTest::addColumn<QString>("text");
    QTest::newRow("0/0") << 0.0 << 0.0 << "0/0B";
    QTest::newRow("half of 1G") << 0.5 * GiB << GiB << "0.5/1G";
    QTest::newRow("3.5 of 8G") << 3.5 * GiB << 8 * GiB << "3.5/8G";
    QTest::newRow("above 10 no decimals") << 12.3 * GiB << 15.6 * GiB << "12/16G";
    QTest::newRow("used above 1024 in the total's unit") << 2 * GiB << 1023 * MiB << "2048/1023M";
    QTest::newRow("just below 10 keeps the decimal") << 9.96 * GiB << 16 * GiB << "10.0/16G";
    QTest::newRow("negatives count as 0") << -1.0 << -1.0 << "0/0B";
    QTest::newRow("NaN counts as 0") << kNaN << kNaN << "0/0B";
    // An infinite total moves the unit to P, where 1 GiB used rounds to 0.0.
    QTest::newRow("infinite total") << GiB << kInf << "0.0/∞P";
  }
  void bytesPair() {
    QFETCH(double, used);
    QFETCH(double, total);
    QFETCH(QString, text);
    QCOMPARE(Format::bytesPair(used, total), text);
  }

  // Rounds to a whole percent with halves away from zero and no clamp to 0–100; -0.4 gives 0%
  // without a sign, and NaN gives 0%.
  void percent_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("2.5") << 2.5 << "3%";
    QTest::newRow("no clamping") << 123.4 << "123%";
    QTest::newRow("99.5") << 99.5 << "100%";
    QTest::newRow("0.4") << 0.4 << "0%";
    QTest::newRow("negative") << -2.5 << "-3%";
    QTest::newRow("small negative") << -0.4 << "0%";
    QTest::newRow("NaN") << kNaN << "0%";
  }
  void percent() {
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(Format::percent(value), text);
  }

  // Picks minutes below an hour, hours below a day and days beyond that, rounding to whole units
  // with at least 1 minute: 90 s gives 2 minutes, 5400 s (1.5 h) gives 2 hours, and 86399 s gives
  // 24 hours.
  void duration_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0.0 << "1 分钟";
    QTest::newRow("30") << 30.0 << "1 分钟";
    QTest::newRow("negative") << -100.0 << "1 分钟";
    QTest::newRow("90") << 90.0 << "2 分钟";
    QTest::newRow("hour less a second") << 3599.0 << "60 分钟";
    QTest::newRow("one hour") << 3600.0 << "1 小时";
    QTest::newRow("hour and a half") << 5400.0 << "2 小时";
    QTest::newRow("day less a second") << 86399.0 << "24 小时";
    QTest::newRow("one day") << 86400.0 << "1 天";
    QTest::newRow("day and a half") << 129600.0 << "2 天";
    QTest::newRow("NaN") << kNaN << "1 分钟";
    QTest::newRow("infinity") << kInf << "∞ 天";
  }
  void duration() {
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(Format::duration(seconds), text);
  }

  void timeAndDate_data() {
    QTest::addColumn<QDateTime>("t");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("date");
    // Seconds are dropped, not rounded: 09:05:59 shows as 09:05.
    QTest::newRow("five past nine") << QDateTime(QDate(2024, 3, 5), QTime(9, 5, 59)) << "09:05"
                                    << "2024-03-05";
    QTest::newRow("midnight") << QDateTime(QDate(2023, 12, 31), QTime(0, 0)) << "00:00"
                              << "2023-12-31";
    // The year is not padded to four digits.
    QTest::newRow("year unpadded") << QDateTime(QDate(987, 1, 2), QTime(23, 59)) << "23:59"
                                   << "987-01-02";
    // Shown as given: a UTC+8 time is not moved into the local zone.
    QTest::newRow("offset kept") << QDateTime(QDate(2024, 3, 5), QTime(1, 2), Qt::OffsetFromUTC, 8 * 3600) << "01:02"
                                 << "2024-03-05";
    QTest::newRow("utc kept") << QDateTime(QDate(2024, 3, 5), QTime(22, 30), Qt::UTC) << "22:30"
                              << "2024-03-05";
    // An invalid QDateTime gives empty text for both the time and the date.
    QTest::newRow("invalid") << QDateTime() << ""
                             << "";
  }
  void timeAndDate() {
    QFETCH(QDateTime, t);
    QFETCH(QString, time);
    QFETCH(QString, date);
    QCOMPARE(Format::time(t), time);
    QCOMPARE(Format::date(t), date);
  }

  // The charts take these as plain value formatters.
  void usableAsChartFormatters() {
    // Taking the address into std::function<QString(double)> compiles only while each helper has
    // exactly that one-double signature, with no overloads and no extra defaulted parameters.
    const std::function<QString(double)> formatters[] = {&Format::bytesShort, &Format::bpsShort, &Format::percent};
    QCOMPARE(formatters[1](MiB), QStringLiteral("1.0M/s"));
    QCOMPARE(formatters[2](50), QStringLiteral("50%"));
  }
};

QTEST_GUILESS_MAIN(FormatTest)
#include "test_format.moc"
