// The cost history and the cost structure of BillingReportCalculator.

#include "billing/billing_report_calculator.h"

#include "billing/shanghai_calendar.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace {

using Calculator = BillingReportCalculator;

// Day and week buckets step by these fixed lengths from the start of the current day or week.
constexpr double kDay = 86'400;
constexpr double kWeek = 604'800;

struct RegionRow {
  const char16_t* code;
  const char16_t* label;
};

// Checked before the node's own region name, so these codes keep their fixed label even when the
// report names the region.
constexpr std::array<RegionRow, 4> kSpecialRegions{{
    {u"--", u"未知地区"},
    {u"UNKNOWN", u"未知地区"},
    {u"LO", u"本地网络"},
    {u"OT", u"其他地区"},
}};

// Consulted only when no special label matched and the node carries no usable region name.
constexpr std::array<RegionRow, 45> kCountries{{
    {u"CN", u"中国"},     {u"HK", u"香港"},   {u"MO", u"澳门"},     {u"TW", u"台湾"},
    {u"JP", u"日本"},     {u"KR", u"韩国"},   {u"SG", u"新加坡"},   {u"MY", u"马来西亚"},
    {u"TH", u"泰国"},     {u"VN", u"越南"},   {u"PH", u"菲律宾"},   {u"ID", u"印度尼西亚"},
    {u"IN", u"印度"},     {u"US", u"美国"},   {u"CA", u"加拿大"},   {u"MX", u"墨西哥"},
    {u"BR", u"巴西"},     {u"AR", u"阿根廷"}, {u"CL", u"智利"},     {u"GB", u"英国"},
    {u"DE", u"德国"},     {u"FR", u"法国"},   {u"NL", u"荷兰"},     {u"IT", u"意大利"},
    {u"ES", u"西班牙"},   {u"PL", u"波兰"},   {u"SE", u"瑞典"},     {u"FI", u"芬兰"},
    {u"NO", u"挪威"},     {u"CH", u"瑞士"},   {u"AT", u"奥地利"},   {u"IE", u"爱尔兰"},
    {u"RU", u"俄罗斯"},   {u"UA", u"乌克兰"}, {u"TR", u"土耳其"},   {u"AE", u"阿拉伯联合酋长国"},
    {u"IL", u"以色列"},   {u"ZA", u"南非"},   {u"AU", u"澳大利亚"}, {u"NZ", u"新西兰"},
    {u"LU", u"卢森堡"},   {u"BE", u"比利时"}, {u"CZ", u"捷克"},     {u"RO", u"罗马尼亚"},
    {u"BG", u"保加利亚"},
}};

// Linear scan for an exact, case-sensitive code match, so callers pass upper-case codes.
template <std::size_t N>
std::optional<QString> lookUp(const std::array<RegionRow, N>& table, const QString& code) {
  for (const RegionRow& row : table) {
    if (code == QStringView(row.code)) return QString::fromUtf16(row.label);
  }
  return std::nullopt;
}

// A node without a CNY amount, unpriced or lacking a rate, counts as 0 in every sum here.
double amountOf(const BillingComputedNode& node) { return node.costs.amountCny.value_or(0); }

}  // namespace

// The last case breaks out so the default after the switch also covers any value outside the enum;
// the two functions below do the same.
QString billingHistoryRangeLabel(BillingHistoryRange range) {
  switch (range) {
    case BillingHistoryRange::year: return QStringLiteral("年");
    case BillingHistoryRange::quarter: return QStringLiteral("季度");
    case BillingHistoryRange::thirtyDays: break;
  }
  return QStringLiteral("30天");
}

QString billingHistoryRangeCaption(BillingHistoryRange range) {
  switch (range) {
    case BillingHistoryRange::year: return QStringLiteral("近12个月");
    case BillingHistoryRange::quarter: return QStringLiteral("近13周");
    case BillingHistoryRange::thirtyDays: break;
  }
  return QStringLiteral("近30天");
}

QString billingAttributionDimensionLabel(BillingAttributionDimension dimension) {
  switch (dimension) {
    case BillingAttributionDimension::group: return QStringLiteral("分组");
    case BillingAttributionDimension::region: return QStringLiteral("地区");
    case BillingAttributionDimension::currency: break;
  }
  return QStringLiteral("币种");
}

double Calculator::startOfShanghaiDay(double t) { return ShanghaiCalendar::startOfDay(t).value_or(t); }

// A missing time, or one normalizeEpoch rejects, is taken as 0; if the calendar cannot place the
// time, the time itself is returned.
double Calculator::startOfShanghaiWeek(std::optional<double> t) {
  const double at = BillingApi::normalizeEpoch(t).value_or(0);
  return ShanghaiCalendar::startOfWeek(at).value_or(at);
}

// Returns count + 1 ascending edges, and bucket i runs from edges[i] up to but not including
// edges[i + 1]. For day mode with count 30, the first edge is today's start minus 29 days and the
// closing edge is tomorrow's start.
QList<double> Calculator::historyEdges(HistoryMode mode, int count, double now) {
  QList<double> edges;
  edges.reserve(count + 1);
  if (mode == HistoryMode::month) {
    const std::optional<ShanghaiFields> f = ShanghaiCalendar::fields(now);
    const double m0 = f ? ShanghaiCalendar::epoch(f->year, f->month, 1).value_or(now) : now;
    // For count 12 this appends the starts of the eleven previous months and the current one. A
    // date the calendar cannot produce repeats m0, which only makes an empty bucket.
    for (int i = count - 1; i >= 0; --i) edges.append(ShanghaiCalendar::addMonths(-i, m0).value_or(m0));
    // The closing edge is the start of the next month, so the current month keeps its full length
    // as divisor.
    edges.append(ShanghaiCalendar::addMonths(1, m0).value_or(now));
    return edges;
  }
  const double step = mode == HistoryMode::week ? kWeek : kDay;
  const double last = mode == HistoryMode::week ? startOfShanghaiWeek(now) : startOfShanghaiDay(now);
  // For week mode with count 13, the first edge is twelve weeks before this week's start and the
  // last is one week after it.
  for (int i = 0; i <= count; ++i) edges.append(last - (count - 1) * step + i * step);
  return edges;
}

// Month buckets read "YYYY-MM" and day and week buckets "MM-DD" of their start, zero-padded; a
// start the calendar cannot split gets an empty label.
QString Calculator::bucketLabel(HistoryMode mode, double start) {
  const std::optional<ShanghaiFields> f = ShanghaiCalendar::fields(BillingApi::normalizeEpoch(start).value_or(0));
  if (!f) return QString();
  const auto two = [](int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
  if (mode == HistoryMode::month) return QStringLiteral("%1-").arg(f->year, 4, 10, QLatin1Char('0')) + two(f->month);
  return two(f->month) + u'-' + two(f->day);
}

BillingHistorySeries Calculator::computeHistorySeries(const BillingComputedModel& model, BillingHistoryRange range,
                                                      double now) {
  now = std::floor(now);
  // Thirty days is the fallback range with 30 day buckets; a year uses 12 month buckets and a
  // quarter 13 week buckets.
  HistoryMode mode = HistoryMode::day;
  int count = 30;
  if (range == BillingHistoryRange::year) {
    mode = HistoryMode::month;
    count = 12;
  } else if (range == BillingHistoryRange::quarter) {
    mode = HistoryMode::week;
    count = 13;
  }
  const QList<double> edges = historyEdges(mode, count, now);
  QList<double> values(count, 0.0);
  const double first = edges.first();

  const BillingReportScope scope = scopeNodes(model);
  for (const BillingComputedNode* history : scope.history) {
    const BillingComputedNode& node = *history;
    if (!node.billing) continue;
    // A one-time fee is not spread. Its whole CNY amount lands in the bucket holding its start,
    // and only when that start is positive, inside the window and before `now`.
    if (node.isOneTime) {
      const double s = BillingApi::normalizeEpoch(node.billing->startTime).value_or(0);
      if (!(0 < s && first <= s && s < now)) continue;
      for (int i = 0; i < count; ++i) {
        if (edges[i] <= s && s < edges[i + 1]) {
          values[i] += amountOf(node);
          break;
        }
      }
      continue;
    }
    // The rate is the cost of one full bucket: the monthly cost for a month, seven daily costs for
    // a week, or one daily cost for a day.
    double rate = 0;
    if (mode == HistoryMode::month) {
      rate = node.costs.monthlyCny.value_or(0);
    } else {
      rate = node.costs.dailyCny.value_or(0) * (mode == HistoryMode::week ? 7 : 1);
    }
    if (!(rate > 0)) continue;
    double start = 0;
    // A positive billing start is preferred, then the node's start time; with neither, start stays
    // 0 and the node accrues over the whole window.
    if (node.billing->startTime && *node.billing->startTime > 0) {
      start = *node.billing->startTime;
    } else if (node.startTime) {
      start = *node.startTime;
    }
    const double from = std::max(first, start);
    if (from >= now) continue;
    // Accrual stops at an expiry that has already passed, unless the node renews automatically, in
    // which case it runs up to `now`.
    const bool ended = node.expireTime && *node.expireTime > 0 && *node.expireTime < now && !node.billing->autoRenew;
    const double to = ended ? *node.expireTime : now;
    if (!(to > from)) continue;
    for (int i = 0; i < count; ++i) {
      const double bucketStart = edges[i];
      const double bucketEnd = edges[i + 1];
      if (bucketEnd <= from) continue;
      if (bucketStart >= to) break;
      // Each bucket gets the share of it that overlaps the span, times the rate. Example: with 14
      // CNY a week and a span starting 3.5 days before a full week bucket ends, the bucket gets
      // 302400 / 604800 × 14 = 7 CNY. The current bucket is cut at `now`.
      const double overlap = std::min({to, now, bucketEnd}) - std::max(from, bucketStart);
      if (overlap > 0) values[i] += overlap / std::max(bucketEnd - bucketStart, 1.0) * rate;
    }
  }

  BillingHistorySeries series;
  series.values = std::move(values);
  series.starts = edges.first(count);
  for (double start : series.starts) series.labels.append(bucketLabel(mode, start));
  return series;
}

// The same key serves the pie and the fee list filter. Empty group names fall back to the default
// group, and a node without billing counts as CNY.
QString Calculator::attributionKey(const BillingComputedNode& node, BillingAttributionDimension dimension) {
  switch (dimension) {
    case BillingAttributionDimension::group:
      return node.groupName.isEmpty() ? QStringLiteral("默认分组") : node.groupName;
    case BillingAttributionDimension::region: return regionLabel(node.regionCode, node.regionName);
    case BillingAttributionDimension::currency: break;
  }
  return node.billing ? node.billing->currency : QStringLiteral("CNY");
}

// Builds "label (CODE)" from the upper-cased code, reading an empty code as UNKNOWN. The label
// comes from the special table, then the node's trimmed name unless it is empty or equals the
// code, then the country table. For example, "jp" with no name gives "日本 (JP)", while an unlisted
// code with no name comes back bare.
QString Calculator::regionLabel(const QString& code, const std::optional<QString>& name) {
  QString c = code.toUpper();
  if (c.isEmpty()) c = QStringLiteral("UNKNOWN");
  std::optional<QString> label = lookUp(kSpecialRegions, c);
  if (!label && name) {
    const QString trimmed = name->trimmed();
    if (!trimmed.isEmpty() && trimmed != c) label = trimmed;
  }
  if (!label) label = lookUp(kCountries, c);
  if (!label) return c;
  return *label + QStringLiteral(" (") + c + u')';
}

// `index` maps each key to its position in `items`, so a key gets one item at the place it first
// appeared. Zero and unpriced amounts are left out of both the items and the total.
BillingAttributionResult Calculator::aggregateAttribution(const BillingNodeRefs& nodes,
                                                          BillingAttributionDimension dimension) {
  BillingAttributionResult result;
  QHash<QString, qsizetype> index;
  for (const BillingComputedNode* node : nodes) {
    const double amount = amountOf(*node);
    if (!(amount > 0)) continue;
    const QString key = attributionKey(*node, dimension);
    const auto it = index.constFind(key);
    if (it == index.constEnd()) {
      index.insert(key, result.items.size());
      result.items.append({key, amount});
    } else {
      result.items[*it].amountCny += amount;
    }
  }
  stableSortDesc(result.items, [](const BillingAttributionItem& item) { return item.amountCny; });
  for (const BillingAttributionItem& item : result.items) result.totalCny += item.amountCny;
  return result;
}

// Keeps the first eight items and merges any positive rest into one "其他" slice, so 10 items give 9
// slices.
QList<BillingAttributionItem> Calculator::pieSlices(const BillingAttributionResult& result) {
  QList<BillingAttributionItem> slices = result.items.mid(0, 8);
  double rest = 0;
  for (qsizetype i = 8; i < result.items.size(); ++i) rest += result.items[i].amountCny;
  if (rest > 0) slices.append({QStringLiteral("其他"), rest});
  return slices;
}

// With no filter, every node matches; otherwise the node's key for the filter's dimension must
// equal the value exactly.
bool Calculator::matchesFilter(const BillingComputedNode& node, const std::optional<BillingStructureFilter>& filter) {
  return !filter || attributionKey(node, filter->dimension) == filter->value;
}

// Returns the spent scope, narrowed by the filter and sorted largest first; the pointers stay
// valid only while `model` lives.
BillingNodeRefs Calculator::feeList(const BillingComputedModel& model,
                                    const std::optional<BillingStructureFilter>& filter) {
  BillingNodeRefs list;
  const BillingReportScope scope = scopeNodes(model);
  for (const BillingComputedNode* node : scope.spent) {
    if (matchesFilter(*node, filter)) list.append(node);
  }
  stableSortDesc(list, [](const BillingComputedNode* node) { return amountOf(*node); });
  return list;
}
