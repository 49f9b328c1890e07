// The IP and streaming-unlock reports: the lenient reading of the answers and the requests behind them.

#include "detail/ip_api.h"

#include "core/panel_api.h"
#include "detail/detail_api.h"
#include "detail/ip_test_session.h"
#include "support/fake_panel.h"
#include "support/panel_qtest.h"
#include "support/run_task.h"

#include <QTest>

using boost::json::object;

namespace {

// Empty text stands for a missing answer and yields nullopt; any other text must parse as a JSON
// object, because as_object rejects other values.
std::optional<object> parsed(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  const QByteArray utf8 = text.toUtf8();
  return boost::json::parse(std::string_view(utf8.constData(), size_t(utf8.size()))).as_object();
}

// Gives the pointer form that mapIpDetail takes, with a missing answer passed as nullptr.
const object* orNull(const std::optional<object>& o) { return o ? &*o : nullptr; }

QString orNone(const std::optional<QString>& t) { return t.value_or(QStringLiteral("<none>")); }
QString orNone(const std::optional<double>& n) { return n ? QString::number(*n) : QStringLiteral("<none>"); }

// Renders the named IpDetail field as text for comparison; an unrecognised name yields "<unknown
// field>", so a misspelt column fails instead of passing, and an empty badge list yields "".
QString field(const IpDetail& d, const QString& name) {
  if (name == "ip") return orNone(d.ip);
  if (name == "org") return orNone(d.org);
  if (name == "asn") return orNone(d.asn);
  if (name == "country") return orNone(d.country);
  if (name == "continent") return orNone(d.continent);
  if (name == "timezone") return orNone(d.timezone);
  if (name == "coordinates") return orNone(d.coordinates);
  if (name == "trustScore") return orNone(d.trustScore);
  if (name == "riskScore") return orNone(d.riskScore);
  if (name == "confidence") return orNone(d.confidence);
  if (name == "riskLevel") return orNone(d.riskLevel);
  if (name == "badges") return d.badges.join(',');
  if (name == "hasData") return d.hasData() ? "yes" : "no";
  return "<unknown field>";
}

// Each service becomes name|status|region|id, with "-" for an absent region or id, joined by ';';
// an empty list gives "", which the rows use for "no services".
QString servicesText(const QList<StreamingService>& services) {
  QStringList out;
  for (const StreamingService& s : services) {
    out.append(s.name + '|' + s.status + '|' + s.region.value_or("-") + '|' + s.id.value_or("-"));
  }
  return out.join(';');
}

// Splices the given raw JSON text into a success envelope's data field verbatim, so malformed or
// unusual payloads reach the reader as written.
FakeAnswer ok(const char* data) { return FakeAnswer::raw(200, QByteArray(R"({"success":true,"data":)") + data + "}"); }
// A failure envelope carrying the given HTTP status and message, used to make one request fail.
FakeAnswer refused(int status, const QString& message) {
  return FakeAnswer::json(status, object{{"success", false}, {"message", message.toStdString()}});
}

}  // namespace

class IpApiTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Each row gives the info, quality and report answers as text (empty meaning that answer is
  // missing), the field to read, and its expected text.
  void mapsIpDetail_data() {
    QTest::addColumn<QString>("info");
    QTest::addColumn<QString>("quality");
    QTest::addColumn<QString>("report");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");

    // Merging: the quality answer over info, the report over both.
    QTest::newRow("quality over info") << R"({"country":"JP"})"
                                       << R"({"country":"日本"})"
                                       << ""
                                       << "country"
                                       << "日本";
    // With all three answers present, the report's value beats the other two.
    QTest::newRow("report over both") << R"({"country":"JP"})"
                                      << R"({"country":"日本"})"
                                      << R"({"country":"Japan"})"
                                      << "country"
                                      << "Japan";
    // An answer wrapped in a success envelope is read from its data object.
    QTest::newRow("answers inside data") << R"({"success":true,"data":{"org":"A"}})"
                                         << ""
                                         << ""
                                         << "org"
                                         << "A";
    // When data is not an object, the fields beside it at the top level are read instead.
    QTest::newRow("data that is no object") << R"({"data":5,"org":"B"})"
                                            << ""
                                            << ""
                                            << "org"
                                            << "B";
    // With no answer at all, every field is absent rather than an error.
    QTest::newRow("a null answer counts as empty") << ""
                                                   << ""
                                                   << ""
                                                   << "org"
                                                   << "<none>";
    // Flattening: the top level wins over nesting, the first nested object over later ones, any depth.
    QTest::newRow("top level over nested") << R"({"country":"JP","geo":{"country":"日本"}})"
                                           << ""
                                           << ""
                                           << "country"
                                           << "JP";
    // A field found only inside a nested object is lifted out, whatever the nested key is called.
    QTest::newRow("nested only is lifted") << R"({"geo":{"city":"x","continent":"Asia"}})"
                                           << ""
                                           << ""
                                           << "continent"
                                           << "Asia";
    QTest::newRow("first nested wins") << R"({"a":{"org":"first"},"b":{"org":"second"}})"
                                       << ""
                                       << ""
                                       << "org"
                                       << "first";
    QTest::newRow("deep nesting") << R"({"x":{"y":{"z":{"isp":"deep"}}}})"
                                  << ""
                                  << ""
                                  << "org"
                                  << "deep";
    // Merging replaces whole top-level keys: quality's "geo" displaces info's, so the country
    // under info's "geo" is lost instead of being merged in.
    QTest::newRow("nested under a merged key") << R"({"geo":{"country":"JP"}})"
                                               << R"({"geo":{"city":"x"}})"
                                               << ""
                                               << "country"
                                               << "<none>";
    // Key lists: empty text falls through, the first non-null number decides.
    QTest::newRow("empty org falls through") << R"({"org":"  ","isp":"ISP"})"
                                             << ""
                                             << ""
                                             << "org"
                                             << "ISP";
    // Text values are trimmed before use.
    QTest::newRow("text is trimmed") << R"({"ip":" 1.2.3.4 "})"
                                     << ""
                                     << ""
                                     << "ip"
                                     << "1.2.3.4";
    QTest::newRow("queriedIP") << R"({"queriedIP":"5.6.7.8"})"
                               << ""
                               << ""
                               << "ip"
                               << "5.6.7.8";
    // "trust_score" is tried before "trust"; a value that is present but is not a number ends the
    // search, so the later 80 is never reached.
    QTest::newRow("unreadable trust stops") << R"({"trust_score":"high","trust":80})"
                                            << ""
                                            << ""
                                            << "trustScore"
                                            << "<none>";
    // Numeric text is trimmed and parsed as a number: " 85.5 " gives 85.5.
    QTest::newRow("numeric text") << R"({"trust":" 85.5 "})"
                                  << ""
                                  << ""
                                  << "trustScore"
                                  << "85.5";
    // A plain "score" key is read as the risk score, not the trust score.
    QTest::newRow("score is a risk score") << R"({"score":42})"
                                           << ""
                                           << ""
                                           << "riskScore"
                                           << "42";
    QTest::newRow("level") << R"({"level":"High"})"
                           << ""
                           << ""
                           << "riskLevel"
                           << "High";
    // A number in a text field is written without a trailing fraction: 5.0 becomes "5".
    QTest::newRow("number as text field") << R"({"country":5.0})"
                                          << ""
                                          << ""
                                          << "country"
                                          << "5";
    // Autonomous systems and time zones.
    QTest::newRow("asn digits") << R"({"asn":4837})"
                                << ""
                                << ""
                                << "asn"
                                << "AS4837";
    // Digits given as text receive the same "AS" prefix as a plain number.
    QTest::newRow("asn digit text") << R"({"asn":"4837"})"
                                    << ""
                                    << ""
                                    << "asn"
                                    << "AS4837";
    QTest::newRow("asn with prefix") << R"({"asn":"AS4837"})"
                                     << ""
                                     << ""
                                     << "asn"
                                     << "AS4837";
    // An ASN given as an object is read from its inner "asn" or "number" member.
    QTest::newRow("asn object") << R"({"asn":{"asn":4837,"name":"x"}})"
                                << ""
                                << ""
                                << "asn"
                                << "AS4837";
    QTest::newRow("asn object number") << R"({"asn":{"number":"13335"}})"
                                       << ""
                                       << ""
                                       << "asn"
                                       << "AS13335";
    // An empty ASN text counts as absent, so the later "as_number" key supplies AS7.
    QTest::newRow("asn empty falls through") << R"({"asn":"","as_number":7})"
                                             << ""
                                             << ""
                                             << "asn"
                                             << "AS7";
    QTest::newRow("timezone object") << R"({"timezone":{"name":"Asia/Tokyo"}})"
                                     << ""
                                     << ""
                                     << "timezone"
                                     << "Asia/Tokyo";
    // Time zones given as objects are read from "name" or "id", and "time_zone" is accepted as the
    // key.
    QTest::newRow("timezone id") << R"({"time_zone":{"id":"UTC"}})"
                                 << ""
                                 << ""
                                 << "timezone"
                                 << "UTC";
    // Coordinates.
    QTest::newRow("coordinates") << R"({"lat":22.3193,"lon":114.1694})"
                                 << ""
                                 << ""
                                 << "coordinates"
                                 << "22.32, 114.17";
    // Both parts are printed with two decimals, so the text "22.3" becomes "22.30" and the number
    // 1 becomes "1.00".
    QTest::newRow("coordinates padded") << R"({"latitude":"22.3","lng":1})"
                                        << ""
                                        << ""
                                        << "coordinates"
                                        << "22.30, 1.00";
    QTest::newRow("coordinates negative") << R"({"latitude":-33.8688,"longitude":151.2093})"
                                          << ""
                                          << ""
                                          << "coordinates"
                                          << "-33.87, 151.21";
    // Coordinates need both parts; a latitude alone gives none.
    QTest::newRow("latitude alone") << R"({"lat":22.3193})"
                                    << ""
                                    << ""
                                    << "coordinates"
                                    << "<none>";
    // Badges: JSON true or the number 1 only, each label once, in the table's order.
    QTest::newRow("badge 1") << R"({"isVpn":1})"
                             << ""
                             << ""
                             << "badges"
                             << "VPN";
    // Only JSON true or the number 1 set a badge, so the text "true" sets none.
    QTest::newRow("badge text") << R"({"proxy":"true"})"
                                << ""
                                << ""
                                << "badges"
                                << "";
    // Two keys that share one label add it only once.
    QTest::newRow("badge once") << R"({"hosting":true,"datacenter":true})"
                                << ""
                                << ""
                                << "badges"
                                << "数据中心";
    // Labels come out in the badge table's order, not the order of the keys in the answer, and 1.0
    // counts as the number 1.
    QTest::newRow("badge order") << R"({"threat":{"isScraper":true,"isTor":true,"isProxy":1.0}})"
                                 << ""
                                 << ""
                                 << "badges"
                                 << "代理,Tor,爬虫";
    // Numbers other than 1 set no badge.
    QTest::newRow("badge 2") << R"({"vpn":2})"
                             << ""
                             << ""
                             << "badges"
                             << "";
    // Flattening keeps the top-level false for "vpn", so the nested true is never seen.
    QTest::newRow("badge top-level false") << R"({"vpn":false,"x":{"vpn":true}})"
                                           << ""
                                           << ""
                                           << "badges"
                                           << "";
    // A false under one key does not stop the search: "isVpn" being true still sets the label.
    QTest::newRow("badge second key") << R"({"vpn":false,"isVpn":true})"
                                      << ""
                                      << ""
                                      << "badges"
                                      << "VPN";
    // What counts as data.
    QTest::newRow("address and risk only") << R"({"ip":"1.2.3.4","risk_score":0.2,"lat":1,"lon":2})"
                                           << ""
                                           << ""
                                           << "hasData"
                                           << "no";
    // Only some fields count as data: address, risk score and coordinates alone do not, while a
    // trust score does even when it is zero.
    QTest::newRow("trust zero") << R"({"trust":0})"
                                << ""
                                << ""
                                << "hasData"
                                << "yes";
    QTest::newRow("badge alone") << R"({"tor":true})"
                                 << ""
                                 << ""
                                 << "hasData"
                                 << "yes";
    // An empty org is treated as absent, so it counts as no data.
    QTest::newRow("empty org") << R"({"org":""})"
                               << ""
                               << ""
                               << "hasData"
                               << "no";
  }
  // Parses the three answers, maps them together and compares the chosen field's text with the
  // expected text.
  void mapsIpDetail() {
    QFETCH(QString, info);
    QFETCH(QString, quality);
    QFETCH(QString, report);
    QFETCH(QString, field);
    QFETCH(QString, expected);
    const auto i = parsed(info), q = parsed(quality), r = parsed(report);
    QCOMPARE(::field(IpApi::mapIpDetail(orNull(i), orNull(q), orNull(r)), field), expected);
  }

  // A time is read only from the top level of the info answer.
  void readsTheTimeOfTheData_data() {
    QTest::addColumn<QString>("info");
    QTest::addColumn<qint64>("expectedMs");  // -1: none

    // Values up to 1e10 are taken as seconds and multiplied by 1000, so 1700000000 becomes
    // 1700000000000 ms; 1e10 itself is still seconds.
    QTest::newRow("seconds") << R"({"updated_at":1700000000})" << qint64(1700000000000);
    QTest::newRow("seconds up to 1e10") << R"({"updated_at":10000000000})" << qint64(10000000000000);
    // Anything above 1e10 is already milliseconds and is kept as it is.
    QTest::newRow("milliseconds above") << R"({"updatedAt":10000000001})" << qint64(10000000001);
    // Fractional milliseconds are cut off, not rounded: .9 is dropped.
    QTest::newRow("fraction truncated") << R"({"checked_at":1700000000123.9})" << qint64(1700000000123);
    QTest::newRow("numeric text") << R"({"created_at":" 1700000000 "})" << qint64(1700000000000);
    // 01:07 UTC and 09:07 at +08:00 are the same instant, so both rows expect 1709600820000; the
    // second also shows the text is trimmed.
    QTest::newRow("iso with zone") << R"({"createdAt":"2024-03-05T01:07:00Z"})" << qint64(1709600820000);
    QTest::newRow("iso with offset") << R"({"queriedAt":" 2024-03-05T09:07:00+08:00 "})" << qint64(1709600820000);
    // The key list's order decides, not the order in the text: "updated_at" is preferred to
    // "queriedAt" even though "queriedAt" comes first.
    QTest::newRow("key order") << R"({"queriedAt":1,"updated_at":1700000000})" << qint64(1700000000000);
    // The first key holding a non-null value decides even when that value is unreadable, so "soon"
    // leaves no time rather than falling back to "createdAt".
    QTest::newRow("first non-null decides") << R"({"updated_at":"soon","createdAt":1700000000})" << qint64(-1);
    // Zero and negative values give no time.
    QTest::newRow("zero") << R"({"updated_at":0})" << qint64(-1);
    QTest::newRow("negative") << R"({"updated_at":-5})" << qint64(-1);
    QTest::newRow("not a date") << R"({"updated_at":"yesterday"})" << qint64(-1);
    QTest::newRow("boolean") << R"({"updated_at":true})" << qint64(-1);
    // Unlike the other fields, the time is not lifted out of nested objects.
    QTest::newRow("nested only") << R"({"geo":{"updated_at":1700000000}})" << qint64(-1);
    // The largest value accepted; one more fails the whole reading, as the next test checks.
    QTest::newRow("at the limit") << R"({"updated_at":8640000000000000})" << qint64(8640000000000000);
  }
  // A mapped time must keep the expected milliseconds and use local time.
  void readsTheTimeOfTheData() {
    QFETCH(QString, info);
    QFETCH(qint64, expectedMs);
    const auto i = parsed(info);
    const IpDetail d = IpApi::mapIpDetail(orNull(i), nullptr, nullptr);
    if (expectedMs < 0) {
      QCOMPARE(d.updatedAt, std::nullopt);
    } else {
      QVERIFY(d.updatedAt);
      QCOMPARE(d.updatedAt->toMSecsSinceEpoch(), expectedMs);
      QCOMPARE(d.updatedAt->timeSpec(), Qt::LocalTime);
    }
  }

  // A time too far from the epoch to be a date makes the answer unreadable, with the upgrade hint.
  void timesBeyondTheLimitFailTheReading() {
    // One millisecond past the accepted limit in the info answer, and "9e15" as text in the
    // streaming report, must both make the reading throw.
    const auto info = parsed(R"({"updated_at":8640000000000001})");
    const auto streaming = parsed(R"({"data":{"report":{"checkedAt":"9e15"}}})");
    // Each reader must throw a PanelError of format kind carrying this message; returning normally
    // fails the test.
    for (const auto& read : std::initializer_list<std::function<void()>>{
             [&] { IpApi::mapIpDetail(orNull(info), nullptr, nullptr); }, [&] { IpApi::mapStreaming(*streaming); }}) {
      try {
        read();
        QFAIL("read a date beyond the limit");
      } catch (const PanelError& error) {
        QCOMPARE(error.kind(), PanelErrorKind::format);
        QCOMPARE(error.message(), QStringLiteral("数据格式不兼容，请升级面板后重试"));
      }
    }
  }

  // The report's checkedAt is used before the payload's updated_at; when "report" is an array
  // rather than an object, updated_at is used, read as seconds.
  void readsTheReportTimeBeforeThePayloads() {
    const auto body = parsed(R"({"data":{"updated_at":1600000000,"report":{"checkedAt":1700000000000}}})");
    QCOMPARE(IpApi::mapStreaming(*body).checkedAt->toMSecsSinceEpoch(), qint64(1700000000000));
    const auto noReport = parsed(R"({"data":{"updated_at":1600000000,"report":[]}})");
    QCOMPARE(IpApi::mapStreaming(*noReport).checkedAt->toMSecsSinceEpoch(), qint64(1600000000000));
  }

  void mapsStreaming_data() {
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("services");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("hint");

    QTest::newRow("object of texts") << R"({"data":{"services":{"Netflix":"unlocked"}}})"
                                     << "Netflix|可用|-|-"
                                     << "<none>"
                                     << "<none>";
    // Services without a name get a numbered fallback name taken from their position in the list.
    QTest::newRow("array with fallback names") << R"({"services":["blocked",{"status":"banned"}]})"
                                               << "服务1|未解锁|-|-;服务2|被封禁|-|-"
                                               << "<none>"
                                               << "<none>";
    // Elements that are neither text nor objects are skipped, but they still count for the
    // numbering, so "failed" in third place takes number 3.
    QTest::newRow("skipped elements still count") << R"({"services":[5,null,"failed"]})"
                                                  << "服务3|检测失败|-|-"
                                                  << "<none>"
                                                  << "<none>";
    // "service", "result" and "country" are read as name, status and region, and a numeric id is
    // kept as text.
    QTest::newRow("object fields") << R"({"items":[{"service":"Hulu","result":"restricted","country":"us","id":7}]})"
                                   << "Hulu|受限|us|7"
                                   << "<none>"
                                   << "<none>";
    // A status outside the known set is kept as written, and a missing status shows as "--".
    QTest::newRow("unknown status kept") << R"({"results":[{"name":"A","status":"Unlocked"},{"name":"B"}]})"
                                         << "A|Unlocked|-|-;B|--|-|-"
                                         << "<none>"
                                         << "<none>";
    // An empty region is treated as absent.
    QTest::newRow("empty region is none") << R"({"unlock":[{"name":"A","status":"blocked","region":""}]})"
                                          << "A|未解锁|-|-"
                                          << "<none>"
                                          << "<none>";
    // Services whose ids are in the preferred set come first, in the set's order: 9, 6, 3,
    // whatever their order in the answer.
    QTest::newRow("preferred first")
        << R"({"services":[{"id":"globe:3","name":"c"},{"id":"globe:6","name":"b"},{"id":"globe:9","name":"a"}]})"
        << "a|--|-|globe:9;b|--|-|globe:6;c|--|-|globe:3"
        << "<none>"
        << "<none>";
    // Only the first service with a given preferred id is kept, while repeated ids outside that
    // set are all kept.
    QTest::newRow("second preferred dropped")
        << R"({"services":[{"id":"globe:9","name":"a"},{"id":"globe:9","name":"a2"},{"id":"x","name":"x"},{"id":"x","name":"x2"}]})"
        << "a|--|-|globe:9;x|--|-|x;x2|--|-|x"
        << "<none>"
        << "<none>";
    // Lists found in all three places are read, and each list numbers its fallback names from one
    // again.
    QTest::newRow("three places in order")
        << R"({"data":{"streaming":["unknown"],"report":{"services":["error"]},"items":["unexpected"]}})"
        << "服务1|检测错误|-|-;服务1|响应异常|-|-;服务1|未知|-|-"
        << "<none>"
        << "<none>";
    // Within one object the first non-null key wins even when its list is empty, so "items" is
    // ignored and the no-report message appears.
    QTest::newRow("first non-null place only") << R"({"services":[],"items":["unlocked"]})"
                                               << ""
                                               << "暂无报告"
                                               << "<none>";
    // A null value is passed over, so the search moves on to "items".
    QTest::newRow("null place skipped") << R"({"services":null,"items":["network_error"]})"
                                        << "服务1|网络错误|-|-"
                                        << "<none>"
                                        << "<none>";
    // Without services: the message.
    QTest::newRow("admin required") << R"({"data":{"adminRequired":" YES ","message":"x"}})"
                                    << ""
                                    << "需要管理员刷新检测数据"
                                    << "<none>";
    QTest::newRow("running") << R"({"data":{"lastAttempt":{"status":"running"}}})"
                             << ""
                             << "正在检测"
                             << "<none>";
    QTest::newRow("queued") << R"({"data":{"lastAttempt":{"status":"queued"}}})"
                            << ""
                            << "等待检测"
                            << "<none>";
    QTest::newRow("cancelled") << R"({"data":{"lastAttempt":{"status":"cancelled"}}})"
                               << ""
                               << "检测已取消"
                               << "<none>";
    // A top-level "msg" is used ahead of the last attempt's status.
    QTest::newRow("message before attempt") << R"({"msg":"稍后再试","data":{"lastAttempt":{"status":"running"}}})"
                                            << ""
                                            << "稍后再试"
                                            << "<none>";
    // With no services and no other reason, the payload's own message is used.
    QTest::newRow("payload message") << R"({"data":{"message":"面板未启用检测"}})"
                                     << ""
                                     << "面板未启用检测"
                                     << "<none>";
    // An empty answer gives the default no-report message.
    QTest::newRow("nothing") << R"({})"
                             << ""
                             << "暂无报告"
                             << "<none>";
    // A success envelope's "ok" speaks of the request, not the report.
    QTest::newRow("acknowledgement is no finding") << R"({"success":true,"message":"ok","data":{}})"
                                                   << ""
                                                   << "暂无报告"
                                                   << "<none>";
    // The "ok" acknowledgement is ignored with a numeric status too, and with no data object at
    // all.
    QTest::newRow("acknowledgement without data") << R"({"status":1,"message":"ok"})"
                                                  << ""
                                                  << "暂无报告"
                                                  << "<none>";
    // With the acknowledgement ignored, the failed attempt supplies the message.
    QTest::newRow("acknowledgement before attempt")
        << R"({"success":true,"message":"ok","data":{"lastAttempt":{"status":"failed"}}})"
        << ""
        << "最近检测失败"
        << "<none>";
    QTest::newRow("acknowledgement and payload message")
        << R"({"success":true,"message":"ok","data":{"message":"暂无检测"}})"
        << ""
        << "暂无检测"
        << "<none>";
    // The "error" text of a success envelope is shown as the message.
    QTest::newRow("error of a success envelope") << R"({"success":true,"message":"ok","error":"agent offline"})"
                                                 << ""
                                                 << "agent offline"
                                                 << "<none>";
    // With services: the hint.
    QTest::newRow("failed attempt over a report")
        << R"({"data":{"report":{"services":["unlocked"]},"lastAttempt":{"status":"failed"},"message":"x"}})"
        << "服务1|可用|-|-"
        << "<none>"
        << "最近检测失败，显示上次报告";
    // A completed attempt over a list of services adds no hint; only a failed one does.
    QTest::newRow("completed attempt") << R"({"data":{"services":["unlocked"],"lastAttempt":{"status":"completed"}}})"
                                       << "服务1|可用|-|-"
                                       << "<none>"
                                       << "<none>";
  }
  // The dereference needs a non-empty body, which every row supplies.
  void mapsStreaming() {
    QFETCH(QString, body);
    QFETCH(QString, services);
    QFETCH(QString, message);
    QFETCH(QString, hint);
    const StreamingSummary s = IpApi::mapStreaming(*parsed(body));
    QCOMPARE(servicesText(s.services), services);
    QCOMPARE(orNone(s.message), message);
    QCOMPARE(orNone(s.hint), hint);
  }

  // English statuses are matched regardless of case ("Unlocked", "BLOCKED"), and unrecognised text
  // maps to the unknown tone.
  void tones_data() {
    QTest::addColumn<QString>("status");
    QTest::addColumn<StreamingTone>("tone");
    const std::pair<const char*, StreamingTone> rows[] = {
        {"可用", StreamingTone::available},         {"受限", StreamingTone::limited},
        {"响应异常", StreamingTone::limited},       {"网络错误", StreamingTone::limited},
        {"检测错误", StreamingTone::limited},       {"未解锁", StreamingTone::unavailable},
        {"被封禁", StreamingTone::unavailable},     {"检测失败", StreamingTone::unavailable},
        {"未知", StreamingTone::unknown},           {"--", StreamingTone::unknown},
        {"Unlocked", StreamingTone::available},     {"BLOCKED", StreamingTone::unavailable},
        {"不支持", StreamingTone::unavailable},     {"支持", StreamingTone::available},
        {"部分不可用", StreamingTone::unavailable}, {"weird", StreamingTone::unknown},
    };
    // The status text doubles as the row name.
    for (const auto& [status, tone] : rows) QTest::newRow(status) << QString::fromUtf8(status) << tone;
  }
  void tones() {
    QFETCH(QString, status);
    QFETCH(StreamingTone, tone);
    QCOMPARE(IpApi::streamingTone(status), tone);
  }

  // The text form of a tone is the enum's name qualified by "StreamingTone.".
  void toneTextForm() { QCOMPARE(streamingToneText(StreamingTone::unavailable), "StreamingTone.unavailable"); }

  // Requests.

  void withoutFullAccessOnlyQualityAndInfoAreAsked() {
    // The panel refuses both quality and info; the report route is left unset and must never be
    // asked.
    FakePanel panel;
    QVERIFY(panel.listen());
    panel.setAnswer("GET", "/api/servers/hk1/ip-quality", refused(500, "质量失败"));
    panel.setAnswer("GET", "/api/servers/hk1/ip-info", refused(502, "信息失败"));
    // The test runs once with the session's info present and once with it reset; the outcome must
    // not depend on it.
    for (bool connected : {true, false}) {
      // The second argument is false here, unlike every other request test in this class.
      IpTestSession session(panel.baseUrl(), false);
      if (!connected) session.info.reset();
      panel.clearRequests();
      const auto outcome = runTask(IpApi(session, PanelApi(session)).ipDetail("hk1"));
      QVERIFY(outcome.error);
      // When both requests fail, the error reported is the quality request's, not the info
      // request's.
      QCOMPARE(outcome.error->message(), QStringLiteral("质量失败"));
      // Exactly two requests go out, neither of them to the report route.
      QCOMPARE(panel.requests().size(), 2);
      QCOMPARE(panel.count("GET", "/api/servers/hk1/ip-reports/latest"), 0);
    }
  }

  // Quality is refused and info's connection is dropped, yet the report alone yields a successful
  // detail, with "score" read as the risk score.
  void theReportAloneMakesASummary() {
    FakePanel panel;
    QVERIFY(panel.listen());
    panel.setAnswer("GET", "/api/servers/hk1/ip-quality", refused(500, "质量失败"));
    panel.setAnswer("GET", "/api/servers/hk1/ip-info", FakeAnswer::drop());
    panel.setAnswer("GET", "/api/servers/hk1/ip-reports/latest", ok(R"({"ip":"1.2.3.4","score":12})"));
    IpTestSession session(panel.baseUrl(), true);
    const auto outcome = runTask(IpApi(session, PanelApi(session)).ipDetail("hk1"));
    QVERIFY(outcome.succeeded());
    QCOMPARE(outcome.value->ip, std::optional<QString>("1.2.3.4"));
    QCOMPARE(outcome.value->riskScore, std::optional<double>(12));
  }

  // A refused request that another makes up for is no failure; all three go out before any answer.
  void requestsRunTogetherAndMergeWhatArrived() {
    FakePanel panel;
    QVERIFY(panel.listen());
    // Every request is held unanswered, so the test decides when each answer arrives.
    panel.setHandler([](const FakeRequest&) { return FakeAnswer::hold(); });
    IpTestSession session(panel.baseUrl(), true);
    std::optional<TaskOutcome<IpDetail>> outcome;
    // The queued callback runs once runTask spins the event loop; waiting for three held exchanges
    // before answering any proves all three requests went out together.
    QTimer::singleShot(0, &panel, [&] {
      QTRY_COMPARE(panel.heldExchanges().size(), 3);
      for (FakeExchange* exchange : panel.heldExchanges()) {
        const QString path = exchange->request().path;
        // Quality gets a refusal inside an HTTP 200 answer; info and the report succeed.
        QByteArray body = R"({"success":false,"message":"不可用"})";
        if (path.endsWith("/ip-info")) body = R"({"success":true,"data":{"country":"JP","org":"Info Org"}})";
        if (path.endsWith("/ip-reports/latest")) body = R"({"success":true,"data":{"country":"日本"}})";
        exchange->writeHead(
            200, {{"Content-Type", "application/json"}, {"Content-Length", QByteArray::number(body.size())}});
        exchange->write(body);
        exchange->finish();
      }
    });
    outcome = runTask(IpApi(session, PanelApi(session)).ipDetail("hk1"));
    QVERIFY(outcome->succeeded());
    // The country comes from the report, which overrides info, while org comes from info because
    // the report has none, so both answers reached the merge.
    QCOMPARE(outcome->value->country, std::optional<QString>("日本"));
    QCOMPARE(outcome->value->org, std::optional<QString>("Info Org"));
  }

  void theServerIdIsOneSegment() {
    FakePanel panel;
    QVERIFY(panel.listen());
    // The id is sent as a single path segment, with '/', space and '?' percent-encoded as %2F, %20
    // and %3F.
    panel.setAnswer("GET", "/api/servers/n%2F1%20x%3F/streaming-unlock", ok(R"({"services":["unlocked"]})"));
    IpTestSession session(panel.baseUrl(), true);
    const auto outcome = runTask(IpApi(session, PanelApi(session)).streaming("n/1 x?"));
    QVERIFY(outcome.succeeded());
    QCOMPARE(outcome.value->services.size(), 1);
    // path() returns the path without a leading slash.
    QCOMPARE(IpApi::path("a/b", "/ip-info"), "api/servers/a%2Fb/ip-info");
  }

  // An id of dots alone would address another path once Qt drops dot segments: refused before any
  // of the four requests, with the text of an answer the page cannot read.
  void idsMadeOfDotsAreNeverSent_data() {
    // Rows pair each request kind with an id; an empty path list means the request is refused and
    // nothing reaches the panel.
    QTest::addColumn<bool>("streaming");
    QTest::addColumn<QString>("sid");
    QTest::addColumn<QStringList>("paths");  // empty: refused, nothing sent
    for (const bool streaming : {false, true}) {
      const char* name = streaming ? "streaming" : "ip detail";
      // "..", "." and the empty id are refused for both request kinds.
      for (const char* sid : {"..", ".", ""}) {
        QTest::addRow("%s of \"%s\"", name, sid) << streaming << QString::fromLatin1(sid) << QStringList();
      }
    }
    // Dots mixed with other characters are sent unchanged: three requests for the detail, one for
    // streaming.
    QTest::newRow("ip detail of .a.") << false << ".a."
                                      << QStringList{"/api/servers/.a./ip-info", "/api/servers/.a./ip-quality",
                                                     "/api/servers/.a./ip-reports/latest"};
    QTest::newRow("streaming of .a.") << true << ".a." << QStringList{"/api/servers/.a./streaming-unlock"};
  }
  void idsMadeOfDotsAreNeverSent() {
    QFETCH(bool, streaming);
    QFETCH(QString, sid);
    QFETCH(QStringList, paths);
    FakePanel panel;
    QVERIFY(panel.listen());
    // One answer fits every route, so any request that is sent succeeds.
    panel.setHandler([](const FakeRequest&) { return ok(R"({"country":"JP","services":["unlocked"]})"); });
    IpTestSession session(panel.baseUrl(), true);
    const IpApi api(session, PanelApi(session));
    const std::optional<PanelError> error =
        streaming ? runTask(api.streaming(sid)).error : runTask(api.ipDetail(sid)).error;
    QStringList sent;
    for (const FakeRequest& request : panel.requests()) sent.append(request.path);
    // Sorted because the three detail requests run together and may arrive in any order.
    sent.sort();
    QCOMPARE(sent, paths);
    // An error is expected exactly when nothing was sent.
    QCOMPARE(error.has_value(), paths.isEmpty());
    if (error) {
      QCOMPARE(error->kind(), PanelErrorKind::format);
      QCOMPARE(error->message(), QStringLiteral("数据格式不兼容，请升级面板后重试"));
    }
  }

  void streamingFailuresPassUnchanged() {
    FakePanel panel;
    QVERIFY(panel.listen());
    // A 403 refusal that carries an error code; both the code and the message must reach the
    // caller as they are.
    panel.setAnswer("GET", "/api/servers/hk1/streaming-unlock",
                    FakeAnswer::json(403, object{{"success", false}, {"errorCode", "NO"}, {"message", "没有权限"}}));
    IpTestSession session(panel.baseUrl(), true);
    const auto outcome = runTask(IpApi(session, PanelApi(session)).streaming("hk1"));
    QVERIFY(outcome.error);
    // The panel's own message is kept, not replaced by a generic text.
    QCOMPARE(outcome.error->message(), QStringLiteral("没有权限"));
    QCOMPARE(outcome.error->code(), std::optional<QString>("NO"));
  }
};

// Runs the test slots without a GUI application object.
QTEST_GUILESS_MAIN(IpApiTest)
#include "test_ip_api.moc"
