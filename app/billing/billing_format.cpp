/*
 * Turns billing amounts, times and records into display text. decimal formats a double by reading
 * its exact binary expansion through to_chars, cutting it one place past the requested digits,
 * rounding on that place, and grouping the whole part with commas. cny, fee and totals build on
 * decimal. Times go through normalizeEpoch and ShanghaiCalendar fields. feeSubtitle and
 * qualitySummary join record fields into single lines.
 */
#include "billing/billing_format.h"

#include "billing/billing_api.h"
#include "billing/billing_cost_calculator.h"
#include "billing/shanghai_calendar.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>

namespace {

const QString kSeparator = QStringLiteral(" · ");

// The decimal digits of |x| cut (not rounded) after `digits` + 1 places, from its exact binary value.
std::string exactDigits(double a, int digits) {
  int exponent = 0;
  // Only the binary exponent is used, to tell how many decimals the exact expansion can need.
  std::frexp(a, &exponent);
  // A double's exact expansion has at most 53 - exponent decimals (1074 for the smallest).
  const int exact = std::clamp(53 - exponent, 0, 1100);
  // Asks for at least digits + 1 places, so the deciding place always exists.
  const int precision = std::max(exact, digits + 1);
  // Room for the integer digits of the largest double, the point, up to 1100 decimals and a
  // margin.
  std::array<char, 310 + 1 + 1101 + 8> buf{};
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), a, std::chars_format::fixed, precision);
  if (ec != std::errc()) return "0";
  std::string s(buf.data(), end);
  const std::size_t point = s.find('.');
  // Cuts the text instead of rounding it: for 2.675 with 2 digits, the exact value is just below
  // 2.675, so the text ends "2.674" and the result is 2.67.
  if (point != std::string::npos) s.resize(std::min(s.size(), point + 1 + digits + 1));
  return s;
}

// Adds one unit in the last place of a text of digits with an optional point.
void roundUp(std::string& s) {
  // Carries from the right and skips the point. When every digit is 9 a leading 1 is added, so
  // "9.99" becomes "10.00".
  for (std::size_t i = s.size(); i-- > 0;) {
    if (s[i] == '.') continue;
    if (s[i] != '9') {
      ++s[i];
      return;
    }
    s[i] = '0';
  }
  s.insert(s.begin(), '1');
}

// For example, "1234567" gives "1,234,567".
QString grouped(const std::string& integer) {
  QString out;
  const std::size_t n = integer.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out += u',';
    out += QChar(integer[i]);
  }
  return out;
}

}  // namespace

QString BillingFormat::decimal(int digits, double x) {
  // A non-finite value gives "0", and digits is held between 0 and 20.
  if (!std::isfinite(x)) return QStringLiteral("0");
  digits = std::clamp(digits, 0, 20);
  std::string s = exactDigits(std::fabs(x), digits);
  // The first place past `digits` decides: the exact value is at least half way from 5 on.
  const char next = s.back();
  s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (next >= '5') roundUp(s);

  std::string integer = s;
  std::string fraction;
  if (const std::size_t point = s.find('.'); point != std::string::npos) {
    integer = s.substr(0, point);
    fraction = s.substr(point + 1);
  }
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  // Keeps a negative value that rounds to nothing, such as -0.004 with 2 digits, from showing as
  // "-0".
  const bool zero = integer.find_first_not_of('0') == std::string::npos && fraction.empty();
  QString out = grouped(integer);
  if (!fraction.empty()) out += u'.' + QString::fromLatin1(fraction.data(), qsizetype(fraction.size()));
  if (x < 0 && !zero) out.prepend(u'-');
  return out;
}

// Magnitudes of 100 or more show whole yuan, so 1234.5 gives "¥1,235"; smaller ones keep up to two
// decimals.
QString BillingFormat::cny(double x) { return QStringLiteral("¥") + decimal(std::fabs(x) >= 100 ? 0 : 2, x); }

// For example, 12345 cents in "USD" gives "USD 123.45"; negative cents keep their minus sign.
QString BillingFormat::fee(qint64 cents, const QString& currency) {
  return currency + u' ' + decimal(2, double(cents) / 100);
}

// Codes are upper-cased before they are merged, then sorted by code and joined with " / ". An
// empty result shows a dash.
QString BillingFormat::totals(const BillingCurrencyTotals& totals) {
  BillingCurrencyTotals merged;
  for (const auto& [code, cents] : totals) BillingSum::addTotal(merged, code.toUpper(), cents);
  if (merged.isEmpty()) return QStringLiteral("—");
  std::sort(merged.begin(), merged.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  QStringList parts;
  for (const auto& [code, cents] : merged) parts.append(fee(cents, code));
  return parts.join(QStringLiteral(" / "));
}

// Gives nothing for a time that normalizeEpoch rejects or that ShanghaiCalendar cannot split into
// fields. Otherwise the text is year/MM/DD hh:mm, with each two-digit part zero-padded.
std::optional<QString> BillingFormat::shanghaiDateTime(std::optional<double> t) {
  const std::optional<double> at = BillingApi::normalizeEpoch(t);
  if (!at) return std::nullopt;
  const std::optional<ShanghaiFields> f = ShanghaiCalendar::fields(*at);
  if (!f) return std::nullopt;
  const auto two = [](int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
  return QString::number(f->year) + u'/' + two(f->month) + u'/' + two(f->day) + u' ' + two(f->hour) + u':' +
         two(f->minute);
}

// Without an end it shows a dash; without a start it shows only "~ " and the end.
QString BillingFormat::periodRange(std::optional<double> start, std::optional<double> end) {
  const std::optional<QString> from = shanghaiDateTime(start);
  const std::optional<QString> to = shanghaiDateTime(end);
  if (!to) return QStringLiteral("—");
  if (!from) return QStringLiteral("~ ") + *to;
  return *from + QStringLiteral(" ~ ") + *to;
}

// Part order: the cycle label, then for non-CNY the currency or the rate-unavailable notice, then
// the period label only when it differs from both the cycle and its label, then the billing mode
// and the base fee. Traffic and adjustment appear only when not zero, followed by the
// missing-expiry mark and the group name.
QString BillingFormat::feeSubtitle(const BillingComputedNode& node) {
  QStringList parts;
  if (node.billing) {
    parts.append(node.billing->cycleLabel);
    if (node.billing->currency != u"CNY")
      parts.append(node.billing->rateCny ? node.billing->currency : QStringLiteral("汇率不可用"));
  }
  if (node.fee) {
    const BillingFeeNode& fee = *node.fee;
    if (!fee.periodLabel.isEmpty() && fee.periodLabel.compare(fee.cycle, Qt::CaseInsensitive) != 0 &&
        fee.periodLabel != BillingCostCalculator::renewalCycleLabel(fee.cycle))
      parts.append(fee.periodLabel);
    if (!fee.billingMode.isEmpty()) parts.append(fee.billingMode);
    parts.append(QStringLiteral("基础 ") + BillingFormat::fee(fee.baseFeeCents, fee.currency));
    if (fee.trafficFeeCents != 0)
      parts.append(QStringLiteral("流量 ") + BillingFormat::fee(fee.trafficFeeCents, fee.currency));
    if (fee.adjustmentCents != 0)
      parts.append(QStringLiteral("调整 ") + BillingFormat::fee(fee.adjustmentCents, fee.currency));
    if (fee.missingExpireTime) parts.append(QStringLiteral("缺到期"));
  }
  if (!node.groupName.isEmpty()) parts.append(node.groupName);
  return parts.join(kSeparator);
}

// The last count is the spent nodes minus the forecast nodes, never shown below 0.
QString BillingFormat::qualitySummary(const BillingReportQuality& quality) {
  return QStringLiteral("数据质量：已纳入当前周期参考 %1 个；缺到期 %2 个；缺开始日 %3 个；未纳入续费预测 %4 个")
      .arg(quality.spentNodes)
      .arg(quality.missingExpireTime)
      .arg(quality.missingStartTime)
      .arg(std::max<qint64>(BillingSum::subtract(quality.spentNodes, quality.forecastNodes), 0));
}
