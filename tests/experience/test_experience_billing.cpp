// The simulated panel's billing bodies as written, as the billing parsers read them, and as the
// panel's routes serve them.

#include "experience/experience_data.h"
#include "experience/experience_panel.h"

#include "billing/billing_api.h"
#include "billing/billing_report_calculator.h"
#include "core/json_writer.h"
#include "core/panel_http.h"

#include "support/run_task.h"
#include "support/token_session.h"

#include <QTest>

namespace json = boost::json;

namespace {

// A body as the client receives it: written as text, parsed again.
json::value served(const json::object& body) { return json::parse(JsonWriter::write(body).toStdString()); }

// as_string throws if the value is not a JSON string, so a wrong type fails the test instead of
// comparing empty.
QString str(const json::value& v) { return QString::fromStdString(std::string(v.as_string())); }

// The fixed instant that every expiry in the sample data is counted from.
const QDateTime kStart = QDateTime::fromString(QStringLiteral("2026-03-10T04:20:00.000Z"), Qt::ISODateWithMs);
// Seconds in a day, for turning the expected day counts into epoch offsets.
constexpr qint64 kDay = 86'400;

}  // namespace

// Checks the billing bodies of the simulated panel three ways: as written text, through the
// billing parsers and calculator, and over HTTP from a running panel.
class ExperienceBillingTest : public QObject {
  Q_OBJECT

  // The bodies are asked for ten minutes after the start: they follow the clock, the expiries the start.
  QDateTime m_now = kStart;
  // Declared after m_now so that the captured clock reads kStart while the sample data is built;
  // later calls see whatever init set.
  ExperienceData data{[this] { return m_now; }};

 private Q_SLOTS:
  // Runs before each test function, so every body is asked for at start + 600 s, whatever an
  // earlier test did to the clock.
  void init() { m_now = kStart.addSecs(600); }

  // For each of the four nodes in fixed order, id and sid agree, expire_time is the start plus the
  // node's day count (hk1: start + 85 × 86400), and billing carries price and currency with null
  // period and manual rate.
  void serverBillingListsTheFourBilledNodes() {
    const json::value body = served(data.serverBilling());
    QVERIFY(body.at("success").as_bool());
    const json::array& list = body.at("data").as_array();
    QCOMPARE(list.size(), 4u);
    const QStringList ids{"hk1", "hk2", "us1", "de1"};
    const QList<double> prices{12.0, 68.0, 96.0, 8.5};
    const QStringList currencies{"USD", "CNY", "USD", "EUR"};
    const QList<qint64> days{85, 12, 210, 5};
    for (int i = 0; i < 4; ++i) {
      const json::object& entry = list[i].as_object();
      QCOMPARE(str(entry.at("id")), ids[i]);
      QCOMPARE(str(entry.at("sid")), ids[i]);
      QCOMPARE(entry.at("expire_time").as_int64(), kStart.toSecsSinceEpoch() + days[i] * kDay);
      const json::object& billing = entry.at("data").at("billing").as_object();
      QCOMPARE(billing.at("price").as_double(), prices[i]);
      QCOMPARE(str(billing.at("currency")), currencies[i]);
      QVERIFY(billing.at("periodDays").is_null());
      QVERIFY(billing.at("manualRateCNY").is_null());
    }
    // Written with a fraction, as the panel writes doubles.
    QVERIFY(JsonWriter::write(data.serverBilling()).contains(R"("price":12.0)"));
  }

  // generated_at follows the clock (start + 600) while every period end equals its node's
  // expire_time; each total and base fee is the price in cents, so 8.5 becomes 850.
  void reportHasFourNodesInThreeGroups() {
    const json::value body = served(data.billingReport());
    QCOMPARE(body.at("status").as_int64(), 1);
    const json::object& report = body.at("data").as_object();
    QCOMPARE(report.at("generated_at").as_int64(), kStart.toSecsSinceEpoch() + 600);
    QCOMPARE(JsonWriter::write(report.at("groups")),
             QByteArray(R"([{"id":"hk","name":"香港"},{"id":"us","name":"美国"},{"id":"eu","name":"欧洲"}])"));
    QCOMPARE(JsonWriter::write(report.at("quality")),
             QByteArray(R"({"spent_nodes":4,"forecast_nodes":4,"history_nodes":4,"missing_expire_time":0,)"
                        R"("missing_start_time":0,"one_time_nodes":0})"));
    const json::array& nodes = report.at("nodes").as_array();
    QCOMPARE(nodes.size(), 4u);
    const QList<qint64> cents{1200, 6800, 9600, 850};
    const QList<bool> autoRenew{true, true, true, false};
    for (int i = 0; i < 4; ++i) {
      const json::object& node = nodes[i].as_object();
      const json::object& summary = node.at("billingSummary").as_object();
      QCOMPARE(summary.at("total_fee_cents").as_int64(), cents[i]);
      QCOMPARE(summary.at("base_fee_cents").as_int64(), cents[i]);
      QCOMPARE(node.at("data").at("billing").at("autoRenew").as_bool(), autoRenew[i]);
      QCOMPARE(summary.at("period_end").as_int64(), node.at("expire_time").as_int64());
    }
    // us1 (yearly, 210 days out) began its period 155 days before the start; hk1 (monthly, 85 days out)
    // begins its period 55 days after it.
    QCOMPARE(nodes[2].at("billingSummary").at("period_start").as_int64(), kStart.toSecsSinceEpoch() - 155 * kDay);
    // A yearly period is 365 days, so a period ending 210 days out began 210 − 365 = −155 days
    // from the start.
    QCOMPARE(nodes[2].at("billingSummary").at("period_days").as_int64(), 365);
    // A monthly period is 30 days, so a period ending 85 days out begins 85 − 30 = 55 days after
    // the start.
    QCOMPARE(nodes[0].at("billingSummary").at("period_start").as_int64(), kStart.toSecsSinceEpoch() + 55 * kDay);
    QCOMPARE(nodes[0].at("billingSummary").at("period_days").as_int64(), 30);
  }

  // jp3 is in the stats bodies but must be absent from both billing bodies, checked on the written
  // text.
  void jp3IsInNeitherBody() {
    for (const json::object& body : {data.serverBilling(), data.billingReport()})
      QVERIFY(!JsonWriter::write(body).contains("jp3"));
  }

  void historyHoldsTheArchivedServer() {
    const json::value body = served(data.billingHistory());
    const json::array& items = body.at("data").at("items").as_array();
    QCOMPARE(items.size(), 1u);
    // History times follow the clock, not the start, hence the added 600 s: the latest period
    // began 60 days back and ended 30 days back.
    const qint64 now = kStart.toSecsSinceEpoch() + 600;
    QCOMPARE(items[0].at("latestPeriodStart").as_int64(), now - 60 * kDay);
    QCOMPARE(items[0].at("latestPeriodEnd").as_int64(), now - 30 * kDay);
    QCOMPARE(JsonWriter::write(items[0].at("totalsByCurrency")), QByteArray(R"({"USD":5400})"));
  }

  // Base texts are trimmed and upper-cased. Empty ones are dropped, known codes go to rates in the
  // order first given, and unknown ones go to missing. Rates collapse repeats (gbp, GBP) while
  // missing keeps them (xx and XX both give XX), and CNY itself counts as missing.
  void cnyTable_data() {
    QTest::addColumn<QStringList>("bases");
    QTest::addColumn<QByteArray>("rates");
    QTest::addColumn<QByteArray>("missing");
    QTest::newRow("mixed texts") << QStringList{" usd", "eur", "", "cny"} << QByteArray(R"({"USD":7.2,"EUR":7.85})")
                                 << QByteArray(R"(["CNY"])");
    QTest::newRow("no base text") << QStringList{""} << QByteArray("{}") << QByteArray("[]");
    QTest::newRow("repeats stay in missing")
        << QStringList{"xx", "XX", "gbp", "GBP"} << QByteArray(R"({"GBP":9.1})") << QByteArray(R"(["XX","XX"])");
  }
  void cnyTable() {
    QFETCH(QStringList, bases);
    QFETCH(QByteArray, rates);
    QFETCH(QByteArray, missing);
    const json::value body = served(data.cnyTable(bases));
    QCOMPARE(JsonWriter::write(body.at("rates")), rates);
    QCOMPARE(JsonWriter::write(body.at("missing")), missing);
    // ts is the start, not the clock, unlike generated_at in the report.
    QCOMPARE(body.at("ts").as_int64(), kStart.toSecsSinceEpoch());
    QCOMPARE(str(body.at("source")), "experience");
  }

  // What the billing page makes of the bodies.
  void billingParsersReadTheBodies() {
    // de1, the fourth node, parses with its expiry as a double of start + 5 days.
    const QList<BillingServerItem> servers = BillingApi::parseServerBilling(served(data.serverBilling()));
    QCOMPARE(servers.size(), 4);
    QCOMPARE(servers[3].sid, "de1");
    QCOMPARE(servers[3].price, 8.5);
    QCOMPARE(servers[3].currency, "EUR");
    QCOMPARE(servers[3].expireTime, double(kStart.toSecsSinceEpoch() + 5 * kDay));

    const BillingAdminReport report = BillingApi::parseAdminReport(served(data.billingReport()));
    QCOMPARE(report.groups.size(), 3);
    QCOMPARE(report.nodes.size(), 4);
    QCOMPARE(report.quality.spentNodes, 4);
    // us1 is the third node; its region code comes out upper-case and its yearly summary counts
    // towards spending.
    const BillingReportNode& us1 = report.nodes[2];
    QCOMPARE(us1.regionCode, "US");
    QVERIFY(us1.summary && us1.summary->available && us1.summary->includeInSpent);
    QCOMPARE(us1.summary->cycle, "yearly");

    const QList<BillingDeletedHistoryItem> deleted = BillingApi::parseDeletedHistory(served(data.billingHistory()));
    QCOMPARE(deleted.size(), 1);
    QCOMPARE(deleted[0].serverName, "SG-Archive");
    QCOMPARE(deleted[0].recordCount, 12);
    QCOMPARE(deleted[0].totalsByCurrency, (BillingCurrencyTotals{{"USD", 5400}}));

    // Only currencies other than CNY need automatic FX, deduplicated, with EUR before USD even
    // though a USD node comes first.
    const QStringList codes = BillingReportCalculator::currenciesNeedingAutoFx(report.nodes);
    QCOMPARE(codes, (QStringList{"EUR", "USD"}));
    // The codes go back through cnyTable, so the parsed table holds exactly their two rates.
    const BillingRateTable rates = BillingApi::parseRates(served(data.cnyTable(codes)));
    QCOMPARE(rates, (BillingRateTable{{"EUR", 7.85}, {"USD", 7.2}}));
    // Model and KPIs are computed at the start instant, when every billed period is still running.
    const BillingComputedModel model = BillingReportCalculator::computeBillingModel(
        report, BillingReportCalculator::buildRatesMap(report.nodes, rates), double(kStart.toSecsSinceEpoch()));
    const BillingReportKpis kpis =
        BillingReportCalculator::computeKpis(model, BillingForecastMode::annualized, double(kStart.toSecsSinceEpoch()));
    QCOMPARE(kpis.spentNodes, 4);
    // Each price converted to CNY: 12 × 7.2 + 68 + 96 × 7.2 + 8.5 × 7.85 = 86.4 + 68 + 691.2 +
    // 66.725 = 912.325.
    QCOMPARE(kpis.spentCny, 12 * 7.2 + 68 + 96 * 7.2 + 8.5 * 7.85);
    // US-1 carries the largest converted fee, 96 × 7.2 = 691.2.
    QCOMPARE(kpis.topNodeName, std::optional<QString>("US-1"));
  }

  // Routes 12 to 15 on a running panel, with its token.
  void routesServeTheBodies() {
    // The panel is started, signed in with an empty body for an access token, and the billing API
    // is built on a session holding that token.
    const TaskOutcome started = runTask(ExperiencePanel::start());
    QVERIFY(started.succeeded());
    ExperiencePanel& panel = **started.value;
    PanelHttp signIn(panel.baseUrl());
    const TaskOutcome login = runTask(signIn.postJson(QStringLiteral("login"), {}));
    QVERIFY(login.succeeded());
    const QString token = str(login.value->body.at("data").at("accessToken"));
    TokenSession session(panel.baseUrl(), token);
    const BillingApi api(session, PanelApi(session));

    const TaskOutcome servers = runTask(api.serverBilling());
    QVERIFY(servers.succeeded());
    QCOMPARE(servers.value->size(), 4);
    const TaskOutcome report = runTask(api.adminReport());
    QVERIFY(report.succeeded());
    QCOMPARE(report.value->nodes.size(), 4);
    const TaskOutcome deleted = runTask(api.deletedHistory());
    QVERIFY(deleted.succeeded());
    QCOMPARE(deleted.value->size(), 1);
    // Codes are upper-cased on the way; xyz is unknown to the panel and so absent from the table.
    const TaskOutcome rates = runTask(api.cnyRates({"usd", "hkd", "xyz"}));
    QVERIFY(rates.succeeded());
    QCOMPARE(*rates.value, (BillingRateTable{{"HKD", 0.92}, {"USD", 7.2}}));

    // Without the parameter the table is empty; without the token the panel refuses.
    const TaskOutcome bare = runTask(PanelApi(session).get(QStringLiteral("api/exchange/cny/table")));
    QVERIFY(bare.succeeded());
    QVERIFY(bare.value->body.at("rates").as_object().empty());
    // A wrong token makes the panel refuse, and the client reports that refusal as an expired
    // session.
    session.setToken(QStringLiteral("wrong"));
    const TaskOutcome refused = runTask(api.serverBilling());
    QVERIFY(refused.error);
    QCOMPARE(refused.error->kind(), PanelErrorKind::expired);
    // Closing the panel must succeed as well, so a failed shutdown fails this test.
    QVERIFY(runTask(panel.close()).succeeded());
  }
};

// Needs no widgets, so it runs under a plain core application.
QTEST_GUILESS_MAIN(ExperienceBillingTest)

#include "test_experience_billing.moc"
