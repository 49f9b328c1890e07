// The simulated panel's IP report and streaming-unlock bodies, as written and as the client reads them.

#include "experience/experience_data.h"

#include "core/json_writer.h"
#include "detail/ip_api.h"

#include <QTest>

namespace json = boost::json;

namespace {

// Same lookup as elsewhere; only ids from the fleet may be passed.
const ExperienceNode& node(const char* id) {
  const ExperienceNode* found = experienceNode(QString::fromLatin1(id));
  Q_ASSERT(found);
  return *found;
}

// A body as the client receives it: written as text, parsed again.
json::object served(const json::object& body) { return json::parse(JsonWriter::write(body).toStdString()).as_object(); }

// Writes a value with JsonWriter, so sub-trees can be compared byte for byte.
QByteArray text(const json::value& v) { return JsonWriter::write(v); }

// A UTC instant with a zero millisecond part, so time strings such as lastChecked come out
// predictable.
const QDateTime kStart = QDateTime::fromString(QStringLiteral("2026-03-10T04:20:00.000Z"), Qt::ISODateWithMs);

}  // namespace

// One ExperienceData with a clock fixed at kStart serves every test in the class, so repeated
// calls give the same bodies.
class ExperienceIpBodiesTest : public QObject {
  Q_OBJECT

  ExperienceData data{[] { return kStart; }};

 private Q_SLOTS:
  void scoresFollowTheAlert_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("score");
    QTest::addColumn<QString>("level");
    QTest::addColumn<bool>("hosting");
    QTest::addColumn<int>("reportId");
    QTest::addColumn<QByteArray>("statuses");
    // Alerting nodes hk2 and us1 score 42, medium and hosting; the rest score 12, low and not
    // hosting. Streaming report ids run from 2000 in fleet order.
    QTest::newRow("hk1") << "hk1" << 12 << "low" << false << 2000 << QByteArray(R"({"unlocked":9,"blocked":1})");
    QTest::newRow("hk2") << "hk2" << 42 << "medium" << true << 2001
                         << QByteArray(R"({"restricted":1,"unlocked":7,"blocked":2})");
    QTest::newRow("us1") << "us1" << 42 << "medium" << true << 2002 << QByteArray(R"({"unlocked":8,"blocked":2})");
    QTest::newRow("de1") << "de1" << 12 << "low" << false << 2003 << QByteArray(R"({"unlocked":8,"blocked":2})");
    QTest::newRow("jp3") << "jp3" << 12 << "low" << false << 2004 << QByteArray(R"({"unlocked":9,"blocked":1})");
  }
  void scoresFollowTheAlert() {
    QFETCH(QString, id);
    QFETCH(int, score);
    QFETCH(QString, level);
    QFETCH(bool, hosting);
    QFETCH(int, reportId);
    QFETCH(QByteArray, statuses);
    const ExperienceNode& n = *experienceNode(id);
    const json::object report = served(data.ipReport(n));
    QCOMPARE(report.at("data").at("score").as_int64(), score);
    QCOMPARE(QString::fromStdString(std::string(report.at("data").at("risk_level").as_string())), level);
    // The IP report id is the streaming report id minus 1000.
    QCOMPARE(report.at("data").at("id").as_int64(), reportId - 1000);
    const json::object info = served(data.ipInfo(n));
    QCOMPARE(info.at("data").at("threat").at("isHosting").as_bool(), hosting);
    QCOMPARE(info.at("data").at("aggregatedScores").at("riskScore").as_int64(), score);
    const json::object streaming = served(data.streaming(n));
    QCOMPARE(streaming.at("data").at("report").at("id").as_int64(), reportId);
    // Compared as text, so key order and the absence of keys with no services are both fixed.
    QCOMPARE(text(streaming.at("data").at("report").at("statuses")), statuses);
  }

  void writesTheKeysInOrder() {
    // Read without served, so this checks the order the keys were added in, which the writer
    // keeps.
    const json::object body = data.ipReport(node("hk1"));
    QVERIFY(text(body).startsWith(R"({"success":true,"data":{"id":1000,"ip":)"));
    const json::object streaming = data.streaming(node("hk2"));
    // The first streaming service of hk2, with every field written, empty strings included.
    const json::value& service = streaming.at("data").at("report").at("services").at(0);
    QCOMPARE(
        text(service),
        QByteArray(
            R"({"id":"globe:9","group":"globe","name":"Netflix","status":"restricted","region":"hk","info":"","error":""})"));
    // IP quality services are keyed by name.
    const json::object quality = served(data.ipQuality(node("us1")));
    QCOMPARE(text(quality.at("data").at("services").at("Bilibili Anime")),
             QByteArray(R"({"name":"Bilibili Anime","status":"blocked","region":""})"));
  }

  void timesDeriveFromTheStart() {
    const qint64 start = kStart.toMSecsSinceEpoch();
    const json::object online = served(data.streaming(node("hk1")));
    // An online node's report was checked 7500 s before the start, and its last attempt finished
    // at the same instant.
    QCOMPARE(online.at("data").at("report").at("checkedAt").as_int64(), start - 7500 * 1000);
    QCOMPARE(text(online.at("data").at("lastAttempt")), QByteArray(R"({"status":"completed","finishedAt":)") +
                                                            QByteArray::number(start - 7500000) + R"(,"error":""})");
    // jp3 is offline: its report is from before it went down, and its last attempt failed.
    const json::object offline = served(data.streaming(node("jp3")));
    // The offline report is 32400 s older than the offline instant, which is itself 12000 s before
    // the start.
    QCOMPARE(offline.at("data").at("report").at("checkedAt").as_int64(), start - (12000 + 32400) * 1000);
    QCOMPARE(text(offline.at("data").at("lastAttempt")), QByteArray(R"({"status":"failed","finishedAt":)") +
                                                             QByteArray::number(start - 2400000) +
                                                             R"(,"error":"agent offline"})");
    QCOMPARE(offline.at("data").at("report").at("services").at(0).at("region").as_string(), "jp");
    // The same 22440 s age appears in seconds in the report's created_at and in milliseconds in
    // the info's queriedAt.
    QCOMPARE(served(data.ipReport(node("hk1"))).at("data").at("created_at").as_int64(), start / 1000 - 22440);
    QCOMPARE(served(data.ipInfo(node("hk1"))).at("data").at("queriedAt").as_int64(), start - 22440 * 1000);
    // 02:15:00 is 7500 s before 04:20:00, the same age as the streaming check, written as an ISO
    // string in UTC.
    QCOMPARE(served(data.ipQuality(node("hk1"))).at("data").at("lastChecked").as_string(), "2026-03-10T02:15:00.000Z");
  }

  // What the detail page makes of the three IP answers and the streaming answer of hk2.
  void theClientReadsTheBodies() {
    const ExperienceNode& hk2 = node("hk2");
    const json::object info = served(data.ipInfo(hk2)), quality = served(data.ipQuality(hk2)),
                       report = served(data.ipReport(hk2));
    // The mapper takes the info, quality and report bodies as pointers.
    const IpDetail d = IpApi::mapIpDetail(&info, &quality, &report);
    QCOMPARE(d.ip, std::optional<QString>(QString::fromUtf8(hk2.ip.data(), qsizetype(hk2.ip.size()))));
    // The ASN number is shown with an AS prefix.
    QCOMPARE(d.asn, std::optional<QString>(QStringLiteral("AS%1").arg(hk2.asn)));
    QCOMPARE(d.country,
             std::optional<QString>(QString::fromUtf8(hk2.countryNameZh.data(), qsizetype(hk2.countryNameZh.size()))));
    QCOMPARE(d.timezone, std::optional<QString>("Asia/Hong_Kong"));
    QCOMPARE(d.coordinates, std::optional<QString>("22.37, 114.11"));
    QCOMPARE(d.trustScore, std::optional<double>(88));
    QCOMPARE(d.riskScore, std::optional<double>(42));
    QCOMPARE(d.confidence, std::optional<double>(93));
    QCOMPARE(d.riskLevel, std::optional<QString>("medium"));
    QCOMPARE(d.badges, QStringList{"数据中心"});
    // The update time is the 22440 s age of the IP answers.
    QCOMPARE(d.updatedAt->toMSecsSinceEpoch(), kStart.addSecs(-22440).toMSecsSinceEpoch());

    const StreamingSummary s = IpApi::mapStreaming(served(data.streaming(hk2)));
    QStringList names;
    // Each service is listed as its name, a space and the status label the mapper produced.
    for (const StreamingService& service : s.services) names.append(service.name + ' ' + service.status);
    QCOMPARE(names, (QStringList{"Netflix 受限", "Disney+ 可用", "Amazon Prime Video 可用", "Youtube Premium 可用",
                                 "Spotify Registration 未解锁", "TikTok 可用", "Bilibili Anime 可用",
                                 "X (formerly Twitter) 可用", "Dazn 未解锁", "Viu.com 可用"}));
    QCOMPARE(s.services[0].region, std::optional<QString>("hk"));
    // An empty region maps to nullopt rather than an empty string.
    QCOMPARE(s.services[4].region, std::nullopt);
    QCOMPARE(s.hint, std::nullopt);
    // jp3's failed last attempt makes the mapper return a hint, while hk2, whose last attempt
    // completed, gets none.
    QCOMPARE(IpApi::mapStreaming(served(data.streaming(node("jp3")))).hint,
             std::optional<QString>("最近检测失败，显示上次报告"));
  }
};

// A core-only main; the moc include supplies the meta-object for the class declared in this file.
QTEST_GUILESS_MAIN(ExperienceIpBodiesTest)
#include "test_experience_ip_bodies.moc"
