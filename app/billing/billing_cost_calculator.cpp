/*
 * Computes the cost summary, the expiry overview and the renewal hints from billing records and
 * the client's expiry rows. stats converts each priced server to CNY with resolveRateCny and
 * spreads its price over the cycle length from resolveCycleSeconds, which uses ShanghaiCalendar
 * for month cycles. expireGroups and renewalHints both sort rows by time to expiry and order them
 * with sortByExpire. renewalHints also joins rows to server items by sid to label each cycle. None
 * of these functions keeps state.
 */
#include "billing/billing_cost_calculator.h"

#include "billing/shanghai_calendar.h"
#include "core/expiry.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kDay = 86'400;
constexpr double kThirtyDays = 2'592'000;
constexpr double kSevenDays = 604'800;
constexpr double kDayMs = 86'400'000;

// A row counts as dated only when it has an expiry and that QDateTime is valid.
bool hasExpiry(const BillingExpireRow& row) { return row.expiresAt && row.expiresAt->isValid(); }

// Days from now to the row's expiry, with the fraction.
double daysUntil(const BillingExpireRow& row, const QDateTime& now) {
  // Call only after hasExpiry. The result is negative for past expiries; an expiry 36 hours ahead
  // gives 1.5.
  return double(now.msecsTo(*row.expiresAt)) / kDayMs;
}

}  // namespace

// unknown falls through to the label after the switch, and so would any value outside the enum.
QString billingExpireBucketLabel(BillingExpireBucket bucket) {
  switch (bucket) {
    case BillingExpireBucket::expired: return QStringLiteral("已过期");
    case BillingExpireBucket::within7: return QStringLiteral("7 天内到期");
    case BillingExpireBucket::within30: return QStringLiteral("30 天内到期");
    case BillingExpireBucket::later: return QStringLiteral("更远");
    case BillingExpireBucket::unknown: break;
  }
  return QStringLiteral("未设置到期");
}

// Precedence: 1 for CNY or an empty code, then a manual rate above 0, then a fetched rate above 0.
// A USD server with a manual rate of 7.1 uses 7.1 even when the table has USD.
std::optional<double> BillingCostCalculator::resolveRateCny(const BillingServerItem& item,
                                                            const BillingRateTable& rates) {
  const QString code = item.currency.toUpper();
  if (code.isEmpty() || code == u"CNY") return 1.0;
  if (item.manualRateCny && *item.manualRateCny > 0) return item.manualRateCny;
  const auto it = rates.constFind(code);
  if (it != rates.constEnd() && *it > 0) return *it;
  return std::nullopt;
}

QStringList BillingCostCalculator::currenciesNeedingAutoFx(const QList<BillingServerItem>& items) {
  QStringList codes;
  for (const BillingServerItem& item : items) {
    const QString code = item.currency.toUpper();
    // The same conditions as in resolveRateCny, so the fetched table can cover every code that
    // would otherwise have no rate.
    if (code == u"CNY" || (item.manualRateCny && *item.manualRateCny > 0)) continue;
    if (!codes.contains(code)) codes.append(code);
  }
  std::sort(codes.begin(), codes.end());
  return codes;
}

int BillingCostCalculator::cycleMonths(const QString& cycle) {
  const QString c = cycle.toLower();
  if (c == u"monthly") return 1;
  if (c == u"quarterly") return 3;
  if (c == u"yearly") return 12;
  if (c == u"two_yearly") return 24;
  if (c == u"three_yearly") return 36;
  return 0;
}

// A custom cycle uses periodDays when it is above 0 and 30 days otherwise, so 90 days gives
// 7,776,000 s. A month cycle spans from the date that many months before the expiry up to the
// expiry. An unknown cycle, an expiry not above 0, or a failed addMonths gives 30 days.
double BillingCostCalculator::resolveCycleSeconds(const BillingServerItem& item, double expiry) {
  if (item.cycle.toLower() == u"custom") {
    const int days = item.periodDays && *item.periodDays > 0 ? *item.periodDays : 30;
    return std::max(days * kDay, 1.0);
  }
  const int months = cycleMonths(item.cycle);
  if (months == 0 || !(expiry > 0)) return kThirtyDays;
  const std::optional<double> start = ShanghaiCalendar::addMonths(-months, expiry);
  if (!start) return kThirtyDays;
  return std::max(expiry - *start, 1.0);
}

// Skips servers without a price above 0, without an expiry, without a rate, or with an infinite
// cost. Example: 10 USD at a rate of 7 on a 31-day cycle, expiring in 15 days, adds 30/31 × 70 ≈
// 67.74 to monthlyCny and 70 × 15/31 ≈ 33.87 to remainingCny.
BillingCostStats BillingCostCalculator::stats(const QList<BillingServerItem>& items, const BillingRateTable& rates,
                                              double now) {
  BillingCostStats stats;
  for (const BillingServerItem& item : items) {
    if (!(item.price > 0) || !item.expireTime || !(*item.expireTime > 0)) continue;
    const std::optional<double> rate = resolveRateCny(item, rates);
    if (!rate) continue;
    const double cost = item.price * *rate;
    // A product too large for a double would make every figure infinite.
    if (!std::isfinite(cost)) continue;
    const double expiry = *item.expireTime;
    const double cycle = std::max(resolveCycleSeconds(item, expiry), 1.0);
    stats.monthlyCny += kThirtyDays / cycle * cost;
    // An expiry already past adds nothing to the remaining value.
    stats.remainingCny += cost / cycle * std::max(expiry - now, 0.0);
    // Past expiries also pass this check, so they count as due.
    if (expiry <= now + kSevenDays) ++stats.dueWithin7Days;
    ++stats.count;
  }
  return stats;
}

void BillingCostCalculator::sortByExpire(QList<BillingExpireRow>& rows) {
  // Dated rows come before undated ones, and undated rows are ordered by name. stable_sort keeps
  // equal expiries in their input order.
  std::stable_sort(rows.begin(), rows.end(), [](const BillingExpireRow& a, const BillingExpireRow& b) {
    const bool aDated = hasExpiry(a);
    const bool bDated = hasExpiry(b);
    if (aDated && bDated) return *a.expiresAt < *b.expiresAt;
    if (aDated != bDated) return aDated;
    return a.name < b.name;
  });
}

QList<BillingExpireGroup> BillingCostCalculator::expireGroups(const QList<BillingExpireRow>& rows,
                                                              const QDateTime& now) {
  // One list per enum value; this relies on unknown being the last enumerator.
  constexpr int kBuckets = int(BillingExpireBucket::unknown) + 1;
  QList<BillingExpireRow> buckets[kBuckets];
  for (const BillingExpireRow& row : rows) {
    BillingExpireBucket bucket = BillingExpireBucket::unknown;
    if (hasExpiry(row)) {
      const double d = daysUntil(row, now);
      // Expiry is decided by Expiry::isExpired, not by d. The day bounds are inclusive: exactly
      // 7.0 days is within7, and 7.01 days is within30.
      if (Expiry::isExpired(*row.expiresAt, now)) {
        bucket = BillingExpireBucket::expired;
      } else if (d <= 7) {
        bucket = BillingExpireBucket::within7;
      } else if (d <= 30) {
        bucket = BillingExpireBucket::within30;
      } else {
        bucket = BillingExpireBucket::later;
      }
    }
    buckets[int(bucket)].append(row);
  }
  QList<BillingExpireGroup> groups;
  for (int i = 0; i < kBuckets; ++i) {
    if (buckets[i].isEmpty()) continue;
    sortByExpire(buckets[i]);
    // Groups come out in enum order, and empty buckets are left out.
    groups.append({BillingExpireBucket(i), std::move(buckets[i])});
  }
  return groups;
}

QString BillingCostCalculator::renewalCycleLabel(const std::optional<QString>& cycle) {
  // No cycle counts as monthly. An unknown cycle reaches the last return only when it has a value,
  // so the dereference there always has one.
  const QString c = cycle.value_or(QStringLiteral("monthly")).toLower();
  if (c == u"monthly") return QStringLiteral("月付");
  if (c == u"quarterly") return QStringLiteral("季付");
  if (c == u"yearly") return QStringLiteral("年付");
  if (c == u"two_yearly") return QStringLiteral("两年付");
  if (c == u"three_yearly") return QStringLiteral("三年付");
  if (c == u"one_time") return QStringLiteral("一次性");
  if (c == u"custom") return QStringLiteral("自定义");
  return *cycle;
}

QList<BillingRenewalHint> BillingCostCalculator::renewalHints(const QList<BillingExpireRow>& rows,
                                                              const QList<BillingServerItem>& items,
                                                              const QDateTime& now) {
  QHash<QString, QString> cycles;
  // If two items share a sid, the later one's cycle wins, since insert replaces.
  for (const BillingServerItem& item : items) cycles.insert(item.sid, item.cycle);
  QList<BillingExpireRow> due;
  for (const BillingExpireRow& row : rows) {
    // Negative days also pass, so past expiries are included.
    if (hasExpiry(row) && daysUntil(row, now) <= 30) due.append(row);
  }
  sortByExpire(due);
  QList<BillingRenewalHint> hints;
  for (const BillingExpireRow& row : due) {
    // The cap is applied after sorting, so the eight earliest rows are the ones kept.
    if (hints.size() == 8) break;
    const auto cycle = cycles.constFind(row.sid);
    // A row whose sid matches no item gets the monthly label.
    const QString label = renewalCycleLabel(cycle != cycles.constEnd() ? std::optional<QString>(*cycle) : std::nullopt);
    const QString line =
        Expiry::isExpired(*row.expiresAt, now)
            ? QStringLiteral("已过期 · 周期 ") + label
            : QString::number(Expiry::daysLeft(*row.expiresAt, now)) + QStringLiteral(" 天后到期 · 周期 ") + label;
    hints.append({row.sid, row.name, line});
  }
  return hints;
}
