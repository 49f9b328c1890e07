// The cost summary of the server billing list, the expiry overview and the renewal hints.

#include "billing/billing_cost_calculator.h"

#include "billing/billing_fixtures.h"
#include "billing/two_zones.h"

#include <QDateTime>
#include <QTest>

using billing_test::at;

namespace {

// Seconds in one day; every timestamp in these tests is in seconds since the epoch, so offsets are
// built as multiples of this.
constexpr double kDay = 86'400;

// Builds an item with only the fields the calculator reads; the manual rate and period days stay
// unset unless given, so a test can tell an absent value from zero (item e passes a rate of 0).
BillingServerItem server(const QString& sid, double price, const QString& currency, const QString& cycle,
                         std::optional<double> expiry, std::optional<double> manualRate = std::nullopt,
                         std::optional<int> periodDays = std::nullopt) {
  BillingServerItem item;
  item.sid = sid;
  item.price = price;
  item.currency = currency;
  item.cycle = cycle;
  item.expireTime = expiry;
  item.manualRateCny = manualRate;
  item.periodDays = periodDays;
  return item;
}

// Turns a seconds timestamp into a QDateTime via milliseconds; the qint64 cast drops any part
// below a millisecond, so local(1.5) is 1500 ms.
QDateTime local(double t) { return QDateTime::fromMSecsSinceEpoch(qint64(t * 1000)); }

// The name fills both of the first two fields; an absent expiry gives no date, which the grouping
// below files as undated.
BillingExpireRow row(const QString& name, std::optional<double> expiry) {
  return {name, name, expiry ? std::optional(local(*expiry)) : std::nullopt};
}

// Flattens groups to "label:name,name" joined by semicolons, so one string comparison checks
// bucket order, labels and the order of rows inside each bucket.
QString groupsText(const QList<BillingExpireGroup>& groups) {
  QStringList out;
  for (const BillingExpireGroup& g : groups) {
    QStringList names;
    for (const BillingExpireRow& r : g.rows) names.append(r.name);
    out.append(billingExpireBucketLabel(g.bucket) + u':' + names.join(u','));
  }
  return out.join(u';');
}

}  // namespace

// QtTest runs each private slot as a test; a slot ending in _data supplies rows to the test of the
// same name.
class BillingCostCalculatorTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void rates() {
    const QList<BillingServerItem> items{server("a", 1, "usd", "monthly", 1), server("b", 1, "", "monthly", 1),
                                         server("c", 1, "USD", "monthly", 1, 7), server("d", 1, "cny", "monthly", 1),
                                         server("e", 1, "eur", "monthly", 1, 0)};
    // The expected list is uppercased and sorted: a's "usd" becomes USD, d's "cny" is left out,
    // b's empty code stays in although its rate resolves to 1, and e's manual rate of 0 does not
    // spare it. c is not the reason USD appears, since its manual rate of 7 covers it.
    QCOMPARE(BillingCostCalculator::currenciesNeedingAutoFx(items), (QStringList{"", "EUR", "USD"}));
    const BillingRateTable table{{"USD", 7.2}};
    QCOMPARE(BillingCostCalculator::resolveRateCny(items[0], table), 7.2);
    QCOMPARE(BillingCostCalculator::resolveRateCny(items[1], table), 1.0);  // an empty code is CNY here
    // c's manual rate of 7 wins over the table's 7.2 for USD.
    QCOMPARE(BillingCostCalculator::resolveRateCny(items[2], table), 7.0);
    QCOMPARE(BillingCostCalculator::resolveRateCny(items[3], table), 1.0);
    // e has no usable manual rate (0) and EUR is not in the table, so no rate is returned rather
    // than a guess.
    QCOMPARE(BillingCostCalculator::resolveRateCny(items[4], table), std::nullopt);
  }

  // Calendar cycles are counted back from the expiry: 31 March minus a month clamps to 28 February
  // 2026 (or 29 February 2028), giving 31 days either way, while 15 March gives 28. Yearly to 1
  // March 2028 takes in 29 February and gives 366; three years back from 1 March 2026 takes in 29
  // February 2024, giving 1096. Cycle names match in any case, and custom without days, one-time,
  // unknown names and an expiry of 0 all fall back to 30 days.
  void cycleSeconds_data() {
    QTest::addColumn<QString>("cycle");
    QTest::addColumn<int>("periodDays");  // 0: none
    QTest::addColumn<double>("expiry");
    QTest::addColumn<double>("days");
    QTest::newRow("monthly to 31 March") << "monthly" << 0 << at(2026, 3, 31, 10) << 31.0;
    QTest::newRow("monthly to 31 March, leap year") << "monthly" << 0 << at(2028, 3, 31) << 31.0;
    QTest::newRow("monthly to 15 March") << "Monthly" << 0 << at(2026, 3, 15) << 28.0;
    QTest::newRow("quarterly") << "quarterly" << 0 << at(2026, 4, 1) << 90.0;
    QTest::newRow("yearly") << "yearly" << 0 << at(2026, 3, 1) << 365.0;
    QTest::newRow("yearly over a leap day") << "yearly" << 0 << at(2028, 3, 1) << 366.0;
    QTest::newRow("two years") << "two_yearly" << 0 << at(2026, 3, 1) << 730.0;
    QTest::newRow("three years") << "three_yearly" << 0 << at(2026, 3, 1) << 1096.0;
    QTest::newRow("custom without days") << "custom" << 0 << at(2026, 3, 1) << 30.0;
    QTest::newRow("custom of 45 days") << "CUSTOM" << 45 << at(2026, 3, 1) << 45.0;
    QTest::newRow("one-time") << "one_time" << 0 << at(2026, 3, 1) << 30.0;
    QTest::newRow("unknown") << "weekly" << 0 << at(2026, 3, 1) << 30.0;
    QTest::newRow("no expiry") << "monthly" << 0 << 0.0 << 30.0;
  }
  void cycleSeconds() {
    QFETCH(QString, cycle);
    QFETCH(int, periodDays);
    QFETCH(double, expiry);
    QFETCH(double, days);
    const BillingServerItem item =
        server("a", 1, "CNY", cycle, expiry, std::nullopt, periodDays ? std::optional(periodDays) : std::nullopt);
    QCOMPARE(BillingCostCalculator::resolveCycleSeconds(item, expiry), days * kDay);
  }

  // Of the eight items only year, expired and the two custom ones are counted: noRate has no rate,
  // free costs nothing, undated has no expiry, and huge overflows to infinity.
  void stats() {
    const double now = at(2025, 3, 1, 9);
    const QList<BillingServerItem> items{
        // 70 CNY for the 365 days up to its expiry.
        server("year", 10, "USD", "yearly", now + 365 * kDay, 7),
        server("noRate", 10, "USD", "yearly", now + 365 * kDay),
        server("free", 0, "CNY", "monthly", now + 10 * kDay),
        server("undated", 10, "CNY", "monthly", std::nullopt),
        // Expired yesterday: counted and due, no value left.
        server("expired", 31, "CNY", "monthly", now - kDay),
        server("sevenDays", 28, "CNY", "custom", now + 7 * kDay, std::nullopt, 28),
        server("sevenDaysAndASecond", 28, "CNY", "custom", now + 7 * kDay + 1, std::nullopt, 28),
        // A price times a rate beyond the double range enters no figure.
        server("huge", 1e308, "USD", "monthly", now + kDay, 10),
    };
    const BillingCostStats s = BillingCostCalculator::stats(items, {}, now);
    QCOMPARE(s.count, 4);
    // The monthly figure scales each cycle's cost to 30 days: 70 CNY over 365 days gives 70 × 30 /
    // 365.
    const double year = 70.0 * 30 / 365;
    // The expired one's cycle ran from 28 January to 28 February (31 days); both custom ones 28 days.
    QCOMPARE(s.monthlyCny, year + 31.0 * 30 / 31 + 2 * (28.0 * 30 / 28));
    // Remaining value is cost × seconds left / cycle seconds: year keeps all 70, expired keeps 0,
    // sevenDays keeps 28 × 7/28 = 7, and the extra second adds 28 / (28 × 86400) = 1/kDay.
    QCOMPARE(s.remainingCny, 70.0 + 7 + 7 + 1.0 / kDay);
    // Due counts items expiring no later than now + 7 days, past ones included: expired and
    // sevenDays, but not the one a second later.
    QCOMPARE(s.dueWithin7Days, 2);

    QCOMPARE(BillingCostCalculator::stats({items[0]}, {}, now).monthlyCny, year);
    QCOMPARE(BillingCostCalculator::stats({items[1]}, {{"USD", 7}}, now).count, 1);
    // An empty list gives a default-built result, so every field starts at zero.
    QCOMPARE(BillingCostCalculator::stats({}, {}, now), BillingCostStats{});
  }

  void expireGroups() {
    const double now = at(2026, 3, 9, 12);
    const QList<BillingExpireRow> rows{
        row("later", now + 30 * kDay + 1),  row("thirty", now + 30 * kDay), row("undated-b", std::nullopt),
        row("seven+1", now + 7 * kDay + 1), row("seven", now + 7 * kDay),   row("now", now),
        row("long-ago", now - 100 * kDay),  row("undated-a", std::nullopt), row("soon", now + 1),
    };
    // Boundaries are inclusive at the top: now itself is expired, exactly 7 days stays in the
    // second bucket and one second more moves it on, and likewise at 30 days. Dated rows sort by
    // expiry and undated ones by name, whatever the input order.
    QCOMPARE(groupsText(BillingCostCalculator::expireGroups(rows, local(now))),
             "已过期:long-ago,now;7 天内到期:soon,seven;30 天内到期:seven+1,thirty;更远:later;"
             "未设置到期:undated-a,undated-b");
    // Empty buckets are left out, not shown empty.
    QCOMPARE(groupsText(BillingCostCalculator::expireGroups({row("x", now + kDay)}, local(now))), "7 天内到期:x");
    QVERIFY(BillingCostCalculator::expireGroups({}, local(now)).isEmpty());
    BillingExpireRow invalid = row("invalid", std::nullopt);
    // A default QDateTime is invalid and lands with the undated rows.
    invalid.expiresAt = QDateTime();
    QCOMPARE(groupsText(BillingCostCalculator::expireGroups({invalid}, local(now))), "未设置到期:invalid");
  }

  void renewalHints() {
    const double now = at(2026, 3, 9, 12);
    QList<BillingExpireRow> rows{row("far", now + 31 * kDay), row("undated", std::nullopt)};
    // The day counts round up (0.5 gives 1, 2.2 gives 3); a row shows only when it is past or
    // under 30 days away, so d2 at exactly 30, far at 31 and undated are dropped, and d0 stays
    // however long ago it expired.
    const QList<double> due{-100, 2.2, 30, 5, -1, 0.5, 12, 20, 29};
    for (int i = 0; i < due.size(); ++i) rows.append(row(QStringLiteral("d%1").arg(i), now + due[i] * kDay));
    // Two items share sid d1, and its hint shows the quarterly label, so the later item wins. Rows
    // with no item (d5 to d8) get the same label as an absent cycle.
    const QList<BillingServerItem> items{server("d0", 1, "CNY", "Weekly", 1), server("d1", 1, "CNY", "yearly", 1),
                                         server("d1", 1, "CNY", "quarterly", 1),
                                         server("d3", 1, "CNY", "custom", 1, std::nullopt, 45),
                                         server("d4", 1, "CNY", "ONE_TIME", 1)};
    const QList<BillingRenewalHint> hints = BillingCostCalculator::renewalHints(rows, items, local(now));
    QStringList lines;
    for (const BillingRenewalHint& h : hints) lines.append(h.sid + u'=' + h.line);
    QCOMPARE(lines,
             (QStringList{"d0=已过期 · 周期 Weekly", "d4=已过期 · 周期 一次性", "d5=1 天后到期 · 周期 月付",
                          "d1=3 天后到期 · 周期 季付", "d3=5 天后到期 · 周期 自定义", "d6=12 天后到期 · 周期 月付",
                          "d7=20 天后到期 · 周期 月付", "d8=29 天后到期 · 周期 月付"}));
    // The name comes from the row, not from any item.
    QCOMPARE(hints[0].name, "d0");
    QVERIFY(BillingCostCalculator::renewalHints({}, items, local(now)).isEmpty());
  }

  // A missing cycle gets the monthly label, but an empty one stays empty; unknown names are kept
  // verbatim, and known names match in any case.
  void renewalCycleLabel_data() {
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("cycle");
    QTest::addColumn<QString>("expected");
    QTest::newRow("nothing") << false << ""
                             << "月付";
    QTest::newRow("monthly") << true << "MONTHLY"
                             << "月付";
    QTest::newRow("quarterly") << true << "quarterly"
                               << "季付";
    QTest::newRow("yearly") << true << "yearly"
                            << "年付";
    QTest::newRow("two years") << true << "two_yearly"
                               << "两年付";
    QTest::newRow("three years") << true << "three_yearly"
                                 << "三年付";
    QTest::newRow("one-time") << true << "one_time"
                              << "一次性";
    QTest::newRow("custom is never days") << true << "custom"
                                          << "自定义";
    QTest::newRow("unknown kept as written") << true << "Weekly"
                                             << "Weekly";
    QTest::newRow("empty") << true << ""
                           << "";
  }
  void renewalCycleLabel() {
    QFETCH(bool, present);
    QFETCH(QString, cycle);
    QFETCH(QString, expected);
    QCOMPARE(BillingCostCalculator::renewalCycleLabel(present ? std::optional(cycle) : std::nullopt), expected);
  }

  // Only calendar cycles have a month count; one-time, custom and unknown names give 0, and
  // matching ignores case.
  void cycleMonths() {
    QCOMPARE(BillingCostCalculator::cycleMonths("Monthly"), 1);
    QCOMPARE(BillingCostCalculator::cycleMonths("quarterly"), 3);
    QCOMPARE(BillingCostCalculator::cycleMonths("yearly"), 12);
    QCOMPARE(BillingCostCalculator::cycleMonths("two_yearly"), 24);
    QCOMPARE(BillingCostCalculator::cycleMonths("three_yearly"), 36);
    QCOMPARE(BillingCostCalculator::cycleMonths("one_time"), 0);
    QCOMPARE(BillingCostCalculator::cycleMonths("custom"), 0);
    QCOMPARE(BillingCostCalculator::cycleMonths("weekly"), 0);
  }
};

BILLING_TEST_MAIN(BillingCostCalculatorTest)

#include "test_billing_cost_calculator.moc"
