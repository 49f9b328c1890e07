#pragma once

#include "billing/billing_api.h"
#include "billing/billing_records.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The cost summary of the per-server billing list. Counts the servers with a price, an expiry and a
// rate; the monthly cost is per 30 days.
struct BillingCostStats {
  qint64 count = 0;
  double monthlyCny = 0;
  double remainingCny = 0;    // prepaid value left until the expiries
  qint64 dueWithin7Days = 0;  // past expiries included

  friend bool operator==(const BillingCostStats&, const BillingCostStats&) = default;
};

// A node the client watches, with its expiry as the node store has it.
struct BillingExpireRow {
  QString sid;
  QString name;
  std::optional<QDateTime> expiresAt;

  friend bool operator==(const BillingExpireRow&, const BillingExpireRow&) = default;
};

enum class BillingExpireBucket { expired, within7, within30, later, unknown };

QString billingExpireBucketLabel(BillingExpireBucket bucket);

struct BillingExpireGroup {
  BillingExpireBucket bucket = BillingExpireBucket::unknown;
  QList<BillingExpireRow> rows;  // never empty
};

struct BillingRenewalHint {
  QString sid;
  QString name;
  QString line;  // "3 天后到期 · 周期 月付"

  friend bool operator==(const BillingRenewalHint&, const BillingRenewalHint&) = default;
};

// The cost summary, the expiry overview and the renewal hints: what every connection sees, full access
// or not. Pure functions.
class BillingCostCalculator {
 public:
  BillingCostCalculator() = delete;

  // Sorted upper-case currencies other than CNY of the servers without a manual rate above 0 (an empty
  // code may be among them; BillingApi::cnyRates drops it).
  static QStringList currenciesNeedingAutoFx(const QList<BillingServerItem>& items);
  // 1 for CNY and an empty code, else the manual rate, else the fetched one; nothing without either.
  static std::optional<double> resolveRateCny(const BillingServerItem& item, const BillingRateTable& rates);
  // The length of the billing cycle that ends at the expiry, in seconds: the real calendar span for
  // month cycles (a monthly server expiring on 31 March has 31 days), 30 days when unknown.
  static double resolveCycleSeconds(const BillingServerItem& item, double expiry);
  static BillingCostStats stats(const QList<BillingServerItem>& items, const BillingRateTable& rates, double now);
  // The rows in their buckets, in bucket order, each bucket's rows by expiry; empty buckets left out.
  static QList<BillingExpireGroup> expireGroups(const QList<BillingExpireRow>& rows, const QDateTime& now);
  // Up to eight rows due within 30 days (past ones included), the earliest first.
  static QList<BillingRenewalHint> renewalHints(const QList<BillingExpireRow>& rows,
                                                const QList<BillingServerItem>& items, const QDateTime& now);
  // "月付", "季付", ..., "自定义"; any other cycle comes back unchanged; nothing counts as monthly.
  static QString renewalCycleLabel(const std::optional<QString>& cycle);

  // Months per cycle: 1, 3, 12, 24, 36; 0 for one-time and unknown cycles.
  static int cycleMonths(const QString& cycle);
  // Dated rows first, by expiry, then undated ones by name; equal expiries keep their order.
  static void sortByExpire(QList<BillingExpireRow>& rows);
};
