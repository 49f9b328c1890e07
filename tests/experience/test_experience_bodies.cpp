// The simulated panel's statistics and history bodies, read back through the client's own readers.
// The machine's zone is pinned to UTC+05:45 (no daylight saving), so local hours, local days and the
// fixed UTC+8 month of the traffic block all fall apart from one another and from UTC.

#include "experience/experience_data.h"

#include "core/json_writer.h"
#include "nodes/network_quality_mapper.h"
#include "nodes/stats_mapper.h"

#include <QCoreApplication>
#include <QTest>

#include <cmath>
#include <ctime>
#include <set>

namespace json = boost::json;

namespace {

// Every call in this file passes one of the five fleet ids, so the assert holds and the reference
// is valid.
const ExperienceNode& node(const char* id) {
  const ExperienceNode* found = experienceNode(QString::fromLatin1(id));
  Q_ASSERT(found);
  return *found;
}

// Parses an ISO 8601 text with optional milliseconds; the trailing Z makes the result a UTC
// instant.
QDateTime utc(const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs); }

// A body as the client receives it: written as text, parsed again.
json::object served(const json::object& body) { return json::parse(JsonWriter::write(body).toStdString()).as_object(); }

const json::array& arr(const json::value& v) { return v.as_array(); }
const json::object& obj(const json::value& v) { return v.as_object(); }

// boost::json objects keep insertion order, so the list gives the keys in the order they were
// written.
QStringList keysOf(const json::object& o) {
  QStringList keys;
  for (const auto& member : o) keys.append(QString::fromUtf8(member.key().data(), qsizetype(member.key().size())));
  return keys;
}

// A clock the test moves; the sample data is created at its current reading.
struct TestClock {
  // Read again on every call of the returned clock, so moving it changes later bodies without
  // rebuilding the data.
  QDateTime now;
  // The lambda captures this, so the TestClock must outlive the ExperienceData that holds the
  // clock.
  ExperienceData::Clock clock() {
    return [this] { return now; };
  }
};

}  // namespace

// Checks the statistics and history bodies of the simulated panel, mostly by reading served bodies
// back through the client's own readers.
class ExperienceBodiesTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    // The zone pinned in main must be in force, or the local-time cases below test nothing.
    QCOMPARE(utc("2026-03-10T04:20:00Z").toLocalTime().offsetFromUtc(), 5 * 3600 + 45 * 60);
  }

  // The strongest check of key names: the client's reader over a served frame at step 0.
  void statsFrameReadsBackThroughTheClientReader() {
    // Half a second past the minute, so the millisecond timestamp differs from a whole-second
    // reading.
    TestClock t{utc("2026-03-10T04:20:00.500Z")};
    const ExperienceData data(t.clock());
    const json::object frame = served(data.statsFrame());
    QCOMPARE(frame.at("type").as_string(), "stats");
    QCOMPARE(frame.at("timestamp").as_int64(), t.now.toMSecsSinceEpoch());
    QCOMPARE(frame.at("pushIntervalMs").as_int64(), 2000);
    QCOMPARE(frame.at("totalServers").as_int64(), 5);

    // QVERIFY requires a mapped value before it is dereferenced below.
    const auto mapped = StatsMapper::mapFrame(frame, t.now);
    QVERIFY(mapped);
    QStringList sids;
    for (const NodeSnapshot& s : *mapped) sids.append(s.sid());
    // Node order follows the panel's order, with the offline jp3 last.
    QCOMPARE(sids, QStringList({"hk1", "hk2", "us1", "de1", "jp3"}));

    const NodeSnapshot& hk1 = (*mapped)[0];
    QCOMPARE(hk1.name(), QStringLiteral("HK-1"));
    QVERIFY(hk1.online());
    QCOMPARE(hk1.cpuPercent(), 23.0);
    QCOMPARE(hk1.cpuCores(), 4);
    QCOMPARE(hk1.cpuModel(), std::optional<QString>("Intel Xeon E-2386G"));
    QCOMPARE(hk1.memoryPercent(), 42.1);
    // Sizes are in binary units: 8 GiB = 8 × 1073741824 bytes.
    QCOMPARE(hk1.memoryTotal(), 8 * 1073741824.0);
    QCOMPARE(hk1.swapPercent(), std::optional<double>(11.51));
    QCOMPARE(hk1.netInRate(), 3774400.0);
    QCOMPARE(hk1.netOutRate(), 1095600.0);
    // 2.1 TiB of inbound traffic, in bytes.
    QCOMPARE(hk1.netInTotal(), 2.1 * 1099511627776.0);
    QCOMPARE(hk1.loadAverage(), std::optional<QString>("0.28 0.31 0.35"));
    QCOMPARE(hk1.partitions().size(), 2);
    QCOMPARE(hk1.partitions()[1].mount, QStringLiteral("/data"));
    QCOMPARE(hk1.diskTotal(), 320 * 1073741824.0);
    QCOMPARE(hk1.hostname(), std::optional<QString>("hk1-edge"));
    QCOMPARE(hk1.group(), std::optional<QString>("香港"));
    QCOMPARE(hk1.locationCode(), std::optional<QString>("HK"));
    QCOMPARE(hk1.tags(), QStringList({"CMI", "原生 IP"}));
    QCOMPARE(hk1.top(), 500);
    QCOMPARE(hk1.daysUntilExpiry(), std::optional<int>(85));
    // The expiry in milliseconds is whole seconds times 1000, so the clock's 0.5 s is dropped.
    QCOMPARE(hk1.expiresAtMs(), std::optional<qint64>((t.now.toSecsSinceEpoch() + 85 * 86400) * 1000));
    QCOMPARE(hk1.trafficLimit(), std::optional<double>(1099511627776.0));
    QCOMPARE(hk1.uptimeSeconds(), std::optional<double>(11070720));
    QVERIFY(!hk1.devices().isEmpty());
    QCOMPARE(hk1.devices()[0].name, QStringLiteral("eth0"));
    QVERIFY(hk1.devices()[0].isSelected);

    // hk2 is the two-core node running at 95 % CPU.
    QCOMPARE((*mapped)[1].cpuCores(), 2);
    QCOMPARE((*mapped)[1].cpuPercent(), 95.0);
    QCOMPARE((*mapped)[3].swapPercent(), std::nullopt);   // de1 has no swap
    QCOMPARE((*mapped)[3].trafficLimit(), std::nullopt);  // and no limit
    const NodeSnapshot& jp3 = (*mapped)[4];
    QVERIFY(!jp3.online());
    QCOMPARE(jp3.health(), NodeHealth::offline);
    QCOMPARE(jp3.daysUntilExpiry(), std::nullopt);
  }

  void allNodeStatusReadsBackAndCarriesTheOrder() {
    TestClock t{utc("2026-03-10T04:20:00.500Z")};
    const ExperienceData data(t.clock());
    const json::object body = served(data.allNodeStatus());
    QCOMPARE(keysOf(body), QStringList({"success", "data", "order", "timestamp"}));
    // This body's timestamp is in seconds, while the stats frame carries milliseconds.
    QCOMPARE(body.at("timestamp").as_int64(), t.now.toSecsSinceEpoch());
    QCOMPARE(JsonWriter::write(body.at("order")), QByteArray(R"(["hk1","hk2","us1","de1","jp3"])"));
    const QList<NodeSnapshot> nodes = StatsMapper::mapAllNodeStatus(body, t.now);
    QCOMPARE(nodes.size(), 5);
    QCOMPARE(nodes[2].sid(), QStringLiteral("us1"));
    QCOMPARE(nodes[2].cpuCores(), 8);
  }

  // The wire form: keys in the panel's order, doubles with a fractional part, ints without.
  void nodeObjectWireForm() {
    TestClock t{utc("2026-03-10T04:20:00.500Z")};
    const ExperienceData data(t.clock());
    // nodeJson takes the instant explicitly; here it equals the clock's reading.
    const json::object hk1 = data.nodeJson(node("hk1"), t.now);
    QCOMPARE(keysOf(hk1),
             QStringList({"name", "status", "top", "expire_time", "days_until_expiry", "expire", "group_id",
                          "group_ids", "group_name", "groups", "protocolBadge", "last_online", "sampleIntervalMs",
                          "sampleUpdatedAt", "traffic_limit", "traffic_used", "traffic_stats", "data", "stat"}));
    QCOMPARE(keysOf(hk1.at("stat").as_object()), QStringList({"cpu", "mem", "net", "host", "hostname", "disk",
                                                              "disksDisplay", "diskSummary", "diagnostics"}));
    const QByteArray text = JsonWriter::write(hk1);
    // Whole numbers are written without a fraction (status 1, uptime 11070720) and doubles with
    // one (traffic_limit 1099511627776.0); multi is 0.23 for hk1's 23 % CPU.
    for (const char* piece :
         {R"("status":1,"top":500,)", R"("expire":"85 天")", R"("traffic_limit":1099511627776.0,)",
          R"("sampleIntervalMs":2000,)", R"("model":"Intel Xeon E-2386G","cores":4})",
          R"("tags":[{"id":"tag_hk1_0","name":"CMI","color":"#6b7280"},{"id":"tag_hk1_1","name":"原生 IP",)",
          R"("detail":"Load Avg: 0.28, 0.31, 0.35")", R"("multi":0.23,)", R"("uptime":11070720,)",
          R"("deviceSelection":{"selected":"eth0"})", R"("source":"aggregate_disks")"}) {
      QVERIFY2(text.contains(piece), piece);
    }
    // bootTime is the current second minus the uptime in seconds.
    QCOMPARE(hk1.at("stat").at("host").at("bootTime").as_int64(), t.now.toSecsSinceEpoch() - 11070720);

    const QByteArray jp3 = JsonWriter::write(data.nodeJson(node("jp3"), t.now));
    // jp3 has no expiry, so all three expiry fields are null, while status is still written as 1.
    QVERIFY(jp3.contains(R"("status":1,"top":100,"expire_time":null,"days_until_expiry":null,"expire":null,)"));
    // jp3 was last online 12000 s, or 3 h 20 min, before now: 06:45 local against the clock's
    // 10:05 local.
    QVERIFY(jp3.contains(R"("last_online":)" + QByteArray::number(t.now.toSecsSinceEpoch() - 12000) + ","));
    // An offline node's stat holds only null readings, the offline flag and empty disk entries,
    // and closes the node object.
    QVERIFY(
        jp3.endsWith(R"("stat":{"cpu":{"multi":null},"mem":{"virtual":{"used":null,"total":null,"usedPercent":null,)"
                     R"("available":null}},"net":{"delta":{"in":null,"out":null},"total":{"in":null,"out":null}},)"
                     R"("offline":true,"disksDisplay":[],"diskSummary":null}})"));
  }

  // hk2's first core (factor about 1.013) passes the bound only in the step where its CPU is 99.
  void aCoreCutToItsBoundIsWrittenAsAnInteger() {
    // Steps are 2 s apart, the push interval, so each step reads a new sample.
    TestClock t{utc("2026-03-10T04:20:00Z")};
    const ExperienceData data(t.clock());
    for (int step = 0; step < 7; ++step) {
      const QDateTime at = t.now.addSecs(2 * step);
      const json::object hk2 = data.nodeJson(node("hk2"), at);
      const json::array& single = hk2.at("stat").at("cpu").at("single").as_array();
      QCOMPARE(single.size(), size_t(2));
      // At step 3 the core value is cut to 1 and written as the integer 1; in every other step it
      // stays a double below 1.
      if (step == 3) {
        QVERIFY(single[0].is_int64());
        QCOMPARE(single[0].as_int64(), 1);
      } else {
        QVERIFY2(single[0].is_double() && single[0].as_double() < 1, qPrintable(QString::number(step)));
      }
      QVERIFY(single[1].is_double() && single[1].as_double() < 1);
    }
  }

  // Each UTC+8 month starts at 16:00 UTC on the last day of the month before, which is 00:00 on
  // the 1st at UTC+8.
  void trafficPeriodIsTheUtc8Month_data() {
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QDateTime>("end");
    // Local time here is still 31 January; at UTC+8 February has begun.
    QTest::newRow("just into February") << utc("2026-01-31T16:30:00Z") << utc("2026-01-31T16:00:00Z")
                                        << utc("2026-02-28T16:00:00Z");
    // One second before 16:00 UTC on 31 January is still January at UTC+8, so the period runs from
    // 31 December 16:00 UTC to 31 January 16:00 UTC.
    QTest::newRow("last second of January")
        << utc("2026-01-31T15:59:59Z") << utc("2025-12-31T16:00:00Z") << utc("2026-01-31T16:00:00Z");
    // At 16:00 UTC on 31 December the UTC+8 year has already turned, so the period is January
    // 2027.
    QTest::newRow("December rolls over") << utc("2026-12-31T16:00:00Z") << utc("2026-12-31T16:00:00Z")
                                         << utc("2027-01-31T16:00:00Z");
    // 2028 is a leap year, so February ends on 29 February at 16:00 UTC, which is 1 March 00:00 at
    // UTC+8.
    QTest::newRow("leap February") << utc("2028-02-15T00:00:00Z") << utc("2028-01-31T16:00:00Z")
                                   << utc("2028-02-29T16:00:00Z");
  }
  void trafficPeriodIsTheUtc8Month() {
    QFETCH(QDateTime, now);
    QFETCH(QDateTime, start);
    QFETCH(QDateTime, end);
    TestClock t{now};
    const ExperienceData data(t.clock());
    // The used amount of 1000 has no bearing on the period bounds being checked.
    const json::object block = served(data.trafficStats(node("hk1"), 1000));
    QCOMPARE(block.at("period_start").as_int64(), start.toSecsSinceEpoch());
    QCOMPARE(block.at("period_end").as_int64(), end.toSecsSinceEpoch());
    QCOMPARE(block.at("next_reset").as_int64(), end.toSecsSinceEpoch());
    QCOMPARE(block.at("period_label").as_string(), "每月 1 日 00:00 · UTC+8");
  }

  void trafficBlockLimits() {
    TestClock t{utc("2026-03-10T04:20:00Z")};
    const ExperienceData data(t.clock());
    // Each block is built from the node's live usage at the clock's current reading, so moving
    // t.now moves the usage too.
    const auto block = [&](const char* id) {
      return served(data.trafficStats(node(id), data.live(node(id)).trafficUsed));
    };

    const json::object de1 = block("de1");  // no limit
    // With no limit the ratio is the integer 0, remaining is null and the limit is written as 0.0.
    QVERIFY(de1.at("ratio").is_int64());
    QCOMPARE(de1.at("ratio").as_int64(), 0);
    QVERIFY(de1.at("remaining").is_null());
    QCOMPARE(de1.at("unlimited").as_bool(), true);
    QCOMPARE(de1.at("limit").as_double(), 0.0);

    // us1 starts above 90 % and passes its limit after about 8.4 hours.
    const json::object early = block("us1");
    QVERIFY(early.at("ratio").as_double() > 90 && early.at("ratio").as_double() < 100);
    QVERIFY(early.at("remaining").is_double());
    QCOMPARE(early.at("unlimited").as_bool(), false);
    // Eight hours on, us1 is still under its limit, with a higher ratio.
    t.now = t.now.addSecs(8 * 3600);
    const json::object eightHours = block("us1");
    QVERIFY(eightHours.at("ratio").as_double() > early.at("ratio").as_double());
    QVERIFY(eightHours.at("remaining").as_double() > 0);
    // Another 30 minutes, 8.5 h in all, passes the limit, so remaining is cut to the integer 0.
    t.now = t.now.addSecs(30 * 60);
    const json::object passed = block("us1");
    QVERIFY(passed.at("ratio").as_double() > 100);
    QVERIFY(passed.at("remaining").is_int64());
    QCOMPARE(passed.at("remaining").as_int64(), 0);
    QCOMPARE(passed.at("used").as_double(), passed.at("monthlyUsed").as_double());
  }

  // "today" is the sum of the current local day's hours, counted in local hours of this zone.
  void trafficTodayIsTheSumOfTodaysHours_data() {
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<int>("hours");
    // 18:20 UTC + 5:45 is 00:05 on 10 March local, so only the last hour slot is today's.
    QTest::newRow("first local hour") << utc("2026-03-09T18:20:00Z") << 1;    // 00:05 local
    // 04:20 UTC + 5:45 is 10:05 local, giving the 11 hours from 00:00 to 10:00.
    QTest::newRow("mid-morning") << utc("2026-03-10T04:20:00Z") << 11;        // 10:05 local, 04:20 UTC
    // 18:14 UTC + 5:45 is 23:59 local, so all 24 hour slots belong to today.
    QTest::newRow("last local minute") << utc("2026-03-10T18:14:00Z") << 24;  // 23:59 local
  }
  void trafficTodayIsTheSumOfTodaysHours() {
    QFETCH(QDateTime, now);
    QFETCH(int, hours);
    TestClock t{now};
    const ExperienceData data(t.clock());
    for (const ExperienceNode& n : experienceFleet()) {
      const json::object body = served(data.traffic(n));
      const json::object& d = body.at("data").as_object();
      // hs holds 24 hourly in/out pairs, ds 31 daily pairs and ms 12 monthly ones.
      QCOMPARE(keysOf(d), QStringList({"hs", "ds", "ms", "period", "monthly", "today", "history"}));
      const json::array& hs = arr(d.at("hs"));
      QCOMPARE(hs.size(), size_t(24));
      QCOMPARE(arr(d.at("ds")).size(), size_t(31));
      QCOMPARE(arr(d.at("ms")).size(), size_t(12));
      double sum = 0;
      // hs ends with the current local hour, so its last `hours` entries are today's; each pair
      // adds in and out.
      for (size_t i = 24 - size_t(hours); i < 24; ++i) sum += arr(hs[i])[0].as_double() + arr(hs[i])[1].as_double();
      QCOMPARE(d.at("today").at("used").as_double(), sum);
      QCOMPARE(d.at("history").at("hs"), d.at("hs"));
      QCOMPARE(d.at("period"), d.at("monthly"));
      // period and monthly are the same block that trafficStats gives for the node's live usage.
      QCOMPARE(d.at("period"), json::value(served(data.trafficStats(n, data.live(n).trafficUsed))));
    }
  }

  void trafficHistoryVolumes() {
    TestClock t{utc("2026-03-10T04:20:00Z")};  // 10:05 local
    const ExperienceData data(t.clock());
    // de1 has no limit: its hours are sized from a 4 TiB month, not from nothing.
    const double de1Hour = 4 * 1099511627776.0 / 31 / 24 * 0.6;
    const json::object de1 = served(data.traffic(node("de1")));
    for (const json::value& pair : arr(de1.at("data").at("hs"))) {
      const double in = arr(pair)[0].as_double();
      const double out = arr(pair)[1].as_double();
      // Inbound takes 72 % of the base hour and outbound 28 %, each varied between 0.45 and 1.55
      // times, with 1 byte of slack for rounding.
      QVERIFY(in >= 0.72 * de1Hour * 0.45 - 1 && in <= 0.72 * de1Hour * 1.55 + 1);
      QVERIFY(out >= 0.28 * de1Hour * 0.45 - 1 && out <= 0.28 * de1Hour * 1.55 + 1);
      // Inbound volumes are whole bytes.
      QCOMPARE(in, std::round(in));
    }
    // jp3 has been offline since 06:45 local: the hours from 07:00 on are empty, the earlier ones not.
    const json::object jp3 = served(data.traffic(node("jp3"))).at("data").as_object();
    const json::array& hs = arr(jp3.at("hs"));
    // Index 23 is the current hour, 10:00 local, so index 20 is 07:00 local; from there on the
    // pairs are empty.
    for (size_t i = 0; i < 24; ++i) {
      const bool empty = arr(hs[i])[0].as_double() == 0 && arr(hs[i])[1].as_double() == 0;
      QCOMPARE(empty, i >= 20);
    }
    QCOMPARE(jp3.at("today").at("used").as_double(), [&] {
      double sum = 0;
      // Indices 13 to 23 are 00:00 to 10:00 local, the 11 hours of today.
      for (size_t i = 13; i < 24; ++i) sum += arr(hs[i])[0].as_double() + arr(hs[i])[1].as_double();
      return sum;
    }());
    // Every daily inbound value is positive, because jp3 still carried traffic before it went
    // offline.
    for (const json::value& pair : arr(jp3.at("ds"))) QVERIFY(arr(pair)[0].as_double() > 0);
  }

  void monitorTargetsList() {
    TestClock t{utc("2026-03-10T04:20:00.700Z")};
    const ExperienceData data(t.clock());
    // Three tcping targets, all in mode all with no node, each created 7776000 s (90 days) before
    // now, with the clock's 0.7 s dropped.
    const QByteArray text = JsonWriter::write(data.monitorTargets());
    const QByteArray created = QByteArray::number(t.now.toSecsSinceEpoch() - 7776000);
    QCOMPARE(text, R"([{"id":"target_sh-ct","region_id":"region_sh-ct","name":"上海电信","description":"",)"
                   R"("mode":"all","node_id":null,"test_type":"tcping","region_name":"华东","created_at":)" +
                       created +
                       R"(},{"id":"target_gz-cu","region_id":"region_gz-cu","name":"广州联通","description":"",)"
                       R"("mode":"all","node_id":null,"test_type":"tcping","region_name":"华南","created_at":)" +
                       created +
                       R"(},{"id":"target_bj-cm","region_id":"region_bj-cm","name":"北京移动","description":"",)"
                       R"("mode":"all","node_id":null,"test_type":"tcping","region_name":"华北","created_at":)" +
                       created + "}]");
  }

  // An unknown range falls back to the 24h shape and an empty target counts as all targets. An
  // unknown target gives no points, and so does jp3 over 1h, all of which lies after its offline
  // time.
  void monitorData_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("range");
    QTest::addColumn<std::optional<QString>>("target");
    QTest::addColumn<int>("perTarget");  // points per target
    QTest::addColumn<int>("targets");
    QTest::addColumn<int>("step");
    const std::optional<QString> all;
    // 24 h at 300 s steps is 288 points per target; 1 h at 60 s is 60, 6 h at 300 s is 72, 7 d at
    // 3600 s is 168 and 30 d at daily steps is 30.
    QTest::newRow("24h") << "hk1"
                         << "24h" << all << 288 << 3 << 300;
    QTest::newRow("1h") << "hk2"
                        << "1h" << all << 60 << 3 << 60;
    QTest::newRow("6h") << "us1"
                        << "6h" << all << 72 << 3 << 300;
    QTest::newRow("7d") << "de1"
                        << "7d" << all << 168 << 3 << 3600;
    QTest::newRow("30d") << "hk1"
                         << "30d" << all << 30 << 3 << 86400;
    QTest::newRow("unknown range") << "hk1"
                                   << "2h" << all << 288 << 3 << 300;
    QTest::newRow("one target") << "hk1"
                                << "24h" << std::optional<QString>("target_gz-cu") << 288 << 1 << 300;
    QTest::newRow("empty target is all") << "hk1"
                                         << "1h" << std::optional<QString>("") << 60 << 3 << 60;
    QTest::newRow("unknown target") << "hk1"
                                    << "24h" << std::optional<QString>("target_xx") << 0 << 0 << 300;
    QTest::newRow("offline, 1h") << "jp3"
                                 << "1h" << all << 0 << 0 << 60;
  }
  void monitorData() {
    QFETCH(QString, id);
    QFETCH(QString, range);
    QFETCH(std::optional<QString>, target);
    QFETCH(int, perTarget);
    QFETCH(int, targets);
    QFETCH(int, step);
    TestClock t{utc("2026-03-10T04:21:07.250Z")};
    const ExperienceData data(t.clock());
    // The lookup is dereferenced directly; every id in the data table is a fleet id.
    const json::object body = served(data.monitorData(*experienceNode(id), range, target));
    QCOMPARE(keysOf(body), QStringList({"success", "data", "stats", "metadata"}));
    const json::array& points = arr(body.at("data"));
    const size_t count = size_t(perTarget * targets);
    QCOMPARE(points.size(), count);
    QCOMPARE(body.at("stats").at("total").as_int64(), qint64(count));
    QCOMPARE(body.at("metadata").at("actualDataPoints").as_int64(), qint64(count));
    QCOMPARE(QString::fromUtf8(body.at("metadata").at("time_range").as_string().c_str()), range);
    // With no points the averages are null rather than zero.
    if (count == 0) {
      QVERIFY(body.at("stats").at("avg_latency").is_null());
      QVERIFY(body.at("stats").at("avg_success_rate").is_null());
      return;
    }
    // The last point sits on the step boundary at or before now: with a 300 s step, 04:21:07
    // rounds down to 04:20:00.
    const qint64 end = t.now.toSecsSinceEpoch() / step * step;
    QCOMPARE(obj(points.back()).at("created_at").as_int64(), end);
    // The first point lies perTarget − 1 steps before the last.
    QCOMPARE(obj(points.front()).at("created_at").as_int64(), end - qint64(perTarget - 1) * step);
    qint64 previous = 0;
    std::set<std::string> names;
    for (const json::value& p : points) {
      const qint64 at = p.at("created_at").as_int64();
      // Times never fall across the whole array, so the targets' points are interleaved by time
      // rather than listed one target after another.
      QVERIFY(at >= previous);
      QCOMPARE(at % step, 0);
      previous = at;
      QCOMPARE(p.at("sid").as_string(), id.toStdString());
      // success_rate is the fraction not lost: a packet_loss of 4 gives 0.96.
      QCOMPARE(p.at("success_rate").as_double(), (100 - p.at("packet_loss").as_double()) / 100);
      QVERIFY(p.at("avg_time").as_double() >= 0);
      names.insert(std::string(p.at("target_name").as_string()));
    }
    QCOMPARE(names.size(), size_t(targets));
    // avg_latency is written as an integer and avg_success_rate as a double.
    QVERIFY(body.at("stats").at("avg_latency").is_int64());
    QVERIFY(body.at("stats").at("avg_success_rate").is_double());
  }

  void monitorDataFollowsTheNode() {
    TestClock t{utc("2026-03-10T04:21:07.250Z")};
    const ExperienceData data(t.clock());
    // Farther targets are slower by their factors (1, 1.22, 1.55).
    double mean[3] = {};
    const char* targets[] = {"target_sh-ct", "target_gz-cu", "target_bj-cm"};
    for (int i = 0; i < 3; ++i) {
      const json::object body = served(data.monitorData(node("hk1"), "24h", QString::fromLatin1(targets[i])));
      // The 24h average latency of hk1 towards one target.
      mean[i] = double(body.at("stats").at("avg_latency").as_int64());
    }
    // The nearest target averages between 35 and 50, and each farther one must exceed the one
    // before by more than 10 % and then 15 %.
    QVERIFY2(mean[0] > 35 && mean[0] < 50 && mean[1] > mean[0] * 1.1 && mean[2] > mean[1] * 1.15,
             qPrintable(QStringLiteral("%1 %2 %3").arg(mean[0]).arg(mean[1]).arg(mean[2])));
    // hk2's loss band.
    const json::object hk2 = served(data.monitorData(node("hk2"), "24h", {}));
    for (const json::value& p : arr(hk2.at("data"))) {
      const double loss = p.at("packet_loss").as_double();
      // Every hk2 point loses between 1.6 and 6.4.
      QVERIFY(loss >= 1.6 && loss <= 6.4);
    }
    // jp3's day ends at its offline time.
    const json::object jp3Body = served(data.monitorData(node("jp3"), "24h", {}));
    const json::array& jp3 = arr(jp3Body.at("data"));
    QVERIFY(!jp3.empty());
    const qint64 offline = data.offlineSince().toSecsSinceEpoch();
    // The last point is the 300 s boundary at or before the offline instant.
    QCOMPARE(obj(jp3.back()).at("created_at").as_int64(), offline / 300 * 300);
  }

  // 10 min at 15 s steps is 40 points, 1 h at 15 s is 240, 24 h at 300 s is 288, 7 d at 1800 s is
  // 336 and 30 d at 7200 s is 360; an unknown range uses the 24 h shape.
  void bandwidthHistory_data() {
    QTest::addColumn<QString>("range");
    QTest::addColumn<int>("points");
    QTest::addColumn<int>("step");
    QTest::newRow("10min") << "10min" << 40 << 15;
    QTest::newRow("1h") << "1h" << 240 << 15;
    QTest::newRow("24h") << "24h" << 288 << 300;
    QTest::newRow("7d") << "7d" << 336 << 1800;
    QTest::newRow("30d") << "30d" << 360 << 7200;
    QTest::newRow("unknown") << "6h" << 288 << 300;
  }
  void bandwidthHistory() {
    QFETCH(QString, range);
    QFETCH(int, points);
    QFETCH(int, step);
    TestClock t{utc("2026-03-10T04:21:07.250Z")};
    const ExperienceData data(t.clock());
    for (const ExperienceNode& n : experienceFleet()) {
      const json::object body = served(data.bandwidthHistory(n, range));
      QCOMPARE(keysOf(body), QStringList({"status", "data"}));
      QCOMPARE(body.at("status").as_int64(), 1);
      const json::object& d = body.at("data").as_object();
      QCOMPARE(keysOf(d), QStringList({"timestamps", "cpu", "mem", "swap", "ibw", "obw"}));
      const json::array& times = arr(d.at("timestamps"));
      // Every series has one value per timestamp.
      for (const char* series : {"cpu", "mem", "swap", "ibw", "obw"}) QCOMPARE(arr(d.at(series)).size(), times.size());
      if (!n.online) {
        // Only the points up to the offline time, from fallback bases.
        const qint64 offlineMs = data.offlineSince().toMSecsSinceEpoch();
        for (const json::value& at : times) QVERIFY(at.as_int64() <= offlineMs);
        // The offline node's CPU, taken from fallback bases, stays between 5 and 35.
        for (const json::value& cpu : arr(d.at("cpu"))) QVERIFY(cpu.as_double() > 5 && cpu.as_double() < 35);
        continue;
      }
      QCOMPARE(times.size(), size_t(points));
      // Aligned as in the monitor data but in milliseconds: seconds floored to the step, then
      // multiplied by 1000.
      const qint64 end = t.now.toSecsSinceEpoch() / step * step * 1000;
      QCOMPARE(times.back().as_int64(), end);
      QCOMPARE(times.front().as_int64(), end - qint64(points - 1) * step * 1000);
      for (size_t i = 0; i < times.size(); ++i) {
        const double cpu = arr(d.at("cpu"))[i].as_double();
        QVERIFY(cpu >= 0.5 && cpu <= 100);
        // CPU values carry at most two decimals.
        QCOMPARE(std::round(cpu * 100) / 100, cpu);
        // Inbound bandwidth never falls below 1024.
        QVERIFY(arr(d.at("ibw"))[i].as_double() >= 1024);
        // A node without swap reports 0.0 in every swap point.
        if (!n.swap) QCOMPARE(arr(d.at("swap"))[i].as_double(), 0.0);
      }
    }
  }

  void batchNetworkDataReadsBackThroughTheClientReader() {
    TestClock t{utc("2026-03-10T04:21:07.250Z")};
    const ExperienceData data(t.clock());
    // The ids include the offline jp3, the unknown xx and a repeated hk1; data holds each known
    // online id once, in the order first seen.
    const json::object body = served(data.batchNetworkData({"hk1", "jp3", "xx", "hk2", "hk1"}));
    QCOMPARE(keysOf(body), QStringList({"success", "data", "summary"}));
    QCOMPARE(keysOf(body.at("data").as_object()), QStringList({"hk1", "hk2"}));  // offline and unknown left out
    QCOMPARE(JsonWriter::write(body.at("summary")), QByteArray("{}"));

    const json::array& hk1 = arr(body.at("data").at("hk1"));
    // 22 of the 24 hourly points, so two hours are left out.
    QCOMPARE(hk1.size(), size_t(22));
    // Points sit on whole hours, the last one on the current hour.
    const qint64 hourEnd = t.now.toSecsSinceEpoch() / 3600 * 3600;
    std::set<qint64> hoursBack;
    for (const json::value& p : hk1) {
      hoursBack.insert((hourEnd - p.at("created_at").as_int64()) / 3600);
      QCOMPARE(p.at("target_id").as_string(), "_aggregated_");
      QCOMPARE(p.at("sid").as_string(), "hk1");
      QVERIFY(p.at("avg_time").as_double() >= 4);
    }
    QCOMPARE(hoursBack.size(), size_t(22));
    // The two absent hours are 16 and 5 hours before the current hour.
    QVERIFY(!hoursBack.count(23 - 7) && !hoursBack.count(23 - 18));
    const json::object& last = obj(hk1.back());
    QCOMPARE(last.at("created_at").as_int64(), hourEnd);
    // The aggregated point's doubles are written with .0, and its keys come in this order.
    QCOMPARE(JsonWriter::write(last), QByteArray(R"({"created_at":)") + QByteArray::number(hourEnd) +
                                          R"(,"avg_time":42.0,"success_rate":1.0,"packet_loss":0.0,)"
                                          R"("target_id":"_aggregated_","sid":"hk1"})");

    // The client's mapper reduces each node's points to a latency and a loss: 42 with no loss for
    // hk1, and 186 with 4 for hk2.
    const QHash<QString, NetworkQuality> quality = NetworkQualityMapper::map(body.at("data"));
    QCOMPARE(quality.size(), 2);
    QCOMPARE(quality.value("hk1"), (NetworkQuality{42.0, 0.0}));
    QCOMPARE(quality.value("hk2"), (NetworkQuality{186.0, 4.0}));
    // Every hk2 point loses at least 2.85.
    for (const json::value& p : arr(body.at("data").at("hk2"))) QVERIFY(p.at("packet_loss").as_double() >= 2.85);
  }
};

int main(int argc, char** argv) {
  // Before anything reads the local zone.
  qputenv("TZ", "Asia/Kathmandu");
  tzset();
  QCoreApplication app(argc, argv);
  ExperienceBodiesTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_experience_bodies.moc"
