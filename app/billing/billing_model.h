#pragma once

#include "billing/billing_records.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// The fee model the billing page shows, computed by BillingReportCalculator from the billing report:
// every price converted into CNY, the costs per node, the scopes, the figures and the breakdowns. All
// of it is immutable once computed. Fields ending in Cny hold CNY amounts.

// CNY per unit of a currency and where that came from.
struct BillingFxRate {
  enum class Source { cny, manual, api, missing };

  std::optional<double> rate;  // nothing for a missing rate
  Source source = Source::missing;

  static BillingFxRate cny() { return {1.0, Source::cny}; }
  static BillingFxRate missing() { return {std::nullopt, Source::missing}; }

  friend bool operator==(const BillingFxRate&, const BillingFxRate&) = default;
};

// Keyed by BillingReportCalculator::rateKey (currency and manual rate).
using BillingRatesMap = QHash<QString, BillingFxRate>;

enum class BillingForecastMode { annualized, renewal };

QString billingForecastModeLabel(BillingForecastMode mode);
QString billingForecastModeNext30Title(BillingForecastMode mode);
QString billingForecastModeNext12Title(BillingForecastMode mode);

struct BillingComputedCosts {
  std::optional<double> monthlyCny;
  std::optional<double> dailyCny;
  std::optional<double> amountCny;

  friend bool operator==(const BillingComputedCosts&, const BillingComputedCosts&) = default;
};

// A node's price in its own currency.
struct BillingComputedBilling {
  double amount = 0;
  QString currency;  // upper case
  QString cycle;     // lower case
  int periodDays = 0;
  std::optional<double> startTime;
  bool autoRenew = false;
  std::optional<double> rateCny;  // the rate used; nothing when none was found or the node is not priced
  QString cycleLabel;

  friend bool operator==(const BillingComputedBilling&, const BillingComputedBilling&) = default;
};

// The fee parts of the node's current period, as the panel computed them.
struct BillingFeeNode {
  QString currency;
  QString cycle;
  QString billingMode;
  QString periodLabel;
  qint64 baseFeeCents = 0;
  qint64 trafficFeeCents = 0;
  qint64 adjustmentCents = 0;
  qint64 totalFeeCents = 0;
  bool missingExpireTime = false;

  friend bool operator==(const BillingFeeNode&, const BillingFeeNode&) = default;
};

struct BillingComputedNode {
  QString sid;
  QString name;
  QString groupName;
  QString regionCode;  // upper case
  std::optional<QString> regionName;
  std::optional<double> expireTime;
  std::optional<double> startTime;
  bool includeInHistory = false;
  bool includeInSpent = false;
  bool includeInForecast = false;
  bool isOneTime = false;
  std::optional<BillingComputedBilling> billing;  // nothing when the node has no amount
  BillingComputedCosts costs;
  bool expiresWithin30Days = false;
  std::optional<BillingFeeNode> fee;  // present exactly when the report node has a summary

  friend bool operator==(const BillingComputedNode&, const BillingComputedNode&) = default;
};

struct BillingComputedModel {
  QList<BillingComputedNode> nodes;  // in report order
  BillingReportQuality quality;
};

// Nodes of a model, by address: a list of them stays valid as long as the model it was taken from.
// Copying whole nodes for every scope and list would cost more than computing them.
using BillingNodeRefs = QList<const BillingComputedNode*>;

// Nodes of the model in model order; forecast and history are parts of spent.
struct BillingReportScope {
  BillingNodeRefs spent;
  BillingNodeRefs forecast;
  BillingNodeRefs history;
};

struct BillingReportKpis {
  double spentCny = 0;
  qint64 spentNodes = 0;
  double next30DaysCny = 0;
  double next12MonthsCny = 0;
  qint64 expiringNodes = 0;
  double expiringCny = 0;
  std::optional<QString> topNodeName;
  std::optional<double> topNodeCny;
};

struct BillingTopNode {
  QString sid;
  QString name;
  QString groupName;
  double amountCny = 0;
  double percent = 0;  // 0 to 100
  double share = 0;    // 0 to 1
};

enum class BillingHistoryRange { year, quarter, thirtyDays };

QString billingHistoryRangeLabel(BillingHistoryRange range);
QString billingHistoryRangeCaption(BillingHistoryRange range);

// One value per calendar bucket, oldest first, the current bucket last.
struct BillingHistorySeries {
  QStringList labels;
  QList<double> values;  // CNY
  QList<double> starts;  // epoch seconds
};

enum class BillingAttributionDimension { group, region, currency };

QString billingAttributionDimensionLabel(BillingAttributionDimension dimension);

struct BillingAttributionItem {
  QString key;
  double amountCny = 0;

  friend bool operator==(const BillingAttributionItem&, const BillingAttributionItem&) = default;
};

struct BillingAttributionResult {
  QList<BillingAttributionItem> items;  // largest first
  double totalCny = 0;
};

// A slice of the cost structure the fee list is narrowed to.
struct BillingStructureFilter {
  BillingAttributionDimension dimension = BillingAttributionDimension::group;
  QString value;

  friend bool operator==(const BillingStructureFilter&, const BillingStructureFilter&) = default;
};
