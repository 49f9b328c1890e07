// The cost history (calendar buckets and each node's share of them) and the cost structure (keys,
// breakdowns, slices, region labels, the filtered fee list).

#include "billing/billing_report_calculator.h"

#include "billing/billing_fixtures.h"
#include "billing/two_zones.h"

#include <QDateTime>
#include <QTest>

using billing_test::at;
using billing_test::refs;
using billing_test::shown;
using billing_test::sids;

namespace {

// Seconds in a day and in a week, used for bucket lengths and partial shares.
constexpr double kDay = 86'400;
constexpr double kWeek = 604'800;

// A spent node in the history scope that costs `monthly` per month (and a thirtieth of it a day).
BillingComputedNode running(double monthly, std::optional<double> start, std::optional<double> expiry = std::nullopt,
                            bool autoRenew = false) {
  BillingComputedNode node;
  node.sid = node.name = QStringLiteral("n");
  node.includeInSpent = node.includeInForecast = node.includeInHistory = true;
  node.startTime = start;
  node.expireTime = expiry;
  BillingComputedBilling billing;
  billing.amount = monthly;
  billing.currency = QStringLiteral("CNY");
  billing.cycle = QStringLiteral("monthly");
  billing.startTime = start;
  billing.autoRenew = autoRenew;
  node.billing = billing;
  node.costs = {monthly, monthly / 30, monthly};
  return node;
}

// A one-time node has no monthly or daily cost, only its full amount, which the series places by
// its start.
BillingComputedNode oneTime(double amount, double start) {
  BillingComputedNode node = running(0, start);
  node.isOneTime = true;
  node.billing->amount = amount;
  node.billing->cycle = QStringLiteral("one_time");
  node.costs = {std::nullopt, std::nullopt, amount};
  return node;
}

// A node for the breakdown and fee-list tests, with a converted amount, a group, a region (JP by
// default) and a billing currency (CNY by default).
BillingComputedNode keyed(const QString& sid, std::optional<double> amount, const QString& group,
                          const QString& region = QStringLiteral("JP"),
                          const QString& currency = QStringLiteral("CNY")) {
  BillingComputedNode node = running(1, std::nullopt);
  node.sid = node.name = sid;
  node.groupName = group;
  node.regionCode = region;
  node.billing->currency = currency;
  node.costs.amountCny = amount;
  return node;
}

// Wraps the nodes in a bare model so each test can compute a series without building a report.
BillingHistorySeries seriesOf(QList<BillingComputedNode> nodes, BillingHistoryRange range, double now) {
  BillingComputedModel model;
  model.nodes = std::move(nodes);
  return BillingReportCalculator::computeHistorySeries(model, range, now);
}

}  // namespace

Q_DECLARE_METATYPE(BillingComputedNode)

class BillingHistoryTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Twelve calendar-month buckets end with the current month; now is 15 March 12:00 plus half a
  // second. values[11] expects exactly 14.5 of 31 days, 310 × 14.5 / 31 = 145, so the extra half
  // second must not enter the share.
  void yearBuckets() {
    const double now = at(2026, 3, 15, 12);
    const BillingHistorySeries s = seriesOf({running(310, at(2020, 1, 1))}, BillingHistoryRange::year, now + 0.5);
    QCOMPARE(s.labels.size(), 12);
    QCOMPARE(s.labels.first(), "2025-04");
    QCOMPARE(s.labels.last(), "2026-03");
    QCOMPARE(s.starts.size(), 12);
    QCOMPARE(shown(s.starts.first()), "2025-04-01 00:00");
    QCOMPARE(shown(s.starts[10]), "2026-02-01 00:00");
    QCOMPARE(shown(s.starts.last()), "2026-03-01 00:00");
    // Months of every length cost the same monthly amount; the current one only up to now.
    QCOMPARE(s.values[0], 310.0);
    QCOMPARE(s.values[10], 310.0);
    QCOMPARE(s.values[11], 310.0 * (14.5 * kDay) / (31 * kDay));
  }

  // Thirteen week buckets start on Mondays at midnight. With now on Sunday 8 March 20:00, the
  // current week began on Monday 2 March, and the first bucket twelve weeks earlier, on 8
  // December.
  void quarterOnASunday() {
    const double now = at(2026, 3, 8, 20);
    const BillingHistorySeries s = seriesOf({running(300, at(2020, 1, 1))}, BillingHistoryRange::quarter, now);
    QCOMPARE(s.starts.size(), 13);
    QCOMPARE(shown(s.starts.last()), "2026-03-02 00:00");
    QCOMPARE(shown(s.starts.first()), "2025-12-08 00:00");
    for (int i = 1; i < 13; ++i) QCOMPARE(s.starts[i] - s.starts[i - 1], kWeek);
    QCOMPARE(s.labels.first(), "12-08");
    QCOMPARE(s.labels.last(), "03-02");
    QCOMPARE(s.values[0], 70.0);                                    // a week of 10 a day
    QCOMPARE(s.values[12], 70.0 * (6 * kDay + 20 * 3600) / kWeek);  // Monday to Sunday 20:00
  }

  // Thirty day buckets end with today, which has run half an hour, so its share is 10 × 0.5 / 24 ≈
  // 0.21.
  void thirtyDaysJustAfterMidnight() {
    const double now = at(2026, 3, 9, 0, 30);
    const BillingHistorySeries s = seriesOf({running(300, at(2020, 1, 1))}, BillingHistoryRange::thirtyDays, now);
    QCOMPARE(s.starts.size(), 30);
    QCOMPARE(shown(s.starts.last()), "2026-03-09 00:00");
    QCOMPARE(shown(s.starts.first()), "2026-02-08 00:00");
    QCOMPARE(s.labels.first(), "02-08");
    QCOMPARE(s.labels.last(), "03-09");
    QCOMPARE(s.values[0], 10.0);
    QCOMPARE(s.values.last(), 10.0 * 0.5 / 24);
  }

  void rangeTexts() {
    QCOMPARE(billingHistoryRangeLabel(BillingHistoryRange::year), "年");
    QCOMPARE(billingHistoryRangeLabel(BillingHistoryRange::quarter), "季度");
    QCOMPARE(billingHistoryRangeLabel(BillingHistoryRange::thirtyDays), "30天");
    QCOMPARE(billingHistoryRangeCaption(BillingHistoryRange::year), "近12个月");
    QCOMPARE(billingHistoryRangeCaption(BillingHistoryRange::quarter), "近13周");
    QCOMPARE(billingHistoryRangeCaption(BillingHistoryRange::thirtyDays), "近30天");
  }

  // One node's contribution to the year series with now on 15 May 2026 12:00, for the April 2026
  // bucket (30 days) and the current May bucket.
  void contributions_data() {
    QTest::addColumn<BillingComputedNode>("node");
    QTest::addColumn<double>("april");
    QTest::addColumn<double>("may");
    QTest::addColumn<double>("total");
    // May has run 14.5 of its 31 days: 300 × 14.5 / 31 ≈ 140.3. The buckets begin in June 2025, so
    // a node running all year adds eleven full months to that.
    const double may = 14.5 / 31 * 300;
    QTest::newRow("ran all April") << running(300, at(2025, 1, 1)) << 300.0 << may << 300.0 * 11 + may;
    // Starting on 16 April leaves 15 of April's 30 days, which is 150.
    QTest::newRow("started halfway through April") << running(300, at(2026, 4, 16)) << 150.0 << may << 150.0 + may;
    // Without auto-renew the cost stops at the expiry, 4.5 days into May: 300 × 4.5 / 31 ≈ 43.5.
    QTest::newRow("expired ten days ago, no auto-renew")
        << running(300, at(2026, 4, 1), at(2026, 5, 5, 12)) << 300.0 << 300.0 * 4.5 / 31 << 300.0 + 300.0 * 4.5 / 31;
    // Auto-renew keeps the node running past its expiry, up to now.
    QTest::newRow("expired ten days ago, auto-renewing")
        << running(300, at(2026, 4, 1), at(2026, 5, 5, 12), true) << 300.0 << may << 300.0 + may;
    QTest::newRow("expiry ahead") << running(300, at(2026, 4, 1), at(2026, 7, 1)) << 300.0 << may << 300.0 + may;
    // Nothing is counted before the start, so a start after now costs nothing, and an expiry
    // before the start leaves no span at all.
    QTest::newRow("start after now") << running(300, at(2026, 5, 20)) << 0.0 << 0.0 << 0.0;
    QTest::newRow("expired before it started") << running(300, at(2026, 4, 10), at(2026, 4, 5)) << 0.0 << 0.0 << 0.0;
    // Without a start the node counts from the first bucket.
    QTest::newRow("no start") << running(300, std::nullopt) << 300.0 << may << 300.0 * 11 + may;
    // The month buckets need the monthly cost; without it the node adds nothing.
    QTest::newRow("no monthly cost") << [] {
      BillingComputedNode n = running(300, at(2025, 1, 1));
      n.costs.monthlyCny.reset();
      return n;
    }() << 0.0 << 0.0 << 0.0;
    QTest::newRow("one-time in April") << oneTime(500, at(2026, 4, 3)) << 500.0 << 0.0 << 500.0;
    // The first bucket opens on 1 June 2025 00:00, so a purchase an hour earlier falls outside
    // every bucket.
    QTest::newRow("one-time before the first bucket") << oneTime(500, at(2025, 5, 31, 23)) << 0.0 << 0.0 << 0.0;
    // The current bucket ends at now, exclusive, so a purchase exactly at now is not counted.
    QTest::newRow("one-time at now") << oneTime(500, at(2026, 5, 15, 12)) << 0.0 << 0.0 << 0.0;
    // A node outside the spent scope adds nothing, even with its history flag set.
    QTest::newRow("outside the spent scope, history flag set") << [] {
      BillingComputedNode n = running(300, at(2025, 1, 1));
      n.fee = BillingFeeNode{};
      n.includeInSpent = false;
      return n;
    }() << 0.0 << 0.0 << 0.0;
    // A spent node also needs the history flag to add anything.
    QTest::newRow("spent but not in history") << [] {
      BillingComputedNode n = running(300, at(2025, 1, 1));
      n.fee = BillingFeeNode{};
      n.includeInHistory = false;
      return n;
    }() << 0.0 << 0.0 << 0.0;
  }
  void contributions() {
    QFETCH(BillingComputedNode, node);
    QFETCH(double, april);
    QFETCH(double, may);
    QFETCH(double, total);
    // In the year series at 15 May 12:00, April is index 10 and the current May is index 11. The
    // sum confirms that no other bucket received cost.
    const BillingHistorySeries s = seriesOf({node}, BillingHistoryRange::year, at(2026, 5, 15, 12));
    QCOMPARE(s.labels[10], "2026-04");
    QCOMPARE(s.values[10], april);
    QCOMPARE(s.values[11], may);
    double sum = 0;
    for (double v : s.values) sum += v;
    QCOMPARE(sum, total);
  }

  // Thirty-day and quarter buckets take the daily cost (4 a day, 28 a week), while year buckets
  // take the monthly one.
  void dayAndWeekRatesFollowTheDailyCost() {
    const double now = at(2026, 5, 15, 12);
    BillingComputedNode node = running(300, at(2025, 1, 1));
    node.costs.dailyCny = 4;  // a summary period of its own: daily and monthly need not agree
    QCOMPARE(seriesOf({node}, BillingHistoryRange::thirtyDays, now).values[0], 4.0);
    QCOMPARE(seriesOf({node}, BillingHistoryRange::quarter, now).values[0], 28.0);
    QCOMPARE(seriesOf({node}, BillingHistoryRange::year, now).values[0], 300.0);
  }

  // Rows for regionLabel(code, name). The code is upper-cased. A trimmed name that is neither
  // blank nor equal to the code comes before the country table. Otherwise the table's name is
  // used, and a code found in no table stands alone. LO, OT, "--" and an empty code take fixed
  // names over any given name, and the empty one is shown as UNKNOWN.
  void regionLabel_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("hasName");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("lower-case code with a name") << "jp" << true << "日本"
                                                 << "日本 (JP)";
    QTest::newRow("country table") << "JP" << false << ""
                                   << "日本 (JP)";
    QTest::newRow("the last country row") << "bg" << false << ""
                                          << "保加利亚 (BG)";
    QTest::newRow("name before the country table") << "JP" << true << " 东京 "
                                                   << "东京 (JP)";
    QTest::newRow("in no table") << "ZZ" << false << ""
                                 << "ZZ";
    QTest::newRow("in no table, with a name") << "ZZ" << true << "某地"
                                              << "某地 (ZZ)";
    QTest::newRow("local network wins over a name") << "LO" << true << "机房"
                                                    << "本地网络 (LO)";
    QTest::newRow("other") << "ot" << false << ""
                           << "其他地区 (OT)";
    QTest::newRow("dashes") << "--" << true << "x"
                            << "未知地区 (--)";
    QTest::newRow("empty code") << "" << false << ""
                                << "未知地区 (UNKNOWN)";
    QTest::newRow("name equal to the code") << "JP" << true << "JP"
                                            << "日本 (JP)";
    QTest::newRow("blank name") << "HK" << true << "  "
                                << "香港 (HK)";
  }
  void regionLabel() {
    QFETCH(QString, code);
    QFETCH(bool, hasName);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    // hasName separates an absent name from an empty one.
    QCOMPARE(BillingReportCalculator::regionLabel(code, hasName ? std::optional(name) : std::nullopt), expected);
  }

  // Node d has no converted amount and e has zero, so their key 美国 never appears. The node without
  // billing still counts its 4 under 默认分组 and JP, and under CNY for currency. Items are sorted by
  // sum, largest first.
  void attributionAddsUpPerKey() {
    BillingComputedNode noBilling = keyed("nb", 4, "");
    noBilling.billing.reset();
    const QList<BillingComputedNode> nodes{
        keyed("a", 10, "香港", "HK", "USD"), keyed("b", 30, "", "JP"), keyed("c", 20, "香港", "hk", "EUR"),
        keyed("d", std::nullopt, "美国"),    keyed("e", 0, "美国"),    noBilling};
    using D = BillingAttributionDimension;
    const BillingAttributionResult groups = BillingReportCalculator::aggregateAttribution(refs(nodes), D::group);
    // Empty groups fall under 默认分组: b's 30 plus the no-billing node's 4 gives 34. The total is 10
    // + 30 + 20 + 4 = 64.
    QCOMPARE(groups.items, (QList<BillingAttributionItem>{{"默认分组", 34}, {"香港", 30}}));
    QCOMPARE(groups.totalCny, 64.0);
    const BillingAttributionResult regions = BillingReportCalculator::aggregateAttribution(refs(nodes), D::region);
    // "HK" and "hk" produce the same label and merge: 10 + 20 = 30.
    QCOMPARE(regions.items, (QList<BillingAttributionItem>{{"日本 (JP)", 34}, {"香港 (HK)", 30}}));
    const BillingAttributionResult currencies = BillingReportCalculator::aggregateAttribution(refs(nodes), D::currency);
    QCOMPARE(currencies.items, (QList<BillingAttributionItem>{{"CNY", 34}, {"EUR", 20}, {"USD", 10}}));
    QCOMPARE(billingAttributionDimensionLabel(D::group), "分组");
    QCOMPARE(billingAttributionDimensionLabel(D::region), "地区");
    QCOMPARE(billingAttributionDimensionLabel(D::currency), "币种");
  }

  // Equal sums keep the order in which their keys first appeared, not an order by name, so 乙 stays
  // before 甲.
  void equalSumsKeepFirstOccurrence() {
    const QList<BillingComputedNode> nodes{keyed("a", 5, "乙"), keyed("b", 5, "甲"), keyed("c", 7, "丙")};
    const BillingAttributionResult r =
        BillingReportCalculator::aggregateAttribution(refs(nodes), BillingAttributionDimension::group);
    QCOMPARE(r.items, (QList<BillingAttributionItem>{{"丙", 7}, {"乙", 5}, {"甲", 5}}));
  }

  // Rows for pieSlices: with more than eight keys, the first eight stay and the rest merge into
  // one "其他" slice. Even nine keys yield 其他 holding the smallest key's 1, and twelve merge 1 + 2 +
  // 3 + 4 = 10.
  void pieSlices_data() {
    QTest::addColumn<int>("keys");
    QTest::addColumn<int>("slices");
    QTest::addColumn<double>("other");  // 0: no "其他"
    QTest::newRow("twelve") << 12 << 9 << 1.0 + 2 + 3 + 4;
    QTest::newRow("nine") << 9 << 9 << 1.0;
    QTest::newRow("eight") << 8 << 8 << 0.0;
    QTest::newRow("none") << 0 << 0 << 0.0;
  }
  void pieSlices() {
    QFETCH(int, keys);
    QFETCH(int, slices);
    QFETCH(double, other);
    BillingAttributionResult result;
    // Items are built largest first, g{keys} down to g1 with amount i, as the breakdown returns
    // them.
    for (int i = keys; i >= 1; --i) result.items.append({QStringLiteral("g%1").arg(i), double(i)});
    const QList<BillingAttributionItem> out = BillingReportCalculator::pieSlices(result);
    QCOMPARE(out.size(), slices);
    if (keys > 0) QCOMPARE(out.first().key, QStringLiteral("g%1").arg(keys));
    if (other > 0) {
      QCOMPARE(out.last().key, "其他");
      QCOMPARE(out.last().amountCny, other);
      // The eighth kept slice is g(keys - 7), so the kept slices were not reordered.
      QCOMPARE(out[7].key, QStringLiteral("g%1").arg(keys - 7));
    } else if (slices > 0) {
      QVERIFY(out.last().key != u"其他");
    }
  }

  // The list holds only spent-scope nodes, largest converted amount first; b and c tie at 30 and
  // keep their model order.
  void feeListFollowsTheFilter() {
    BillingComputedNode notSpent = keyed("out", 99, "香港");
    notSpent.fee = BillingFeeNode{};
    notSpent.includeInSpent = false;
    BillingComputedModel model;
    model.nodes = {keyed("a", 10, "香港", "HK"), keyed("noRate", std::nullopt, "香港", "HK"), notSpent,
                   keyed("b", 30, "美国", "US"), keyed("c", 30, "香港", "JP")};
    // A node without a converted amount is listed last, as 0.
    QCOMPARE(sids(BillingReportCalculator::feeList(model, std::nullopt)), (QStringList{"b", "c", "a", "noRate"}));
    const BillingStructureFilter hongKong{BillingAttributionDimension::group, "香港"};
    QCOMPARE(sids(BillingReportCalculator::feeList(model, hongKong)), (QStringList{"c", "a", "noRate"}));
    // The region filter key is the full label regionLabel makes. c is in group 香港 but in region
    // JP, so it drops out here.
    const BillingStructureFilter region{BillingAttributionDimension::region, "香港 (HK)"};
    QCOMPARE(sids(BillingReportCalculator::feeList(model, region)), (QStringList{"a", "noRate"}));
    // 其他 names the pie's merged slice, not a group, so it matches no node.
    QVERIFY(BillingReportCalculator::feeList(model, BillingStructureFilter{BillingAttributionDimension::group, "其他"})
                .isEmpty());
    // ... while the breakdown leaves it out.
    QCOMPARE(BillingReportCalculator::aggregateAttribution(BillingReportCalculator::scopeNodes(model).spent,
                                                           BillingAttributionDimension::group)
                 .totalCny,
             70.0);

    QVERIFY(BillingReportCalculator::matchesFilter(model.nodes[0], std::nullopt));
    QVERIFY(BillingReportCalculator::matchesFilter(model.nodes[0], hongKong));
    QVERIFY(!BillingReportCalculator::matchesFilter(model.nodes[3], hongKong));
    // Filters compare equal only when both the dimension and the key match.
    QCOMPARE(hongKong, (BillingStructureFilter{BillingAttributionDimension::group, "香港"}));
    QVERIFY(hongKong != (BillingStructureFilter{BillingAttributionDimension::region, "香港"}));
  }
};

BILLING_TEST_MAIN(BillingHistoryTest)

#include "test_billing_history.moc"
