#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

// The panel's billing answers as the client keeps them: built once by BillingApi's parsers and read by
// the calculators and the page, never changed afterwards. Times are epoch seconds (whole seconds),
// amounts ending in Cents are whole hundredths of their currency.

// One server of the per-server billing list. Currency and cycle are kept exactly as sent.
struct BillingServerItem {
  QString sid;
  std::optional<double> expireTime;
  double price = 0;
  QString currency = QStringLiteral("CNY");
  QString cycle = QStringLiteral("monthly");
  std::optional<int> periodDays;
  std::optional<double> manualRateCny;

  friend bool operator==(const BillingServerItem&, const BillingServerItem&) = default;
};

struct BillingReportGroup {
  QString id;  // never empty
  QString name;

  friend bool operator==(const BillingReportGroup&, const BillingReportGroup&) = default;
};

// The counts the panel reports about its own fee model; each 0 when missing.
struct BillingReportQuality {
  qint64 spentNodes = 0;
  qint64 forecastNodes = 0;
  qint64 historyNodes = 0;
  qint64 missingExpireTime = 0;
  qint64 missingStartTime = 0;
  qint64 oneTimeNodes = 0;

  friend bool operator==(const BillingReportQuality&, const BillingReportQuality&) = default;
};

// A report node's billing configuration: currency upper-cased, cycle lower-cased.
struct BillingReportNodeBilling {
  std::optional<double> price;
  QString currency = QStringLiteral("CNY");
  QString cycle = QStringLiteral("monthly");
  std::optional<int> periodDays;
  std::optional<double> manualRateCny;
  std::optional<double> startTime;
  bool autoRenew = false;

  friend bool operator==(const BillingReportNodeBilling&, const BillingReportNodeBilling&) = default;
};

// The panel's fee of the node's current billing period.
struct BillingReportNodeSummary {
  bool available = false;
  bool supported = true;
  QString currency = QStringLiteral("CNY");
  QString cycle = QStringLiteral("monthly");
  QString billingMode;
  QString periodLabel;
  std::optional<int> periodDays;
  std::optional<double> periodStart;
  std::optional<double> periodEnd;
  qint64 baseFeeCents = 0;
  qint64 trafficFeeCents = 0;
  qint64 adjustmentCents = 0;
  qint64 totalFeeCents = 0;
  bool isOneTime = false;
  bool includeInSpent = false;
  bool includeInForecast = false;
  bool includeInHistory = false;
  bool missingExpireTime = false;

  friend bool operator==(const BillingReportNodeSummary&, const BillingReportNodeSummary&) = default;
};

struct BillingReportNode {
  QString sid;  // never empty
  QString name;
  bool online = true;
  std::optional<double> expireTime;
  QString groupId = QStringLiteral("default");
  QString groupName = QStringLiteral("默认分组");
  QString regionCode = QStringLiteral("UNKNOWN");
  std::optional<QString> regionName;
  QStringList tags;
  std::optional<BillingReportNodeBilling> billing;
  std::optional<BillingReportNodeSummary> summary;

  friend bool operator==(const BillingReportNode&, const BillingReportNode&) = default;
};

// The billing report summary, in the order of the answer.
struct BillingAdminReport {
  QList<BillingReportGroup> groups;
  BillingReportQuality quality;
  QList<BillingReportNode> nodes;

  friend bool operator==(const BillingAdminReport&, const BillingAdminReport&) = default;
};

// Cents per upper-case currency code, in the order the codes first appeared.
using BillingCurrencyTotals = QList<std::pair<QString, qint64>>;

// Sums and differences of the panel's whole numbers saturate at the 64-bit limits: each value may
// already stand at a limit, and a wrapped total would read as a debt.
namespace BillingSum {

inline qint64 add(qint64 a, qint64 b) {
  qint64 sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

inline qint64 subtract(qint64 a, qint64 b) {
  qint64 difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

// Adds cents under `code` (already upper-cased), after the totals of the same code.
inline void addTotal(BillingCurrencyTotals& totals, const QString& code, qint64 cents) {
  const auto same = std::find_if(totals.begin(), totals.end(), [&](const auto& total) { return total.first == code; });
  if (same == totals.end()) {
    totals.append({code, cents});
  } else {
    same->second = add(same->second, cents);
  }
}

}  // namespace BillingSum

// The archived bills of one deleted node.
struct BillingDeletedHistoryItem {
  QString sid;  // trimmed, never empty
  QString serverName;
  qint64 recordCount = 0;
  std::optional<double> latestPeriodStart;
  std::optional<double> latestPeriodEnd;
  BillingCurrencyTotals totalsByCurrency;

  friend bool operator==(const BillingDeletedHistoryItem&, const BillingDeletedHistoryItem&) = default;
};
