// The UTC+8 calendar of billing: fields, roll-over, months with clamping, day and week starts. The
// expected instants come from QDateTime at a fixed offset, so neither side reads the machine's zone.

#include "billing/shanghai_calendar.h"

#include "billing/billing_fixtures.h"
#include "billing/two_zones.h"

#include <QDateTime>
#include <QTest>

#include <cmath>

using billing_test::at;

namespace {

// Prints the fields as unpadded numbers, with the weekday after w: 1 is Monday and 7 is Sunday, as
// the rows show (1970-01-01 is w4, a Thursday). An empty result prints none.
QString fieldsText(const std::optional<ShanghaiFields>& f) {
  if (!f) return QStringLiteral("none");
  return QStringLiteral("%1-%2-%3 %4:%5:%6 w%7")
      .arg(f->year)
      .arg(f->month)
      .arg(f->day)
      .arg(f->hour)
      .arg(f->minute)
      .arg(f->second)
      .arg(f->weekday);
}

// Shows a result in seconds as wall time at a fixed offset of 28 800 seconds, truncating any
// fraction, so the expected text never depends on the machine's zone.
QString instant(const std::optional<double>& t) {
  if (!t) return QStringLiteral("none");
  return QDateTime::fromSecsSinceEpoch(qint64(*t), Qt::OffsetFromUTC, 28'800).toString("yyyy-MM-dd HH:mm:ss");
}

}  // namespace

class ShanghaiCalendarTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Each row pairs an instant in seconds with the UTC+8 fields it must give. For example, 1 700
  // 000 000 is 2023-11-14 22:13:20 UTC, and eight hours later it is 06:13:20 on Wednesday the
  // 15th.
  void fields_data() {
    QTest::addColumn<double>("t");
    QTest::addColumn<QString>("expected");
    QTest::newRow("epoch") << 0.0 << "1970-1-1 8:0:0 w4";
    QTest::newRow("UTC evening is the next day") << 1'700'000'000.0 << "2023-11-15 6:13:20 w3";
    // Built with QDateTime rather than at, so the midnight boundary does not rest on the fixture
    // alone.
    QTest::newRow("16:00 UTC is midnight")
        << double(QDateTime(QDate(2026, 3, 8), QTime(16, 0), Qt::UTC).toSecsSinceEpoch()) << "2026-3-9 0:0:0 w1";
    QTest::newRow("one second before") << at(2026, 3, 9) - 1 << "2026-3-8 23:59:59 w7";
    QTest::newRow("leap day") << at(2028, 2, 29, 12) << "2028-2-29 12:0:0 w2";
    // A US daylight-saving change is nothing here.
    QTest::newRow("across a New York change") << at(2026, 3, 8, 15, 30) << "2026-3-8 15:30:0 w7";
    // Nearly a whole second past midnight still counts as second 0.
    QTest::newRow("fraction truncated") << at(2026, 1, 1) + 0.9999 << "2026-1-1 0:0:0 w4";
    QTest::newRow("before 1970") << at(1969, 12, 31, 23, 59, 59) << "1969-12-31 23:59:59 w3";
    QTest::newRow("not finite") << double(NAN) << "none";
    // 1e13 seconds is about 317 000 years after 1970, past the last year with fields.
    QTest::newRow("beyond the year 9999") << 1e13 << "none";
  }
  void fields() {
    QFETCH(double, t);
    QFETCH(QString, expected);
    QCOMPARE(fieldsText(ShanghaiCalendar::fields(t)), expected);
  }

  // epoch carries fields that are out of range. Month -13 of 2026 lies 13 months before month 0,
  // which is December 2025, so it gives November 2024. Day 0 is the last day of the month before.
  void rollOver_data() {
    QTest::addColumn<QList<int>>("given");  // year, month, day, hour, minute, second
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << QList<int>{2026, 3, 9, 8, 5, 0} << "2026-03-09 08:05:00";
    QTest::newRow("month 13") << QList<int>{2025, 13, 1, 0, 0, 0} << "2026-01-01 00:00:00";
    QTest::newRow("month 0") << QList<int>{2026, 0, 15, 0, 0, 0} << "2025-12-15 00:00:00";
    QTest::newRow("month -13") << QList<int>{2026, -13, 1, 0, 0, 0} << "2024-11-01 00:00:00";
    QTest::newRow("day 0") << QList<int>{2026, 3, 0, 0, 0, 0} << "2026-02-28 00:00:00";
    QTest::newRow("day 0 in a leap year") << QList<int>{2028, 3, 0, 0, 0, 0} << "2028-02-29 00:00:00";
    QTest::newRow("day 32") << QList<int>{2026, 1, 32, 0, 0, 0} << "2026-02-01 00:00:00";
    QTest::newRow("hour 24") << QList<int>{2026, 12, 31, 24, 0, 0} << "2027-01-01 00:00:00";
    QTest::newRow("negative second") << QList<int>{2026, 1, 1, 0, 0, -1} << "2025-12-31 23:59:59";
  }
  void rollOver() {
    QFETCH(QList<int>, given);
    QFETCH(QString, expected);
    // Every row must hold six numbers, read from year to second.
    QCOMPARE(instant(ShanghaiCalendar::epoch(given[0], given[1], given[2], given[3], given[4], given[5])), expected);
  }

  // addMonths keeps the day and the time of day, and clamps the day to the length of the target
  // month. The months are not added one at a time, so 31 January plus 2 stays on the 31st.
  void addMonths_data() {
    QTest::addColumn<int>("months");
    QTest::addColumn<double>("t");
    QTest::addColumn<QString>("expected");
    QTest::newRow("31 Jan + 1") << 1 << at(2026, 1, 31, 10) << "2026-02-28 10:00:00";
    QTest::newRow("31 Jan + 1, leap year") << 1 << at(2028, 1, 31, 10) << "2028-02-29 10:00:00";
    QTest::newRow("31 Mar - 1") << -1 << at(2026, 3, 31, 23, 59, 59) << "2026-02-28 23:59:59";
    QTest::newRow("29 Feb + 12") << 12 << at(2028, 2, 29) << "2029-02-28 00:00:00";
    QTest::newRow("31 Jan + 2 keeps the day") << 2 << at(2026, 1, 31, 10) << "2026-03-31 10:00:00";
    QTest::newRow("across the year") << 3 << at(2025, 11, 30, 6) << "2026-02-28 06:00:00";
    QTest::newRow("back across the year") << -14 << at(2026, 1, 15) << "2024-11-15 00:00:00";
    QTest::newRow("zero months") << 0 << at(2026, 5, 31, 1) << "2026-05-31 01:00:00";
    // A time given in milliseconds gives the same instant in seconds, with the 999 milliseconds
    // dropped.
    QTest::newRow("milliseconds in") << 1 << at(2026, 1, 31, 10) * 1000 + 999 << "2026-02-28 10:00:00";
    QTest::newRow("zero is no time") << 1 << 0.0 << "none";
    QTest::newRow("negative is no time") << 1 << -10.0 << "none";
    QTest::newRow("past the year 9999") << 1 << at(9999, 12, 15) << "none";
  }
  void addMonths() {
    QFETCH(int, months);
    QFETCH(double, t);
    QFETCH(QString, expected);
    QCOMPARE(instant(ShanghaiCalendar::addMonths(months, t)), expected);
  }

  // An empty time gives an empty result.
  void addMonthsOfNothing() { QCOMPARE(ShanghaiCalendar::addMonths(1, std::nullopt), std::nullopt); }

  // Weeks start on Monday at 00:00 UTC+8. So Sunday the 8th belongs to the week of Monday the 2nd,
  // and 1 January 2026, a Thursday, belongs to the week of 29 December 2025.
  void dayAndWeekStarts_data() {
    QTest::addColumn<double>("t");
    QTest::addColumn<QString>("day");
    QTest::addColumn<QString>("week");
    QTest::newRow("Sunday evening") << at(2026, 3, 8, 23, 30) << "2026-03-08 00:00:00"
                                    << "2026-03-02 00:00:00";
    QTest::newRow("Monday midnight") << at(2026, 3, 9) << "2026-03-09 00:00:00"
                                     << "2026-03-09 00:00:00";
    // 03:00 UTC+8 is 19:00 UTC the day before, and both starts follow the UTC+8 date.
    QTest::newRow("Wednesday, UTC still Tuesday") << at(2026, 3, 11, 3) << "2026-03-11 00:00:00"
                                                  << "2026-03-09 00:00:00";
    QTest::newRow("across the year") << at(2026, 1, 1, 12) << "2026-01-01 00:00:00"
                                     << "2025-12-29 00:00:00";
  }
  void dayAndWeekStarts() {
    QFETCH(double, t);
    QFETCH(QString, day);
    QFETCH(QString, week);
    QCOMPARE(instant(ShanghaiCalendar::startOfDay(t)), day);
    QCOMPARE(instant(ShanghaiCalendar::startOfWeek(t)), week);
  }
};

// Runs the whole class twice, with TZ set to Asia/Shanghai and then America/New_York, and adds up
// the failures.
BILLING_TEST_MAIN(ShanghaiCalendarTest)

#include "test_shanghai_calendar.moc"
