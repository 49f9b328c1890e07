/*
 * Tests PanelHttp, the client that sends JSON GET and POST requests to a panel, against FakePanel,
 * a local server with scripted answers that records every request. Each test scripts answers and
 * builds PanelHttp from a base URL, an untrusted-certificate flag and options. It then drives the
 * returned task with runTask and checks either the PanelEnvelope value or the PanelError (kind,
 * message, code, status), together with what the panel received. The checks cover how statuses and
 * bodies are read, request encoding, single repetition of failed GETs, time limits, connection
 * reuse, the per-client certificate exception, redirects, cookies, and cancellation on close or
 * deletion.
 */
#include "core/panel_http.h"
#include "core/panel_network.h"
#include "support/fake_panel.h"
#include "support/panel_qtest.h"
#include "support/run_task.h"
#include "support/silent_server.h"

#include <QPointer>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

// Short limits keep the failing cases quick. The 1 s idle limit lets idleConnectionsClosed see the
// connection close well within its 5 s wait.
PanelHttpOptions quickOptions() {
  PanelHttpOptions options;
  options.connectTimeout = 3s;
  options.requestTimeout = 3s;
  options.idleTimeout = 1s;
  return options;
}

}  // namespace

class TestPanelHttp : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void answers_data();
  void answers();
  void answerWrittenInParts();
  void requestHeadersAndBody();
  void pathAndQueryOnTheWire();
  void attempts_data();
  void attempts();
  void wholeAnswerDeadline_data();
  void wholeAnswerDeadline();
  void connectLimit();
  void idleConnectionsClosed();
  void certificateRule();
  void certificateRuleIsExactHost_data();
  void certificateRuleIsExactHost();
  void redirects();
  void redirectedGetIsRepeatedOnce();
  void postsFollowNoRedirect_data();
  void postsFollowNoRedirect();
  void challengedPostIsAnAnswer_data();
  void challengedPostIsAnAnswer();
  void noCookies();
  void closeEndsRequestsInFlight();
  void deletedClientEndsRequestsInFlight();
  void mapTransportError();
};

void TestPanelHttp::answers_data() {
  QTest::addColumn<int>("status");
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<QByteArray>("challenge");  // the WWW-Authenticate header of the answer, if any
  QTest::addColumn<bool>("envelope");
  QTest::addColumn<PanelErrorKind>("kind");
  QTest::addColumn<QString>("message");
  QTest::addColumn<QString>("code");  // null: none

  const auto ok = PanelErrorKind::network;  // unused when an envelope is expected
  QTest::newRow("200 object") << 200 << QByteArray(R"({"success":true,"data":1})") << QByteArray() << true << ok
                              << QString() << QString();
  // The 400, 404 and 500 rows with an object body come back as envelopes for the caller to
  // inspect, while the 401 and 403 rows become errors.
  QTest::newRow("404 object is an envelope") << 404 << QByteArray(R"({"success":false,"message":"无"})") << QByteArray()
                                             << true << ok << QString() << QString();
  QTest::newRow("500 object is an envelope")
      << 500 << QByteArray("{}") << QByteArray() << true << ok << QString() << QString();
  QTest::newRow("400 object is an envelope")
      << 400 << QByteArray(R"({"status":0})") << QByteArray() << true << ok << QString() << QString();
  // A 401 becomes expired. Its message is found as in failureMessage, so the blank message is
  // skipped in favour of data, and its code is read from errorCode.
  QTest::newRow("401 with a data message")
      << 401 << QByteArray(R"({"message":"  ","data":"会话失效","errorCode":"TOKEN_EXPIRED"})") << QByteArray() << false
      << PanelErrorKind::expired << "会话失效"
      << "TOKEN_EXPIRED";
  // With no readable message, the expired error carries a fixed fallback text.
  QTest::newRow("401 not JSON") << 401 << QByteArray("Unauthorized") << QByteArray() << false << PanelErrorKind::expired
                                << "登录已过期" << QString();
  QTest::newRow("401 with a challenge") << 401 << QByteArray(R"({"message":"令牌无效"})")
                                        << QByteArray("Bearer realm=\"panel\"") << false << PanelErrorKind::expired
                                        << "令牌无效" << QString();
  // Qt must not take these over: no second request with other credentials, and the panel's message.
  QTest::newRow("401 with an NTLM challenge") << 401 << QByteArray(R"({"message":"令牌无效"})") << QByteArray("NTLM")
                                              << false << PanelErrorKind::expired << "令牌无效" << QString();
  QTest::newRow("401 with a Negotiate challenge")
      << 401 << QByteArray(R"({"message":"令牌无效"})") << QByteArray("Negotiate, NTLM") << false
      << PanelErrorKind::expired << "令牌无效" << QString();
  QTest::newRow("401 with a Basic challenge")
      << 401 << QByteArray(R"({"message":"令牌无效"})") << QByteArray("Basic realm=\"panel\"") << false
      << PanelErrorKind::expired << "令牌无效" << QString();
  // A name cut inside an emoji: valid JSON with half a surrogate pair.
  QTest::newRow("401 message with half a surrogate pair")
      << 401 << QByteArray(R"({"message":"节点-\ud83d 已失效"})") << QByteArray() << false << PanelErrorKind::expired
      << QStringView(u"节点-\uFFFD 已失效").toString() << QString();
  // A numeric errorCode gives no code, and the message falls back to the fixed expired text, as
  // the envelope rules imply.
  QTest::newRow("401 numeric code is no code") << 401 << QByteArray(R"({"errorCode":7})") << QByteArray() << false
                                               << PanelErrorKind::expired << "登录已过期" << QString();
  QTest::newRow("403 with message and code") << 403 << QByteArray(R"({"message":"只读设备","code":"SCOPE_READONLY"})")
                                             << QByteArray() << false << PanelErrorKind::forbidden << "只读设备"
                                             << "SCOPE_READONLY";
  // A 403 with an empty body carries the fixed forbidden text.
  QTest::newRow("403 empty") << 403 << QByteArray() << QByteArray() << false << PanelErrorKind::forbidden
                             << "没有权限执行这个操作" << QString();
  // A 200 whose body is JSON but not an object is a format error, not an envelope.
  QTest::newRow("200 array") << 200 << QByteArray("[]") << QByteArray() << false << PanelErrorKind::format
                             << "面板返回格式不兼容" << QString();
  QTest::newRow("200 scalar") << 200 << QByteArray("\"ok\"") << QByteArray() << false << PanelErrorKind::format
                              << "面板返回格式不兼容" << QString();
  QTest::newRow("200 empty") << 200 << QByteArray() << QByteArray() << false << PanelErrorKind::format
                             << "面板返回格式不兼容" << QString();
  // Invalid UTF-8 inside a string is a format error, whereas the lone surrogate row above gets
  // U+FFFD in its message.
  QTest::newRow("200 invalid UTF-8") << 200 << QByteArray("{\"message\":\"\xff\xfe\"}") << QByteArray() << false
                                     << PanelErrorKind::format << "面板返回格式不兼容" << QString();
  // Text after the closing brace makes the whole body unreadable.
  QTest::newRow("200 trailing garbage") << 200 << QByteArray("{} x") << QByteArray() << false << PanelErrorKind::format
                                        << "面板返回格式不兼容" << QString();
  // A non-JSON 502 is a format error, and like every error row it keeps the HTTP status, as
  // checked at the end of answers.
  QTest::newRow("502 HTML") << 502 << QByteArray("<html>bad gateway</html>") << QByteArray() << false
                            << PanelErrorKind::format << "面板返回格式不兼容" << QString();
}

void TestPanelHttp::answers() {
  QFETCH(int, status);
  QFETCH(QByteArray, body);
  QFETCH(QByteArray, challenge);
  QFETCH(bool, envelope);
  QFETCH(PanelErrorKind, kind);
  QFETCH(QString, message);
  QFETCH(QString, code);

  FakePanel panel;
  QVERIFY(panel.listen());
  FakeAnswer answer = FakeAnswer::raw(status, body);
  // The WWW-Authenticate header is added only on rows that supply a challenge.
  if (!challenge.isEmpty()) answer = answer.withHeader("WWW-Authenticate", challenge);
  panel.setAnswer("GET", "/api/x", answer);
  PanelHttp http(panel.baseUrl(), false, quickOptions());

  const auto outcome = runTask(http.getJson(QStringLiteral("api/x"), QStringLiteral("t")));
  QVERIFY(outcome.finished);
  // Exactly one request reaches the panel, so a challenge triggers no second request with other
  // credentials.
  QCOMPARE(panel.count("GET", "/api/x"), 1);
  QCOMPARE(panel.requests().last().header("Authorization"), QByteArray("Bearer t"));
  if (envelope) {
    QVERIFY2(outcome.value, outcome.error ? qPrintable(outcome.error->message()) : "no envelope");
    QCOMPARE(outcome.value->statusCode, status);
    QCOMPARE(outcome.value->body, boost::json::parse(body.constData()).as_object());
    return;
  }
  QVERIFY(outcome.error);
  QCOMPARE(outcome.error->kind(), kind);
  QCOMPARE(outcome.error->message(), message);
  QCOMPARE(outcome.error->code().has_value(), !code.isNull());
  if (!code.isNull()) QCOMPARE(*outcome.error->code(), code);
  // Every error row carries the HTTP status it came with.
  QCOMPARE(outcome.error->statusCode(), std::optional<int>(status));
}

void TestPanelHttp::answerWrittenInParts() {
  // An answer without a length, its body ending with the connection.
  FakePanel panel;
  QVERIFY(panel.listen());
  panel.setAnswer("GET", "/stream", FakeAnswer::hold());
  // The held exchange is written by hand: a head with no length, half the body, then the rest 50
  // ms later. finish then closes the connection, which marks the end of a body without a length.
  connect(&panel, &FakePanel::exchangeHeld, this, [](FakeExchange* exchange) {
    exchange->writeHead(200, {{"Content-Type", "application/json"}});
    exchange->write("{\"success\":");
    QTimer::singleShot(50, exchange, [exchange] {
      exchange->write("true}");
      exchange->finish();
    });
  });
  PanelHttp http(panel.baseUrl(), false, quickOptions());
  const auto whole = runTask(http.getJson(QStringLiteral("stream"), QString()));
  QVERIFY2(whole.succeeded(), whole.error ? qPrintable(whole.error->message()) : "");
  QVERIFY(whole.value->isSuccess());

  // Cut off in the middle of a body of announced length: not an answer.
  panel.setAnswer("POST", "/cut", FakeAnswer::hold());
  // The first handler is disconnected so it does not also write into the POST's held exchange.
  disconnect(&panel, &FakePanel::exchangeHeld, this, nullptr);
  connect(&panel, &FakePanel::exchangeHeld, this, [](FakeExchange* exchange) {
    // 40 bytes are announced but fewer are sent before the drop, so this counts as a network
    // failure rather than a format error.
    exchange->writeHead(200, {{"Content-Length", "40"}});
    exchange->write("{\"success\":true,");
    QTimer::singleShot(50, exchange, &FakeExchange::drop);
  });
  const auto cut = runTask(http.postJson(QStringLiteral("cut"), {}));
  QVERIFY(cut.error);
  QCOMPARE(cut.error->kind(), PanelErrorKind::network);
  // Two held exchanges, one per request, show the cut POST was not sent a second time.
  QCOMPARE(panel.heldExchanges().size(), 2);
}

void TestPanelHttp::requestHeadersAndBody() {
  FakePanel panel;
  QVERIFY(panel.listen());
  panel.setAnswer("GET", "/a", FakeAnswer::json(200, boost::json::object{{"success", true}}));
  panel.setAnswer("POST", "/b", FakeAnswer::json(200, boost::json::object{{"success", true}}));
  PanelHttp http(panel.baseUrl(), false, quickOptions());

  QVERIFY(runTask(http.getJson(QStringLiteral("a"), QStringLiteral("tok"))).succeeded());
  QVERIFY(runTask(http.getJson(QStringLiteral("a"), QString())).succeeded());
  boost::json::object body;
  body["z"] = 1;
  body["a"] = 2.0;
  body["s"] = "引号\"";
  QVERIFY(runTask(http.postJson(QStringLiteral("b"), body, QStringLiteral("tok"))).succeeded());
  QVERIFY(runTask(http.postJson(QStringLiteral("b"), {})).succeeded());

  const QList<FakeRequest> gets = panel.requests("GET", "/a");
  QCOMPARE(gets.size(), 2);
  QCOMPARE(gets[0].header("Accept"), QByteArray("application/json"));
  QCOMPARE(gets[0].header("Authorization"), QByteArray("Bearer tok"));
  QVERIFY(!gets[1].hasHeader("Authorization"));  // an empty token sends none

  const QList<FakeRequest> posts = panel.requests("POST", "/b");
  QCOMPARE(posts.size(), 2);
  QCOMPARE(posts[0].header("Content-Type"), QByteArray("application/json"));
  QCOMPARE(posts[0].header("Accept"), QByteArray("application/json"));
  QCOMPARE(posts[0].header("Authorization"), QByteArray("Bearer tok"));
  // The exact bytes: keys in insertion order z, a, s; the double 2.0 keeps its ".0"; non-ASCII
  // text as raw UTF-8; and the quote escaped.
  QCOMPARE(posts[0].body, QByteArray("{\"z\":1,\"a\":2.0,\"s\":\"引号\\\"\"}"));
  QVERIFY(!posts[1].hasHeader("Authorization"));
  // An empty body object goes out as "{}".
  QCOMPARE(posts[1].body, QByteArray("{}"));
}

void TestPanelHttp::pathAndQueryOnTheWire() {
  FakePanel panel;
  QVERIFY(panel.listen());
  // Expected wire path: the base path /base comes first, the existing %2F is kept, and the blank
  // becomes %20.
  const QString path = QStringLiteral("/base/api/files/a%2Fb/c%20d");
  panel.setAnswer("GET", path, FakeAnswer::json(200, boost::json::object{{"success", true}}));
  QUrl base = panel.baseUrl();
  base.setPath(QStringLiteral("/base"));
  PanelHttp http(base, false, quickOptions());

  const QString value = QStringLiteral("a+b & c=d #e/f 中");
  const auto outcome =
      runTask(http.getJson(QStringLiteral("api/files/a%2Fb/c d"), QString(),
                           {{QStringLiteral("cursor"), value}, {QStringLiteral("n"), QStringLiteral("1")}}));
  QVERIFY(outcome.succeeded());
  const FakeRequest request = panel.requests().last();
  QCOMPARE(request.path, path);
  // The value is fully escaped in the raw query, n=1 follows in order, and decoding the items must
  // give back the original value.
  QCOMPARE(request.rawQuery, QStringLiteral("cursor=a%2Bb%20%26%20c%3Dd%20%23e%2Ff%20%E4%B8%AD&n=1"));
  const auto items = request.queryItems();
  QCOMPARE(items.size(), 2);
  QCOMPARE(items[0].second, value);
}

void TestPanelHttp::attempts_data() {
  QTest::addColumn<QByteArray>("method");
  QTest::addColumn<QList<FakeAnswer>>("answers");  // queued in order; later requests get the last
  QTest::addColumn<int>("attempts");
  QTest::addColumn<bool>("succeeds");
  QTest::addColumn<PanelErrorKind>("kind");

  const FakeAnswer dropped = FakeAnswer::drop();
  const FakeAnswer fine = FakeAnswer::json(200, boost::json::object{{"success", true}});
  const FakeAnswer expired = FakeAnswer::json(401, boost::json::object{});
  const FakeAnswer forbidden = FakeAnswer::json(403, boost::json::object{});
  // A 200 with an array body is a format error.
  const FakeAnswer unreadable = FakeAnswer::raw(200, "[]");
  // A dropped GET is sent once more. Two drops end in a network error after two requests, and a
  // drop followed by an answer succeeds.
  QTest::newRow("GET network twice") << QByteArray("GET") << QList<FakeAnswer>{dropped, dropped} << 2 << false
                                     << PanelErrorKind::network;
  QTest::newRow("GET network then answer")
      << QByteArray("GET") << QList<FakeAnswer>{dropped, fine} << 2 << true << PanelErrorKind::network;
  // Expired, forbidden and format failures are not repeated, so the queued fine answer is never
  // used.
  QTest::newRow("GET expired once") << QByteArray("GET") << QList<FakeAnswer>{expired, fine} << 1 << false
                                    << PanelErrorKind::expired;
  QTest::newRow("GET forbidden once") << QByteArray("GET") << QList<FakeAnswer>{forbidden, fine} << 1 << false
                                      << PanelErrorKind::forbidden;
  QTest::newRow("GET format once") << QByteArray("GET") << QList<FakeAnswer>{unreadable, fine} << 1 << false
                                   << PanelErrorKind::format;
  // A POST is not repeated after a network failure.
  QTest::newRow("POST network once") << QByteArray("POST") << QList<FakeAnswer>{dropped, fine} << 1 << false
                                     << PanelErrorKind::network;
}

void TestPanelHttp::attempts() {
  QFETCH(QByteArray, method);
  QFETCH(QList<FakeAnswer>, answers);
  QFETCH(int, attempts);
  QFETCH(bool, succeeds);
  QFETCH(PanelErrorKind, kind);

  FakePanel panel;
  QVERIFY(panel.listen());
  for (const FakeAnswer& answer : answers) panel.queueAnswer(method, "/x", answer);
  // The fallback answer is the last queued one, so any request beyond the queue still gets a
  // defined answer.
  panel.setAnswer(method, "/x", answers.last());
  PanelHttp http(panel.baseUrl(), false, quickOptions());

  const auto outcome = method == "GET" ? runTask(http.getJson(QStringLiteral("x"), QStringLiteral("t")))
                                       : runTask(http.postJson(QStringLiteral("x"), {}, QStringLiteral("t")));
  QVERIFY(outcome.finished);
  QCOMPARE(outcome.succeeded(), succeeds);
  if (!succeeds) QCOMPARE(outcome.error->kind(), kind);
  // The number of requests that reached /x must equal the expected attempts.
  QCOMPARE(panel.count(method, "/x"), attempts);
}

void TestPanelHttp::wholeAnswerDeadline_data() {
  QTest::addColumn<FakeAnswer>("answer");
  QTest::addColumn<bool>("succeeds");
  QTest::newRow("no answer") << FakeAnswer::stall() << false;
  QTest::newRow("head but not the whole body") << FakeAnswer::partial(200, "{\"success\":", 100) << false;
  QTest::newRow("slow answer within the limit")
      << FakeAnswer::json(200, boost::json::object{{"success", true}}).after(100ms) << true;
}

void TestPanelHttp::wholeAnswerDeadline() {
  QFETCH(FakeAnswer, answer);
  QFETCH(bool, succeeds);
  FakePanel panel;
  QVERIFY(panel.listen());
  panel.setAnswer("POST", "/slow", answer);
  // The failures meet a short limit; the slow answer keeps the usual 3 s, far beyond its own wait and
  // its delivery also on a loaded machine.
  PanelHttpOptions options = quickOptions();
  if (!succeeds) options.requestTimeout = 400ms;
  PanelHttp http(panel.baseUrl(), false, options);

  // A failure comes from the limit: the request still runs when a probe of 300 ms has fired.
  const auto [outcome, runningAtProbe] = runTaskPast(http.postJson(QStringLiteral("slow"), {}), 300ms);
  QVERIFY(outcome.finished);
  QCOMPARE(outcome.succeeded(), succeeds);
  if (!succeeds) {
    QCOMPARE(outcome.error->kind(), PanelErrorKind::network);
    // The fixed network text, and no status because no whole answer arrived.
    QCOMPARE(outcome.error->message(), kNetworkFailureText);
    QVERIFY(!outcome.error->statusCode());
    QVERIFY(runningAtProbe);
  }
}

void TestPanelHttp::connectLimit() {
  SilentServer silent;
  QVERIFY(silent.listen());
  PanelHttpOptions options = quickOptions();
  options.connectTimeout = 300ms;
  options.requestTimeout = 1h;  // an end within the wait below is the connect limit's
  PanelHttp http(silent.url(QStringLiteral("https")), false, options);

  // The 30 s wait is far beyond the 300 ms connect limit and far below the one-hour request limit.
  const auto outcome = runTask(http.postJson(QStringLiteral("x"), {}), 30s);
  QVERIFY2(outcome.finished, "the connect limit, not the request limit, ends it");
  QVERIFY(outcome.error);
  QCOMPARE(outcome.error->kind(), PanelErrorKind::network);

  // Once connected, the connect limit no longer counts: a slow answer still arrives.
  FakePanel panel;
  QVERIFY(panel.listen());
  // The 800 ms delay is longer than the 300 ms connect limit, yet the answer arrives, because the
  // connect limit stops counting once connected.
  panel.setAnswer("POST", "/x", FakeAnswer::json(200, boost::json::object{}).after(800ms));
  PanelHttp slow(panel.baseUrl(), false, options);
  QVERIFY(runTask(slow.postJson(QStringLiteral("x"), {}), 10s).succeeded());
}

void TestPanelHttp::idleConnectionsClosed() {
  FakePanel panel;
  QVERIFY(panel.listen());
  panel.setAnswer("GET", "/x", FakeAnswer::json(200, boost::json::object{}));
  PanelHttp http(panel.baseUrl(), false, quickOptions());  // idle limit 1 s

  QVERIFY(runTask(http.getJson(QStringLiteral("x"), QString())).succeeded());
  QVERIFY(runTask(http.getJson(QStringLiteral("x"), QString())).succeeded());
  // Kept alive between requests that follow closely...
  QCOMPARE(panel.requests()[0].connection, panel.requests()[1].connection);
  QCOMPARE(panel.openConnectionCount(), 1);
  // ...and closed once idle for the limit (Qt's own default is minutes).
  QTRY_COMPARE_WITH_TIMEOUT(panel.openConnectionCount(), 0, 5000);
}

void TestPanelHttp::certificateRule() {
  const TestCertificate& certificate = TestCertificate::shared();
  // The test is skipped, with the stated reason, when no test certificate is available.
  if (!certificate.isValid()) QSKIP(qPrintable(certificate.problem()));
  const QSslConfiguration defaults = QSslConfiguration::defaultConfiguration();
  FakePanel panel;
  QVERIFY(panel.listenTls(certificate));
  panel.setAnswer("GET", "/x", FakeAnswer::json(200, boost::json::object{{"success", true}}));

  // With the flag off, the untrusted certificate gives a tls error with the fixed text and neither
  // code nor status.
  PanelHttp strict(panel.baseUrl(), false, quickOptions());
  auto outcome = runTask(strict.getJson(QStringLiteral("x"), QString()));
  QVERIFY(outcome.error);
  QCOMPARE(outcome.error->kind(), PanelErrorKind::tls);
  QCOMPARE(outcome.error->message(), kTlsFailureText);
  QVERIFY(!outcome.error->code() && !outcome.error->statusCode());
  QCOMPARE(panel.tlsHandshakeCount(), 1);  // a tls failure is not sent again

  // With the flag on, this client accepts the certificate for the base URL's host and gets the
  // answer.
  PanelHttp trusting(panel.baseUrl(), true, quickOptions());
  outcome = runTask(trusting.getJson(QStringLiteral("x"), QString()));
  QVERIFY2(outcome.succeeded(), outcome.error ? qPrintable(outcome.error->message()) : "");
  QCOMPARE(outcome.value->statusCode, 200);

  // The exception belongs to that client alone.
  PanelHttp other(panel.baseUrl(), false, quickOptions());
  outcome = runTask(other.getJson(QStringLiteral("x"), QString()));
  QVERIFY(outcome.error);
  QCOMPARE(outcome.error->kind(), PanelErrorKind::tls);
  // The default SSL configuration is unchanged, and only the trusting client's request reached /x.
  QVERIFY(QSslConfiguration::defaultConfiguration() == defaults);
  QCOMPARE(panel.count("GET", "/x"), 1);
}

void TestPanelHttp::certificateRuleIsExactHost_data() {
  QTest::addColumn<QString>("base");
  QTest::addColumn<bool>("flag");
  QTest::addColumn<QString>("host");
  QTest::addColumn<bool>("accepted");
  QTest::newRow("flag off") << "https://panel.example.com" << false << "panel.example.com" << false;
  // Acceptance needs the flag and a host exactly equal to the base URL's host. Port and path do
  // not matter, while another host, a parent-domain base, an address standing for the name, or an
  // empty host is refused.
  QTest::newRow("same host") << "https://panel.example.com:8443/p" << true << "panel.example.com" << true;
  QTest::newRow("other host") << "https://panel.example.com" << true << "evil.example.com" << false;
  QTest::newRow("subdomain") << "https://example.com" << true << "panel.example.com" << false;
  QTest::newRow("address for name") << "https://localhost" << true << "127.0.0.1" << false;
  QTest::newRow("empty host") << "https://panel.example.com" << true << "" << false;
}

void TestPanelHttp::certificateRuleIsExactHost() {
  QFETCH(QString, base);
  QFETCH(bool, flag);
  QFETCH(QString, host);
  QFETCH(bool, accepted);
  QCOMPARE(PanelNetwork::acceptsUntrustedCertificate(QUrl(base), flag, host), accepted);
}

void TestPanelHttp::redirects() {
  FakePanel panel;
  FakePanel elsewhere;
  QVERIFY(panel.listen());
  QVERIFY(elsewhere.listen());
  // A relative Location on the same origin is followed, and the Authorization header goes along
  // with it.
  panel.setAnswer("GET", "/moved", FakeAnswer::raw(302, {}).withHeader("Location", "/new"));
  panel.setAnswer("GET", "/new", FakeAnswer::json(200, boost::json::object{{"at", "new"}}));
  const QByteArray foreign = elsewhere.baseUrl().toEncoded() + "/steal";
  // The absolute Location points at the other FakePanel, a different origin. Following it fails
  // with a network error, and that server receives nothing.
  panel.setAnswer("GET", "/away", FakeAnswer::raw(302, {}).withHeader("Location", foreign));
  elsewhere.setAnswer("GET", "/steal", FakeAnswer::json(200, boost::json::object{}));
  PanelHttp http(panel.baseUrl(), false, quickOptions());

  const auto same = runTask(http.getJson(QStringLiteral("moved"), QStringLiteral("tok")));
  QVERIFY(same.succeeded());
  QCOMPARE(same.value->body.at("at"), "new");
  QCOMPARE(panel.requests("GET", "/new").last().header("Authorization"), QByteArray("Bearer tok"));

  const auto away = runTask(http.getJson(QStringLiteral("away"), QStringLiteral("tok")));
  QVERIFY(away.error);
  QCOMPARE(away.error->kind(), PanelErrorKind::network);
  QCOMPARE(elsewhere.requests().size(), 0);  // the token never left the origin
}

// The repetition after a network failure belongs to the request, however many hops it took.
void TestPanelHttp::redirectedGetIsRepeatedOnce() {
  FakePanel panel;
  QVERIFY(panel.listen());
  // The last hop stalls until the request's time limit: a failure Qt does not repeat by itself, so
  // the request is sent once more.
  panel.setAnswer("GET", "/hop", FakeAnswer::raw(302, {}).withHeader("Location", "/end"));
  // /end never answers, so the 500 ms request limit ends the attempt.
  panel.setAnswer("GET", "/end", FakeAnswer::stall());
  PanelHttpOptions options = quickOptions();
  options.requestTimeout = 500ms;
  PanelHttp http(panel.baseUrl(), false, options);

  const auto failed = runTask(http.getJson(QStringLiteral("hop"), QStringLiteral("t")));
  QVERIFY(failed.error);
  QCOMPARE(failed.error->kind(), PanelErrorKind::network);
  // The request went out again from its first hop. (How Qt spreads the hops over connections,
  // and whether a stalled connection's last hop reaches the panel before the abort, varies.)
  QTRY_VERIFY(panel.count("GET", "/hop") >= 2);
  QVERIFY(panel.count("GET", "/end") >= 1);
}

void TestPanelHttp::postsFollowNoRedirect_data() {
  QTest::addColumn<int>("status");
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<bool>("envelope");
  // A POST does not follow a redirect. A 302 with no body is a format error that keeps its status,
  // and a 303 or 307 with a JSON object comes back as an envelope.
  QTest::newRow("302 without a body") << 302 << QByteArray() << false;
  QTest::newRow("303 with a JSON body") << 303 << QByteArray(R"({"success":false,"message":"moved"})") << true;
  QTest::newRow("307 with a JSON body") << 307 << QByteArray(R"({"success":false})") << true;
}

void TestPanelHttp::postsFollowNoRedirect() {
  QFETCH(int, status);
  QFETCH(QByteArray, body);
  QFETCH(bool, envelope);
  FakePanel panel;
  QVERIFY(panel.listen());
  panel.setAnswer("POST", "/login", FakeAnswer::raw(status, body).withHeader("Location", "/elsewhere"));
  panel.setAnswer("GET", "/elsewhere", FakeAnswer::json(200, boost::json::object{{"success", true}}));
  panel.setAnswer("POST", "/elsewhere", FakeAnswer::json(200, boost::json::object{{"success", true}}));
  PanelHttp http(panel.baseUrl(), false, quickOptions());

  const auto outcome = runTask(http.postJson(QStringLiteral("login"), {{"a", 1}}));
  QVERIFY(outcome.finished);
  // Exactly one request in total, so neither the GET nor the POST answer at /elsewhere was
  // fetched.
  QCOMPARE(panel.requests().size(), 1);
  if (envelope) {
    QVERIFY2(outcome.value, outcome.error ? qPrintable(outcome.error->message()) : "no envelope");
    QCOMPARE(outcome.value->statusCode, status);
    QCOMPARE(outcome.value->body, boost::json::parse(body.constData()).as_object());
  } else {
    QVERIFY(outcome.error);
    QCOMPARE(outcome.error->kind(), PanelErrorKind::format);
    QCOMPARE(outcome.error->statusCode(), std::optional<int>(status));
  }
}

// A challenged 401 to a POST is read like any 401, so token renewal can follow.
void TestPanelHttp::challengedPostIsAnAnswer_data() {
  QTest::addColumn<QByteArray>("challenge");
  QTest::newRow("NTLM") << QByteArray("NTLM");
  QTest::newRow("Negotiate") << QByteArray("Negotiate");
  QTest::newRow("Basic") << QByteArray("Basic realm=\"panel\"");
}

void TestPanelHttp::challengedPostIsAnAnswer() {
  QFETCH(QByteArray, challenge);
  FakePanel panel;
  QVERIFY(panel.listen());
  panel.setAnswer("POST", "/x",
                  FakeAnswer::json(401, boost::json::object{{"message", "令牌无效"}, {"code", "T"}})
                      .withHeader("WWW-Authenticate", challenge));
  PanelHttp http(panel.baseUrl(), false, quickOptions());

  const auto outcome = runTask(http.postJson(QStringLiteral("x"), {}, QStringLiteral("t")));
  QVERIFY(outcome.error);
  QCOMPARE(outcome.error->kind(), PanelErrorKind::expired);
  QCOMPARE(outcome.error->message(), QStringLiteral("令牌无效"));
  QCOMPARE(outcome.error->code(), std::optional<QString>(QStringLiteral("T")));
  // One request with the original bearer token, so no second request with other credentials was
  // made.
  QCOMPARE(panel.count("POST", "/x"), 1);
  QCOMPARE(panel.requests().last().header("Authorization"), QByteArray("Bearer t"));
}

void TestPanelHttp::noCookies() {
  FakePanel panel;
  QVERIFY(panel.listen());
  panel.setAnswer("GET", "/x",
                  FakeAnswer::json(200, boost::json::object{}).withHeader("Set-Cookie", "sid=secret; Path=/"));
  PanelHttp http(panel.baseUrl(), false, quickOptions());
  QVERIFY(runTask(http.getJson(QStringLiteral("x"), QString())).succeeded());
  QVERIFY(runTask(http.getJson(QStringLiteral("x"), QString())).succeeded());
  QCOMPARE(panel.requests().size(), 2);
  // The second request carries no Cookie header, so the cookie was not stored.
  QVERIFY(!panel.requests()[1].hasHeader("Cookie"));
}

void TestPanelHttp::closeEndsRequestsInFlight() {
  FakePanel panel;
  QVERIFY(panel.listen());
  panel.setAnswer("GET", "/stall", FakeAnswer::stall());
  panel.setAnswer("POST", "/stall", FakeAnswer::stall());
  PanelHttpOptions options = quickOptions();
  options.requestTimeout = 1h;  // an end within the wait below is the close's
  PanelHttp http(panel.baseUrl(), false, options);

  auto state = std::make_shared<std::vector<std::optional<PanelError>>>();
  auto first = http.getJson(QStringLiteral("stall"), QString());
  auto second = http.postJson(QStringLiteral("stall"), {});
  // Wait until both requests have reached the panel, so that close meets them in flight.
  QTRY_COMPARE(panel.requests().size(), 2);

  // close ends both pending tasks with the fixed network text.
  http.close();
  QVERIFY(http.isClosed());
  const auto getOutcome = runTask(std::move(first), 30s);
  const auto postOutcome = runTask(std::move(second), 30s);
  for (const auto* outcome : {&getOutcome, &postOutcome}) {
    QVERIFY(outcome->finished);
    QVERIFY(outcome->error);
    QCOMPARE(outcome->error->kind(), PanelErrorKind::network);
    QCOMPARE(outcome->error->message(), kNetworkFailureText);
  }
  QCOMPARE(panel.requests().size(), 2);  // the closed GET is not sent again

  // Later requests fail at once, without reaching the panel.
  const auto later = runTask(http.getJson(QStringLiteral("stall"), QString()), 1s);
  QVERIFY(later.error);
  QCOMPARE(later.error->kind(), PanelErrorKind::network);
  const auto webSocket = runTask(http.connectWebSocket(QStringLiteral("ws"), QString()), 1s);
  QVERIFY(webSocket.error);
  QCOMPARE(webSocket.error->kind(), PanelErrorKind::network);
  QCOMPARE(panel.requests().size(), 2);
}

void TestPanelHttp::deletedClientEndsRequestsInFlight() {
  FakePanel panel;
  QVERIFY(panel.listen());
  panel.setAnswer("GET", "/stall", FakeAnswer::stall());
  auto* http = new PanelHttp(panel.baseUrl(), false, quickOptions());
  auto task = http->getJson(QStringLiteral("stall"), QString());
  QTRY_COMPARE(panel.requests().size(), 1);
  // Deleting the client while a request stalls still ends the task, with a network error within 5
  // s.
  delete http;
  const auto outcome = runTask(std::move(task), 5s);
  QVERIFY(outcome.error);
  QCOMPARE(outcome.error->kind(), PanelErrorKind::network);
}

void TestPanelHttp::mapTransportError() {
  const PanelError own(PanelErrorKind::revoked, QStringLiteral("x"), QStringLiteral("c"), 401);
  // A PanelError passed in comes back unchanged, with its kind, code and status.
  const PanelError same = PanelHttp::mapTransportError(std::make_exception_ptr(own));
  QCOMPARE(same.kind(), PanelErrorKind::revoked);
  QCOMPARE(same.code(), own.code());
  QCOMPARE(same.statusCode(), own.statusCode());

  // Any other exception type maps to network.
  QCOMPARE(PanelHttp::mapTransportError(std::make_exception_ptr(std::runtime_error("x"))).kind(),
           PanelErrorKind::network);
  // For reply errors, the SSL handshake failure maps to tls, while cancellation and host-not-found
  // map to network.
  QCOMPARE(PanelHttp::mapTransportError(QNetworkReply::SslHandshakeFailedError).kind(), PanelErrorKind::tls);
  QCOMPARE(PanelHttp::mapTransportError(QNetworkReply::OperationCanceledError).kind(), PanelErrorKind::network);
  QCOMPARE(PanelHttp::mapTransportError(QNetworkReply::HostNotFoundError).kind(), PanelErrorKind::network);
  // These three socket SSL errors each map to tls.
  for (auto error : {QAbstractSocket::SslHandshakeFailedError, QAbstractSocket::SslInternalError,
                     QAbstractSocket::SslInvalidUserDataError})
    QCOMPARE(PanelHttp::mapTransportError(error).kind(), PanelErrorKind::tls);
  // A refused connection maps to network with the fixed text and neither code nor status.
  const PanelError refused = PanelHttp::mapTransportError(QAbstractSocket::ConnectionRefusedError);
  QCOMPARE(refused.kind(), PanelErrorKind::network);
  QCOMPARE(refused.message(), kNetworkFailureText);
  QVERIFY(!refused.code() && !refused.statusCode());
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestPanelHttp)
#include "test_panel_http.moc"
