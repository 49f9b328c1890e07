/*
 * Exercises request parsing and routing for the experience mode. ExperienceRequest::fromTarget
 * splits a target into raw path, decoded segments and query values. The three Pattern kinds match
 * against those fields. ExperienceRouter tries its routes in registration order, and statusOf
 * turns each outcome into one integer: 0 when nothing took the request, 101 for an accepted
 * WebSocket upgrade, otherwise the response status. JSON body parsing and failure bodies are
 * compared byte for byte, so key order and fallbacks are pinned down.
 */
#include "experience/experience_router.h"

#include <QTest>

using Method = ExperienceRequest::Method;
using Pattern = ExperienceRouter::Pattern;

class ExperienceRouterTest : public QObject {
  Q_OBJECT

  static ExperienceRouter::Handler answer(int status) {
    // The handler never declines, so the status alone tells which route answered.
    return [status](const ExperienceRequest&, const ExperienceRouter::Match&) {
      ExperienceResponse response;
      response.status = status;
      return std::optional(response);
    };
  }
  static int statusOf(const ExperienceRouter& router, const ExperienceRequest& request) {
    const auto outcome = router.route(request);
    // An empty outcome means no route produced anything, and 0 cannot clash with a real status.
    if (!outcome) return 0;
    // The Accept alternative stands for a taken WebSocket upgrade; 101 keeps it apart from the
    // statuses the handlers return.
    if (std::holds_alternative<ExperienceRouter::Accept>(*outcome)) return 101;
    return std::get<ExperienceResponse>(*outcome).status;
  }

 private Q_SLOTS:
  void targetForms() {
    // The raw path keeps the doubled slash, the escapes and the trailing slash. Segments drop the
    // empty parts and decode each one after splitting, so a%2Fb stays one segment. In the query, +
    // turns into a space while %2B stays a plus, a repeated key yields its first value, and a bare
    // key reads as empty rather than absent.
    const auto request = ExperienceRequest::fromTarget(
        Method::Get, "/api//servers/hk%31/a%2Fb/?path=%2Fetc+x%2B&flag&empty=&path=second");
    QCOMPARE(request.path, QStringLiteral("/api//servers/hk%31/a%2Fb/"));
    QCOMPARE(request.segments, (QStringList{"api", "servers", "hk1", "a/b"}));
    QCOMPARE(request.queryValue("path"), std::optional<QString>("/etc x+"));
    QCOMPARE(request.queryValue("flag"), std::optional<QString>(""));
    QCOMPARE(request.queryValue("empty"), std::optional<QString>(""));
    QCOMPARE(request.queryValue("none"), std::nullopt);
  }

  void headersMatchWithoutCase() {
    ExperienceRequest request;
    request.headers = {{"AUTHORIZATION", "Bearer x"}};
    // Header names match regardless of case, and a missing header yields a null array rather than
    // an empty one.
    QCOMPARE(request.header("authorization"), QByteArray("Bearer x"));
    QVERIFY(request.header("accept").isNull());
  }

  void patterns_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<bool>("matches");
    QTest::addColumn<QStringList>("captures");
    // An exact pattern ignores the query string but not a trailing slash.
    QTest::newRow("exact") << "exact"
                           << "/login" << QByteArray("/login?x=1") << true << QStringList();
    QTest::newRow("exact is not a prefix") << "exact"
                                           << "/login" << QByteArray("/login/") << false << QStringList();
    // A prefix is a plain string prefix with no segment boundary, so notifications2 matches.
    QTest::newRow("prefix") << "prefix"
                            << "/api/app/v1/notifications" << QByteArray("/api/app/v1/notifications2") << true
                            << QStringList();
    // The prefix is compared with the still-encoded path, so %78 does not match x.
    QTest::newRow("prefix compares the encoded path") << "prefix"
                                                      << "/api/x" << QByteArray("/api/%78") << false << QStringList();
    // Empty segments from the doubled and trailing slashes are skipped, and * captures the decoded
    // segment.
    QTest::newRow("segments capture") << "segments"
                                      << "stats/*/traffic" << QByteArray("//stats/hk%31/traffic/") << true
                                      << QStringList{"hk1"};
    QTest::newRow("segments count exactly")
        << "segments"
        << "stats/*/traffic" << QByteArray("/stats/hk1/traffic/x") << false << QStringList();
    QTest::newRow("encoded slash stays one segment")
        << "segments"
        << "stats/*/traffic" << QByteArray("/stats/a%2Fb/traffic") << true << QStringList{"a/b"};
    // ** takes all remaining segments as a single capture joined with slashes, and must cover at
    // least one segment.
    QTest::newRow("rest") << "segments"
                          << "api/servers/*/**" << QByteArray("/api/servers/hk1/ip-reports/latest") << true
                          << QStringList{"hk1", "ip-reports/latest"};
    QTest::newRow("rest needs one segment")
        << "segments"
        << "api/servers/*/**" << QByteArray("/api/servers/hk1") << false << QStringList();
  }
  void patterns() {
    QFETCH(QString, kind);
    QFETCH(QString, pattern);
    QFETCH(QByteArray, target);
    QFETCH(bool, matches);
    QFETCH(QStringList, captures);
    // Any kind other than exact or prefix builds a segments pattern.
    const Pattern p = kind == "exact"    ? Pattern::exact(pattern)
                      : kind == "prefix" ? Pattern::prefix(pattern)
                                         : Pattern::segments(pattern);
    QStringList taken;
    // Captures are compared only for matching rows.
    QCOMPARE(p.match(ExperienceRequest::fromTarget(Method::Get, target), &taken), matches);
    if (matches) QCOMPARE(taken, captures);
  }

  // Order decides; a handler without an answer lets later routes try; methods and upgrades filter.
  void routingOrder() {
    ExperienceRouter router;
    router.add(Method::Post, Pattern::exact("/a"), answer(201));
    // A nullopt method accepts every method. Returning nullopt from the handler passes the request
    // on, so /x/other reaches the catch-all.
    router.add(std::nullopt, Pattern::segments("x/*"),
               [](const ExperienceRequest&, const ExperienceRouter::Match& match) -> std::optional<ExperienceResponse> {
                 if (match.captures.value(0) != "known") return std::nullopt;
                 ExperienceResponse response;
                 response.status = 202;
                 return response;
               });
    // This HTTP route sits before the WebSocket route for the same path, so an upgrade to /refused
    // gets 400 instead of being accepted.
    router.add(std::nullopt, Pattern::exact("/refused"), answer(400));
    router.addWebSocket(Pattern::exact("/refused"), [](QWebSocket*, const ExperienceRouter::Match&) {});
    router.addWebSocket(Pattern::exact("/ws"), [](QWebSocket*, const ExperienceRouter::Match&) {});
    // The catch-all is last; registered first, it would answer every request with 404.
    router.add(std::nullopt, Pattern::any(), answer(404));

    auto request = [](Method method, const QByteArray& target, bool upgrade = false) {
      auto r = ExperienceRequest::fromTarget(method, target);
      r.upgrade = upgrade;
      return r;
    };
    QCOMPARE(statusOf(router, request(Method::Post, "/a")), 201);
    QCOMPARE(statusOf(router, request(Method::Get, "/a")), 404);
    QCOMPARE(statusOf(router, request(Method::Get, "/x/known")), 202);
    QCOMPARE(statusOf(router, request(Method::Get, "/x/other")), 404);
    QCOMPARE(statusOf(router, request(Method::Get, "/refused", true)), 400);
    // Only an upgrade request reaches a WebSocket route. A plain GET and a POST upgrade to /ws
    // both fall through to 404, so these routes also check the method.
    QCOMPARE(statusOf(router, request(Method::Get, "/ws", true)), 101);
    QCOMPARE(statusOf(router, request(Method::Get, "/ws")), 404);
    QCOMPARE(statusOf(router, request(Method::Post, "/ws", true)), 404);

    ExperienceRouter empty;
    // A router without routes gives no outcome at all.
    QCOMPARE(statusOf(empty, request(Method::Get, "/")), 0);
  }

  void jsonBodies_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("expected");
    // Only a JSON object is returned. Arrays, invalid JSON, malformed UTF-8 and an empty body all
    // produce an empty object.
    QTest::newRow("object") << QByteArray(R"({"serverIds":["a",1]})") << QByteArray(R"({"serverIds":["a",1]})");
    QTest::newRow("array") << QByteArray("[1]") << QByteArray("{}");
    QTest::newRow("not json") << QByteArray("{oops") << QByteArray("{}");
    QTest::newRow("malformed utf-8") << QByteArray("{\"a\":\"\xc3\x28\"}") << QByteArray("{}");
    QTest::newRow("empty") << QByteArray() << QByteArray("{}");
  }
  void jsonBodies() {
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, expected);
    ExperienceRequest request;
    request.body = body;
    QCOMPARE(QByteArray::fromStdString(boost::json::serialize(request.jsonBody())), expected);
  }

  void failureBodiesKeepTheirKeyOrder() {
    // The failure body writes success, then errorCode only when one is given, then message.
    // Non-ASCII text is written as raw UTF-8.
    const auto plain = ExperienceResponse::failure(404, QStringLiteral("通知不存在"));
    QCOMPARE(plain.status, 404);
    QCOMPARE(plain.contentType, QByteArray("application/json; charset=utf-8"));
    QCOMPARE(QString::fromUtf8(plain.body), QStringLiteral(R"({"success":false,"message":"通知不存在"})"));
    const auto coded = ExperienceResponse::failure(403, QStringLiteral("m"), QStringLiteral("EXPERIENCE_READONLY"));
    QCOMPARE(coded.body, QByteArray(R"({"success":false,"errorCode":"EXPERIENCE_READONLY","message":"m"})"));
  }
};

QTEST_GUILESS_MAIN(ExperienceRouterTest)
#include "test_experience_router.moc"
