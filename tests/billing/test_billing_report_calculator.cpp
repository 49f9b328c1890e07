// The fee model: rates, the per-node figures, group names, scopes, the key figures in both forecast
// modes with the renewal walk, and the five most expensive nodes.

#include "billing/billing_report_calculator.h"

#include "billing/billing_fixtures.h"
#include "billing/two_zones.h"

#include <QDateTime>
#include <QTest>

namespace json = boost::json;

using billing_test::at;
using billing_test::refs;
using billing_test::sids;

namespace {

constexpr double kDay = 86'400;

// Wraps the node JSON in a report envelope and sends it through the admin report parser, so each
// fixture takes the same parse path as a full report.
QList<BillingReportNode> reportNodes(const QString& nodesJson) {
  const QByteArray utf8 = QStringLiteral(R"({"data":{"nodes":[%1]}})").arg(nodesJson).toUtf8();
  return BillingApi::parseAdminReport(json::parse(std::string_view(utf8.constData(), size_t(utf8.size())))).nodes;
}

// Parses the nodes, builds the rate map from their manual rates plus the fetched table, and
// computes the model at now, which is 15 January 2026 unless given.
BillingComputedModel modelOf(const QString& nodesJson, const BillingRateTable& fetched = {},
                             double now = at(2026, 1, 15)) {
  BillingAdminReport report;
  report.nodes = reportNodes(nodesJson);
  return BillingReportCalculator::computeBillingModel(
      report, BillingReportCalculator::buildRatesMap(report.nodes, fetched), now);
}

// Ten significant digits keep the expected strings short and stable; "-" marks an absent figure.
QString num(const std::optional<double>& v) { return v ? QString::number(*v, 'g', 10) : QStringLiteral("-"); }

// The figures of a computed node in one line.
QString describe(const BillingComputedNode& n) {
  QStringList parts;
  if (n.billing) {
    parts << QStringLiteral("amount=%1 %2 %3 %4")
                 .arg(num(n.billing->amount), n.billing->currency, n.billing->cycle, n.billing->cycleLabel)
          << QStringLiteral("rate=") + num(n.billing->rateCny);
  } else {
    parts << QStringLiteral("no billing");
  }
  parts << QStringLiteral("cny=") + num(n.costs.amountCny) << QStringLiteral("monthly=") + num(n.costs.monthlyCny)
        << QStringLiteral("daily=") + num(n.costs.dailyCny);
  QString flags;
  // S, F and H record the spent, forecast and history flags; 1 marks a one-time node.
  if (n.includeInSpent) flags += u'S';
  if (n.includeInForecast) flags += u'F';
  if (n.includeInHistory) flags += u'H';
  if (n.isOneTime) flags += u'1';
  parts << QStringLiteral("flags=") + flags;
  return parts.join(u' ');
}

// A node as the renewal walk sees it.
BillingComputedNode renewing(const QString& cycle, double amount, std::optional<double> expiry, int periodDays = 0) {
  BillingComputedNode node;
  node.sid = node.name = QStringLiteral("n");
  node.includeInSpent = node.includeInForecast = true;
  node.expireTime = expiry;
  BillingComputedBilling billing;
  billing.amount = amount;
  billing.currency = QStringLiteral("CNY");
  billing.cycle = cycle;
  billing.periodDays = periodDays;
  node.billing = billing;
  // The converted amount equals the amount given; the monthly and daily costs are left absent.
  node.costs.amountCny = amount;
  return node;
}

// A monthly node with a converted amount and no expiry, used for the ranking tests.
BillingComputedNode priced(const QString& sid, double amountCny, const QString& group = QString()) {
  BillingComputedNode node = renewing(QStringLiteral("monthly"), amountCny, std::nullopt);
  node.sid = node.name = sid;
  node.groupName = group;
  return node;
}

}  // namespace

class BillingReportCalculatorTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // a and h need a fetched USD rate, since h's -1 counts as no rate. c's 0 leaves EUR needing one,
  // and e needs GBP. b's manual rate, d's JPY summary currency with a manual rate, and f's CNY
  // need none. The result is upper-case, sorted and free of duplicates.
  void rates() {
    const QList<BillingReportNode> nodes = reportNodes(R"(
        {"sid":"a","data":{"billing":{"currency":"usd","price":1}}},
        {"sid":"b","data":{"billing":{"currency":"USD","price":1,"manualRateCNY":7}}},
        {"sid":"c","data":{"billing":{"currency":"eur","price":1,"manualRateCNY":0}}},
        {"sid":"d","data":{"billing":{"currency":"USD","manualRateCNY":7.85}},"billingSummary":{"currency":"jpy"}},
        {"sid":"e","data":{"billing":{"currency":"gbp"}}},
        {"sid":"f","data":{"billing":{"currency":"cny","manualRateCNY":3}}},
        {"sid":"g"},
        {"sid":"h","data":{"billing":{"currency":"usd","manualRateCNY":-1}}})");
    QCOMPARE(BillingReportCalculator::currenciesNeedingAutoFx(nodes), (QStringList{"EUR", "GBP", "USD"}));
    // rateKey joins the upper-case code and the manual rate with "::", writing a missing or
    // non-positive rate as 0.
    QCOMPARE(BillingReportCalculator::rateKey("usd", 7.0), "USD::7");
    QCOMPARE(BillingReportCalculator::rateKey("EUR", 7.85), "EUR::7.85");
    QCOMPARE(BillingReportCalculator::rateKey("USD", -3.0), "USD::0");
    QCOMPARE(BillingReportCalculator::rateKey("CNY", std::nullopt), "CNY::0");

    // Eight nodes give seven keys: a and h share USD::0, and g, which has no billing, lands on
    // CNY::0. A fetched rate fills a key only when it is positive, so GBP::0 stays missing, and
    // EUR was never fetched.
    const BillingRatesMap map = BillingReportCalculator::buildRatesMap(nodes, {{"USD", 7.2}, {"GBP", 0}});
    using Source = BillingFxRate::Source;
    QCOMPARE(map.size(), 7);
    QCOMPARE(map.value("USD::0"), (BillingFxRate{7.2, Source::api}));  // a and h share it; a decided
    QCOMPARE(map.value("USD::7"), (BillingFxRate{7.0, Source::manual}));
    QCOMPARE(map.value("EUR::0"), BillingFxRate::missing());
    // The summary's currency with the billing's manual rate.
    QCOMPARE(map.value("JPY::7.85"), (BillingFxRate{7.85, Source::manual}));
    QCOMPARE(map.value("GBP::0"), BillingFxRate::missing());
    // CNY takes the fixed CNY entry, even with a manual rate of 3.
    QCOMPARE(map.value("CNY::3"), BillingFxRate::cny());
    QCOMPARE(map.value("CNY::0"), BillingFxRate::cny());
  }

  void computedNode_data() {
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("expected");
    const auto row = [](const char* name, const char* node, const char* expected) {
      QTest::newRow(name) << QString::fromUtf8(node) << QString::fromUtf8(expected);
    };
    // 12345 cents is 123.45 over a period of 31 days (period_end − period_start = 2,678,400 s).
    // The daily cost is 123.45 / 31 ≈ 3.98, and the monthly cost is that × 30 ≈ 119.47. A
    // summary's flags come only from its include_in_* fields.
    row("CNY summary over 31 days",
        R"({"sid":"a","billingSummary":{"available":true,"supported":true,"currency":"CNY","total_fee_cents":12345,
            "period_start":1767196800,"period_end":1769875200,"include_in_spent":true}})",
        "amount=123.45 CNY monthly 月付 rate=1 cny=123.45 monthly=119.4677419 daily=3.982258065 flags=S");
    // 10 USD at the manual rate 7 gives 70 a year, which is 70 / 12 ≈ 5.83 a month and 70 / 360 ≈
    // 0.194 a day. A billing without a summary is in spent and forecast, and also in history when
    // it has a start.
    row("USD yearly with manual rate",
        R"({"sid":"a","data":{"billing":{"price":10,"currency":"USD","cycle":"yearly","manualRateCNY":7,
            "startTime":1700000000}}})",
        "amount=10 USD yearly 年付 rate=7 cny=70 monthly=5.833333333 daily=0.1944444444 flags=SFH");
    // With neither a manual nor a fetched rate, every CNY figure is absent.
    row("USD without any rate", R"({"sid":"a","data":{"billing":{"price":10,"currency":"USD","cycle":"yearly"}}})",
        "amount=10 USD yearly 年付 rate=- cny=- monthly=- daily=- flags=SF");
    // The fetched EUR rate 7.8 gives 78, a monthly 78 and 78 / 30 = 2.6 a day.
    row("fetched rate", R"({"sid":"a","data":{"billing":{"price":10,"currency":"eur"}}})",
        "amount=10 EUR monthly 月付 rate=7.8 cny=78 monthly=78 daily=2.6 flags=SF");
    // An unsupported summary keeps its amount but gets no rate.
    row("summary not supported",
        R"({"sid":"a","billingSummary":{"available":true,"supported":false,"total_fee_cents":500,
            "include_in_spent":true,"include_in_forecast":true}})",
        "amount=5 CNY monthly 月付 rate=- cny=- monthly=- daily=- flags=SF");
    // A summary not marked available sets no flags.
    row("summary not available", R"({"sid":"a","billingSummary":{"total_fee_cents":500}})",
        "amount=5 CNY monthly 月付 rate=- cny=- monthly=- daily=- flags=");
    row("summary total 0",
        R"({"sid":"a","billingSummary":{"available":true,"total_fee_cents":0,"include_in_spent":true}})",
        "amount=0 CNY monthly 月付 rate=1 cny=0 monthly=0 daily=0 flags=S");
    // A negative total gets no rate, so it has no CNY figures.
    row("negative summary total",
        R"({"sid":"a","billingSummary":{"available":true,"total_fee_cents":-100,"include_in_spent":true}})",
        "amount=-1 CNY monthly 月付 rate=- cny=- monthly=- daily=- flags=S");
    // A price of 0 without a summary gets no rate, unlike a summary total of 0, which converts to
    // 0.
    row("price 0 without summary", R"({"sid":"a","data":{"billing":{"price":0}}})",
        "amount=0 CNY monthly 月付 rate=- cny=- monthly=- daily=- flags=SF");
    // Without a price there is no billing at all.
    row("no price", R"({"sid":"a","data":{"billing":{}}})", "no billing cny=- monthly=- daily=- flags=SF");
    row("neither billing nor summary", R"({"sid":"a"})", "no billing cny=- monthly=- daily=- flags=SF");
    // A custom cycle needs its days: 90 over 45 days is 2 a day and 60 a month, labelled /45天.
    // Without days only the amount converts.
    row("custom without days", R"({"sid":"a","data":{"billing":{"price":90,"cycle":"custom"}}})",
        "amount=90 CNY custom 自定义 rate=1 cny=90 monthly=- daily=- flags=SF");
    row("custom of 45 days", R"({"sid":"a","data":{"billing":{"price":90,"cycle":"custom","periodDays":45}}})",
        "amount=90 CNY custom /45天 rate=1 cny=90 monthly=60 daily=2 flags=SF");
    // The summary's period_days fill in a custom cycle when the billing has none.
    row("summary days when the billing has none",
        R"({"sid":"a","data":{"billing":{"cycle":"custom"}},"billingSummary":{"available":true,
            "total_fee_cents":9000,"period_days":45}})",
        "amount=90 CNY custom /45天 rate=1 cny=90 monthly=60 daily=2 flags=");
    // The cycle is stored lower-case; a quarter's 90 gives 30 a month and 1 a day.
    row("quarterly", R"({"sid":"a","data":{"billing":{"price":90,"cycle":"Quarterly"}}})",
        "amount=90 CNY quarterly 季付 rate=1 cny=90 monthly=30 daily=1 flags=SF");
    // An unknown cycle keeps its text but is priced and labelled as monthly.
    row("unknown cycle is monthly", R"({"sid":"a","data":{"billing":{"price":90,"cycle":"weekly"}}})",
        "amount=90 CNY weekly 月付 rate=1 cny=90 monthly=90 daily=3 flags=SF");
    // The billing's yearly cycle wins over the summary's monthly one, so 12 a year is 1 a month.
    row("billing cycle before the summary's",
        R"({"sid":"a","data":{"billing":{"cycle":"yearly"}},"billingSummary":{"available":true,"cycle":"monthly",
            "total_fee_cents":1200}})",
        "amount=12 CNY yearly 年付 rate=1 cny=12 monthly=1 daily=0.03333333333 flags=");
    // A one-time node has no monthly or daily cost and stays out of the forecast.
    row("one-time by cycle", R"({"sid":"a","data":{"billing":{"price":50,"cycle":"one_time","startTime":1}}})",
        "amount=50 CNY one_time 一次性 rate=1 cny=50 monthly=- daily=- flags=SH1");
    // A summary can mark a node one-time; its flags still come from the summary, so F stays.
    row("one-time by summary",
        R"({"sid":"a","billingSummary":{"available":true,"total_fee_cents":5000,"is_one_time":true,
            "include_in_spent":true,"include_in_forecast":true}})",
        "amount=50 CNY monthly 月付 rate=1 cny=50 monthly=- daily=- flags=SF1");
    // A product beyond the double range would make every sum it enters infinite.
    row("amount overflowing the double range",
        R"({"sid":"a","data":{"billing":{"price":1e308,"currency":"USD","manualRateCNY":10}}})",
        "amount=1e+308 USD monthly 月付 rate=- cny=- monthly=- daily=- flags=SF");
  }
  void computedNode() {
    QFETCH(QString, node);
    QFETCH(QString, expected);
    // The fetched EUR rate of 7.8 is passed for every row, but only the EUR row uses it.
    const BillingComputedModel model = modelOf(node, {{"EUR", 7.8}});
    QCOMPARE(model.nodes.size(), 1);
    QCOMPARE(describe(model.nodes[0]), expected);
  }

  // The summary currency is upper-cased into the fee, the millisecond start becomes seconds, and
  // the region code is upper-cased.
  void feePartsAndNodeFields() {
    const BillingComputedModel model = modelOf(
        R"({"sid":"a","name":"东京","regionCode":"jp","expire_time":1768500000,"data":{"billing":{"cycle":"yearly",
            "startTime":1700000000123,"autoRenew":true}},"billingSummary":{"available":true,"currency":"usd",
            "cycle":"","billing_mode":"流量","period_label":"Q1","base_fee_cents":1000,"traffic_fee_cents":20,
            "adjustment_cents":-5,"total_fee_cents":1015,"missing_expire_time":true}})");
    const BillingComputedNode& node = model.nodes[0];
    QCOMPARE(node.name, "东京");
    QCOMPARE(node.regionCode, "JP");
    // 1700000000123 ms gives 1700000000 s, with the fraction dropped.
    QCOMPARE(node.startTime, 1700000000.0);
    QVERIFY(node.billing);
    QVERIFY(node.billing->autoRenew);
    QCOMPARE(node.billing->startTime, 1700000000.0);
    QVERIFY(node.fee);
    // An empty summary cycle takes the node's.
    QCOMPARE(*node.fee, (BillingFeeNode{"USD", "yearly", "流量", "Q1", 1000, 20, -5, 1015, true}));
  }

  // Rows give the expiry's offset from now; the window includes both now and exactly 30 days
  // later.
  void expiresWithin30Days_data() {
    QTest::addColumn<double>("offset");
    QTest::addColumn<bool>("expected");
    QTest::newRow("now") << 0.0 << true;
    QTest::newRow("exactly 30 days") << 30 * kDay << true;
    QTest::newRow("a second later") << 30 * kDay + 1 << false;
    QTest::newRow("a second ago") << -1.0 << false;
  }
  void expiresWithin30Days() {
    QFETCH(double, offset);
    QFETCH(bool, expected);
    const double now = at(2026, 1, 15, 9);
    // The model's now is 0.7 s past the expiry base, yet the "now" row still counts, so the
    // fraction of a second in now is ignored.
    const BillingComputedModel model =
        modelOf(QStringLiteral(R"({"sid":"a","expire_time":%1})").arg(qint64(now + offset)), {}, now + 0.7);
    QCOMPARE(model.nodes[0].expiresWithin30Days, expected);
  }

  // Rows: a node's own group name wins. An empty name looks its id up in the groups table, where
  // the later entry for an id wins. An unknown id stands as the name. An empty or "default" id
  // takes the table's "default" entry, or 默认分组 when the table has none.
  void groupNames_data() {
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("expected");        // the panel's groups name "default"
    QTest::addColumn<QString>("withoutDefault");  // they do not
    QTest::newRow("own name kept over the table") << R"({"sid":"a","group_id":"g1","groupName":"自己"})"
                                                  << "自己"
                                                  << "自己";
    QTest::newRow("empty name, id in the table") << R"({"sid":"a","group_id":"g1","groupName":""})"
                                                 << "香港组"
                                                 << "香港组";
    QTest::newRow("later group of an id wins") << R"({"sid":"a","group_id":"g2","groupName":""})"
                                               << "第二"
                                               << "第二";
    QTest::newRow("empty name, unknown id") << R"({"sid":"a","group_id":"zz","groupName":""})"
                                            << "zz"
                                            << "zz";
    QTest::newRow("empty name, empty id") << R"({"sid":"a","group_id":"","groupName":""})"
                                          << "主力"
                                          << "默认分组";
    QTest::newRow("empty name, default id") << R"({"sid":"a","group_id":"default","groupName":""})"
                                            << "主力"
                                            << "默认分组";
  }
  void groupNames() {
    QFETCH(QString, node);
    QFETCH(QString, expected);
    QFETCH(QString, withoutDefault);
    BillingAdminReport report;
    report.groups = {{"g1", "香港组"}, {"g2", "第一"}, {"g2", "第二"}, {"default", "主力"}};
    report.nodes = reportNodes(node);
    QCOMPARE(BillingReportCalculator::computeBillingModel(report, {}, 0).nodes[0].groupName, expected);
    // Drops the "default" entry, so the second run shows the fallback name.
    report.groups.removeLast();
    QCOMPARE(BillingReportCalculator::computeBillingModel(report, {}, 0).nodes[0].groupName, withoutDefault);
  }

  // Forecast and history lie inside spent, so a node with only those flags is in none. no-amount
  // and zero-price, with no positive price, fall out of all three even though flagged. The
  // one-time node, which has no start, is in spent only.
  void scopes() {
    const BillingComputedModel model = modelOf(R"(
        {"sid":"spent-only","billingSummary":{"available":true,"total_fee_cents":100,"include_in_spent":true}},
        {"sid":"flags-but-not-spent","billingSummary":{"available":true,"total_fee_cents":100,
            "include_in_forecast":true,"include_in_history":true}},
        {"sid":"all","billingSummary":{"available":true,"total_fee_cents":100,"include_in_spent":true,
            "include_in_forecast":true,"include_in_history":true}},
        {"sid":"no-amount","data":{"billing":{}}},
        {"sid":"zero-price","data":{"billing":{"price":0}}},
        {"sid":"priced","data":{"billing":{"price":3,"startTime":1}}},
        {"sid":"one-time","data":{"billing":{"price":3,"cycle":"one_time"}}})");
    const BillingReportScope scope = BillingReportCalculator::scopeNodes(model);
    QCOMPARE(sids(scope.spent), (QStringList{"spent-only", "all", "priced", "one-time"}));
    QCOMPARE(sids(scope.forecast), (QStringList{"all", "priced"}));
    QCOMPARE(sids(scope.history), (QStringList{"all", "priced"}));
  }

  // Rows for the renewal walk: each renewal date in [now, now + window) costs 100. An overdue
  // expiry counts once as the due renewal, and the walk goes on with the dates after now. One-time
  // cycles and custom cycles without days give nothing.
  void renewalWalk_data() {
    QTest::addColumn<QString>("cycle");
    QTest::addColumn<int>("periodDays");
    QTest::addColumn<double>("expiry");
    QTest::addColumn<double>("now");
    QTest::addColumn<int>("windowDays");
    QTest::addColumn<double>("expected");

    // The expiry on 31 January is 16 days out; 28 February is 44 days out, past the window.
    QTest::newRow("month-end expiry inside 30 days")
        << "monthly" << 0 << at(2026, 1, 31, 10) << at(2026, 1, 15) << 30 << 100.0;
    // The overdue 5 January counts once, then 5 February, 21 days out, for 200.
    QTest::newRow("overdue by ten days: the due one and the next")
        << "monthly" << 0 << at(2026, 1, 5) << at(2026, 1, 15) << 30 << 200.0;
    // 25 January, April, July and October fall within 360 days; 25 January 2027 is 375 days out,
    // so the total is 400.
    QTest::newRow("quarterly in ten days over 360 days")
        << "quarterly" << 0 << at(2026, 1, 25) << at(2026, 1, 15) << 360 << 400.0;
    // Counted from the expiry, the dates keep the 31st: 31 Dec lies after the window (drifting from
    // 28 Feb on would give 28 Dec and 1200).
    QTest::newRow("month-end dates do not drift, 12 months")
        << "monthly" << 0 << at(2026, 1, 31, 10) << at(2026, 1, 4, 10) << 360 << 1100.0;
    // Overdue since 31 Jan: the due one, then 28 Feb; the next is 31 Mar (drifting would count 28 Mar).
    QTest::newRow("month-end dates do not drift, overdue")
        << "monthly" << 0 << at(2026, 1, 31, 10) << at(2026, 2, 27, 10) << 30 << 200.0;
    // The catch-up is not walked step by step: 400 days behind still leaves the whole window.
    QTest::newRow("daily cycle long overdue")
        << "custom" << 1 << at(2026, 1, 15) - 400 * kDay << at(2026, 1, 15) << 360 << 36'000.0;
    // A daily cycle starting tomorrow would have 999 dates in 1000 days, but the walk stops at
    // 500, giving 50,000.
    QTest::newRow("the walk stops after 500 dates")
        << "custom" << 1 << at(2026, 1, 16) << at(2026, 1, 15) << 1000 << 50'000.0;
    // Days 5, 50, …, 320 after now fall in the window, eight dates in all; the ninth, on day 365,
    // does not, so the total is 800.
    QTest::newRow("custom of 45 days") << "custom" << 45 << at(2026, 1, 20) << at(2026, 1, 15) << 360 << 800.0;
    // 1 February 2027 is 382 days out, past a 360-day window.
    QTest::newRow("yearly expiring next year") << "yearly" << 0 << at(2027, 2, 1) << at(2026, 1, 15) << 360 << 0.0;
    // An expiry exactly at now is the due renewal; the next one, a year later, is outside, so the
    // total is 100.
    QTest::newRow("due exactly now counts once and moves on")
        << "yearly" << 0 << at(2026, 1, 15) << at(2026, 1, 15) << 360 << 100.0;
    QTest::newRow("an expiry exactly at the window's end is outside")
        << "monthly" << 0 << at(2026, 1, 15) + 30 * kDay << at(2026, 1, 15) << 30 << 0.0;
    QTest::newRow("one-time") << "one_time" << 0 << at(2026, 1, 20) << at(2026, 1, 15) << 30 << 0.0;
    QTest::newRow("custom without days") << "custom" << 0 << at(2026, 1, 20) << at(2026, 1, 15) << 30 << 0.0;
  }
  void renewalWalk() {
    QFETCH(QString, cycle);
    QFETCH(int, periodDays);
    QFETCH(double, expiry);
    QFETCH(double, now);
    QFETCH(int, windowDays);
    QFETCH(double, expected);
    const BillingComputedNode node = renewing(cycle, 100, expiry, periodDays);
    // The window runs windowDays days from now.
    QCOMPARE(BillingReportCalculator::nodeRenewalEventsCostCny(node, now, now + windowDays * kDay), expected);
  }

  // Each date is counted from the expiry itself, k months on, and clamped to the month's last day.
  // So 31 January gives 28 February (29 in a leap year), yet still 31 March and 30 April.
  void renewalDatesKeepTheDayOfMonth() {
    const BillingReportCalculator::CycleFactor monthly{BillingReportCalculator::FactorType::months, 1};
    const auto date = [&](double expiry, qint64 k) {
      const std::optional<double> t = BillingReportCalculator::renewalDate(monthly, expiry, k);
      return t ? billing_test::shown(*t) : QStringLiteral("none");
    };
    QCOMPARE(date(at(2026, 1, 31, 10), 1), "2026-02-28 10:00");
    QCOMPARE(date(at(2028, 1, 31, 10), 1), "2028-02-29 10:00");
    QCOMPARE(date(at(2026, 1, 31, 10), 2), "2026-03-31 10:00");
    QCOMPARE(date(at(2026, 1, 31, 10), 3), "2026-04-30 10:00");
  }

  // An empty window, with its end equal to now, yields 0. So does a node outside the forecast, one
  // with no converted amount or a zero one, one with no expiry, and one with no billing.
  void renewalWalkNeedsAForecastNode() {
    const double now = at(2026, 1, 15);
    BillingComputedNode node = renewing("monthly", 100, at(2026, 1, 20));
    QCOMPARE(BillingReportCalculator::nodeRenewalEventsCostCny(node, now, now + 30 * kDay), 100.0);
    QCOMPARE(BillingReportCalculator::nodeRenewalEventsCostCny(node, now, now), 0.0);
    BillingComputedNode notForecast = node;
    notForecast.includeInForecast = false;
    BillingComputedNode noAmount = node;
    noAmount.costs.amountCny.reset();
    BillingComputedNode zeroAmount = node;
    zeroAmount.costs.amountCny = 0;
    BillingComputedNode noExpiry = node;
    noExpiry.expireTime.reset();
    BillingComputedNode noBilling = node;
    noBilling.billing.reset();
    for (const BillingComputedNode& n : {notForecast, noAmount, zeroAmount, noExpiry, noBilling})
      QCOMPARE(BillingReportCalculator::nodeRenewalEventsCostCny(n, now, now + 30 * kDay), 0.0);
  }

  // A window in days costs the daily figure times the days (3 × 30 = 90), and one in months costs
  // the monthly figure times the months (90 × 12 = 1080). Days win when both are given, and
  // neither gives 0. A one-time node gives 0, and so does a days window with no daily figure;
  // there is no fallback to the monthly one.
  void annualizedWindows() {
    BillingComputedNode node = renewing("monthly", 90, std::nullopt);
    node.costs.monthlyCny = 90;
    node.costs.dailyCny = 3;
    QCOMPARE(BillingReportCalculator::nodeAnnualizedWindowCostCny(node, 30), 90.0);
    QCOMPARE(BillingReportCalculator::nodeAnnualizedWindowCostCny(node, std::nullopt, 12), 1080.0);
    QCOMPARE(BillingReportCalculator::nodeAnnualizedWindowCostCny(node, 30, 12), 90.0);  // days first
    QCOMPARE(BillingReportCalculator::nodeAnnualizedWindowCostCny(node), 0.0);
    BillingComputedNode oneTime = node;
    oneTime.billing->cycle = QStringLiteral("one_time");
    QCOMPARE(BillingReportCalculator::nodeAnnualizedWindowCostCny(oneTime, 30), 0.0);
    BillingComputedNode noCosts = node;
    noCosts.costs.dailyCny.reset();
    QCOMPARE(BillingReportCalculator::nodeAnnualizedWindowCostCny(noCosts, 30), 0.0);
  }

  // m costs 30 a month and expires in 5 days. y costs 360 USD a year at rate 2, which is 720, and
  // expires in 200 days. o is a one-time 720. x has no EUR rate. out is not in the spent scope.
  void kpisInBothModes() {
    const double now = at(2026, 1, 15, 12);
    const QString nodes = QStringLiteral(R"(
        {"sid":"m","name":"月","expire_time":%1,"data":{"billing":{"price":30,"cycle":"monthly"}}},
        {"sid":"y","name":"年","expire_time":%2,"data":{"billing":{"price":360,"cycle":"yearly","currency":"USD",
            "manualRateCNY":2}}},
        {"sid":"o","name":"一次","data":{"billing":{"price":720,"cycle":"one_time"}}},
        {"sid":"x","name":"无汇率","data":{"billing":{"price":5,"currency":"EUR"}}},
        {"sid":"out","name":"不计","billingSummary":{"available":true,"total_fee_cents":99900,
            "include_in_forecast":true}})")
                              .arg(qint64(now + 5 * kDay))
                              .arg(qint64(now + 200 * kDay));
    const BillingComputedModel model = modelOf(nodes, {}, now);

    const BillingReportKpis renewal = BillingReportCalculator::computeKpis(model, BillingForecastMode::renewal, now);
    // x still counts as a spent node though it adds no CNY, so the spent total is 30 + 720 + 720 =
    // 1470.
    QCOMPARE(renewal.spentNodes, 4);
    QCOMPARE(renewal.spentCny, 30.0 + 720 + 720);
    QCOMPARE(renewal.next30DaysCny, 30.0);               // the monthly one in 5 days
    QCOMPARE(renewal.next12MonthsCny, 12 * 30.0 + 720);  // 12 monthly dates, the yearly one in 200 days
    // Only m expires within 30 days, giving one node and its 30.
    QCOMPARE(renewal.expiringNodes, 1);
    QCOMPARE(renewal.expiringCny, 30.0);
    // The yearly node was first to reach 720; the one-time node only equals it.
    QCOMPARE(renewal.topNodeName, std::optional<QString>("年"));
    QCOMPARE(renewal.topNodeCny, 720.0);

    const BillingReportKpis annual = BillingReportCalculator::computeKpis(model, BillingForecastMode::annualized, now);
    QCOMPARE(annual.next30DaysCny, 30.0 + 60);  // daily × 30 for both running nodes
    // Monthly × 12 gives 30 × 12 = 360 for m and 60 × 12 = 720 for y; the one-time node adds
    // nothing in either mode.
    QCOMPARE(annual.next12MonthsCny, 12 * 30.0 + 720);
    QCOMPARE(annual.spentCny, renewal.spentCny);

    // An empty model gives zero counts and no top node.
    const BillingReportKpis empty = BillingReportCalculator::computeKpis({}, BillingForecastMode::renewal, now);
    QCOMPARE(empty.spentNodes, 0);
    QCOMPARE(empty.topNodeName, std::nullopt);
    QCOMPARE(empty.topNodeCny, std::nullopt);
  }

  void modeTexts() {
    QCOMPARE(billingForecastModeLabel(BillingForecastMode::annualized), "年化口径");
    QCOMPARE(billingForecastModeLabel(BillingForecastMode::renewal), "续费口径");
    QCOMPARE(billingForecastModeNext30Title(BillingForecastMode::annualized), "未来30天成本预估");
    QCOMPARE(billingForecastModeNext30Title(BillingForecastMode::renewal), "未来30天续费预计");
    QCOMPARE(billingForecastModeNext12Title(BillingForecastMode::annualized), "未来12个月成本预估");
    QCOMPARE(billingForecastModeNext12Title(BillingForecastMode::renewal), "未来12个月续费预计");
  }

  // The five largest converted amounts are listed, largest first, with ties keeping input order (b
  // before c); the zero node is left out.
  void topNodes() {
    const QList<BillingComputedNode> nodes{priced("a", 10), priced("b", 40, "组"), priced("zero", 0), priced("c", 40),
                                           priced("d", 5),  priced("e", 3),        priced("f", 2)};
    const QList<BillingTopNode> top = BillingReportCalculator::topNodes(refs(nodes));
    QStringList order;
    for (const BillingTopNode& row : top) order.append(row.sid);
    QCOMPARE(order, (QStringList{"b", "c", "a", "d", "e"}));
    // The share is of all nodes with an amount, the sixth included.
    QCOMPARE(top[0].share, 0.4);
    // The six positive amounts total 10 + 40 + 40 + 5 + 3 + 2 = 100, so b's share is 0.4, which is
    // 40 percent.
    QCOMPARE(top[0].percent, 40.0);
    QCOMPARE(top[0].groupName, "组");
    // c has no group, so it shows 默认分组.
    QCOMPARE(top[1].groupName, "默认分组");

    const QList<BillingComputedNode> three{priced("a", 1), priced("b", 2), priced("c", 4)};
    const QList<BillingTopNode> few = BillingReportCalculator::topNodes(refs(three));
    // With fewer than five nodes all of them are listed, and their shares then sum to 1.
    QCOMPARE(few.size(), 3);
    double shares = 0;
    for (const BillingTopNode& row : few) shares += row.share;
    QCOMPARE(shares, 1.0);
    const BillingComputedNode zero = priced("z", 0);
    // A list holding only zero amounts gives no rows.
    QVERIFY(BillingReportCalculator::topNodes({&zero}).isEmpty());
  }

  // For each cycle the table checks the monthly factor, the renewal spec and the label. A custom
  // cycle without days and a one-time cycle have no renewal spec, and an unknown cycle is treated
  // as monthly. The mixed-case Quarterly is passed as is to monthlyFactor and cycleLabel.
  void cycleTables() {
    using Calc = BillingReportCalculator;
    using Type = Calc::FactorType;
    const QList<std::tuple<QString, int, Calc::CycleFactor, std::optional<Calc::CycleFactor>, QString>> rows{
        {"monthly", 0, {Type::months, 1}, Calc::CycleFactor{Type::months, 1}, "月付"},
        {"Quarterly", 0, {Type::months, 3}, Calc::CycleFactor{Type::months, 3}, "季付"},
        {"yearly", 0, {Type::months, 12}, Calc::CycleFactor{Type::months, 12}, "年付"},
        {"two_yearly", 0, {Type::months, 24}, Calc::CycleFactor{Type::months, 24}, "两年付"},
        {"three_yearly", 0, {Type::months, 36}, Calc::CycleFactor{Type::months, 36}, "三年付"},
        {"custom", 0, {Type::days, 0}, std::nullopt, "自定义"},
        {"custom", 45, {Type::days, 45}, Calc::CycleFactor{Type::days, 45}, "/45天"},
        {"one_time", 0, {Type::oneTime, 1}, std::nullopt, "一次性"},
        {"weekly", 0, {Type::months, 1}, Calc::CycleFactor{Type::months, 1}, "月付"},
    };
    for (const auto& [cycle, days, factor, renewal, label] : rows) {
      QCOMPARE(Calc::monthlyFactor(cycle, days), factor);
      // renewalCycleSpec reads the node's billing, so the node carries the lower-cased cycle and
      // the same days.
      BillingComputedNode node = renewing(cycle.toLower(), 1, std::nullopt, days);
      QCOMPARE(Calc::renewalCycleSpec(node), renewal);
      QCOMPARE(Calc::cycleLabel(cycle, days), label);
    }
  }
};

BILLING_TEST_MAIN(BillingReportCalculatorTest)

#include "test_billing_report_calculator.moc"
