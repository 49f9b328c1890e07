// The billing requests: the lenient readers, every record's keys and defaults, the shapes an answer
// must have, and the rate requests against a loopback panel.

#include "billing/billing_api.h"

#include "billing/two_zones.h"
#include "detail/ip_test_session.h"
#include "support/fake_panel.h"
#include "support/panel_qtest.h"
#include "support/run_task.h"

#include <QTest>

#include <cmath>

namespace json = boost::json;

namespace {

// Parses the text's UTF-8 bytes; boost::json throws on invalid text, which fails the slot.
json::value parsed(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return json::parse(std::string_view(utf8.constData(), size_t(utf8.size())));
}

// The value of "v" in a one-member object, or null when the text is empty (a missing member).
struct Member {
  json::object holder;
  // Null when the holder has no "v", which the readers see as a missing member, distinct from JSON
  // null.
  const json::value* get() const { return holder.if_contains("v"); }
};
Member member(const QString& valueText) {
  Member m;
  // An empty text leaves the holder empty rather than storing a value.
  if (!valueText.isEmpty()) m.holder["v"] = parsed(valueText);
  return m;
}

// Whole values (times) in plain digits, others in their shortest form.
QString text(const std::optional<double>& v) {
  if (!v) return QStringLiteral("-");
  // Whole values below 1e15 print in plain digits, so 1700000000 does not appear as 1.7e+09;
  // larger or fractional ones use the shortest form, so 1e300 prints as 1e+300.
  if (*v == std::trunc(*v) && std::fabs(*v) < 1e15) return QString::number(*v, 'f', 0);
  return QString::number(*v, 'g', QLocale::FloatingPointShortest);
}
QString text(const std::optional<qint64>& v) { return v ? QString::number(*v) : QStringLiteral("-"); }
QString text(const std::optional<int>& v) { return v ? QString::number(*v) : QStringLiteral("-"); }
// Quotes mark a present text, so an empty text ('') differs from none (-).
QString text(const std::optional<QString>& v) { return v ? QStringLiteral("'%1'").arg(*v) : QStringLiteral("-"); }
QString text(bool v) { return v ? QStringLiteral("T") : QStringLiteral("F"); }

// Fields in the order of the serverItems expectation column: sid, expiry, price, currency, cycle,
// period days, manual rate.
QString describe(const BillingServerItem& i) {
  return QStringList{i.sid,
                     text(i.expireTime),
                     text(std::optional<double>(i.price)),
                     i.currency,
                     i.cycle,
                     text(i.periodDays),
                     text(i.manualRateCny)}
      .join(u'|');
}

QString describe(const BillingReportNodeBilling& b) {
  return QStringList{text(b.price),         b.currency,        b.cycle,          text(b.periodDays),
                     text(b.manualRateCny), text(b.startTime), text(b.autoRenew)}
      .join(u'|');
}

// Same order as the summary expectation rows; the cents are plain integers and so always print.
QString describe(const BillingReportNodeSummary& s) {
  return QStringList{text(s.available),
                     text(s.supported),
                     s.currency,
                     s.cycle,
                     s.billingMode,
                     s.periodLabel,
                     text(s.periodDays),
                     text(s.periodStart),
                     text(s.periodEnd),
                     QString::number(s.baseFeeCents),
                     QString::number(s.trafficFeeCents),
                     QString::number(s.adjustmentCents),
                     QString::number(s.totalFeeCents),
                     text(s.isOneTime),
                     text(s.includeInSpent),
                     text(s.includeInForecast),
                     text(s.includeInHistory),
                     text(s.missingExpireTime)}
      .join(u'|');
}

// The fields a row of the report-node table names.
QString field(const BillingReportNode& n, const QString& name) {
  // Each name picks the group of fields the matching expectation rows list.
  if (name == u"node")
    return QStringList{n.sid, n.name, text(n.online), text(n.expireTime), n.groupId, n.groupName}.join(u'|');
  if (name == u"region") return n.regionCode + u'|' + text(n.regionName);
  if (name == u"tags") return n.tags.join(u',');
  if (name == u"billing") return n.billing ? describe(*n.billing) : QStringLiteral("none");
  if (name == u"summary") return n.summary ? describe(*n.summary) : QStringLiteral("none");
  // An unknown name yields a text no row expects, so a misspelt column fails rather than passes.
  return QStringLiteral("<unknown field>");
}

QString describe(const BillingDeletedHistoryItem& i) {
  QStringList totals;
  // Totals are listed in the order the item yields them, each as code=cents.
  for (const auto& [code, cents] : i.totalsByCurrency) totals.append(code + u'=' + QString::number(cents));
  return QStringList{i.sid,
                     i.serverName,
                     QString::number(i.recordCount),
                     text(i.latestPeriodStart),
                     text(i.latestPeriodEnd),
                     totals.join(u',')}
      .join(u'|');
}

// Adds success true to any body and answers with status 200.
FakeAnswer ok(const json::object& body) {
  json::object withSuccess = body;
  withSuccess["success"] = true;
  return FakeAnswer::json(200, withSuccess);
}

const QString kRates = QStringLiteral("/api/exchange/cny/table");

}  // namespace

class BillingApiTest : public QObject {
  Q_OBJECT

  std::unique_ptr<FakePanel> m_panel;
  std::unique_ptr<IpTestSession> m_session;

  // A new BillingApi for each call, built on the same session.
  BillingApi api() { return BillingApi(*m_session, PanelApi(*m_session)); }

 private Q_SLOTS:
  // The panel must be listening before the session is built from its base URL.
  void init() {
    m_panel = std::make_unique<FakePanel>();
    QVERIFY(m_panel->listen());
    m_session = std::make_unique<IpTestSession>(m_panel->baseUrl());
  }
  void cleanup() {
    // The session goes before the panel it points at.
    m_session.reset();
    m_panel.reset();
  }

  // --- the readers ---------------------------------------------------------------------------------

  void readers_data() {
    QTest::addColumn<QString>("value");  // JSON text; empty: the member is missing
    QTest::addColumn<QString>("num");
    QTest::addColumn<QString>("str");
    QTest::addColumn<QString>("integer");

    // A missing member and JSON null give nothing from all three readers.
    QTest::newRow("missing") << ""
                             << "-"
                             << "-"
                             << "-";
    QTest::newRow("null") << "null"
                          << "-"
                          << "-"
                          << "-";
    QTest::newRow("whole number") << "12"
                                  << "12"
                                  << "'12'"
                                  << "12";
    // 12.0 reads as 12 everywhere; str writes a number in its shortest form.
    QTest::newRow("whole double") << "12.0"
                                  << "12"
                                  << "'12'"
                                  << "12";
    // integer rounds halves away from zero: 1.5 gives 2, 12.5 gives 13, -0.5 gives -1 and -2.5
    // gives -3.
    QTest::newRow("fraction") << "1.5"
                              << "1.5"
                              << "'1.5'"
                              << "2";
    QTest::newRow("half away from zero") << "12.5"
                                         << "12.5"
                                         << "'12.5'"
                                         << "13";
    QTest::newRow("negative half") << "-0.5"
                                   << "-0.5"
                                   << "'-0.5'"
                                   << "-1";
    QTest::newRow("negative two and a half") << "-2.5"
                                             << "-2.5"
                                             << "'-2.5'"
                                             << "-3";
    // qRound would give 1: the rounding must work on the value, not on value + 0.5.
    QTest::newRow("just below a half") << "0.49999999999999994"
                                       << "0.49999999999999994"
                                       << "'0.49999999999999994'"
                                       << "0";
    // Numeric text is read as a number by num and integer, with surrounding blanks ignored and
    // exponents allowed, while str returns the text unchanged.
    QTest::newRow("numeric text") << R"("12")"
                                  << "12"
                                  << "'12'"
                                  << "12";
    QTest::newRow("numeric text with blanks") << R"(" 1700000000 ")"
                                              << "1700000000"
                                              << "' 1700000000 '"
                                              << "1700000000";
    QTest::newRow("text with exponent") << R"("1e3")"
                                        << "1000"
                                        << "'1e3'"
                                        << "1000";
    // Text that is not a number gives nothing from num and integer but is still returned by str.
    QTest::newRow("word") << R"("abc")"
                          << "-"
                          << "'abc'"
                          << "-";
    QTest::newRow("empty text") << R"("")"
                                << "-"
                                << "''"
                                << "-";
    // Never a non-finite amount: these would poison every sum and sort key further on.
    QTest::newRow("Infinity text") << R"("Infinity")"
                                   << "-"
                                   << "'Infinity'"
                                   << "-";
    QTest::newRow("inf text") << R"("-inf")"
                              << "-"
                              << "'-inf'"
                              << "-";
    QTest::newRow("NaN text") << R"("NaN")"
                              << "-"
                              << "'NaN'"
                              << "-";
    // A hexadecimal text is not taken as a number.
    QTest::newRow("hex text") << R"("0x10")"
                              << "-"
                              << "'0x10'"
                              << "-";
    // A literal too large for a double gives nothing from any reader, while the same digits in
    // quotes are still returned as text by str.
    QTest::newRow("overflowing literal") << "1e400"
                                         << "-"
                                         << "-"
                                         << "-";
    QTest::newRow("overflowing text") << R"("1e400")"
                                      << "-"
                                      << "'1e400'"
                                      << "-";
    // integer saturates at 9223372036854774784, the largest double below 2^63, instead of
    // overflowing; str writes this number as 1e+300.
    QTest::newRow("beyond 64 bits") << "1e300"
                                    << "1e+300"
                                    << "'1e+300'"
                                    << "9223372036854774784";
    // A boolean, list or object gives nothing from any reader; str does not turn them into text.
    QTest::newRow("true") << "true"
                          << "-"
                          << "-"
                          << "-";
    QTest::newRow("list") << "[1]"
                          << "-"
                          << "-"
                          << "-";
    QTest::newRow("object") << R"({"a":1})"
                            << "-"
                            << "-"
                            << "-";
  }
  void readers() {
    QFETCH(QString, value);
    QFETCH(QString, num);
    QFETCH(QString, str);
    QFETCH(QString, integer);
    const Member m = member(value);
    // The same member goes through all three readers, so each row fixes their behaviour side by
    // side.
    QCOMPARE(text(BillingApi::num(m.get())), num);
    QCOMPARE(text(BillingApi::str(m.get())), str);
    QCOMPARE(text(BillingApi::integer(m.get())), integer);
  }

  void normalizeEpoch_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("expected");
    // Values above 1e12 are taken as milliseconds and divided by 1000, while exactly 1e12 stays
    // seconds. Results are floored: 1700000000.9 gives 1700000000, and 1700000000999 ms gives the
    // same second.
    QTest::newRow("seconds") << 1.7e9 << true << "1700000000";
    QTest::newRow("milliseconds") << 1.7e12 << true << "1700000000";
    QTest::newRow("1e12 is still seconds") << 1e12 << true << "1000000000000";
    QTest::newRow("fraction rounded down") << 1700000000.9 << true << "1700000000";
    QTest::newRow("milliseconds rounded down") << 1700000000999.0 << true << "1700000000";
    // Zero, negative, non-finite and absent values all give nothing.
    QTest::newRow("zero") << 0.0 << true << "-";
    QTest::newRow("negative") << -5.0 << true << "-";
    QTest::newRow("nan") << double(NAN) << true << "-";
    QTest::newRow("infinity") << double(INFINITY) << true << "-";
    QTest::newRow("nothing") << 0.0 << false << "-";
  }
  void normalizeEpoch() {
    QFETCH(double, value);
    QFETCH(bool, present);
    QFETCH(QString, expected);
    const std::optional<double> out = BillingApi::normalizeEpoch(present ? std::optional(value) : std::nullopt);
    // The 'f' format with no decimals prints the already floored result as plain digits.
    QCOMPARE(out ? QString::number(*out, 'f', 0) : QStringLiteral("-"), expected);
  }

  // --- records -------------------------------------------------------------------------------------

  void serverItems_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("expected");  // sid|expire|price|currency|cycle|periodDays|manual; "dropped"

    // Price text 9.5 is read as a number, currency and cycle are kept as given, 45.5 period days
    // round to 46, and the expiry is in epoch seconds.
    QTest::newRow("every key") << R"({"sid":"a","expire_time":1700000000,"data":{"billing":{"price":"9.5",
        "currency":"usd","cycle":"Yearly","periodDays":45.5,"manualRateCNY":7}}})"
                               << "a|1700000000|9.5|usd|Yearly|46|7";
    // Without a sid a numeric id becomes the sid; when both exist the sid wins; with neither, or
    // with an empty sid, the entry is dropped. Defaults are price 0, CNY and monthly.
    QTest::newRow("numeric id and no sid") << R"({"id":42})"
                                           << "42|-|0|CNY|monthly|-|-";
    QTest::newRow("sid over id") << R"({"sid":"s","id":42})"
                                 << "s|-|0|CNY|monthly|-|-";
    QTest::newRow("neither sid nor id") << R"({"expire_time":1})"
                                        << "dropped";
    QTest::newRow("empty sid") << R"({"sid":""})"
                               << "dropped";
    // Expiries go through normalizeEpoch: milliseconds are cut to seconds and padded text is read
    // and floored, while zero, a positive value below one second, a negative value or a word give
    // none.
    QTest::newRow("expiry in milliseconds") << R"({"sid":"a","expire_time":1700000000123})"
                                            << "a|1700000000|0|CNY|monthly|-|-";
    QTest::newRow("expiry as padded text") << R"({"sid":"a","expire_time":" 1700000000.7 "})"
                                           << "a|1700000000|0|CNY|monthly|-|-";
    QTest::newRow("expiry zero") << R"({"sid":"a","expire_time":0})"
                                 << "a|-|0|CNY|monthly|-|-";
    QTest::newRow("expiry below a second") << R"({"sid":"a","expire_time":0.5})"
                                           << "a|-|0|CNY|monthly|-|-";
    QTest::newRow("expiry negative") << R"({"sid":"a","expire_time":-1})"
                                     << "a|-|0|CNY|monthly|-|-";
    QTest::newRow("expiry word") << R"({"sid":"a","expire_time":"soon"})"
                                 << "a|-|0|CNY|monthly|-|-";
    // A wrong type anywhere on the data.billing path, or an infinite price, falls back to the
    // defaults instead of dropping the entry.
    QTest::newRow("data not an object") << R"({"sid":"a","data":[1]})"
                                        << "a|-|0|CNY|monthly|-|-";
    QTest::newRow("billing not an object") << R"({"sid":"a","data":{"billing":"x"}})"
                                           << "a|-|0|CNY|monthly|-|-";
    QTest::newRow("currency not a text") << R"({"sid":"a","data":{"billing":{"currency":5,"cycle":true}}})"
                                         << "a|-|0|CNY|monthly|-|-";
    QTest::newRow("infinite price text") << R"({"sid":"a","data":{"billing":{"price":"Infinity"}}})"
                                         << "a|-|0|CNY|monthly|-|-";
  }
  void serverItems() {
    QFETCH(QString, entry);
    const QList<BillingServerItem> items =
        BillingApi::parseServerBilling(parsed(QStringLiteral(R"({"data":[%1]})").arg(entry)));
    QFETCH(QString, expected);
    if (expected == u"dropped") {
      QVERIFY(items.isEmpty());
      return;
    }
    QCOMPARE(items.size(), 1);
    QCOMPARE(describe(items[0]), expected);
  }

  void serverListKeepsOrderAndSkipsOtherEntries() {
    // Entries that are not objects are skipped, and the remaining ones keep their order.
    const QList<BillingServerItem> items =
        BillingApi::parseServerBilling(parsed(R"({"data":[{"sid":"b"},3,"x",null,{"sid":"a"}]})"));
    QCOMPARE(items.size(), 2);
    QCOMPARE(items[0].sid, "b");
    QCOMPARE(items[1].sid, "a");
  }

  void reportNodes_data() {
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");

    // Defaults: the name falls back to the sid, online is true, there is no expiry, and the group
    // is default with a fixed group name.
    QTest::newRow("defaults") << R"({"sid":"a"})"
                              << "node"
                              << "a|a|T|-|default|默认分组";
    // A numeric sid becomes text, and a millisecond expiry becomes seconds.
    QTest::newRow("numeric sid") << R"({"sid":7,"name":"n","online":false,"expire_time":1700000000000,
        "group_id":"g","groupName":"G"})"
                                 << "node"
                                 << "7|n|F|1700000000|g|G";
    // Only JSON false marks a node offline; 0 and the text "false" leave it online.
    QTest::newRow("online 0 counts as online") << R"({"sid":"a","online":0})"
                                               << "node"
                                               << "a|a|T|-|default|默认分组";
    QTest::newRow("online 'false' counts as online") << R"({"sid":"a","online":"false"})"
                                                     << "node"
                                                     << "a|a|T|-|default|默认分组";

    // A location code is uppercased and keeps its name_zh.
    QTest::newRow("direct code with name") << R"({"sid":"a","data":{"location":{"code":"jp","name_zh":"日本"}}})"
                                           << "region"
                                           << "JP|'日本'";
    // A country code takes precedence over both the location name and the node's own regionCode,
    // and the name is then dropped.
    QTest::newRow("country code, name ignored")
        << R"({"sid":"a","data":{"location":{"name_zh":"日本","country":{"code":"jp"}}},"regionCode":"US"})"
        << "region"
        << "JP|-";
    // The node's own regionCode is uppercased when the location gives none; with no code at all
    // the region is UNKNOWN.
    QTest::newRow("own region code") << R"({"sid":"a","regionCode":"us"})"
                                     << "region"
                                     << "US|-";
    QTest::newRow("no region") << R"({"sid":"a"})"
                               << "region"
                               << "UNKNOWN|-";

    // A data.tags list replaces the node's tags even when empty; a data.tags that is not a list
    // lets the node's tags through; only non-empty text entries are kept.
    QTest::newRow("data tags win, even empty") << R"({"sid":"a","tags":["own"],"data":{"tags":[]}})"
                                               << "tags"
                                               << "";
    QTest::newRow("node tags without data tags") << R"({"sid":"a","tags":["own"],"data":{"tags":"x"}})"
                                                 << "tags"
                                                 << "own";
    QTest::newRow("only non-empty texts") << R"({"sid":"a","data":{"tags":["x","",3,"y",null]}})"
                                          << "tags"
                                          << "x,y";

    // Billing that is not an object gives none.
    QTest::newRow("no billing") << R"({"sid":"a","data":{"billing":[]}})"
                                << "billing"
                                << "none";
    // Here, unlike in server items, currency is uppercased and cycle lowercased; period days and
    // the manual rate are read from text, startTime becomes seconds, and autoRenew is true only
    // for JSON true.
    QTest::newRow("billing case rules") << R"({"sid":"a","data":{"billing":{"price":10,"currency":"usd",
        "cycle":"YEARLY","periodDays":"30","manualRateCNY":"7.1","startTime":1700000000500,"autoRenew":true}}})"
                                        << "billing"
                                        << "10|USD|yearly|30|7.1|1700000000|T";
    QTest::newRow("billing defaults") << R"({"sid":"a","data":{"billing":{}}})"
                                      << "billing"
                                      << "-|CNY|monthly|-|-|-|F";
    QTest::newRow("autoRenew 'true' is false") << R"({"sid":"a","data":{"billing":{"autoRenew":"true"}}})"
                                               << "billing"
                                               << "-|CNY|monthly|-|-|-|F";

    // Summary defaults: not available, supported, CNY, monthly, empty labels, no period, zero
    // cents and every flag false.
    QTest::newRow("summary defaults") << R"({"sid":"a","billingSummary":{}})"
                                      << "summary"
                                      << "F|T|CNY|monthly|||-|-|-|0|0|0|0|F|F|F|F|F";
    // Only a top-level billingSummary counts.
    QTest::newRow("summary inside data is no summary") << R"({"sid":"a","data":{"billingSummary":{}}})"
                                                       << "summary"
                                                       << "none";
    // Cents are rounded half away from zero, so 12.5 gives 13 and -0.5 gives -1; period_end is
    // read from text.
    QTest::newRow("summary every key") << R"({"sid":"a","billingSummary":{"available":true,"supported":false,
        "currency":"eur","cycle":"Quarterly","billing_mode":"流量","period_label":"Q1","period_days":90,
        "period_start":1700000000,"period_end":"1707776000","base_fee_cents":12.5,"traffic_fee_cents":"7",
        "adjustment_cents":-0.5,"total_fee_cents":19,"is_one_time":true,"include_in_spent":true,
        "include_in_forecast":true,"include_in_history":true,"missing_expire_time":true}})"
                                       << "summary"
                                       << "T|F|EUR|quarterly|流量|Q1|90|1700000000|1707776000|13|7|-1|19|T|T|T|T|T";
    // An empty summary takes its currency and cycle from the node's billing, normalised the same
    // way.
    QTest::newRow("summary currency from billing")
        << R"({"sid":"a","data":{"billing":{"currency":"usd","cycle":"Yearly"}},"billingSummary":{}})"
        << "summary"
        << "F|T|USD|yearly|||-|-|-|0|0|0|0|F|F|F|F|F";
    // Flags take only JSON booleans; 1, 0 and texts are ignored, so supported stays at its true
    // default.
    QTest::newRow("flags are never coerced")
        << R"({"sid":"a","billingSummary":{"available":1,"supported":0,"is_one_time":"true",
            "include_in_spent":"yes","missing_expire_time":1}})"
        << "summary"
        << "F|T|CNY|monthly|||-|-|-|0|0|0|0|F|F|F|F|F";
    // An explicit false for supported is kept.
    QTest::newRow("supported false") << R"({"sid":"a","billingSummary":{"supported":false}})"
                                     << "summary"
                                     << "F|F|CNY|monthly|||-|-|-|0|0|0|0|F|F|F|F|F";
  }
  void reportNodes() {
    QFETCH(QString, node);
    QFETCH(QString, field);
    QFETCH(QString, expected);
    // The node is wrapped as the only entry of data.nodes.
    const BillingAdminReport report =
        BillingApi::parseAdminReport(parsed(QStringLiteral(R"({"data":{"nodes":[%1]}})").arg(node)));
    QCOMPARE(report.nodes.size(), 1);
    QCOMPARE(::field(report.nodes[0], field), expected);
  }

  void reportGroupsQualityAndSkippedNodes() {
    const BillingAdminReport report = BillingApi::parseAdminReport(parsed(R"({"data":{
        "groups":[{"id":7},{"id":"","name":"x"},{"name":"no id"},"g",{"id":"g","name":"G"}],
        "quality":{"spent_nodes":5,"forecast_nodes":"4","history_nodes":2.5,"missing_expire_time":"x"},
        "nodes":[{"sid":""},{"name":"no sid"},5,{"sid":"b"},{"sid":"a"}]}})"));
    // Numeric group ids become text and the name defaults to the id; entries without an id, with
    // an empty id, or that are not objects are dropped.
    QCOMPARE(report.groups.size(), 2);
    QCOMPARE(report.groups[0], (BillingReportGroup{"7", "7"}));
    QCOMPARE(report.groups[1], (BillingReportGroup{"g", "G"}));
    // Quality counts accept numbers and numeric text, round 2.5 to 3, and give 0 for a word or an
    // absent member.
    QCOMPARE(report.quality, (BillingReportQuality{5, 4, 3, 0, 0, 0}));
    // Nodes with an empty or absent sid, and non-objects, are dropped while order is kept.
    QCOMPARE(report.nodes.size(), 2);
    QCOMPARE(report.nodes[0].sid, "b");
    QCOMPARE(report.nodes[1].sid, "a");

    // Groups and nodes given as objects instead of lists give empty results rather than a failure,
    // and absent quality stays at its default.
    const BillingAdminReport bare = BillingApi::parseAdminReport(parsed(R"({"data":{"groups":{},"nodes":{}}})"));
    QVERIFY(bare.groups.isEmpty());
    QVERIFY(bare.nodes.isEmpty());
    QCOMPARE(bare.quality, BillingReportQuality{});
  }

  // In the second row 1e300 reads as 9223372036854774784 and adding -1 gives 9223372036854774783,
  // while equal and opposite 9e18 amounts under JPY cancel to 0.
  void deletedHistory_data() {
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("expected");  // items joined with ";"

    // sid and serverName are trimmed, recordCount is read from text, and a millisecond period end
    // becomes seconds. Codes are uppercased and merged: usd 100 plus USD 250.4 rounded to 250
    // gives 350, and an unreadable amount still adds its code with 0.
    QTest::newRow("data items") << R"({"data":{"items":[{"isDeleted":true,"sid":" s1 ","serverName":" 东京 ",
        "recordCount":"4","latestPeriodStart":1700000000,"latestPeriodEnd":1702592000000,
        "totalsByCurrency":{"usd":100,"USD":"250.4","cny":"x"}}]}})"
                                << "s1|东京|4|1700000000|1702592000|USD=350,CNY=0";
    // Each value is read as it stands (clamped to the 64-bit range); totals past that range saturate.
    QTest::newRow("totals past the 64-bit range") << R"({"data":{"items":[{"isDeleted":true,"sid":"s",
        "totalsByCurrency":{"usd":9e18,"USD":9e18,"eur":-9e18,"EUR":"-9e18","jpy":9e18,"JPY":-9e18,"gbp":1e300,"GBP":-1}}]}})"
                                                  << "s|s|0|-|-|USD=9223372036854775807,EUR=-9223372036854775808,"
                                                     "JPY=0,GBP=9223372036854774783";
    // When data.items is null the items come from msg.items; a numeric sid becomes text and a
    // blank serverName falls back to the sid.
    QTest::newRow("null data items use msg") << R"({"data":{"items":null},"msg":{"items":[{"isDeleted":true,
        "sid":5,"serverName":"  "}]}})"
                                             << "5|5|0|-|-|";
    // A data.items of another type prevents the msg fallback and gives no items.
    QTest::newRow("data items not a list: no second try")
        << R"({"data":{"items":{}},"msg":{"items":[{"isDeleted":true,"sid":"m"}]}})"
        << "";
    QTest::newRow("neither") << R"({"data":[],"msg":"x"})"
                             << "";
    // Only entries whose isDeleted is JSON true and whose sid is not blank are kept; a negative
    // recordCount becomes 0.
    QTest::newRow("only deleted entries with a sid")
        << R"({"data":{"items":[{"isDeleted":1,"sid":"a"},{"isDeleted":"true","sid":"b"},{"sid":"c"},
            {"isDeleted":true,"sid":"  "},{"isDeleted":true},7,{"isDeleted":true,"sid":"d","recordCount":-3}]}})"
        << "d|d|0|-|-|";
  }
  void deletedHistory() {
    QFETCH(QString, body);
    QFETCH(QString, expected);
    QStringList items;
    for (const BillingDeletedHistoryItem& item : BillingApi::parseDeletedHistory(parsed(body)))
      items.append(describe(item));
    QCOMPARE(items.join(u';'), expected);
  }

  void shapeFailures_data() {
    QTest::addColumn<int>("parser");  // 0 server billing, 1 report, 2 history
    QTest::addColumn<QString>("body");
    // Server billing fails when data is present but not a list, although null or absent data is
    // accepted, as lenientShapes shows.
    QTest::newRow("server billing data a text") << 0 << R"({"data":"x"})";
    QTest::newRow("server billing data an object") << 0 << R"({"data":{}})";
    // The report needs an object body with an object data; history needs an object body.
    QTest::newRow("report without data") << 1 << R"({})";
    QTest::newRow("report data a list") << 1 << R"({"data":[]})";
    QTest::newRow("report data null") << 1 << R"({"data":null})";
    QTest::newRow("report body a list") << 1 << R"([])";
    QTest::newRow("history body a list") << 2 << R"([{"data":{}}])";
    QTest::newRow("history body a number") << 2 << R"(3)";
  }
  void shapeFailures() {
    QFETCH(int, parser);
    QFETCH(QString, body);
    const json::value parsedBody = parsed(body);
    try {
      if (parser == 0) BillingApi::parseServerBilling(parsedBody);
      if (parser == 1) BillingApi::parseAdminReport(parsedBody);
      if (parser == 2) BillingApi::parseDeletedHistory(parsedBody);
      // Reached only when no parser threw.
      QFAIL("no failure");
    } catch (const PanelError& error) {
      // Every shape failure is a format error with one fixed message and no code or status.
      QCOMPARE(error.kind(), PanelErrorKind::format);
      QCOMPARE(error.message(), "账单返回格式不兼容");
      QVERIFY(!error.code());
      QVERIFY(!error.statusCode());
    }
  }

  void lenientShapes() {
    // Null or absent data, or a body that is not an object, give an empty server list; history
    // without data is empty as well.
    QVERIFY(BillingApi::parseServerBilling(parsed(R"({"data":null})")).isEmpty());
    QVERIFY(BillingApi::parseServerBilling(parsed(R"({})")).isEmpty());
    QVERIFY(BillingApi::parseServerBilling(parsed(R"([1])")).isEmpty());
    QVERIFY(BillingApi::parseDeletedHistory(parsed(R"({})")).isEmpty());
  }

  // Codes are uppercased; only finite positive amounts are kept, so 0, -1, a word, Infinity and a
  // boolean are dropped, and members other than rates are ignored.
  void parseRates() {
    const BillingRateTable rates = BillingApi::parseRates(
        parsed(R"({"rates":{"usd":"7.1","EUR":0,"JPY":-1,"GBP":"abc","HKD":"Infinity","KRW":true},"missing":["X"]})"));
    QCOMPARE(rates, (BillingRateTable{{"USD", 7.1}}));
    // A rates member or body that is not an object gives an empty table.
    QVERIFY(BillingApi::parseRates(parsed(R"({"rates":[1]})")).isEmpty());
    QVERIFY(BillingApi::parseRates(parsed(R"([])")).isEmpty());
  }

  void unavailableMessage_data() {
    QTest::addColumn<QString>("scope");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("expected");
    const QString readonly =
        QStringLiteral("当前设备为只读授权：费用参考/图表分析不可用，可看成本汇总与到期总览；管理请在 Web");
    const QString other = QStringLiteral("当前授权档位：费用参考/图表分析不可用，可看成本汇总与到期总览；管理请在 Web");
    const QString none = QStringLiteral(
        "当前连接未声明授权档位：费用参考/图表分析暂不可用，可看成本汇总与到期总览；可在设置页查看连接状态或重新配对");
    // readonly is recognised after trimming and ignoring case; any other non-blank scope gets the
    // second text, and a blank or absent scope the third.
    QTest::newRow("readonly with capitals and blanks") << " ReadOnly " << true << readonly;
    QTest::newRow("full") << "full" << true << other;
    QTest::newRow("another scope") << "ops" << true << other;
    QTest::newRow("blank") << "  " << true << none;
    QTest::newRow("nothing") << "" << false << none;
  }
  void unavailableMessage() {
    QFETCH(QString, scope);
    QFETCH(bool, present);
    QFETCH(QString, expected);
    QCOMPARE(BillingApi::unavailableMessage(present ? std::optional(scope) : std::nullopt), expected);
  }

  void accessFollowsTheCurrentConnection() {
    // The same BillingApi instance reflects each change to the session's info without being
    // rebuilt, so access is read at each call rather than at construction.
    m_session->info->hasFullAccess = false;
    m_session->info->accessScope = QStringLiteral("readonly");
    const BillingApi billing = api();
    QVERIFY(!billing.hasFullAccess());
    QCOMPARE(billing.accessScope(), std::optional<QString>("readonly"));
    m_session->info->hasFullAccess = true;
    m_session->info->accessScope.reset();
    QVERIFY(billing.hasFullAccess());
    QCOMPARE(billing.accessScope(), std::nullopt);
    // With no connection info at all, access is not full and there is no scope.
    m_session->info.reset();
    QVERIFY(!billing.hasFullAccess());
    QCOMPARE(billing.accessScope(), std::nullopt);
  }

  // --- requests ------------------------------------------------------------------------------------

  void requestsReadTheirAnswers() {
    m_panel->setAnswer("GET", "/api/servers/billing", ok({{"data", json::array{{{"sid", "a"}, {"id", 1}}}}}));
    m_panel->setAnswer("GET", "/api/admin/billing-report/summary",
                       ok({{"data", {{"nodes", json::array{{{"sid", "n"}}}}}}}));
    m_panel->setAnswer("GET", "/api/admin/billing-report/history",
                       ok({{"data", {{"items", json::array{{{"isDeleted", true}, {"sid", "d"}}}}}}}));
    const TaskOutcome servers = runTask(api().serverBilling());
    QVERIFY(servers.succeeded());
    QCOMPARE(servers.value->size(), 1);
    QCOMPARE(servers.value->at(0).sid, "a");
    const TaskOutcome report = runTask(api().adminReport());
    QVERIFY(report.succeeded());
    QCOMPARE(report.value->nodes.size(), 1);
    const TaskOutcome history = runTask(api().deletedHistory());
    QVERIFY(history.succeeded());
    QCOMPARE(history.value->size(), 1);
    // Every request is a GET without a query and carries the session's bearer token.
    for (const FakeRequest& request : m_panel->requests()) {
      QCOMPARE(request.method, "GET");
      QCOMPARE(request.header("Authorization"), "Bearer token-1");
      QVERIFY(request.rawQuery.isEmpty());
    }
  }

  void requestFailuresReachTheCaller() {
    m_panel->setAnswer("GET", "/api/admin/billing-report/summary",
                       FakeAnswer::json(403, json::object{{"success", false}, {"message", "no"}}));
    m_panel->setAnswer("GET", "/api/servers/billing", ok({{"data", "x"}}));
    // A 403 reaches the caller as forbidden, and a successful answer of the wrong shape as the
    // format error.
    const TaskOutcome refused = runTask(api().adminReport());
    QVERIFY(refused.error);
    QCOMPARE(refused.error->kind(), PanelErrorKind::forbidden);
    const TaskOutcome misshapen = runTask(api().serverBilling());
    QVERIFY(misshapen.error);
    QCOMPARE(misshapen.error->kind(), PanelErrorKind::format);
    QCOMPARE(misshapen.error->message(), "账单返回格式不兼容");
  }

  void ratesAskForNormalisedCodes() {
    m_panel->setAnswer("GET", kRates, ok({{"rates", {{"EUR", 7.8}, {"usd", "7.1"}}}}));
    // Codes are trimmed and uppercased, CNY and blanks dropped and duplicates merged, then sent
    // sorted in one bases parameter.
    const TaskOutcome rates = runTask(api().cnyRates({" usd", "EUR", "cny", "", "USD", "Cny "}));
    QVERIFY(rates.succeeded());
    QCOMPARE(*rates.value, (BillingRateTable{{"EUR", 7.8}, {"USD", 7.1}}));
    QCOMPARE(m_panel->count("GET", kRates), 1);
    const QList<std::pair<QString, QString>> query = m_panel->requests().first().queryItems();
    QCOMPARE(query, (QList<std::pair<QString, QString>>{{"bases", "EUR,USD"}}));
  }

  void ratesWithoutCodesSendNothing_data() {
    QTest::addColumn<QStringList>("codes");
    // With nothing left to ask, the call succeeds empty without sending a request.
    QTest::newRow("empty list") << QStringList{};
    QTest::newRow("only CNY and blanks") << QStringList{"cny", " ", "CNY"};
  }
  void ratesWithoutCodesSendNothing() {
    QFETCH(QStringList, codes);
    const TaskOutcome rates = runTask(api().cnyRates(codes));
    QVERIFY(rates.succeeded());
    QVERIFY(rates.value->isEmpty());
    QVERIFY(m_panel->requests().isEmpty());
  }

  // 45 codes: three requests of 20, 20 and 5 in sorted order, each sent only after the one before
  // was answered; a later answer overwrites an equal code.
  void ratesAreAskedInSequentialSlices() {
    QStringList codes;
    // Codes go in descending and in lowercase, so the sent slices also prove sorting and
    // uppercasing.
    for (int i = 44; i >= 0; --i) codes.append(QStringLiteral("C%1").arg(i, 2, 10, QLatin1Char('0')).toLower());
    int open = 0;
    int mostOpen = 0;
    int answered = 0;
    // Held exchanges stay open until answered by hand, and the handler counts how many are open at
    // once.
    m_panel->setAnswer("GET", kRates, FakeAnswer::hold());
    connect(m_panel.get(), &FakePanel::exchangeHeld, this, [&](FakeExchange* exchange) {
      mostOpen = std::max(mostOpen, ++open);
      QTimer::singleShot(20, exchange, [&, exchange] {
        ++answered;
        // Each answer rates the slice's first code, and SHARED, with the answer's sequence number.
        const QString first = exchange->request().queryItems().value(0).second.section(u',', 0, 0);
        const QByteArray body = QStringLiteral(R"({"success":true,"rates":{"%1":%2,"SHARED":%3}})")
                                    .arg(first)
                                    .arg(answered)
                                    .arg(answered)
                                    .toUtf8();
        exchange->writeHead(
            200, {{"Content-Type", "application/json"}, {"Content-Length", QByteArray::number(body.size())}});
        exchange->write(body);
        --open;
        exchange->finish();
      });
    });
    const TaskOutcome rates = runTask(api().cnyRates(codes));
    QVERIFY(rates.succeeded());
    // Never more than one open exchange shows the slices were sent one at a time.
    QCOMPARE(mostOpen, 1);
    const QList<FakeRequest> sent = m_panel->requests("GET", kRates);
    QCOMPARE(sent.size(), 3);
    QStringList expected;
    for (int i = 0; i < 45; ++i) expected.append(QStringLiteral("C%1").arg(i, 2, 10, QLatin1Char('0')));
    QCOMPARE(sent[0].queryItems().value(0).second, expected.mid(0, 20).join(u','));
    QCOMPARE(sent[1].queryItems().value(0).second, expected.mid(20, 20).join(u','));
    QCOMPARE(sent[2].queryItems().value(0).second, expected.mid(40).join(u','));
    // C00, C20 and C40 carry answers 1, 2 and 3, matching slice order, and SHARED holds 3, the
    // last answer's number.
    QCOMPARE(rates.value->value("C00"), 1.0);
    QCOMPARE(rates.value->value("C20"), 2.0);
    QCOMPARE(rates.value->value("C40"), 3.0);
    QCOMPARE(rates.value->value("SHARED"), 3.0);
  }

  void aFailingSliceFailsTheCall() {
    QStringList codes;
    for (int i = 0; i < 45; ++i) codes.append(QStringLiteral("C%1").arg(i, 2, 10, QLatin1Char('0')));
    m_panel->queueAnswer("GET", kRates, ok({{"rates", {{"C00", 1}}}}));
    // The second slice answers success false with status 200.
    m_panel->queueAnswer("GET", kRates,
                         FakeAnswer::json(200, json::object{{"success", false}, {"message", "汇率服务忙"}}));
    m_panel->setAnswer("GET", kRates, ok({{"rates", {{"C40", 1}}}}));
    const TaskOutcome rates = runTask(api().cnyRates(codes));
    // The call fails as rejected with the panel's message and returns no partial table; the third
    // slice is never requested, so only two requests are counted.
    QVERIFY(!rates.value);
    QVERIFY(rates.error);
    QCOMPARE(rates.error->kind(), PanelErrorKind::rejected);
    QCOMPARE(rates.error->message(), "汇率服务忙");
    QCOMPARE(m_panel->count("GET", kRates), 2);
  }
};

BILLING_TEST_MAIN(BillingApiTest)

#include "test_billing_api.moc"
