/*
 * Tests DetailApi request building and answer parsing against a FakePanel HTTP server. init gives
 * every test slot a fresh FakePanel, PanelHttp and FixedSession, and cleanup tears them down in
 * reverse order. Request tests run a DetailApi call with runTask and then inspect the requests the
 * panel recorded. Parsing tests call the static readers (readTime, readQuality, readTargets,
 * readTraffic, readPerformance) and downsample directly on JSON. initTestCase fixes the local zone
 * at eight hours ahead of UTC, so every expected local clock differs visibly from UTC.
 */
#include "detail/detail_api.h"

#include "core/format.h"
#include "core/panel_http.h"
#include "core/panel_session.h"

#include "support/fake_panel.h"
#include "support/panel_qtest.h"
#include "support/run_task.h"

#include <QTest>

#include <cstdlib>
#include <ctime>
#include <limits>

namespace {

namespace json = boost::json;

// A connected session over one client, handing out a fixed token.
class FixedSession : public PanelSession {
 public:
  // Holds only a reference, so the PanelHttp must outlive the session; cleanup resets the session
  // before the client for this reason.
  explicit FixedSession(PanelHttp& http) : m_http(http) {}
  PanelHttp& http() const override { return m_http; }
  // Ignores its flag and always yields "token", which requestsSendPathAndQueryInOrder expects to
  // see as "Bearer token".
  QCoro::Task<QString> bearerToken(bool) override { co_return QStringLiteral("token"); }
  QCoro::Task<> reportUnauthorized(PanelError) override { co_return; }
  bool isConnected() const override { return true; }

 private:
  PanelHttp& m_http;
};

// as_object throws unless the top-level JSON is an object; every caller passes object text.
json::object parse(const char* text) { return json::parse(text).as_object(); }

// Milliseconds since the epoch of a UTC wall time. For example, utcMs(2024, 3, 5, 10, 20, 30)
// equals the seconds value 1709634030 times 1000, as the times rows rely on.
qint64 utcMs(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC).toMSecsSinceEpoch();
}

// Points one second apart. Each value is i + 1; value2 is i on odd indices and absent on even
// ones; value3 is always absent. series(3) gives values 1, 2, 3 with value2 absent, 1, absent.
QList<ChartPoint> series(int n) {
  QList<ChartPoint> points;
  for (int i = 0; i < n; ++i) {
    points.append(ChartPoint{QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + i * 1000LL), double(i + 1),
                             i % 2 ? std::optional<double>(i) : std::nullopt, std::nullopt});
  }
  return points;
}

// A bandwidth answer of n samples, one second apart, with every field present.
json::object performanceBody(int n) {
  // cpu and ibw grow with i, so chunk means can be checked. The chunk {0, 1} averages cpu to 1.5
  // and ibw to 1500. Timestamps are in seconds.
  json::array ts, cpu, mem, ibw, obw;
  for (int i = 0; i < n; ++i) {
    ts.push_back(1'700'000'000 + i);
    cpu.push_back(i + 1);
    mem.push_back(50);
    ibw.push_back(1000 * (i + 1));
    obw.push_back(10);
  }
  return json::object{
      {"data", json::object{{"timestamps", ts}, {"cpu", cpu}, {"mem", mem}, {"ibw", ibw}, {"obw", obw}}}};
}

}  // namespace

class DetailApiTest : public QObject {
  Q_OBJECT

  std::unique_ptr<FakePanel> m_panel;
  std::unique_ptr<PanelHttp> m_http;
  std::unique_ptr<FixedSession> m_session;

  // Builds a new DetailApi over the current session for each call, so calls share nothing but the
  // panel's record of requests.
  DetailApi api() { return DetailApi(PanelApi(*m_session)); }

 private Q_SLOTS:
  void initTestCase() {
    // A zone eight hours ahead of UTC, so a time left in UTC shows the wrong clock.
    qputenv("TZ", "Asia/Shanghai");
    // Makes the C runtime read TZ again after qputenv; without it, local conversions could keep
    // using the zone from process start.
    tzset();
  }
  void init() {
    m_panel = std::make_unique<FakePanel>();
    // listen must succeed before baseUrl is meaningful for the client built next.
    QVERIFY(m_panel->listen());
    m_http = std::make_unique<PanelHttp>(m_panel->baseUrl());
    m_session = std::make_unique<FixedSession>(*m_http);
  }
  void cleanup() {
    m_session.reset();
    m_http.reset();
    m_panel.reset();
  }

  // operation picks a call in the switch of the test. query lists the expected key=value pairs in
  // the order they were sent.
  void requestsSendPathAndQueryInOrder_data() {
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("query");
    // An empty target id leaves target_id out of the query, unlike the next row.
    QTest::newRow("quality of all targets (empty id)")
        << 0 << "/api/monitor/data"
        << "type=archive&time_range=7d&node_id=n/1&detail_level=detailed&granularity=h&sampling_rate=1";
    QTest::newRow("quality of one target")
        << 1 << "/api/monitor/data"
        << "type=archive&time_range=30d&node_id=n/1&detail_level=day&granularity=d&sampling_rate=1&target_id=t 1";
    QTest::newRow("targets") << 2 << "/api/monitor/targets"
                             << "node_id=n/1";
    // The slash in "n/1" must reach the panel as %2F, so the id stays one path segment instead of
    // adding a level.
    QTest::newRow("traffic: the id is one segment") << 3 << "/stats/n%2F1/traffic"
                                                    << "includeToday=1";
    QTest::newRow("performance: the id is one segment") << 4 << "/api/stats/n%2F1/bandwidth/history"
                                                        << "range=10min&fields=ibw,obw,cpu,mem,swap";
  }
  void requestsSendPathAndQueryInOrder() {
    QFETCH(int, operation);
    QFETCH(QString, path);
    QFETCH(QString, query);
    // The body carries no data. This test checks only the request, so every reader must accept an
    // answer without data.
    m_panel->setAnswer("GET", path, FakeAnswer::json(200, json::object{{"success", true}}));
    const QString sid = QStringLiteral("n/1");
    bool finished = false;
    switch (operation) {
      case 0: finished = runTask(api().quality(sid, QualityRange::week, QString())).succeeded(); break;
      case 1: finished = runTask(api().quality(sid, QualityRange::month, "t 1")).succeeded(); break;
      case 2: finished = runTask(api().targets(sid)).succeeded(); break;
      case 3: finished = runTask(api().traffic(sid)).succeeded(); break;
      case 4: finished = runTask(api().performance(sid, PerformanceRange::realtime)).succeeded(); break;
    }
    QVERIFY(finished);
    // One call makes exactly one request, with no retry and no extra fetch.
    QCOMPARE(m_panel->requests().size(), 1);
    const FakeRequest request = m_panel->requests().first();
    QCOMPARE(request.path, path);
    QStringList pairs;
    // The query is rebuilt from pairs in received order, so a reordered query fails the
    // comparison.
    for (const auto& [k, v] : request.queryItems()) pairs.append(k + u'=' + v);
    QCOMPARE(pairs.join(u'&'), query);
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer token"));
  }

  // Qt drops dot segments before it sends, so an id of "." or ".." would take the token to another
  // path of the panel: such an id is refused before any request; dots within an id stay in the segment.
  void idsMadeOfDotsAreNeverSent_data() {
    QTest::addColumn<bool>("traffic");
    QTest::addColumn<QString>("sid");
    QTest::addColumn<QString>("path");  // empty: refused, nothing sent
    for (const bool traffic : {true, false}) {
      const char* name = traffic ? "traffic" : "performance";
      // Ids made only of dots, and the empty id, are each expected to be refused.
      for (const char* sid : {"..", ".", "...", ""}) {
        QTest::addRow("%s of \"%s\"", name, sid) << traffic << QString::fromLatin1(sid) << QString();
      }
      // "..a" is not made only of dots, so it is sent unchanged as one segment.
      QTest::addRow("%s of ..a", name) << traffic << "..a"
                                       << (traffic ? "/stats/..a/traffic" : "/api/stats/..a/bandwidth/history");
    }
  }
  void idsMadeOfDotsAreNeverSent() {
    QFETCH(bool, traffic);
    QFETCH(QString, sid);
    QFETCH(QString, path);
    // Every request gets an answer, so a refused id that was sent anyway shows up in the request
    // count rather than as a 404.
    m_panel->setHandler([](const FakeRequest&) { return FakeAnswer::json(200, json::object{{"success", true}}); });
    const auto outcome =
        traffic ? runTask(api().traffic(sid)).error : runTask(api().performance(sid, PerformanceRange::day)).error;
    if (path.isEmpty()) {
      QVERIFY(outcome);
      // A refused id reports the same format kind and message as an unreadable answer.
      QCOMPARE(outcome->kind(), PanelErrorKind::format);
      QCOMPARE(outcome->message(), QStringLiteral("数据格式不兼容，请升级面板后重试"));
      QCOMPARE(m_panel->requests().size(), 0);
    } else {
      QVERIFY(!outcome);
      QCOMPARE(m_panel->requests().size(), 1);
      QCOMPARE(m_panel->requests().first().path, path);
    }
  }

  void failuresPassThrough() {
    // The panel's own message in a 403 answer must reach the caller unchanged.
    m_panel->setAnswer("GET", "/api/monitor/targets",
                       FakeAnswer::json(403, json::object{{"success", false}, {"message", "无权限"}}));
    const auto refused = runTask(api().targets("a"));
    QVERIFY(refused.error);
    QCOMPARE(refused.error->message(), QStringLiteral("无权限"));

    // An answer the client cannot read is a format failure with the upgrade hint.
    m_panel->setAnswer("GET", "/api/monitor/targets",
                       FakeAnswer::raw(200, R"({"success":true,"data":[{"id":1,"region_name":5}]})"));
    const auto unreadable = runTask(api().targets("a"));
    QVERIFY(unreadable.finished);
    QVERIFY(unreadable.error);
    // The PanelError is carried in error; otherFailure stays unset, because no other kind of
    // exception escaped the task.
    QVERIFY(!unreadable.otherFailure);
    QCOMPARE(unreadable.error->kind(), PanelErrorKind::format);
    QCOMPARE(unreadable.error->message(), QStringLiteral("数据格式不兼容，请升级面板后重试"));
  }

  // The *Label functions give display text, while the *Text functions give "Enum.member" names.
  void rangeTexts() {
    QCOMPARE(qualityRangeLabel(QualityRange::day), QStringLiteral("24h"));
    QCOMPARE(qualityRangeGranularity(QualityRange::sixHours), QStringLiteral("5m"));
    QCOMPARE(performanceRangeLabel(PerformanceRange::realtime), QStringLiteral("实时"));
    QCOMPARE(performanceRangeLabel(PerformanceRange::week), QStringLiteral("7d"));
    QCOMPARE(trafficRangeLabel(TrafficRange::days), QStringLiteral("31天"));
    QCOMPARE(qualityRangeText(QualityRange::week), QStringLiteral("QualityRange.week"));
    QCOMPARE(performanceRangeText(PerformanceRange::month), QStringLiteral("PerformanceRange.month"));
    QCOMPARE(trafficRangeText(TrafficRange::months), QStringLiteral("TrafficRange.months"));
  }

  // Times: numbers in seconds or milliseconds, ISO text in the forms panels write; every result local.
  void times_data() {
    QTest::addColumn<QByteArray>("json");
    // The json column is raw JSON text, parsed in times.
    QTest::addColumn<qint64>("utc");  // -1: unreadable
    // 2024-03-05 10:20:30 UTC, which is 1709634030 seconds since the epoch.
    const qint64 base = utcMs(2024, 3, 5, 10, 20, 30);
    QTest::newRow("seconds") << QByteArray("1709634030") << base;
    QTest::newRow("milliseconds") << QByteArray("1709634030000") << base;
    QTest::newRow("seconds as text") << QByteArray("\" 1709634030 \"") << base;
    // 1e10 is the boundary and still counts as seconds, giving 1e13 ms. Only larger numbers are
    // read as milliseconds.
    QTest::newRow("1e10 still counts as seconds") << QByteArray("1e10") << qint64(1e13);
    QTest::newRow("just above 1e10 is milliseconds") << QByteArray("10000000001") << qint64(10000000001);
    // The fraction is cut, not rounded: 123.9 ms becomes 123.
    QTest::newRow("fractional milliseconds truncated") << QByteArray("1709634030123.9") << base + 123;
    QTest::newRow("the largest instant") << QByteArray("8640000000000000") << qint64(8'640'000'000'000'000);
    // Zero and negative numbers are unreadable, not the epoch.
    QTest::newRow("zero") << QByteArray("0") << qint64(-1);
    QTest::newRow("negative") << QByteArray("-5") << qint64(-1);
    QTest::newRow("boolean") << QByteArray("true") << qint64(-1);
    QTest::newRow("Z") << QByteArray("\"2024-03-05T10:20:30Z\"") << base;
    QTest::newRow("blank instead of T") << QByteArray("\"2024-03-05 10:20:30Z\"") << base;
    QTest::newRow("microseconds kept to ms") << QByteArray("\"2024-03-05T10:20:30.123456Z\"") << base + 123;
    QTest::newRow("nanoseconds kept to ms") << QByteArray("\"2024-03-05T10:20:30.999999999Z\"") << base + 999;
    QTest::newRow("one fraction digit") << QByteArray("\"2024-03-05T10:20:30.5Z\"") << base + 500;
    // 18:20:30 at +08:00 is 10:20:30 UTC, the base instant; -05:30 below adds 5 h 30 min to
    // 04:50:30 and gives the same instant.
    QTest::newRow("+hh:mm") << QByteArray("\"2024-03-05T18:20:30+08:00\"") << base;
    QTest::newRow("+hhmm") << QByteArray("\"2024-03-05T18:20:30+0800\"") << base;
    QTest::newRow("-hh:mm with minutes") << QByteArray("\"2024-03-05T04:50:30-05:30\"") << base;
    // With no zone the text is read in the local zone, eight hours ahead, so 18:20:30 local is
    // 10:20:30 UTC.
    QTest::newRow("no zone is local") << QByteArray("\"2024-03-05T18:20:30\"") << base;
    QTest::newRow("no seconds") << QByteArray("\"2024-03-05T10:20Z\"") << base - 30'000;
    // Local midnight of 6 March is 16:00 UTC on 5 March.
    QTest::newRow("date only, local midnight") << QByteArray("\"2024-03-06\"") << utcMs(2024, 3, 5, 16, 0);
    QTest::newRow("month 13") << QByteArray("\"2024-13-05T10:20:30Z\"") << qint64(-1);
    QTest::newRow("30 February") << QByteArray("\"2024-02-30T10:20:30Z\"") << qint64(-1);
    // Hour 24 is rejected rather than rolled over to the next day.
    QTest::newRow("hour 24") << QByteArray("\"2024-03-05T24:00:00Z\"") << qint64(-1);
    QTest::newRow("offset of one digit") << QByteArray("\"2024-03-05T10:20:30+8\"") << qint64(-1);
    QTest::newRow("trailing text") << QByteArray("\"2024-03-05T10:20:30Z now\"") << qint64(-1);
    QTest::newRow("empty fraction") << QByteArray("\"2024-03-05T10:20:30.Z\"") << qint64(-1);
    QTest::newRow("other separator") << QByteArray("\"2024-03-05X10:20:30\"") << qint64(-1);
    QTest::newRow("words") << QByteArray("\"yesterday\"") << qint64(-1);
    QTest::newRow("empty text") << QByteArray("\"\"") << qint64(-1);
  }
  void times() {
    QFETCH(QByteArray, json);
    QFETCH(qint64, utc);
    const json::value v = json::parse(json.toStdString());
    const QDateTime t = DetailApi::readTime(&v);
    if (utc < 0) {
      QVERIFY(!t.isValid());
      return;
    }
    QVERIFY(t.isValid());
    QCOMPARE(t.toMSecsSinceEpoch(), utc);
    // Every valid result is in local time, whatever zone the input named.
    QCOMPARE(t.timeSpec(), Qt::LocalTime);
  }

  void timeBeyondTheLimitFailsTheAnswer() {
    // This is one second past the largest instant accepted in times.
    const json::value v = json::parse("8640000000001000");
    // A time beyond the limit throws PanelError instead of returning an invalid QDateTime. Each
    // reader below lets it fail the whole answer rather than drop the row. In the quality row, a
    // null created_at falls back to timestamp.
    QVERIFY_THROWS_EXCEPTION(PanelError, DetailApi::readTime(&v));
    QVERIFY_THROWS_EXCEPTION(PanelError, DetailApi::readPerformance(parse(R"({"timestamps":[1e17],"cpu":[1]})")));
    QVERIFY_THROWS_EXCEPTION(PanelError,
                             DetailApi::readQuality(parse(R"({"data":[{"created_at":null,"timestamp":9e15}]})")));
  }

  // A time the panel wrote in UTC shows the local clock, as numeric times do.
  void utcTimesShowTheLocalClock() {
    const auto traffic = DetailApi::readTraffic(
        parse(R"({"period":{"next_reset":"2024-03-31T16:00:00Z"},"hs":[[1,2,"2024-03-05T10:20:00Z"]]})"),
        QDateTime::currentDateTime());
    // 16:00 UTC on 31 March is local midnight of 1 April.
    QCOMPARE(Format::date(traffic.summary->nextReset), QStringLiteral("2024-04-01"));
    // 10:20 UTC is shown as 18:20 local.
    QCOMPARE(Format::time(traffic.of(TrafficRange::hours).first().time), QStringLiteral("18:20"));
    const auto perf = DetailApi::readPerformance(parse(R"({"timestamps":["2024-03-05T10:20:00.000Z"],"cpu":[5]})"));
    QCOMPARE(Format::time(perf.load.first().time), QStringLiteral("18:20"));
  }

  void qualityBuckets_data() {
    QTest::addColumn<QByteArray>("body");
    // values are the mean latency per time bucket, and losses the mean loss per bucket.
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<QList<double>>("losses");  // -1: no loss
    QTest::newRow("no data") << QByteArray(R"({"success":true})") << QList<double>{} << QList<double>{};
    QTest::newRow("data not an array") << QByteArray(R"({"data":{"a":1}})") << QList<double>{} << QList<double>{};
    // The three rows share one instant and form one bucket. A latency of 0 is left out of the
    // mean, so (40 + 60) / 2 = 50. The loss averages only the rows that have one: (1 + 3) / 2 = 2.
    QTest::newRow("one bucket of three targets")
        << QByteArray(R"({"data":[{"created_at":1700000000,"avg_time":40,"packet_loss":1},
                                   {"created_at":1700000000,"avg_time":0},
                                   {"created_at":1700000000,"avg_time":60,"packet_loss":3}]})")
        << QList<double>{50} << QList<double>{2};
    // A success rate of at most 1 is a fraction, and of more than 1 a percentage; the loss is its
    // complement, clamped to 0..100. So 0.97 gives 3, 1.5 gives 98.5, 250 gives 0 and -3 gives
    // 100. Text "0.5" gives 50. Latencies are absent, so every value is 0.
    QTest::newRow("success rates become losses")
        << QByteArray(R"({"data":[{"created_at":1,"success_rate":0.97},{"created_at":2,"success_rate":1},
                                   {"created_at":3,"success_rate":1.5},{"created_at":4,"success_rate":250},
                                   {"created_at":5,"success_rate":-3},{"created_at":6,"success_rate":"0.5"}]})")
        << QList<double>{0, 0, 0, 0, 0, 0} << QList<double>{3, 0, 98.5, 0, 100, 50};
    QTest::newRow("packet loss wins over the success rate")
        << QByteArray(R"({"data":[{"created_at":1,"success_rate":0.5,"packet_loss":7}]})") << QList<double>{0}
        << QList<double>{7};
    // With no usable latency the value is 0, and with no loss field value2 stays absent.
    QTest::newRow("latencies all 0 or absent, no loss")
        << QByteArray(R"({"data":[{"created_at":1,"avg_time":0},{"created_at":1,"avg_time":null},{"created_at":1}]})")
        << QList<double>{0} << QList<double>{-1};
    // 1700000000 s, 1700000000000 ms and the ISO text are one instant, so all three rows average
    // together: (10 + 30 + 50) / 3 = 30.
    QTest::newRow("seconds and milliseconds of one instant share a bucket")
        << QByteArray(R"({"data":[{"created_at":1700000000,"avg_time":10},{"created_at":1700000000000,"avg_time":30},
                                   {"timestamp":"2023-11-14T22:13:20Z","avg_time":50}]})")
        << QList<double>{30} << QList<double>{-1};
    // An unreadable created_at drops the row even when timestamp is present, while a null
    // created_at falls back to timestamp. The bare 7 is not an object and is skipped. The
    // survivors, at 10 and 20, are sorted into values 1 and 2.
    QTest::newRow("times 0, negative, unreadable or missing are dropped; others sorted")
        << QByteArray(R"({"data":[{"created_at":20,"avg_time":2},{"created_at":0,"avg_time":9},
                                   {"created_at":-4,"avg_time":9},{"created_at":"soon","avg_time":9},
                                   {"avg_time":9},{"created_at":"soon","timestamp":5,"avg_time":9},
                                   {"created_at":null,"timestamp":10,"avg_time":1},7]})")
        << QList<double>{1, 2} << QList<double>{-1, -1};
  }
  void qualityBuckets() {
    QFETCH(QByteArray, body);
    QFETCH(QList<double>, values);
    QFETCH(QList<double>, losses);
    const QualityHistory h = DetailApi::readQuality(parse(body.constData()));
    QList<double> gotValues;
    QList<double> gotLosses;
    for (const ChartPoint& p : h.points) {
      gotValues.append(p.value);
      gotLosses.append(p.value2.value_or(-1));
      QVERIFY(!p.value3);
      QCOMPARE(p.time.timeSpec(), Qt::LocalTime);
    }
    QCOMPARE(gotValues, values);
    QCOMPARE(gotLosses, losses);
    // Strictly increasing times show that buckets are both unique and sorted.
    for (qsizetype i = 1; i < h.points.size(); ++i) QVERIFY(h.points[i - 1].time < h.points[i].time);
    // The body has no stats, so both averages stay empty.
    QVERIFY(!h.avgLatency);
    QVERIFY(!h.avgSuccessRate);
  }

  void qualityStats() {
    const auto h =
        DetailApi::readQuality(parse(R"({"data":[],"stats":{"avg_latency":"12.5","avg_success_rate":0.9}})"));
    QCOMPARE(h.avgLatency, std::optional<double>(12.5));
    QCOMPARE(h.avgSuccessRate, std::optional<double>(90));
    const auto percent = DetailApi::readQuality(parse(R"({"stats":{"avg_success_rate":99.5}})"));
    QCOMPARE(percent.avgSuccessRate, std::optional<double>(99.5));
    QVERIFY(!percent.avgLatency);
  }

  void targetsSorted() {
    // A numeric id becomes text, and rows with a null id or that are not objects are dropped. The
    // order is by region, then by name.
    const auto targets = DetailApi::readTargets(parse(R"({"data":[
        {"id":"s2","name":"beta","region_name":"华南"},
        {"id":"s1","target_name":"Alpha","region_name":"华南"},
        {"id":"e1","name":"x","region_name":"华东"},
        {"id":7},
        {"id":"n1","name":"Zed","region_name":null},
        {"id":"lo","name":"a","region_name":"b"},
        {"id":"up","name":"a","region_name":"B"},
        {"id":null,"name":"skipped"},
        "not an object"]})"));
    QStringList ids;
    for (const auto& t : targets) ids.append(t.id);
    // No region counts as the empty text; "B" sorts before "b" and both before CJK text.
    QCOMPARE(ids, (QStringList{"7", "n1", "up", "lo", "e1", "s1", "s2"}));
    QCOMPARE(targets[0].name, QStringLiteral("7"));  // the id stands in for a missing name
    QVERIFY(!targets[0].regionName);
    QCOMPARE(targets[5].name, QStringLiteral("Alpha"));
    QCOMPARE(targets[5].regionName, std::optional<QString>(QStringLiteral("华南")));
    // data that is not an array gives no targets, but a region that is neither text nor null fails
    // the whole answer.
    QVERIFY(DetailApi::readTargets(parse(R"({"data":"none"})")).isEmpty());
    QVERIFY_THROWS_EXCEPTION(PanelError, DetailApi::readTargets(parse(R"({"data":[{"id":1,"region_name":[]}]})")));
  }

  void trafficWithoutTimes() {
    // Mid-January, so the twelve months reach back into the previous year.
    const QDateTime now(QDate(2025, 1, 15), QTime(10, 30));
    json::array hs, ms;
    for (int i = 0; i < 24; ++i) hs.push_back(json::array{i, 2 * i});
    for (int i = 0; i < 12; ++i) ms.push_back(json::array{i});
    // The body has no summary keys, so summary and todayUsed stay empty.
    const json::object body{{"hs", hs}, {"ms", ms}, {"daily", json::array{json::array{5}, "odd", 3}}};
    const TrafficHistory h = DetailApi::readTraffic(body, now);

    const auto& hours = h.of(TrafficRange::hours);
    QCOMPARE(hours.size(), 24);
    // The last hour is placed at now exactly, not rounded to the hour. Each earlier one is one
    // hour back, so the first is 23 hours back.
    QCOMPARE(hours.last().time, now);
    QCOMPARE(hours.first().time, now.addSecs(-23 * 3600));
    QCOMPARE(hours[3].value, 3.0);
    QCOMPARE(hours[3].value2, std::optional<double>(6));

    const auto& months = h.of(TrafficRange::months);
    QCOMPARE(months.size(), 12);
    // Months fall on the first day of each month, ending with the month of now; twelve of them end
    // in January 2025 and start in February 2024.
    QCOMPARE(months.last().time, QDateTime(QDate(2025, 1, 1), QTime(0, 0)));
    QCOMPARE(months[10].time, QDateTime(QDate(2024, 12, 1), QTime(0, 0)));
    QCOMPARE(months.first().time, QDateTime(QDate(2024, 2, 1), QTime(0, 0)));
    QCOMPARE(months.first().value2, std::optional<double>(0));  // [received] alone: sent 0

    const auto& days = h.of(TrafficRange::days);
    QCOMPARE(days.size(), 3);
    QCOMPARE(days[0].value, 5.0);
    QCOMPARE(days[1].value, 0.0);  // neither array nor object: a zero point, still placed
    // Days step back one day each from now.
    QCOMPARE(days[1].time, now.addDays(-1));
    // A bare number, like the text before it, is also a zero point.
    QCOMPARE(days[2].value, 0.0);
    QVERIFY(!h.summary);
    QVERIFY(!h.todayUsed);
  }

  void trafficObjectsAndSummary() {
    const QDateTime now = QDateTime::currentDateTime();
    // Hourly objects use other key names: download, in and rx give received, and tx and out give
    // sent; text numbers are read and "x" counts as 0. The first row's date is in seconds, and the
    // second, with none, is placed at now. ds null leaves the days empty.
    const char* inner = R"({"hourly":[{"download":7,"tx":"8","date":1700000000},{"in":null,"rx":1,"out":"x"}],
                            "monthly":{"used":100,"limit":"200","next_reset":1700000000000},"today":{"used":42},
                            "ds":null})";
    const TrafficHistory top = DetailApi::readTraffic(parse(inner), now);
    // The same object wrapped in "data" must read the same.
    const TrafficHistory wrapped = DetailApi::readTraffic(json::object{{"data", json::parse(inner)}}, now);
    for (const TrafficHistory* h : {&top, &wrapped}) {
      const auto& hours = h->of(TrafficRange::hours);
      QCOMPARE(hours.size(), 2);
      QCOMPARE(hours[0], (ChartPoint{QDateTime::fromMSecsSinceEpoch(1'700'000'000'000), 7, 8, std::nullopt}));
      QCOMPARE(hours[1].value, 1.0);
      QCOMPARE(hours[1].value2, std::optional<double>(0));
      QCOMPARE(hours[1].time, now);
      QVERIFY(h->of(TrafficRange::days).isEmpty());
      QVERIFY(h->summary);
      QCOMPARE(h->summary->used, std::optional<double>(100));
      QCOMPARE(h->summary->limit, std::optional<double>(200));
      QCOMPARE(h->summary->nextReset.toMSecsSinceEpoch(), 1'700'000'000'000);
      QCOMPARE(h->todayUsed, std::optional<double>(42));
    }
    // period wins over monthly, and without next_reset the reset time is invalid.
    const auto period = DetailApi::readTraffic(parse(R"({"period":{"used":1},"monthly":{"used":2}})"), now);
    QCOMPARE(period.summary->used, std::optional<double>(1));
    QVERIFY(!period.summary->nextReset.isValid());
  }

  // Above 240 samples, the chunk size is the smallest that brings the count to 240 or less: 241 /
  // 2 rounds up to 121, 720 / 3 = 240, and 721 / 4 rounds up to 181.
  void performanceCounts_data() {
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("points");
    QTest::newRow("240 kept") << 240 << 240;
    QTest::newRow("241 halved, rounding up") << 241 << 121;
    QTest::newRow("336 halved") << 336 << 168;
    QTest::newRow("720 in thirds") << 720 << 240;
    QTest::newRow("721 in quarters") << 721 << 181;
  }
  void performanceCounts() {
    QFETCH(int, samples);
    QFETCH(int, points);
    const auto h = DetailApi::readPerformance(performanceBody(samples));
    QCOMPARE(h.load.size(), points);
    QCOMPARE(h.bandwidth.size(), points);
    QVERIFY(h.load.size() <= maxHistoryPoints);
    // The first chunk {0, 1} averages cpu 1 and 2 to 1.5, and ibw 1000 and 2000 to 1500. A chunk
    // takes the time of its first sample.
    if (samples == 241) {
      // The last chunk is the 241st sample alone.
      QCOMPARE(h.load.last().value, 241.0);
      QCOMPARE(h.load.last().time, QDateTime::fromSecsSinceEpoch(1'700'000'000 + 240));
      QCOMPARE(h.load.first().value, 1.5);
      QCOMPARE(h.bandwidth.first().value, 1500.0);
    }
  }

  void performanceAlignment() {
    // Timestamp 1 ("bad") and timestamp 4 (0) are dropped. cpu is null at 2, so load keeps indices
    // 0 and 3; memory has no entry at 3, so value2 there is absent. in is null at 3, so bandwidth
    // keeps indices 0 and 2. swap, not being a list, is ignored.
    const auto h = DetailApi::readPerformance(parse(R"({"data":{
        "timestamps":[1700000000, "bad", 1700000002, 1700000003, 0],
        "cpu":[1, 2, null, "4"],
        "memory":[10, 20, 30],
        "swap":"not a list",
        "in":[100, 200, 300, null, 500],
        "out":[1, 2, 3, 4, 5]}})"));
    QCOMPARE(h.load.size(), 2);
    QCOMPARE(h.load[0], (ChartPoint{QDateTime::fromSecsSinceEpoch(1'700'000'000), 1, 10, std::nullopt}));
    QCOMPARE(h.load[1], (ChartPoint{QDateTime::fromSecsSinceEpoch(1'700'000'003), 4, std::nullopt, std::nullopt}));
    QCOMPARE(h.bandwidth.size(), 2);
    QCOMPARE(h.bandwidth[0].value, 100.0);
    QCOMPARE(h.bandwidth[1], (ChartPoint{QDateTime::fromSecsSinceEpoch(1'700'000'002), 300, 3, std::nullopt}));
    // timestamps that are not an array give no points.
    QVERIFY(DetailApi::readPerformance(parse(R"({"timestamps":{}})")).load.isEmpty());
  }

  // Means of finite values stay finite: two rows of one instant, or a thinned chunk, near the largest
  // double would add up to infinity. What still is not finite counts as missing.
  void meansOfHugeValuesStayFinite() {
    // Two rows at one instant hold 1e308 each. A plain sum would overflow to infinity, yet the
    // mean must stay 1e308.
    const QualityHistory quality =
        DetailApi::readQuality(parse(R"({"data":[{"created_at":1,"avg_time":1e308,"packet_loss":1.7e308},
                          {"created_at":1,"avg_time":1e308,"packet_loss":1.7e308}]})"));
    QCOMPARE(quality.points.size(), 1);
    QCOMPARE(quality.points[0].value, 1e308);
    QCOMPARE(quality.points[0].value2, std::optional<double>(1.7e308));

    // 480 samples go into chunks of two, giving 240 points of exactly 1.7e308.
    json::object body = performanceBody(480);
    json::object& data = body["data"].as_object();
    for (const char* key : {"cpu", "mem", "ibw", "obw"}) {
      for (json::value& v : data[key].as_array()) v = 1.7e308;
    }
    const PerformanceHistory performance = DetailApi::readPerformance(body);
    QCOMPARE(performance.load.size(), 240);
    QCOMPARE(performance.bandwidth.size(), 240);
    for (const QList<ChartPoint>* series : {&performance.load, &performance.bandwidth}) {
      for (const ChartPoint& p : *series) {
        QCOMPARE(p.value, 1.7e308);
        QCOMPARE(p.value2, std::optional<double>(1.7e308));
      }
    }

    const double inf = std::numeric_limits<double>::infinity();
    // 482 points in chunks of three make 161 chunks. The first chunk's value is infinite, so it is
    // left out, leaving 160. The next chunk {3, 4, 5} averages values 4, 5 and 6 to 5. Its value2
    // entries are +inf at 3, absent at 4 and -inf at 5, so none is finite and value2 is absent.
    QList<ChartPoint> points = series(482);  // chunks of three
    points[0].value = inf;
    points[1].value2 = inf;
    points[3].value2 = inf;
    points[5].value2 = -inf;
    const QList<ChartPoint> thinned = downsample(points);
    QCOMPARE(thinned.size(), 160);
    QCOMPARE(thinned[0].time, points[3].time);  // the chunk without a finite mean value is left out
    QCOMPARE(thinned[0].value, 5.0);
    QCOMPARE(thinned[0].value2, std::nullopt);
  }

  void downsampleMeans() {
    // 480 points go into chunks of two, and each field is averaged over only the points where it
    // is present.
    QList<ChartPoint> points = series(480);
    points[0].value3 = 9;
    const auto out = downsample(points);
    QCOMPARE(out.size(), 240);
    // Chunk {0, 1}: values 1 and 2; value2 only at index 1; value3 only at index 0.
    QCOMPARE(out[0], (ChartPoint{points[0].time, 1.5, 1.0, 9.0}));
    QCOMPARE(out[1], (ChartPoint{points[2].time, 3.5, 3.0, std::nullopt}));
    // With 240 points or fewer, downsample returns its input unchanged.
    QCOMPARE(downsample(series(3)), series(3));
  }
};

QTEST_GUILESS_MAIN(DetailApiTest)
#include "test_detail_api.moc"
