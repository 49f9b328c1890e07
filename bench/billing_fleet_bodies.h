// The billing answers of a fleet, for benchmarks that open the billing page at scale: the per-server
// billing list, the billing report with a fee summary per node, the archive of deleted nodes and the
// CNY rates, with a mix of currencies, cycles, groups, regions and expiries.
#pragma once

#include <boost/json.hpp>

#include <QByteArray>
#include <QtGlobal>

#include <string>
#include <utility>
#include <vector>

// Each body is serialized JSON with "success": true, built once by billingFleetBodies and served
// unchanged.
struct BillingFleetBodies {
  QByteArray serverBilling;  // /api/servers/billing
  QByteArray report;         // /api/admin/billing-report/summary
  QByteArray history;        // /api/admin/billing-report/history
  QByteArray rates;          // /api/exchange/cny/table
};

// `nodes` holds each node's sid and name; `now` is in epoch seconds.
inline BillingFleetBodies billingFleetBodies(const std::vector<std::pair<std::string, std::string>>& nodes,
                                             qint64 now) {
  namespace json = boost::json;
  // The tables repeat entries to weight them. Both currencies and cycles are indexed by i % 5, so
  // currency and cycle always pair up: i % 5 of 0 or 1 gives CNY monthly, 2 gives USD quarterly, 3
  // gives EUR yearly and 4 gives JPY custom.
  static const char* const currencies[] = {"CNY", "CNY", "USD", "EUR", "JPY"};
  static const char* const cycles[] = {"monthly", "monthly", "quarterly", "yearly", "custom"};
  static const char* const regions[] = {"HK", "JP", "US", "DE", "SG", "GB"};
  json::array servers, report, deleted;
  for (size_t k = 0; k < nodes.size(); ++k) {
    const int i = int(k);
    const auto& [sid, name] = nodes[k];
    // Expiry runs from 10 days past to 86 days ahead, in a 97-node cycle. For example, i = 3 gives
    // 3 - 10 = -7, so that node expired 7 days before `now`, and i = 10 expires at `now` itself.
    const qint64 expiry = now + (i % 97 - 10) * 86'400;
    const char* currency = currencies[i % 5];
    const char* cycle = cycles[i % 5];
    servers.push_back(
        {{"sid", sid},
         {"expire_time", expiry},
         {"data",
          {{"billing", {{"price", 5 + i % 50}, {"currency", currency}, {"cycle", cycle}, {"periodDays", 45}}}}}});
    // `i * 7 % 40'000` binds before the `+ 500`, so base fees run from 500 to 40 499 cents. The
    // total is the base plus 120 traffic cents on every third node. For i = 3 that is 521 + 120 =
    // 641.
    report.push_back({{"sid", sid},
                      {"name", name},
                      {"expire_time", expiry},
                      {"groupName", "分组 " + std::to_string(i % 12)},
                      {"data",
                       {{"billing",
                         {{"currency", currency},
                          {"cycle", cycle},
                          {"periodDays", 45},
                          {"startTime", now - (i % 400) * 86'400},
                          {"autoRenew", i % 2 == 0}}},
                        {"location", {{"code", regions[i % 6]}}}}},
                      {"billingSummary",
                       {{"available", true},
                        {"currency", currency},
                        {"period_start", now - 10 * 86'400},
                        {"period_end", now + 20 * 86'400},
                        {"base_fee_cents", 500 + i * 7 % 40'000},
                        {"traffic_fee_cents", i % 3 == 0 ? 120 : 0},
                        {"total_fee_cents", 500 + i * 7 % 40'000 + (i % 3 == 0 ? 120 : 0)},
                        {"include_in_spent", true},
                        {"include_in_forecast", true},
                        {"include_in_history", true}}}});
  }
  // One archived entry per 20 nodes, rounded down, so a fleet of fewer than 20 nodes gives an
  // empty "items" array.
  for (size_t i = 0; i < nodes.size() / 20; ++i)
    deleted.push_back({{"isDeleted", true},
                       {"sid", "old-" + std::to_string(i)},
                       {"recordCount", 3},
                       {"totalsByCurrency", {{"USD", 1250}}}});
  const auto text = [](const json::value& v) { return QByteArray::fromStdString(json::serialize(v)); };
  // The initializers follow the struct's member order. The rates table has no CNY entry, and the
  // report's "groups" is always empty.
  return {text(json::object{{"success", true}, {"data", servers}}),
          text(json::object{{"success", true}, {"data", {{"groups", json::array{}}, {"nodes", report}}}}),
          text(json::object{{"success", true}, {"data", {{"items", deleted}}}}),
          text(json::object{{"success", true}, {"rates", {{"USD", 7.2}, {"EUR", 7.85}, {"JPY", 0.048}}}})};
}
