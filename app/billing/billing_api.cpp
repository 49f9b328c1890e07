/*
 * Fetches the panel's billing answers through PanelApi and reads their JSON into billing records.
 * Each request goes through fetch and then fetchRead, which awaits the envelope and hands the
 * body, with one of BillingApi's static readers, to OffThread::run. The helpers in the anonymous
 * namespace read single entries leniently through num, str and integer, falling back to defaults
 * or skipping entries. failShape raises the format PanelError when the top level of an answer has
 * the wrong shape. The request functions take their own PanelApi by value, and exchange rates are
 * asked for in slices of kRateSlice codes, one request after the other.
 */
#include "billing/billing_api.h"

#include "core/json_read.h"
#include "core/off_thread.h"
#include "core/panel_envelope.h"
#include "core/panel_error.h"
#include "core/panel_session.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

// Every awaited task is a named local: GCC 12 mishandles temporaries inside a co_await expression.

namespace {

using boost::json::array;
using boost::json::object;
using boost::json::value;

// Codes per exchange-rate request: 45 codes become three requests of 20, 20 and 5 codes.
constexpr int kRateSlice = 20;

// Used by the readers when the top level of an answer has an unexpected shape; the text is the
// same one incompatibleText returns.
[[noreturn]] void failShape() { throw PanelError(PanelErrorKind::format, BillingApi::incompatibleText()); }

const value* member(const object& map, std::string_view key) { return JsonRead::member(map, key); }
const object& dict(const object& map, std::string_view key) { return JsonRead::dict(map, key); }

// Gives null both for a missing member and for one of another type, so callers can treat the two
// alike.
const array* listOf(const value* v) { return v && v->is_array() ? &v->get_array() : nullptr; }
const object* objectOf(const value* v) { return v && v->is_object() ? &v->get_object() : nullptr; }

// Missing, non-finite or non-positive values give nothing; values above 1e12 are taken as
// milliseconds, and the result is floored to whole seconds.
std::optional<double> epochOf(const object& map, std::string_view key) {
  return BillingApi::normalizeEpoch(BillingApi::num(member(map, key)));
}

// The clamp keeps a huge count from wrapping on the narrowing cast, so 1e12 days becomes INT_MAX.
std::optional<int> daysOf(const value* v) {
  const std::optional<qint64> n = BillingApi::integer(v);
  if (!n) return std::nullopt;
  return int(std::clamp<qint64>(*n, INT_MIN, INT_MAX));
}

// A missing or unreadable amount counts as 0 cents.
qint64 centsOf(const object& map, std::string_view key) { return BillingApi::integer(member(map, key)).value_or(0); }

// Flags are never coerced: only JSON true is true (JsonRead::isTrue), and only JSON false is false.
bool isNotFalse(const value* v) { return !(v && v->is_bool() && !v->get_bool()); }

// The sid falls back to "id" and then to an empty text, and parseServerBilling drops entries left
// with an empty sid. A missing price becomes 0, which stats later skips.
BillingServerItem serverItemOf(const object& entry) {
  BillingServerItem item;
  item.sid = BillingApi::str(member(entry, "sid")).value_or(BillingApi::str(member(entry, "id")).value_or(QString()));
  // Not positive once whole seconds counts as none: 0.5 rounds down to 0.
  item.expireTime = epochOf(entry, "expire_time");
  if (item.expireTime && !(*item.expireTime > 0)) item.expireTime.reset();
  const object& billing = dict(dict(entry, "data"), "billing");
  item.price = BillingApi::num(member(billing, "price")).value_or(0);
  // textOr gets the record's own default, so an absent currency or cycle leaves the
  // BillingServerItem default in place.
  item.currency = JsonRead::textOr(billing, "currency", item.currency);
  item.cycle = JsonRead::textOr(billing, "cycle", item.cycle);
  item.periodDays = daysOf(member(billing, "periodDays"));
  item.manualRateCny = BillingApi::num(member(billing, "manualRateCNY"));
  return item;
}

// The currency is upper-cased and the cycle lower-cased here, so later comparisons such as the
// "CNY" check in feeSubtitle match regardless of the case the server sent. autoRenew is set only
// by JSON true.
BillingReportNodeBilling nodeBillingOf(const object& map) {
  BillingReportNodeBilling billing;
  billing.price = BillingApi::num(member(map, "price"));
  billing.currency = JsonRead::textOr(map, "currency", billing.currency).toUpper();
  billing.cycle = JsonRead::textOr(map, "cycle", billing.cycle).toLower();
  billing.periodDays = daysOf(member(map, "periodDays"));
  billing.manualRateCny = BillingApi::num(member(map, "manualRateCNY"));
  billing.startTime = epochOf(map, "startTime");
  billing.autoRenew = JsonRead::isTrue(map, "autoRenew");
  return billing;
}

// An absent currency or cycle in the summary falls back to the node's billing values, or to the
// record default when the node has no billing. The same case rules apply as in nodeBillingOf. A
// missing cents field counts as 0.
BillingReportNodeSummary nodeSummaryOf(const object& map, const std::optional<BillingReportNodeBilling>& billing) {
  BillingReportNodeSummary summary;
  summary.available = JsonRead::isTrue(map, "available");
  // The flag is true unless the field is exactly JSON false, so a missing field counts as
  // supported.
  summary.supported = isNotFalse(member(map, "supported"));
  summary.currency = JsonRead::textOr(map, "currency", billing ? billing->currency : summary.currency).toUpper();
  summary.cycle = JsonRead::textOr(map, "cycle", billing ? billing->cycle : summary.cycle).toLower();
  summary.billingMode = JsonRead::textOr(map, "billing_mode", QString());
  summary.periodLabel = JsonRead::textOr(map, "period_label", QString());
  summary.periodDays = daysOf(member(map, "period_days"));
  summary.periodStart = epochOf(map, "period_start");
  summary.periodEnd = epochOf(map, "period_end");
  summary.baseFeeCents = centsOf(map, "base_fee_cents");
  summary.trafficFeeCents = centsOf(map, "traffic_fee_cents");
  summary.adjustmentCents = centsOf(map, "adjustment_cents");
  summary.totalFeeCents = centsOf(map, "total_fee_cents");
  summary.isOneTime = JsonRead::isTrue(map, "is_one_time");
  summary.includeInSpent = JsonRead::isTrue(map, "include_in_spent");
  summary.includeInForecast = JsonRead::isTrue(map, "include_in_forecast");
  summary.includeInHistory = JsonRead::isTrue(map, "include_in_history");
  summary.missingExpireTime = JsonRead::isTrue(map, "missing_expire_time");
  return summary;
}

// Keeps only non-empty JSON texts and drops values of every other type without error.
QStringList tagsOf(const array& list) {
  QStringList tags;
  for (const value& v : list) {
    if (v.is_string() && !v.get_string().empty()) tags.append(JsonRead::text(v.get_string()));
  }
  return tags;
}

// Gives nothing for an entry without a non-empty sid. The name falls back to the sid, and online
// is false only for JSON false.
std::optional<BillingReportNode> reportNodeOf(const object& entry) {
  std::optional<QString> sid = BillingApi::str(member(entry, "sid"));
  if (!sid || sid->isEmpty()) return std::nullopt;
  BillingReportNode node;
  node.sid = *sid;
  node.name = BillingApi::str(member(entry, "name")).value_or(node.sid);
  node.online = isNotFalse(member(entry, "online"));
  node.expireTime = epochOf(entry, "expire_time");
  node.groupId = BillingApi::str(member(entry, "group_id")).value_or(node.groupId);
  node.groupName = BillingApi::str(member(entry, "groupName")).value_or(node.groupName);

  const object& data = dict(entry, "data");
  const object& location = dict(data, "location");
  // Region code precedence: data.location.code, which also brings the Chinese name, then
  // data.location.country.code, then the entry's own regionCode. Each is upper-cased; with none of
  // them the field keeps its default.
  if (std::optional<QString> code = BillingApi::str(member(location, "code"))) {
    node.regionCode = code->toUpper();
    node.regionName = BillingApi::str(member(location, "name_zh"));
  } else if (std::optional<QString> country = BillingApi::str(JsonRead::path(location, {"country", "code"}))) {
    node.regionCode = country->toUpper();
  } else if (std::optional<QString> own = BillingApi::str(member(entry, "regionCode"))) {
    node.regionCode = own->toUpper();
  }

  // data.tags wins whenever it is an array, even an empty one; entry.tags is used only when
  // data.tags is not an array.
  if (const array* tags = listOf(member(data, "tags"))) {
    node.tags = tagsOf(*tags);
  } else if (const array* ownTags = listOf(member(entry, "tags"))) {
    node.tags = tagsOf(*ownTags);
  }
  // The billing is read before the summary, because nodeSummaryOf uses it for its currency and
  // cycle fallback.
  if (const object* billing = objectOf(member(data, "billing"))) node.billing = nodeBillingOf(*billing);
  if (const object* summary = objectOf(member(entry, "billingSummary")))
    node.summary = nodeSummaryOf(*summary, node.billing);
  return node;
}

// Only entries whose isDeleted is JSON true and whose trimmed sid is not empty become items.
// serverName falls back to the sid, and a negative recordCount becomes 0.
std::optional<BillingDeletedHistoryItem> deletedItemOf(const object& entry) {
  if (!JsonRead::isTrue(entry, "isDeleted")) return std::nullopt;
  const QString sid = BillingApi::str(member(entry, "sid")).value_or(QString()).trimmed();
  if (sid.isEmpty()) return std::nullopt;
  BillingDeletedHistoryItem item;
  item.sid = sid;
  item.serverName = BillingApi::str(member(entry, "serverName")).value_or(QString()).trimmed();
  if (item.serverName.isEmpty()) item.serverName = sid;
  item.recordCount = std::max<qint64>(BillingApi::integer(member(entry, "recordCount")).value_or(0), 0);
  item.latestPeriodStart = epochOf(entry, "latestPeriodStart");
  item.latestPeriodEnd = epochOf(entry, "latestPeriodEnd");
  // Currency keys are upper-cased before their amounts are added; unreadable amounts add 0.
  for (const auto& m : dict(entry, "totalsByCurrency")) {
    const QString code = JsonRead::text(m.key()).toUpper();
    BillingSum::addTotal(item.totalsByCurrency, code, BillingApi::integer(&m.value()).value_or(0));
  }
  return item;
}

// Awaits the GET and gives back the envelope's body as a JSON value.
QCoro::Task<boost::json::value> fetch(PanelApi api, QString path, QueryParameters query = {}) {
  QCoro::Task<PanelEnvelope> getting = api.get(std::move(path), std::move(query));
  PanelEnvelope envelope = co_await std::move(getting);
  co_return value(std::move(envelope.body));
}

// The answer is read into records on a pool thread, where its JSON is also freed: for a fleet of
// thousands both take long enough to stall the window.
template <typename Read>
QCoro::Task<std::invoke_result_t<Read&, const value&>> fetchRead(PanelApi api, QString path, Read read,
                                                                 QueryParameters query = {}) {
  QCoro::Task<value> fetching = fetch(std::move(api), std::move(path), std::move(query));
  value body = co_await std::move(fetching);
  QCoro::Task<std::invoke_result_t<Read&, const value&>> reading =
      OffThread::run([body = std::move(body), read]() mutable {
        auto records = read(body);
        // Drops the tree on the pool thread before the records are returned, so freeing a large
        // answer does not land on the caller's thread.
        body = nullptr;
        return records;
      });
  auto records = co_await std::move(reading);
  co_return records;
}

// The requests take copies, so the BillingApi that started one may go away meanwhile.
QCoro::Task<QList<BillingServerItem>> fetchServerBilling(PanelApi api) {
  // The static readers decay to plain function pointers, which fetchRead invokes and uses to
  // derive its result type.
  return fetchRead(std::move(api), QStringLiteral("api/servers/billing"), &BillingApi::parseServerBilling);
}

QCoro::Task<BillingAdminReport> fetchAdminReport(PanelApi api) {
  return fetchRead(std::move(api), QStringLiteral("api/admin/billing-report/summary"), &BillingApi::parseAdminReport);
}

QCoro::Task<QList<BillingDeletedHistoryItem>> fetchDeletedHistory(PanelApi api) {
  return fetchRead(std::move(api), QStringLiteral("api/admin/billing-report/history"),
                   &BillingApi::parseDeletedHistory);
}

// Awaits each slice before starting the next. An empty code list makes no request and gives an
// empty table. An exception from any slice leaves the coroutine, so the rates gathered so far are
// lost.
QCoro::Task<BillingRateTable> fetchRates(PanelApi api, QStringList codes) {
  BillingRateTable rates;
  for (qsizetype at = 0; at < codes.size(); at += kRateSlice) {
    // mid stops at the end of the list, so the last slice may be shorter than kRateSlice.
    const QStringList slice = codes.mid(at, kRateSlice);
    QCoro::Task<BillingRateTable> fetching =
        fetchRead(api, QStringLiteral("api/exchange/cny/table"), &BillingApi::parseRates,
                  {{QStringLiteral("bases"), slice.join(u',')}});
    const BillingRateTable part = co_await std::move(fetching);
    // insert replaces an existing key; rateCodes has already made every code unique.
    for (auto it = part.begin(); it != part.end(); ++it) rates.insert(it.key(), it.value());
  }
  co_return rates;
}

}  // namespace

// m_session is a QPointer, so it becomes null once the session is destroyed; hasFullAccess and
// accessScope check for that.
BillingApi::BillingApi(PanelSession& session, PanelApi api) : m_session(&session), m_api(std::move(api)) {}

QCoro::Task<QList<BillingServerItem>> BillingApi::serverBilling() const { return fetchServerBilling(m_api); }

QCoro::Task<BillingAdminReport> BillingApi::adminReport() const { return fetchAdminReport(m_api); }

QCoro::Task<QList<BillingDeletedHistoryItem>> BillingApi::deletedHistory() const { return fetchDeletedHistory(m_api); }

QCoro::Task<BillingRateTable> BillingApi::cnyRates(QStringList codes) const {
  // The codes are normalised first, which removes CNY, empty codes and duplicates before any
  // request.
  return fetchRates(m_api, rateCodes(codes));
}

// False when the session is gone, when there is no connection info, or when the info denies full
// access.
bool BillingApi::hasFullAccess() const {
  const std::optional<PanelConnectionInfo> info = m_session ? m_session->connectionInfo() : std::nullopt;
  return info && info->hasFullAccess;
}

std::optional<QString> BillingApi::accessScope() const {
  const std::optional<PanelConnectionInfo> info = m_session ? m_session->connectionInfo() : std::nullopt;
  if (!info) return std::nullopt;
  return info->accessScope;
}

// The scope is compared trimmed and lower-cased. "readonly" gets its own notice, any other
// non-empty scope gets a generic one, and an absent or blank scope gets a third notice.
QString BillingApi::unavailableMessage(const std::optional<QString>& scope) {
  const QString s = scope.value_or(QString()).trimmed().toLower();
  if (s == u"readonly")
    return QStringLiteral("当前设备为只读授权：费用参考/图表分析不可用，可看成本汇总与到期总览；管理请在 Web");
  if (!s.isEmpty())
    return QStringLiteral("当前授权档位：费用参考/图表分析不可用，可看成本汇总与到期总览；管理请在 Web");
  return QStringLiteral(
      "当前连接未声明授权档位：费用参考/图表分析暂不可用，可看成本汇总与到期总览；可在设置页查看连接状态或重新配对");
}

QString BillingApi::incompatibleText() { return QStringLiteral("账单返回格式不兼容"); }

// A body that is not an object, or one without "data", gives an empty list instead of an error. A
// "data" that is present but not an array raises the format error. Non-object entries and entries
// without a sid are skipped.
QList<BillingServerItem> BillingApi::parseServerBilling(const value& body) {
  QList<BillingServerItem> items;
  if (!body.is_object()) return items;
  const value* data = member(body.get_object(), "data");
  if (!data) return items;
  const array* list = listOf(data);
  if (!list) failShape();
  for (const value& entry : *list) {
    if (!entry.is_object()) continue;
    BillingServerItem item = serverItemOf(entry.get_object());
    if (!item.sid.isEmpty()) items.append(std::move(item));
  }
  return items;
}

BillingAdminReport BillingApi::parseAdminReport(const value& body) {
  // "data" must be an object, or the format error is raised; "groups", "quality" and "nodes" are
  // each optional.
  const object* data = body.is_object() ? objectOf(member(body.get_object(), "data")) : nullptr;
  if (!data) failShape();
  BillingAdminReport report;
  if (const array* groups = listOf(member(*data, "groups"))) {
    for (const value& entry : *groups) {
      if (!entry.is_object()) continue;
      const object& group = entry.get_object();
      std::optional<QString> id = str(member(group, "id"));
      // Groups without a non-empty id are skipped, and a missing name falls back to the id.
      if (!id || id->isEmpty()) continue;
      report.groups.append({*id, str(member(group, "name")).value_or(*id)});
    }
  }
  const object& quality = dict(*data, "quality");
  report.quality.spentNodes = integer(member(quality, "spent_nodes")).value_or(0);
  report.quality.forecastNodes = integer(member(quality, "forecast_nodes")).value_or(0);
  report.quality.historyNodes = integer(member(quality, "history_nodes")).value_or(0);
  report.quality.missingExpireTime = integer(member(quality, "missing_expire_time")).value_or(0);
  report.quality.missingStartTime = integer(member(quality, "missing_start_time")).value_or(0);
  report.quality.oneTimeNodes = integer(member(quality, "one_time_nodes")).value_or(0);
  if (const array* nodes = listOf(member(*data, "nodes"))) {
    for (const value& entry : *nodes) {
      if (!entry.is_object()) continue;
      if (std::optional<BillingReportNode> node = reportNodeOf(entry.get_object()))
        report.nodes.append(std::move(*node));
    }
  }
  return report;
}

// The body must be an object. The items are looked for in data.items first, and in msg.items only
// when data has no "items" member. A missing or non-array list gives an empty result.
QList<BillingDeletedHistoryItem> BillingApi::parseDeletedHistory(const value& body) {
  if (!body.is_object()) failShape();
  const object& top = body.get_object();
  const value* list = nullptr;
  const object* data = objectOf(member(top, "data"));
  if (data && member(*data, "items")) {
    list = member(*data, "items");
  } else if (const object* msg = objectOf(member(top, "msg"))) {
    list = member(*msg, "items");
  }
  QList<BillingDeletedHistoryItem> items;
  const array* entries = listOf(list);
  if (!entries) return items;
  for (const value& entry : *entries) {
    if (!entry.is_object()) continue;
    if (std::optional<BillingDeletedHistoryItem> item = deletedItemOf(entry.get_object()))
      items.append(std::move(*item));
  }
  return items;
}

// A missing or non-object "rates" gives an empty table rather than an error. Unreadable or
// non-positive rates are dropped, and codes are upper-cased.
BillingRateTable BillingApi::parseRates(const value& body) {
  BillingRateTable rates;
  const object* table = body.is_object() ? objectOf(member(body.get_object(), "rates")) : nullptr;
  if (!table) return rates;
  for (const auto& m : *table) {
    const std::optional<double> rate = num(&m.value());
    if (rate && *rate > 0) rates.insert(JsonRead::text(m.key()).toUpper(), *rate);
  }
  return rates;
}

// For example, [" usd", "CNY", "eur", "USD", ""] gives ["EUR", "USD"].
QStringList BillingApi::rateCodes(const QStringList& codes) {
  QStringList out;
  for (const QString& code : codes) {
    const QString c = code.trimmed().toUpper();
    if (c.isEmpty() || c == u"CNY" || out.contains(c)) continue;
    out.append(c);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<double> BillingApi::normalizeEpoch(std::optional<double> value) {
  if (!value || !std::isfinite(*value) || !(*value > 0)) return std::nullopt;
  const double seconds = *value > 1e12 ? *value / 1000 : *value;
  return std::floor(seconds);
}

std::optional<double> BillingApi::num(const value* v) { return JsonRead::optNum(v); }

std::optional<QString> BillingApi::str(const value* v) { return JsonRead::str(v); }

// Rounds half away from zero, so 2.5 gives 3 and -2.5 gives -3; values past the limit come back as
// the limit.
std::optional<qint64> BillingApi::integer(const value* v) {
  const std::optional<double> n = num(v);
  if (!n) return std::nullopt;
  // The largest doubles inside the 64-bit range: llround of anything beyond is undefined.
  constexpr double limit = 9223372036854774784.0;
  return qint64(std::llround(std::clamp(*n, -limit, limit)));
}
