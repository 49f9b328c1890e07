// The fee model of the billing page for fleets of 100, 1,000 and 10,000 nodes with a realistic mix of
// currencies, cycles, manual rates and panel summaries: the model itself, the key figures in both
// forecast modes, the three history ranges, the three breakdowns and the fee list, each on its own and
// all together (what one visit of the page computes).
#include "billing/billing_report_calculator.h"

#include <benchmark/benchmark.h>

#include "bench_numbers.h"

#include <map>

namespace {

using Calc = BillingReportCalculator;

// Times are in seconds, so one day is 86,400 of them.
constexpr double kNow = 1'773'000'000;  // March 2026
constexpr double kDay = 86'400;

// Builds a fleet of `count` nodes in 12 groups. Every field comes from BenchNumbers seeded with
// 42. CNY fills three of the eight currency slots and monthly three of the nine cycle slots, so
// index draws land on them more often than on the others.
BillingAdminReport makeReport(int count) {
  BenchNumbers n(42);
  static const char* const currencies[] = {"CNY", "CNY", "CNY", "USD", "USD", "EUR", "JPY", "HKD"};
  static const char* const cycles[] = {"monthly", "monthly", "monthly",    "quarterly", "yearly",
                                       "yearly",  "custom",  "two_yearly", "one_time"};
  static const char* const regions[] = {"HK", "JP", "SG", "US", "DE", "CN", "GB", "KR", "LO", "ZZ"};
  BillingAdminReport report;
  for (int g = 0; g < 12; ++g) report.groups.append({QStringLiteral("g%1").arg(g), QStringLiteral("分组 %1").arg(g)});
  for (int i = 0; i < count; ++i) {
    BillingReportNode node;
    // Zero-padded to five digits, so node 7 becomes "node-00007" and ids up to 99,999 keep one
    // width.
    node.sid = QStringLiteral("node-%1").arg(i, 5, 10, QLatin1Char('0'));
    node.name = QStringLiteral("节点 %1").arg(i);
    node.groupId = QStringLiteral("g%1").arg(n.whole(0, 12));
    // Every third node (i % 3 == 0) has no group name. For the others the name is drawn apart from
    // groupId, so the two need not match.
    node.groupName = i % 3 == 0 ? QString() : QStringLiteral("分组 %1").arg(n.whole(0, 12));
    node.regionCode = QString::fromLatin1(regions[n.whole(0, 10)]);
    // Expiry falls between 60 days before kNow and 400 days after it, floored to whole seconds, so
    // some nodes are already expired.
    node.expireTime = std::floor(kNow + n.between(-60, 400) * kDay);
    BillingReportNodeBilling billing;
    billing.currency = QString::fromLatin1(currencies[n.whole(0, 8)]);
    billing.cycle = QString::fromLatin1(cycles[n.whole(0, 9)]);
    // Rounded to cents: 123.456 becomes 12345.6, then 12346, then 123.46.
    billing.price = std::round(n.between(5, 500) * 100) / 100;
    billing.periodDays = billing.cycle == u"custom" ? std::optional<int>(int(n.whole(7, 120))) : std::nullopt;
    // Only non-CNY nodes can get a manual rate, and only when the draw is below 0.3.
    if (billing.currency != u"CNY" && n.unit() < 0.3) billing.manualRateCny = n.between(0.04, 8);
    billing.startTime = std::floor(kNow - n.between(10, 900) * kDay);
    billing.autoRenew = n.unit() < 0.5;
    node.billing = billing;
    // Only nodes whose draw is below 0.5 carry a panel summary. The rest rely on billing alone.
    if (n.unit() < 0.5) {
      BillingReportNodeSummary summary;
      summary.available = true;
      summary.currency = billing.currency;
      summary.cycle = billing.cycle;
      summary.periodStart = std::floor(kNow - n.between(0, 30) * kDay);
      summary.periodEnd = *summary.periodStart + 30 * kDay;
      summary.baseFeeCents = qint64(*billing.price * 100);
      summary.trafficFeeCents = n.unit() < 0.2 ? n.whole(0, 5000) : 0;
      summary.totalFeeCents = summary.baseFeeCents + summary.trafficFeeCents;
      summary.isOneTime = billing.cycle == u"one_time";
      summary.includeInSpent = n.unit() < 0.95;
      // One-time fees may count as spent but never enter the forecast.
      summary.includeInForecast = !summary.isOneTime;
      summary.includeInHistory = true;
      node.summary = summary;
    }
    report.nodes.append(std::move(node));
  }
  return report;
}

// Builds each size once and keeps it in a function-local map, so report generation stays out of
// every timed loop. References stay valid because std::map does not move its entries on insert.
const BillingAdminReport& reportOf(int count) {
  static std::map<int, BillingAdminReport> reports;
  auto it = reports.find(count);
  if (it == reports.end()) it = reports.emplace(count, makeReport(count)).first;
  return it->second;
}

// Fetched rates cover USD, EUR and JPY only. HKD is absent, so HKD nodes have a rate here only
// through a manual rate or whatever buildRatesMap supplies.
const BillingRateTable kFetched{{"USD", 7.2}, {"EUR", 7.8}, {"JPY", 0.048}};

// Builds the rate map, then the model, both at the fixed kNow, so results do not depend on the
// wall clock.
BillingComputedModel modelOf(const BillingAdminReport& report) {
  const BillingRatesMap rates = Calc::buildRatesMap(report.nodes, kFetched);
  return Calc::computeBillingModel(report, rates, kNow);
}

// Caches one model per size, so the stage benchmarks below time only their own stage.
const BillingComputedModel& cachedModel(int count) {
  static std::map<int, BillingComputedModel> models;
  auto it = models.find(count);
  if (it == models.end()) it = models.emplace(count, modelOf(reportOf(count))).first;
  return it->second;
}

// Nodes × iterations counted as a rate and inverted gives seconds per node. For example, 10,000
// nodes at 5 ms per iteration gives 0.5 µs per node.
void perNode(benchmark::State& state) {
  state.counters["per_node"] = benchmark::Counter(double(state.range(0)) * double(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Model(benchmark::State& state) {
  const BillingAdminReport& report = reportOf(int(state.range(0)));
  for (auto _ : state) {
    // The result is dropped, but the call stays inside the loop so its cost counts, as in
    // BM_WholeSet.
    Calc::currenciesNeedingAutoFx(report.nodes);
    benchmark::DoNotOptimize(modelOf(report));
  }
  perNode(state);
}

void BM_Kpis(benchmark::State& state) {
  const BillingComputedModel& model = cachedModel(int(state.range(0)));
  // range(1) is 0 or 1, as sizesAndModes supplies it, cast straight to the enum.
  const BillingForecastMode mode = BillingForecastMode(state.range(1));
  state.SetLabel(mode == BillingForecastMode::renewal ? "renewal" : "annualized");
  for (auto _ : state) benchmark::DoNotOptimize(Calc::computeKpis(model, mode, kNow));
  perNode(state);
}

void BM_History(benchmark::State& state) {
  const BillingComputedModel& model = cachedModel(int(state.range(0)));
  const BillingHistoryRange range = BillingHistoryRange(state.range(1));
  state.SetLabel(billingHistoryRangeCaption(range).toStdString());
  for (auto _ : state) benchmark::DoNotOptimize(Calc::computeHistorySeries(model, range, kNow));
  perNode(state);
}

void BM_Attribution(benchmark::State& state) {
  const BillingComputedModel& model = cachedModel(int(state.range(0)));
  for (auto _ : state) {
    // The scope is rebuilt inside the loop, so its cost counts along with the three aggregations.
    const BillingReportScope scope = Calc::scopeNodes(model);
    for (BillingAttributionDimension d : {BillingAttributionDimension::group, BillingAttributionDimension::region,
                                          BillingAttributionDimension::currency})
      benchmark::DoNotOptimize(Calc::pieSlices(Calc::aggregateAttribution(scope.spent, d)));
  }
  perNode(state);
}

void BM_FeeList(benchmark::State& state) {
  const BillingComputedModel& model = cachedModel(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Calc::feeList(model, std::nullopt));
  perNode(state);
}

// Everything above once: what loading the report and showing each segment once computes.
void BM_WholeSet(benchmark::State& state) {
  // The model is built fresh each iteration, so this sums the cost of every stage timed separately
  // above, plus topNodes.
  const BillingAdminReport& report = reportOf(int(state.range(0)));
  for (auto _ : state) {
    Calc::currenciesNeedingAutoFx(report.nodes);
    const BillingComputedModel model = modelOf(report);
    for (BillingForecastMode mode : {BillingForecastMode::annualized, BillingForecastMode::renewal})
      benchmark::DoNotOptimize(Calc::computeKpis(model, mode, kNow));
    for (BillingHistoryRange range :
         {BillingHistoryRange::year, BillingHistoryRange::quarter, BillingHistoryRange::thirtyDays})
      benchmark::DoNotOptimize(Calc::computeHistorySeries(model, range, kNow));
    const BillingReportScope scope = Calc::scopeNodes(model);
    benchmark::DoNotOptimize(Calc::topNodes(scope.spent));
    for (BillingAttributionDimension d : {BillingAttributionDimension::group, BillingAttributionDimension::region,
                                          BillingAttributionDimension::currency})
      benchmark::DoNotOptimize(Calc::pieSlices(Calc::aggregateAttribution(scope.spent, d)));
    benchmark::DoNotOptimize(Calc::feeList(model, std::nullopt));
  }
  perNode(state);
}

// Three fleet sizes, one run each.
void sizes(benchmark::internal::Benchmark* b) {
  for (int n : {100, 1000, 10000}) b->Arg(n);
}

// Three sizes × two forecast modes gives six runs.
void sizesAndModes(benchmark::internal::Benchmark* b) {
  for (int n : {100, 1000, 10000})
    for (int mode : {0, 1}) b->Args({n, mode});
}

// Three sizes × three history ranges gives nine runs.
void sizesAndRanges(benchmark::internal::Benchmark* b) {
  for (int n : {100, 1000, 10000})
    for (int range : {0, 1, 2}) b->Args({n, range});
}

}  // namespace

// Reported in milliseconds per iteration. The per_node counter gives the cost per node.
BENCHMARK(BM_Model)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kpis)->Apply(sizesAndModes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_History)->Apply(sizesAndRanges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Attribution)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeeList)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeSet)->Apply(sizes)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
