/*
 * Turns the panel's billing report into the fee model the page shows and reads figures back out of
 * it. currenciesNeedingAutoFx names the codes whose rate must be fetched. buildRatesMap joins
 * fetched and manual rates under rateKey. computeBillingModel then gives that map to computeNode
 * for each report node, which yields CNY amounts, monthly and daily costs, group names and scope
 * flags. scopeNodes, computeKpis and topNodes read the finished model, and the scopes hold
 * pointers into it. Forecasts either scale the annualized costs or walk renewal dates on the UTC+8
 * calendar.
 */
#include "billing/billing_report_calculator.h"

#include "billing/shanghai_calendar.h"

#include <QLocale>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

constexpr double kDay = 86'400;
// The 30-day forecast window, and the month length used when the calendar cannot place a renewal.
constexpr double kThirtyDays = 2'592'000;
constexpr double kWindow12 = 31'104'000;  // 360 days: the 12-month window of the renewal walk
// The most renewals one node may add in a single window.
constexpr int kWalkCap = 500;
// Upper bound on the renewal index k when jumping over renewals that lie before a window.
constexpr qint64 kMaxRenewals = 1'000'000'000'000'000;

const QString& defaultGroup() {
  static const QString name = QStringLiteral("默认分组");
  return name;
}

// Returns false for nothing, zero, negatives and NaN, since NaN > 0 is false.
bool positive(const std::optional<double>& v) { return v && *v > 0; }

double amountOf(const BillingComputedNode& node) { return node.costs.amountCny.value_or(0); }

}  // namespace

QString billingForecastModeLabel(BillingForecastMode mode) {
  return mode == BillingForecastMode::annualized ? QStringLiteral("年化口径") : QStringLiteral("续费口径");
}

QString billingForecastModeNext30Title(BillingForecastMode mode) {
  return mode == BillingForecastMode::annualized ? QStringLiteral("未来30天成本预估")
                                                 : QStringLiteral("未来30天续费预计");
}

QString billingForecastModeNext12Title(BillingForecastMode mode) {
  return mode == BillingForecastMode::annualized ? QStringLiteral("未来12个月成本预估")
                                                 : QStringLiteral("未来12个月续费预计");
}

// The summary's currency wins over the billing's, and a node with neither counts as CNY.
QString BillingReportCalculator::currencyOf(const BillingReportNode& node) {
  if (node.summary) return node.summary->currency.toUpper();
  if (node.billing) return node.billing->currency.toUpper();
  return QStringLiteral("CNY");
}

// Lists the codes that need a fetched rate, sorted and without duplicates. CNY is skipped, and so
// is a node with a positive manual rate, though its currency still appears if another node of that
// code has no manual rate.
QStringList BillingReportCalculator::currenciesNeedingAutoFx(const QList<BillingReportNode>& nodes) {
  QStringList codes;
  for (const BillingReportNode& node : nodes) {
    const QString code = currencyOf(node);
    if (code == u"CNY") continue;
    if (node.billing && positive(node.billing->manualRateCny)) continue;
    if (!codes.contains(code)) codes.append(code);
  }
  std::sort(codes.begin(), codes.end());
  return codes;
}

// Joins the upper-cased code and the manual rate in shortest form, so "usd" with 7.2 gives
// "USD::7.2". A missing or non-positive manual rate becomes 0, so such nodes share "USD::0".
QString BillingReportCalculator::rateKey(const QString& currency, std::optional<double> manualRate) {
  const double rate = positive(manualRate) ? *manualRate : 0.0;
  return currency.toUpper() + QStringLiteral("::") + QString::number(rate, 'g', QLocale::FloatingPointShortest);
}

// The first node seen for a key decides its rate. CNY always gets rate 1, even with a manual rate.
// Otherwise a positive manual rate is used, then a positive fetched rate, and failing both the
// rate is marked missing.
BillingRatesMap BillingReportCalculator::buildRatesMap(const QList<BillingReportNode>& nodes,
                                                       const BillingRateTable& fetched) {
  BillingRatesMap rates;
  for (const BillingReportNode& node : nodes) {
    const QString code = currencyOf(node);
    const std::optional<double> manual = node.billing ? node.billing->manualRateCny : std::nullopt;
    const QString key = rateKey(code, manual);
    if (rates.contains(key)) continue;
    if (code == u"CNY") {
      rates.insert(key, BillingFxRate::cny());
    } else if (positive(manual)) {
      rates.insert(key, {*manual, BillingFxRate::Source::manual});
    } else if (const auto it = fetched.constFind(code); it != fetched.constEnd() && *it > 0) {
      rates.insert(key, {*it, BillingFxRate::Source::api});
    } else {
      rates.insert(key, BillingFxRate::missing());
    }
  }
  return rates;
}

BillingComputedModel BillingReportCalculator::computeBillingModel(const BillingAdminReport& report,
                                                                  const BillingRatesMap& rates, double now) {
  // Flooring gives every node the same whole-second `now` to compare against.
  now = std::floor(now);
  const double end30 = now + kThirtyDays;
  QHash<QString, QString> groupNames;
  for (const BillingReportGroup& group : report.groups) groupNames.insert(group.id, group.name);
  // The report's own name for "default" wins; otherwise the built-in default group name fills it
  // in.
  if (!groupNames.contains(QStringLiteral("default"))) groupNames.insert(QStringLiteral("default"), defaultGroup());
  BillingComputedModel model;
  model.quality = report.quality;
  model.nodes.reserve(report.nodes.size());
  for (const BillingReportNode& node : report.nodes)
    model.nodes.append(computeNode(node, rates, groupNames, now, end30));
  return model;
}

// The cycle and period length are taken from the billing before the summary, while the currency
// and amount come from the summary first.
BillingComputedNode BillingReportCalculator::computeNode(const BillingReportNode& node, const BillingRatesMap& rates,
                                                         const QHash<QString, QString>& groupNames, double now,
                                                         double end30) {
  const std::optional<BillingReportNodeSummary>& summary = node.summary;
  const std::optional<BillingReportNodeBilling>& billing = node.billing;

  const QString currency = currencyOf(node);
  QString cycle = QStringLiteral("monthly");
  if (billing && !billing->cycle.isEmpty()) {
    cycle = billing->cycle.toLower();
  } else if (summary && !summary->cycle.isEmpty()) {
    cycle = summary->cycle.toLower();
  }
  int periodDays = 0;
  if (billing && billing->periodDays) {
    periodDays = *billing->periodDays;
  } else if (summary && summary->periodDays) {
    periodDays = *summary->periodDays;
  }
  const bool oneTime = (summary && summary->isOneTime) || cycle == u"one_time";

  std::optional<double> amount;
  if (summary) {
    // A summary total is whole cents, so 12345 becomes 123.45.
    amount = double(summary->totalFeeCents) / 100;
  } else if (billing) {
    amount = billing->price;
  }
  bool priced = amount && std::isfinite(*amount);
  // A summary amount counts as priced only if the summary is available and supported, and zero is
  // allowed; a billing price must be above zero.
  if (priced) priced = summary ? (summary->available && summary->supported && *amount >= 0) : *amount > 0;

  std::optional<double> amountCny;
  std::optional<double> rateCny;
  if ((billing || summary) && priced) {
    // The lookup uses the same key buildRatesMap built. A CNY node absent from the map still gets
    // rate 1 below.
    const BillingFxRate rate =
        rates.value(rateKey(currency, billing ? billing->manualRateCny : std::nullopt), BillingFxRate::missing());
    if (positive(rate.rate)) {
      amountCny = currency == u"CNY" ? *amount : *amount * *rate.rate;
      rateCny = rate.rate;
    } else if (currency == u"CNY") {
      amountCny = *amount;
      rateCny = 1.0;
    }
    // A product too large for a double would turn every sum it enters infinite.
    if (amountCny && !std::isfinite(*amountCny)) {
      amountCny.reset();
      rateCny.reset();
    }
  }

  BillingComputedNode out;
  out.sid = node.sid;
  out.name = node.name;
  out.regionCode = node.regionCode.toUpper();
  out.regionName = node.regionName;
  out.expireTime = BillingApi::normalizeEpoch(node.expireTime);
  out.startTime = billing ? BillingApi::normalizeEpoch(billing->startTime) : std::nullopt;
  out.isOneTime = oneTime;
  out.costs.amountCny = amountCny;

  // Costs exist only for a known, non-negative CNY amount of a recurring node.
  if (amountCny && *amountCny >= 0 && !oneTime) {
    const double start = summary ? summary->periodStart.value_or(0) : 0;
    const double end = summary ? summary->periodEnd.value_or(0) : 0;
    // With a summary period, the cost spreads over its days, at least one: 93 CNY over 31 days
    // gives 3 a day and 90 a month.
    if (summary && start < end) {
      const double daily = *amountCny / std::max((end - start) / kDay, 1.0);
      out.costs.dailyCny = daily;
      out.costs.monthlyCny = daily * 30;
    } else {
      // Otherwise the cycle decides: a yearly 120 CNY gives 10 a month. A custom 45-day 90 CNY
      // gives 60 a month and 2 a day, and a custom cycle without positive days gives no costs.
      const CycleFactor factor = monthlyFactor(cycle, periodDays);
      if (factor.type == FactorType::months) {
        const double monthly = *amountCny / std::max(factor.count, 1);
        out.costs.monthlyCny = monthly;
        out.costs.dailyCny = monthly / 30;
      } else if (factor.type == FactorType::days && factor.count > 0) {
        const double monthly = *amountCny * (30.0 / factor.count);
        out.costs.monthlyCny = monthly;
        out.costs.dailyCny = monthly / 30;
      }
    }
  }

  // The node's own group name wins; otherwise its id, with an empty id read as "default", is
  // looked up, and an unknown id is shown as the id itself.
  if (!node.groupName.isEmpty()) {
    out.groupName = node.groupName;
  } else {
    const QString id = node.groupId.isEmpty() ? QStringLiteral("default") : node.groupId;
    const auto it = groupNames.constFind(id);
    out.groupName = it != groupNames.constEnd() ? *it : (id == u"default" ? defaultGroup() : id);
  }

  // The billing is kept whenever an amount exists, even one a missing rate left unpriced; rateCny
  // then stays empty.
  if (amount && (billing || summary)) {
    BillingComputedBilling computed;
    computed.amount = *amount;
    computed.currency = currency;
    computed.cycle = cycle;
    computed.periodDays = periodDays;
    computed.startTime = out.startTime;
    computed.autoRenew = billing && billing->autoRenew;
    computed.rateCny = rateCny;
    computed.cycleLabel = cycleLabel(cycle, periodDays);
    out.billing = std::move(computed);
  }

  // With a summary, the panel's flags decide the scopes. Without one, a node always counts as
  // spent, enters history only with a known start time, and is forecast unless one-time.
  if (summary) {
    BillingFeeNode fee;
    fee.currency = summary->currency;
    fee.cycle = summary->cycle.isEmpty() ? cycle : summary->cycle;
    fee.billingMode = summary->billingMode;
    fee.periodLabel = summary->periodLabel;
    fee.baseFeeCents = summary->baseFeeCents;
    fee.trafficFeeCents = summary->trafficFeeCents;
    fee.adjustmentCents = summary->adjustmentCents;
    fee.totalFeeCents = summary->totalFeeCents;
    fee.missingExpireTime = summary->missingExpireTime;
    out.fee = std::move(fee);
    out.includeInHistory = summary->includeInHistory;
    out.includeInSpent = summary->includeInSpent;
    out.includeInForecast = summary->includeInForecast;
  } else {
    out.includeInHistory = out.startTime.has_value();
    out.includeInSpent = true;
    out.includeInForecast = !oneTime;
  }

  // Both ends are inclusive: an expiry exactly at now or at now + 30 days counts.
  out.expiresWithin30Days = out.expireTime && now <= *out.expireTime && *out.expireTime <= end30;
  return out;
}

// Unknown cycles count as one month, and custom cycles carry their day count as given.
BillingReportCalculator::CycleFactor BillingReportCalculator::monthlyFactor(const QString& cycle, int periodDays) {
  const QString c = cycle.toLower();
  if (c == u"quarterly") return {FactorType::months, 3};
  if (c == u"yearly") return {FactorType::months, 12};
  if (c == u"two_yearly") return {FactorType::months, 24};
  if (c == u"three_yearly") return {FactorType::months, 36};
  if (c == u"custom") return {FactorType::days, periodDays};
  if (c == u"one_time") return {FactorType::oneTime, 1};
  return {FactorType::months, 1};
}

QString BillingReportCalculator::cycleLabel(const QString& cycle, int periodDays) {
  const QString c = cycle.toLower();
  if (c == u"quarterly") return QStringLiteral("季付");
  if (c == u"yearly") return QStringLiteral("年付");
  if (c == u"two_yearly") return QStringLiteral("两年付");
  if (c == u"three_yearly") return QStringLiteral("三年付");
  if (c == u"custom") return periodDays < 1 ? QStringLiteral("自定义") : QStringLiteral("/%1天").arg(periodDays);
  if (c == u"one_time") return QStringLiteral("一次性");
  return QStringLiteral("月付");
}

// A node needs a billing to enter any scope. With a summary, its spent flag decides; without one,
// a finite positive amount does. Forecast and history take only the spent nodes whose own flag is
// set.
BillingReportScope BillingReportCalculator::scopeNodes(const BillingComputedModel& model) {
  BillingReportScope scope;
  for (const BillingComputedNode& node : model.nodes) {
    if (!node.billing) continue;
    const bool spent =
        node.fee ? node.includeInSpent : (std::isfinite(node.billing->amount) && node.billing->amount > 0);
    if (!spent) continue;
    scope.spent.append(&node);
    if (node.includeInForecast) scope.forecast.append(&node);
    if (node.includeInHistory) scope.history.append(&node);
  }
  return scope;
}

BillingReportKpis BillingReportCalculator::computeKpis(const BillingComputedModel& model, BillingForecastMode mode,
                                                       double now) {
  now = std::floor(now);
  const double end30 = now + kThirtyDays;
  const double end360 = now + kWindow12;
  const BillingReportScope scope = scopeNodes(model);
  BillingReportKpis kpis;
  for (const BillingComputedNode* node : scope.spent) kpis.spentCny += amountOf(*node);
  kpis.spentNodes = scope.spent.size();
  for (const BillingComputedNode* forecast : scope.forecast) {
    const BillingComputedNode& node = *forecast;
    // Renewal mode counts renewal events in the next 30 and 360 days, while annualized mode
    // multiplies daily costs by 30 and monthly costs by 12.
    if (mode == BillingForecastMode::renewal) {
      kpis.next30DaysCny += nodeRenewalEventsCostCny(node, now, end30);
      kpis.next12MonthsCny += nodeRenewalEventsCostCny(node, now, end360);
    } else {
      kpis.next30DaysCny += nodeAnnualizedWindowCostCny(node, 30);
      kpis.next12MonthsCny += nodeAnnualizedWindowCostCny(node, std::nullopt, 12);
    }
    // Expiring nodes are counted only among forecast nodes, each with its whole CNY amount.
    if (node.expiresWithin30Days) {
      ++kpis.expiringNodes;
      kpis.expiringCny += amountOf(node);
    }
  }
  const BillingComputedNode* top = nullptr;
  for (const BillingComputedNode* node : scope.spent) {
    if (!(amountOf(*node) > 0)) continue;
    // The strict comparison keeps the earlier node on a tie.
    if (!top || amountOf(*node) > amountOf(*top)) top = node;
  }
  if (top) {
    kpis.topNodeName = top->name;
    kpis.topNodeCny = amountOf(*top);
  }
  return kpis;
}

double BillingReportCalculator::nodeAnnualizedWindowCostCny(const BillingComputedNode& node, std::optional<int> days,
                                                            std::optional<int> months) {
  // Days take precedence over months: a daily cost of 2 gives 60 for 30 days, and a monthly cost
  // of 60 gives 720 for 12 months.
  if (!node.billing || !node.includeInForecast || node.billing->cycle == u"one_time") return 0;
  if (days && *days > 0) return positive(node.costs.dailyCny) ? *node.costs.dailyCny * *days : 0;
  if (months && *months > 0) return positive(node.costs.monthlyCny) ? *node.costs.monthlyCny * *months : 0;
  return 0;
}

// Unlike monthlyFactor, this gives no step for one-time cycles or for custom cycles without
// positive days, so such nodes forecast nothing.
std::optional<BillingReportCalculator::CycleFactor> BillingReportCalculator::renewalCycleSpec(
    const BillingComputedNode& node) {
  const QString cycle = node.billing ? node.billing->cycle.toLower() : QStringLiteral("monthly");
  if (cycle == u"one_time") return std::nullopt;
  if (cycle == u"quarterly") return CycleFactor{FactorType::months, 3};
  if (cycle == u"yearly") return CycleFactor{FactorType::months, 12};
  if (cycle == u"two_yearly") return CycleFactor{FactorType::months, 24};
  if (cycle == u"three_yearly") return CycleFactor{FactorType::months, 36};
  if (cycle == u"custom") {
    const int days = node.billing ? node.billing->periodDays : 0;
    if (days > 0) return CycleFactor{FactorType::days, days};
    return std::nullopt;
  }
  return CycleFactor{FactorType::months, 1};
}

// Gives the date of the k-th renewal after `expiry`: k steps of n days, or k·n calendar months on
// the UTC+8 clock. A calendar date is used only if the month count fits an int and, for k above 0,
// the date lands after the expiry.
std::optional<double> BillingReportCalculator::renewalDate(const CycleFactor& step, double expiry, qint64 k) {
  const std::optional<double> at = BillingApi::normalizeEpoch(expiry);
  if (!at) return std::nullopt;
  const qint64 n = std::max(step.count, 1);
  if (step.type == FactorType::days) return *at + double(k) * double(n) * kDay;
  const qint64 months = k * n;
  if (months <= INT_MAX) {
    const std::optional<double> date = ShanghaiCalendar::addMonths(int(months), *at);
    if (date && (k == 0 || *date > *at)) return date;
  }
  // Beyond the calendar's span: months of 30 days.
  return *at + double(months) * kThirtyDays;
}

// Returns the smallest k of at least 1 whose renewal date lies after `from`. Example: an expiry 10
// days before `from` with a 7-day step estimates floor(10 / 7) + 1 = 2, and expiry + 14 days is
// indeed after `from`.
qint64 BillingReportCalculator::firstRenewalAfter(const CycleFactor& step, double expiry, double from) {
  const qint64 n = std::max(step.count, 1);
  qint64 k = 1;
  if (step.type == FactorType::days) {
    k = qint64(std::min(std::floor((from - expiry) / (double(n) * kDay)), double(kMaxRenewals))) + 1;
  } else {
    const std::optional<ShanghaiFields> e = ShanghaiCalendar::fields(expiry);
    const std::optional<ShanghaiFields> f = ShanghaiCalendar::fields(from);
    if (e && f) {
      k = ((qint64(f->year) - e->year) * 12 + (f->month - e->month)) / n;
    } else {
      k = qint64(std::min(std::floor((from - expiry) / (double(n) * kThirtyDays)), double(kMaxRenewals))) + 1;
    }
  }
  // An expiry far behind `from` still needs a count that months or days can be multiplied by.
  k = std::clamp<qint64>(k, 1, kMaxRenewals);
  // The estimate is off by a step at most (day clamping, time of day); settle it on the real dates.
  while (k < kMaxRenewals) {
    const std::optional<double> date = renewalDate(step, expiry, k);
    if (!date || *date > from) break;
    ++k;
  }
  while (k > 1) {
    const std::optional<double> before = renewalDate(step, expiry, k - 1);
    if (!before || *before <= from) break;
    --k;
  }
  return k;
}

// Adds the node's CNY amount once per renewal date strictly between `from` and `to`. Example: a 50
// CNY monthly node expiring in 10 days gives 50 over the 30-day window, since its next date lies
// about 40 days out.
double BillingReportCalculator::nodeRenewalEventsCostCny(const BillingComputedNode& node, double from, double to) {
  if (!node.billing || !node.includeInForecast || node.billing->cycle == u"one_time") return 0;
  if (!(from < to) || !positive(node.costs.amountCny) || !positive(node.expireTime)) return 0;
  const std::optional<CycleFactor> step = renewalCycleSpec(node);
  if (!step) return 0;
  const double amount = *node.costs.amountCny;
  const double expiry = *node.expireTime;

  double sum = 0;
  qint64 k = 0;
  double t = expiry;
  if (t <= from) {
    // The renewal already due counts once; the dates up to `from` are passed over at once.
    sum = amount;
    k = firstRenewalAfter(*step, expiry, from);
    const std::optional<double> next = renewalDate(*step, expiry, k);
    // If the jump finds no later date, only the overdue renewal counts.
    if (!next || *next <= t) return sum;
    t = *next;
  }
  // The walk stops at `to`, after kWalkCap renewals, or when the next date is missing or not later
  // than the current one.
  for (int steps = 0; from < t && t < to && steps < kWalkCap; ++steps) {
    sum += amount;
    const std::optional<double> next = renewalDate(*step, expiry, k + 1);
    if (!next || *next <= t) break;
    t = *next;
    ++k;
  }
  return sum;
}

// Keeps positive amounts, sorted largest first, and returns at most five rows. Each share is taken
// of the total of all kept nodes, not only the five shown.
QList<BillingTopNode> BillingReportCalculator::topNodes(const BillingNodeRefs& nodes) {
  BillingNodeRefs kept;
  double total = 0;
  for (const BillingComputedNode* node : nodes) {
    if (!(amountOf(*node) > 0)) continue;
    kept.append(node);
    total += amountOf(*node);
  }
  stableSortDesc(kept, [](const BillingComputedNode* node) { return amountOf(*node); });
  QList<BillingTopNode> top;
  for (qsizetype i = 0; i < kept.size() && i < 5; ++i) {
    const BillingComputedNode& node = *kept[i];
    BillingTopNode row;
    row.sid = node.sid;
    row.name = node.name;
    row.groupName = node.groupName.isEmpty() ? defaultGroup() : node.groupName;
    row.amountCny = amountOf(node);
    row.share = total > 0 ? std::clamp(row.amountCny / total, 0.0, 1.0) : 0.0;
    row.percent = row.share * 100;
    top.append(row);
  }
  return top;
}

std::optional<double> BillingReportCalculator::addMonthsShanghai(int months, std::optional<double> t) {
  return ShanghaiCalendar::addMonths(months, t);
}
