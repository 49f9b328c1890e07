#pragma once

#include "billing/billing_model.h"
#include "billing/billing_records.h"

#include <QString>

#include <optional>

// Every money, period and cycle text of the billing page.
class BillingFormat {
 public:
  BillingFormat() = delete;

  // "¥1,235" from 100 up, at most two decimals below ("¥99.5"); the sign after the yen sign.
  static QString cny(double x);
  // "USD 1,234.56" of a count of cents.
  static QString fee(qint64 cents, const QString& currency);
  // "CNY 10 / USD 3.5", by code; "—" when empty.
  static QString totals(const BillingCurrencyTotals& totals);
  // "2026/03/09 08:05 ~ 2026/04/09 08:05" on the UTC+8 clock; "—" without an end.
  static QString periodRange(std::optional<double> start, std::optional<double> end);
  // Cycle, currency or a missing rate, the fee parts and the group, joined with " · ".
  static QString feeSubtitle(const BillingComputedNode& node);
  static QString qualitySummary(const BillingReportQuality& quality);

  // x with `digits` decimals, rounded from its exact binary value with ties away from zero; trailing
  // zeros cut, thousands separated by ","; never "-0"; "0" for a value that is not finite.
  static QString decimal(int digits, double x);
  // "2026/03/09 08:05" on the UTC+8 clock; nothing for no time.
  static std::optional<QString> shanghaiDateTime(std::optional<double> t);
};
