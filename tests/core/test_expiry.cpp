/*
 * Checks Expiry against a fixed `now`: how many whole days are left before an expiry, the label
 * and tone built from that count, the expired test, and the text of each tone. Each data function
 * lists boundary rows, and its slot compares every call against them. One slot leaves `now` out to
 * cover the fallback to the current local time.
 */
#include "core/expiry.h"

#include <QTest>

// Registers ExpiryTone with the meta-type system, so it can be a QTest column and be read back by
// QFETCH.
Q_DECLARE_METATYPE(ExpiryTone)

namespace {
// Day and hour in milliseconds, the unit that QDateTime::addMSecs takes: 86 400 000 is 24 × 3 600
// 000.
constexpr qint64 kDay = 86'400'000;
constexpr qint64 kHour = 3'600'000;
// A fixed instant in UTC, so no daylight-saving change falls inside the offsets below.
const QDateTime kNow(QDate(2024, 3, 1), QTime(12, 0), Qt::UTC);
}  // namespace

class ExpiryTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // The rows fit a ceiling of the offset in days: 10 hours gives 1, 7 days and 1 ms gives 8, a day
  // and a half ago gives -1, and 1 ms ago gives 0.
  void daysLeft_data() {
    QTest::addColumn<qint64>("offsetMs");
    QTest::addColumn<qint64>("days");
    QTest::newRow("now") << qint64(0) << qint64(0);
    QTest::newRow("one ms") << qint64(1) << qint64(1);
    QTest::newRow("10 hours") << 10 * kHour << qint64(1);
    QTest::newRow("exactly 7 days") << 7 * kDay << qint64(7);
    QTest::newRow("7 days and 1 ms") << 7 * kDay + 1 << qint64(8);
    QTest::newRow("one ms ago") << qint64(-1) << qint64(0);
    QTest::newRow("one day ago") << -kDay << qint64(-1);
    QTest::newRow("day and a half ago") << -(kDay + kDay / 2) << qint64(-1);
    QTest::newRow("far future") << 400'000 * kDay << qint64(400'000);
  }
  void daysLeft() {
    QFETCH(qint64, offsetMs);
    QFETCH(qint64, days);
    QCOMPARE(Expiry::daysLeft(kNow.addMSecs(offsetMs), kNow), days);
  }

  void labelAndTone_data() {
    QTest::addColumn<std::optional<QDateTime>>("expiry");
    QTest::addColumn<QString>("label");
    QTest::addColumn<ExpiryTone>("tone");
    QTest::addColumn<bool>("expired");
    QTest::newRow("none") << std::optional<QDateTime>() << "永久" << ExpiryTone::unknown << false;
    QTest::newRow("invalid date") << std::optional<QDateTime>(QDateTime()) << "永久" << ExpiryTone::unknown << false;
    // An expiry equal to `now` already counts as expired, not as zero days left.
    QTest::newRow("equal to now") << std::optional(kNow) << "已过期" << ExpiryTone::alert << true;
    QTest::newRow("a year ago") << std::optional(kNow.addDays(-365)) << "已过期" << ExpiryTone::alert << true;
    QTest::newRow("one ms left") << std::optional(kNow.addMSecs(1)) << "1 天" << ExpiryTone::alert << false;
    QTest::newRow("10 hours") << std::optional(kNow.addMSecs(10 * kHour)) << "1 天" << ExpiryTone::alert << false;
    QTest::newRow("exactly 7 days") << std::optional(kNow.addMSecs(7 * kDay)) << "7 天" << ExpiryTone::alert << false;
    // Tone follows the rounded-up day count: 7 days and 1 ms make 8 days, which leaves the alert
    // band (up to 7) for warning, and warning lasts through 30 days.
    QTest::newRow("7 days 1 ms") << std::optional(kNow.addMSecs(7 * kDay + 1)) << "8 天" << ExpiryTone::warning
                                 << false;
    QTest::newRow("exactly 30 days") << std::optional(kNow.addMSecs(30 * kDay)) << "30 天" << ExpiryTone::warning
                                     << false;
    QTest::newRow("30 days 1 ms") << std::optional(kNow.addMSecs(30 * kDay + 1)) << "31 天" << ExpiryTone::normal
                                  << false;
    // The same instant written in another zone is still now.
    QTest::newRow("same instant at UTC+8")
        << std::optional(kNow.toOffsetFromUtc(8 * 3600)) << "已过期" << ExpiryTone::alert << true;
  }
  void labelAndTone() {
    QFETCH(std::optional<QDateTime>, expiry);
    QFETCH(QString, label);
    QFETCH(ExpiryTone, tone);
    QFETCH(bool, expired);
    QCOMPARE(Expiry::label(expiry, kNow), label);
    QCOMPARE(Expiry::tone(expiry, kNow), tone);
    // isExpired takes a plain QDateTime, so it is only checked for rows that hold a valid one.
    if (expiry && expiry->isValid()) QCOMPARE(Expiry::isExpired(*expiry, kNow), expired);
  }

  // Without `now` the current local time is used.
  void defaultsToCurrentTime() {
    // The offsets are whole days, so the time the test spends between reading the clock and
    // calling Expiry cannot change the count: 3 days less a few milliseconds still rounds up to 3.
    const QDateTime current = QDateTime::currentDateTime();
    QCOMPARE(Expiry::label(current.addMSecs(3 * kDay)), QStringLiteral("3 天"));
    QCOMPARE(Expiry::tone(current.addMSecs(3 * kDay)), ExpiryTone::alert);
    QCOMPARE(Expiry::tone(current.addMSecs(365 * kDay)), ExpiryTone::normal);
    QCOMPARE(Expiry::label(current.addSecs(-1)), QStringLiteral("已过期"));
    // An invalid `now` behaves like an omitted one and falls back to the current time.
    QCOMPARE(Expiry::label(current.addMSecs(20 * kDay), QDateTime()), QStringLiteral("20 天"));
  }

  void toneText_data() {
    QTest::addColumn<ExpiryTone>("tone");
    QTest::addColumn<QString>("text");
    QTest::newRow("alert") << ExpiryTone::alert << "ExpiryTone.alert";
    QTest::newRow("warning") << ExpiryTone::warning << "ExpiryTone.warning";
    QTest::newRow("normal") << ExpiryTone::normal << "ExpiryTone.normal";
    QTest::newRow("unknown") << ExpiryTone::unknown << "ExpiryTone.unknown";
  }
  void toneText() {
    QFETCH(ExpiryTone, tone);
    QFETCH(QString, text);
    QCOMPARE(expiryToneText(tone), text);
  }
};

QTEST_GUILESS_MAIN(ExpiryTest)
#include "test_expiry.moc"
