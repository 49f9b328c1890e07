#pragma once

#include "billing/billing_api.h"
#include "billing/billing_model.h"
#include "billing/billing_records.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <optional>

// The fee model of the billing page from the panel's billing report: conversion into CNY, costs per
// node, scopes, key figures with their forecasts, the five most expensive nodes, the cost history and
// the cost structure. Pure functions; the caller passes the current time (epoch seconds), which is
// rounded down to a whole second. Every date is on the UTC+8 calendar (billing/shanghai_calendar.h).
class BillingReportCalculator {
 public:
  BillingReportCalculator() = delete;

  // Sorted currency codes of the nodes that need a fetched rate: not CNY, and no manual rate above 0.
  static QStringList currenciesNeedingAutoFx(const QList<BillingReportNode>& nodes);
  // "USD::7": the upper-case code and the manual rate (0 unless above 0) in its shortest form.
  static QString rateKey(const QString& currency, std::optional<double> manualRate);
  // One rate per key, the first node of a key deciding: CNY, else manual, else fetched, else missing.
  static BillingRatesMap buildRatesMap(const QList<BillingReportNode>& nodes, const BillingRateTable& fetched);
  static BillingComputedModel computeBillingModel(const BillingAdminReport& report, const BillingRatesMap& rates,
                                                  double now);
  // "月付", "季付", ..., "/45天" for a custom cycle of 45 days.
  static QString cycleLabel(const QString& cycle, int periodDays);

  // Points into the model: keep the model while the scope is used.
  static BillingReportScope scopeNodes(const BillingComputedModel& model);
  static BillingReportKpis computeKpis(const BillingComputedModel& model, BillingForecastMode mode, double now);
  // The node's running cost over a window of days, or else of months.
  static double nodeAnnualizedWindowCostCny(const BillingComputedNode& node, std::optional<int> days = std::nullopt,
                                            std::optional<int> months = std::nullopt);
  // What the node's renewals between from and to cost: one for a renewal already due at from, and one
  // for each renewal date inside the window. The k-th renewal date is counted from the expiry itself, so
  // a month-end expiry keeps its day (31 January, 28 February, 31 March ...).
  static double nodeRenewalEventsCostCny(const BillingComputedNode& node, double from, double to);
  // Up to five nodes with a positive amount, largest first, with their share of all of them.
  static QList<BillingTopNode> topNodes(const BillingNodeRefs& nodes);
  static std::optional<double> addMonthsShanghai(int months, std::optional<double> t);

  // The cost of the history scope per calendar bucket: 12 months, 13 weeks or 30 days up to now.
  static BillingHistorySeries computeHistorySeries(const BillingComputedModel& model, BillingHistoryRange range,
                                                   double now);
  // The amounts of the nodes summed per key of the dimension, largest first.
  static BillingAttributionResult aggregateAttribution(const BillingNodeRefs& nodes,
                                                       BillingAttributionDimension dimension);
  // The first eight items, and "其他" for the sum of the rest when that is above 0.
  static QList<BillingAttributionItem> pieSlices(const BillingAttributionResult& result);
  static QString attributionKey(const BillingComputedNode& node, BillingAttributionDimension dimension);
  // "日本 (JP)"; the code alone when no label is known.
  static QString regionLabel(const QString& code, const std::optional<QString>& name);
  static bool matchesFilter(const BillingComputedNode& node, const std::optional<BillingStructureFilter>& filter);
  // The spent scope narrowed to the filter, by amount, largest first; points into the model.
  static BillingNodeRefs feeList(const BillingComputedModel& model,
                                 const std::optional<BillingStructureFilter>& filter);

  // The pieces the operations above are made of, each open to its own checks.

  enum class FactorType { months, days, oneTime };
  struct CycleFactor {
    FactorType type = FactorType::months;
    int count = 1;

    friend bool operator==(const CycleFactor&, const CycleFactor&) = default;
  };
  enum class HistoryMode { day, week, month };

  static BillingComputedNode computeNode(const BillingReportNode& node, const BillingRatesMap& rates,
                                         const QHash<QString, QString>& groupNames, double now, double end30);
  // The summary's currency, else the billing's, else CNY; upper case.
  static QString currencyOf(const BillingReportNode& node);
  // How a cycle's price spreads over time: months per price, days per price, or once.
  static CycleFactor monthlyFactor(const QString& cycle, int periodDays);
  // How often the node renews; nothing for a one-time node or a custom cycle without days.
  static std::optional<CycleFactor> renewalCycleSpec(const BillingComputedNode& node);
  // The k-th renewal date after the expiry (k = 0 is the expiry itself).
  static std::optional<double> renewalDate(const CycleFactor& step, double expiry, qint64 k);
  // The first k ≥ 1 whose renewal date lies after `from`, for an expiry not after it.
  static qint64 firstRenewalAfter(const CycleFactor& step, double expiry, double from);
  // n + 1 ascending bucket edges, the last bucket holding now.
  static QList<double> historyEdges(HistoryMode mode, int count, double now);
  static QString bucketLabel(HistoryMode mode, double start);
  static double startOfShanghaiDay(double t);
  static double startOfShanghaiWeek(std::optional<double> t);

  // Sorts by the key, largest first; equal keys keep their order.
  template <typename T, typename Key>
  static void stableSortDesc(QList<T>& list, Key key) {
    std::stable_sort(list.begin(), list.end(), [&](const T& a, const T& b) { return key(a) > key(b); });
  }
};
