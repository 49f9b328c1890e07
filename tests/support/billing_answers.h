#pragma once

// The panel's billing answers as a loopback panel gives them: the routes, and bodies of servers and
// report nodes of a chosen price.

#include "support/fake_panel.h"

#include <boost/json.hpp>

#include <QDateTime>
#include <QString>

namespace billing_answers {

namespace json = boost::json;

inline const QString kServers = QStringLiteral("/api/servers/billing");
inline const QString kReport = QStringLiteral("/api/admin/billing-report/summary");
inline const QString kHistory = QStringLiteral("/api/admin/billing-report/history");
inline const QString kRates = QStringLiteral("/api/exchange/cny/table");
inline constexpr qint64 kDay = 86'400;

inline FakeAnswer ok(json::object body) {
  body["success"] = true;
  return FakeAnswer::json(200, body);
}

inline json::object server(const char* sid, double price, const char* currency, const char* cycle, qint64 expiry) {
  return {{"sid", sid},
          {"expire_time", expiry},
          {"data", {{"billing", {{"price", price}, {"currency", currency}, {"cycle", cycle}}}}}};
}

// A report node with the panel's summary of a 30-day period of `cents` in CNY.
inline json::object feeNode(const QString& sid, qint64 cents, const char* group = "香港", const char* region = "HK",
                            const char* currency = "CNY") {
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  return {{"sid", sid.toStdString()},
          {"name", (QStringLiteral("节点 ") + sid).toStdString()},
          {"groupName", group},
          {"expire_time", now + 20 * kDay},
          {"data",
           {{"billing", {{"currency", currency}, {"cycle", "monthly"}, {"startTime", now - 90 * kDay}}},
            {"location", {{"code", region}}}}},
          {"billingSummary",
           {{"available", true},
            {"currency", currency},
            {"period_start", now - 10 * kDay},
            {"period_end", now + 20 * kDay},
            {"base_fee_cents", cents},
            {"total_fee_cents", cents},
            {"include_in_spent", true},
            {"include_in_forecast", true},
            {"include_in_history", true}}}};
}

inline json::object report(const json::array& nodes) {
  return {{"data", {{"groups", json::array{}}, {"nodes", nodes}}}};
}

}  // namespace billing_answers
