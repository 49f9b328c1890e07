// The billing bodies of the simulated panel: the per-server billing list, the billing report with its
// fee summaries, the archive of a deleted server and the CNY rate table.
#include "experience/experience_data.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace json = boost::json;

namespace {

// Views the same characters without copying them; a json::value built from the view stores its own
// copy.
json::string_view text(std::string_view s) { return {s.data(), s.size()}; }

// `price` is in `currency` units per `cycle`; the billing bodies accept only "monthly" and
// "yearly" as cycles.
struct Fee {
  std::string_view node;
  double price;
  std::string_view currency;
  std::string_view cycle;
};

// jp3 has no fee and appears in neither billing body.
constexpr Fee kFees[] = {
    {"hk1", 12.0, "USD", "monthly"},
    {"hk2", 68.0, "CNY", "monthly"},
    {"us1", 96.0, "USD", "yearly"},
    {"de1", 8.5, "EUR", "monthly"},
};

struct Rate {
  std::string_view code;
  double cny;
};

// CNY has no entry, so asking for it puts "CNY" under `missing` in `cnyTable`.
constexpr Rate kRates[] = {{"USD", 7.2}, {"EUR", 7.85}, {"HKD", 0.92}, {"JPY", 0.048}, {"GBP", 9.1}};

// A linear search where the first match wins; a node with no entry gets null and is left out of
// both billing bodies.
const Fee* feeOf(const ExperienceNode& node) {
  for (const Fee& fee : kFees) {
    if (fee.node == node.id) return &fee;
  }
  return nullptr;
}

// The fleet's nodes with a fee, in fleet order.
template <typename F>
void forEachBilled(F&& f) {
  for (const ExperienceNode& node : experienceFleet()) {
    if (const Fee* fee = feeOf(node)) f(node, *fee);
  }
}

// Builds a new array on every call, because `billingReport` puts the tags in two separate places.
json::array tagsOf(const ExperienceNode& node) {
  json::array tags;
  for (std::string_view tag : node.tags) tags.push_back(text(tag));
  return tags;
}

}  // namespace

json::object ExperienceData::serverBilling() const {
  json::array data;
  forEachBilled([&](const ExperienceNode& node, const Fee& fee) {
    json::object entry;
    entry["id"] = text(node.id);
    entry["sid"] = text(node.id);
    entry["name"] = text(node.name);
    // A node without an expiry gets JSON null here, not 0 as in `billingReport`.
    entry["expire_time"] = expireTime(node) ? json::value(*expireTime(node)) : json::value(nullptr);
    entry["data"] = {{"billing",
                      {{"price", fee.price},
                       {"currency", text(fee.currency)},
                       {"cycle", text(fee.cycle)},
                       {"periodDays", nullptr},
                       {"manualRateCNY", nullptr}}}};
    data.push_back(std::move(entry));
  });
  return {{"success", true}, {"data", std::move(data)}};
}

json::object ExperienceData::billingReport() const {
  json::array groups;
  json::array nodes;
  std::vector<std::string_view> seen;
  forEachBilled([&](const ExperienceNode& node, const Fee& fee) {
    // Groups are deduplicated by id and appear in the order of their first billed node; a group
    // with no billed node never appears.
    if (std::find(seen.begin(), seen.end(), node.groupId) == seen.end()) {
      seen.push_back(node.groupId);
      groups.push_back(json::object{{"id", text(node.groupId)}, {"name", text(node.groupName)}});
    }
    const bool yearly = fee.cycle == "yearly";
    // A missing expiry becomes 0, so the period start goes negative: for a monthly fee it is 0 −
    // 2,592,000 = −2,592,000.
    const qint64 expiry = expireTime(node).value_or(0);
    // Rounding to the nearest cent keeps floating error out of the result: 8.5 → 850 and 12.0 →
    // 1200.
    const qint64 cents = qint64(std::llround(fee.price * 100));
    // The offsets are 365 days (31,536,000 s) and 30 days (2,592,000 s), matching `period_days`
    // below.
    const qint64 start = expiry - (yearly ? 31'536'000 : 2'592'000);

    json::object billing{{"price", fee.price},
                         {"currency", text(fee.currency)},
                         {"cycle", text(fee.cycle)},
                         {"periodDays", nullptr},
                         {"manualRateCNY", nullptr},
                         {"startTime", start},
                         {"autoRenew", node.id != "de1"},
                         {"billingMode", "fixed"}};
    json::object summary{{"available", true},
                         {"supported", true},
                         {"billing_mode", "fixed"},
                         {"currency", text(fee.currency)},
                         {"cycle", text(fee.cycle)},
                         {"period_days", yearly ? 365 : 30},
                         {"period_start", start},
                         {"period_end", expiry},
                         {"period_type", text(fee.cycle)},
                         {"period_label", text(fee.cycle)},
                         {"base_fee_cents", cents},
                         {"traffic_fee_cents", 0},
                         {"adjustment_cents", 0},
                         {"total_fee_cents", cents},
                         {"is_one_time", false},
                         {"has_price", true},
                         {"has_expire_time", true},
                         {"has_start_time", true},
                         {"include_in_spent", true},
                         {"include_in_forecast", true},
                         {"include_in_history", true},
                         {"missing_expire_time", false},
                         {"missing_start_time", false}};
    json::object entry;
    entry["sid"] = text(node.id);
    entry["name"] = text(node.name);
    entry["online"] = node.online;
    entry["expire_time"] = expiry;
    entry["group_id"] = text(node.groupId);
    entry["groupName"] = text(node.groupName);
    entry["regionCode"] = text(node.countryCode);
    entry["tags"] = tagsOf(node);
    entry["data"] = {{"billing", std::move(billing)},
                     {"location", {{"code", text(node.countryCode)}, {"name_zh", text(node.countryNameZh)}}},
                     {"tags", tagsOf(node)}};
    entry["billingSummary"] = std::move(summary);
    nodes.push_back(std::move(entry));
  });
  // Spent, forecast and history all count every billed node, since each summary sets all three
  // include flags.
  const auto n = qint64(nodes.size());
  json::object data;
  data["generated_at"] = qint64(std::floor(nowSec()));
  data["groups"] = std::move(groups);
  data["quality"] = {{"spent_nodes", n},         {"forecast_nodes", n},     {"history_nodes", n},
                     {"missing_expire_time", 0}, {"missing_start_time", 0}, {"one_time_nodes", 0}};
  data["nodes"] = std::move(nodes);
  return {{"status", 1}, {"data", std::move(data)}};
}

json::object ExperienceData::billingHistory() const {
  const qint64 now = qint64(std::floor(nowSec()));
  // A single fixed archived server whose latest period runs from 60 days (5,184,000 s) to 30 days
  // (2,592,000 s) before now.
  json::object item{{"sid", "sg-archive"},
                    {"serverName", "SG-Archive"},
                    {"isDeleted", true},
                    {"recordCount", 12},
                    {"latestPeriodStart", now - 5'184'000},
                    {"latestPeriodEnd", now - 2'592'000},
                    {"totalsByCurrency", {{"USD", 5400}}}};
  return {{"status", 1}, {"data", {{"items", json::array{std::move(item)}}}}};
}

json::object ExperienceData::cnyTable(const QStringList& bases) const {
  json::object rates;
  json::array missing;
  for (const QString& base : bases) {
    // Codes are trimmed and uppercased, so " usd " looks up USD and gets 7.2; a base left empty
    // after trimming is skipped.
    const QByteArray code = base.trimmed().toUpper().toUtf8();
    if (code.isEmpty()) continue;
    // The view points into `code`, which lives until the end of this iteration;
    // `json::string(key)` makes a copy before then.
    const std::string_view key(code.constData(), size_t(code.size()));
    const Rate* rate = nullptr;
    // The loop does not break, so if a code were listed twice the last entry would win.
    for (const Rate& r : kRates) {
      if (r.code == key) rate = &r;
    }
    if (!rate) {
      missing.push_back(json::string(key));
    } else if (!rates.contains(key)) {
      rates[key] = rate->cny;
    }
  }
  // `ts` comes from `startedAt`, so it is the same on every call, unlike `generated_at` in the
  // billing report.
  return {{"rates", std::move(rates)},
          {"missing", std::move(missing)},
          {"ts", startedAt().toSecsSinceEpoch()},
          {"source", "experience"}};
}
