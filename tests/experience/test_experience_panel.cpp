/*
 * Tests ExperiencePanel, the loopback HTTP and WebSocket server behind experience mode: its
 * binding, sign-in token, bearer check, refusals, failure handling, shutdown, statistics routes,
 * the stats push socket, Host and Origin checks, and log suppression. The helpers reach the panel
 * three ways: send for ordinary requests through QNetworkAccessManager, openSocket through
 * QWebSocket, and rawExchange over a bare TCP socket when the exact headers or the status line
 * matter. The test class also reads the panel's m_router and m_timers directly to add routes and
 * inspect push timers. init gives each slot a fresh default panel, and some slots replace it with
 * one built from their own Options.
 */
#include "experience/experience_panel.h"

#include "nodes/stats_mapper.h"

#include <QCoro/QCoroNetworkReply>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

#include <boost/json.hpp>

#include <chrono>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// error is set when no HTTP answer came, and status is then 0. contentLength keeps the raw header
// so tests can compare it with the body's byte count.
struct Answer {
  int status = 0;
  QNetworkReply::NetworkError error = QNetworkReply::NoError;
  QByteArray contentType;
  QByteArray contentLength;
  QByteArray body;
};

// Blocks until the reply finishes. An authorization that is null adds no header, while an empty
// but non-null one would be sent.
Answer send(QNetworkAccessManager& nam, const QUrl& base, const QByteArray& method, const QString& path,
            const QByteArray& authorization = {}, const QByteArray& body = {}) {
  // The path as given, percent-encodings kept, and an optional query behind "?".
  QUrl url = base;
  // Splits at the first "?" only; any later "?" stays in the query.
  const qsizetype query = path.indexOf(QLatin1Char('?'));
  // TolerantMode keeps percent-encodings as written, so "/stats/%68k1/traffic" reaches the panel
  // still encoded.
  url.setPath(query < 0 ? path : path.left(query), QUrl::TolerantMode);
  if (query >= 0) url.setQuery(path.mid(query + 1));
  QNetworkRequest request(url);
  if (!authorization.isNull()) request.setRawHeader("Authorization", authorization);
  // The JSON content type is set only when there is a body; bodiless requests carry none.
  if (!body.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  QNetworkReply* reply = nam.sendCustomRequest(request, method, body);
  QCoro::waitFor(qCoro(reply).waitForFinished());
  Answer answer;
  answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  answer.error = reply->error();
  answer.contentType = reply->rawHeader("Content-Type");
  answer.contentLength = reply->rawHeader("Content-Length");
  answer.body = reply->readAll();
  reply->deleteLater();
  return answer;
}

// Builds the exact failure text byte for byte. The message is pasted in unescaped, so it must not
// contain quotes or backslashes.
QByteArray failureBody(const char* message) { return QByteArray(R"({"success":false,"message":")") + message + "\"}"; }

// Opens a WebSocket and waits until it is open or has failed.
bool openSocket(QWebSocket& socket, const QUrl& url, const QByteArray& authorization) {
  // An empty authorization adds no header, which lets tests open a socket without a token.
  QNetworkRequest request(url);
  if (!authorization.isEmpty()) request.setRawHeader("Authorization", authorization);
  QSignalSpy connected(&socket, &QWebSocket::connected);
  QSignalSpy failed(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error));
  socket.open(request);
  // Waits up to 5 s for either signal and reports success only if connected fired. A refusal
  // leaves the reason in errorString.
  return QTest::qWaitFor([&] { return !connected.isEmpty() || !failed.isEmpty(); }, 5000) && !connected.isEmpty();
}

// Writes one raw request and reads until the peer has answered a whole JSON body or closed.
QByteArray rawExchange(quint16 port, const QByteArray& request) {
  // Returns an empty array if the TCP connect does not succeed within 2 s.
  QTcpSocket raw;
  raw.connectToHost(QHostAddress::LocalHost, port);
  if (!raw.waitForConnected(2000)) return {};
  raw.write(request);
  QByteArray received;
  (void)QTest::qWaitFor(
      [&] {
        raw.waitForReadyRead(50);
        received += raw.readAll();
        // Stops once the peer closes, the data so far ends with "}" (a whole JSON body), or a 101
        // answer arrives, since no body follows a protocol switch. After 5 s it gives up and
        // returns whatever it got.
        return raw.state() == QAbstractSocket::UnconnectedState || received.endsWith("}") ||
               received.startsWith("HTTP/1.1 101");
      },
      5000);
  return received;
}

// The header block needs a fixed, well-formed key but no real handshake check on the client side.
// extraHeaders must end each line in CRLF, and the final CRLF ends the block. No Host is sent
// unless extraHeaders contains one.
QByteArray upgradeRequest(const QByteArray& path, const QByteArray& extraHeaders) {
  return "GET " + path +
         " HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
         extraHeaders + "\r\n";
}

// A JSON value of a body at a pointer, as text; "#n" for an array of n items, "keys:a,b" for an object's
// keys; "missing" when there is none.
QByteArray valueAt(const QByteArray& body, const QByteArray& pointer) {
  // Returns "not json" when the whole body fails to parse.
  boost::system::error_code ec;
  const boost::json::value parsed = boost::json::parse(body.toStdString(), ec);
  if (ec) return "not json";
  // An empty pointer selects the whole document, which is how rows check top-level keys.
  const boost::json::value* v = parsed.find_pointer(pointer.toStdString(), ec);
  if (!v) return "missing";
  if (v->is_array()) return "#" + QByteArray::number(qsizetype(v->as_array().size()));
  if (v->is_object()) {
    QByteArrayList keys;
    // Keys are listed in the stored order of the object, so a row such as "keys:hk2,hk1" also pins
    // the order.
    for (const auto& m : v->as_object()) keys.append(QByteArray(m.key().data(), qsizetype(m.key().size())));
    return "keys:" + keys.join(',');
  }
  // Scalars are serialized, so strings keep their quotes, e.g. "24h" comes back as "\"24h\"".
  return QByteArray::fromStdString(boost::json::serialize(*v));
}

// Only the scheme and path change; host and port stay those of the panel.
QUrl wsUrl(const QUrl& base, const QString& path) {
  QUrl url = base;
  url.setScheme(QStringLiteral("ws"));
  url.setPath(path);
  return url;
}

}  // namespace

class ExperiencePanelTest : public QObject {
  Q_OBJECT

  std::unique_ptr<ExperiencePanel> m_panel;
  QNetworkAccessManager m_nam;

  // Any username works. The result already carries the "Bearer " prefix, ready for an
  // Authorization header.
  QByteArray signIn() {
    const Answer answer = send(m_nam, m_panel->baseUrl(), "POST", "/login", {}, R"({"username":"a"})");
    const auto value = boost::json::parse(answer.body.toStdString());
    return QByteArray("Bearer ") + value.at("data").at("accessToken").as_string().c_str();
  }

  // Routes a test adds in front of the unknown-path answer, as feature routes do.
  ExperienceRouter& router(ExperiencePanel& panel) { return panel.m_router; }
  // QPointer entries turn null when their timer is deleted, which lets tests tell a stopped timer
  // from a freed one.
  QList<QPointer<QTimer>>& timers(ExperiencePanel& panel) { return panel.m_timers; }

  // A WebSocket route that only accepts, and a client on it.
  bool openIdleSocket(QWebSocket& client) {
    // The handler does nothing, so the socket stays open and idle until the panel closes it.
    router(*m_panel).addWebSocket(ExperienceRouter::Pattern::exact("/ws/test"),
                                  [](QWebSocket*, const ExperienceRouter::Match&) {});
    return openSocket(client, wsUrl(m_panel->baseUrl(), "/ws/test"), signIn());
  }

 private Q_SLOTS:
  void init() {
    // Default options: the real clock and the default push interval.
    m_panel = QCoro::waitFor(ExperiencePanel::start());
    // Drops kept-alive connections to the previous panel's port, so no request goes to a closed
    // server through an old connection.
    m_nam.clearConnectionCache();
  }
  void cleanup() { m_panel.reset(); }

  void baseUrlIsLoopbackWithBoundPort() {
    const QUrl url = m_panel->baseUrl();
    QCOMPARE(url.scheme(), QStringLiteral("http"));
    QCOMPARE(url.host(), QStringLiteral("127.0.0.1"));
    QVERIFY(url.port() > 0);
    QVERIFY(url.path().isEmpty());
    // The string form has no trailing slash, so tests can append paths starting with "/".
    QCOMPARE(url.toString(), QStringLiteral("http://127.0.0.1:%1").arg(url.port()));

    // Bound to 127.0.0.1 itself, not to every address: another loopback address is refused.
    QTcpSocket other;
    other.connectToHost(QHostAddress(QStringLiteral("127.0.0.2")), quint16(url.port()));
    QVERIFY(!other.waitForConnected(2000));
  }

  void signInAnswersAnyCredentialsWithThePanelToken_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("authorization");
    QTest::newRow("login") << "/login" << QByteArray(R"({"username":"x","password":"y"})") << QByteArray();
    QTest::newRow("login without body") << "/login" << QByteArray() << QByteArray();
    QTest::newRow("login with a wrong bearer") << "/login" << QByteArray("{}") << QByteArray("Bearer nope");
    QTest::newRow("verify-2fa") << "/verify-2fa" << QByteArray(R"({"tempToken":"t","code":"1"})") << QByteArray();
    // A body that is not even JSON still signs in.
    QTest::newRow("body not json") << "/login" << QByteArray("\xff\xfe") << QByteArray();
  }
  void signInAnswersAnyCredentialsWithThePanelToken() {
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, authorization);
    const Answer answer =
        send(m_nam, m_panel->baseUrl(), "POST", path, authorization.isEmpty() ? QByteArray() : authorization, body);
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.contentType, QByteArray("application/json; charset=utf-8"));
    // Content-Length counts UTF-8 bytes, not characters, which matters for the non-ASCII username.
    QCOMPARE(answer.contentLength, QByteArray::number(answer.body.size()));
    // The token is "experience-" plus 32 lowercase hex digits: 11 + 32 = 43 characters.
    const QRegularExpression shape(
        QStringLiteral(R"(^\{"status":1,"data":\{"accessToken":"experience-[0-9a-f]{32}","expiresIn":3600,)"
                       R"("user":\{"username":"示例账号"\},"forceChangePassword":false\}\}$)"));
    QVERIFY2(shape.match(QString::fromUtf8(answer.body)).hasMatch(), answer.body.constData());
  }

  void tokenIsStableWithinAPanelAndNewPerPanel() {
    const QByteArray first = signIn();
    QCOMPARE(signIn(), first);
    // 7 for "Bearer " plus the 43-character token.
    QCOMPARE(first.size(), qsizetype(7 + 43));
    auto other = QCoro::waitFor(ExperiencePanel::start());
    QVERIFY(other->baseUrl() != m_panel->baseUrl());
    // The second panel becomes m_panel so signIn talks to it. The first one is destroyed when
    // other leaves scope.
    std::swap(other, m_panel);
    QVERIFY(signIn() != first);
  }

  void everyOtherRouteNeedsTheBearer_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("auth");  // 0 none, 1 the token, 2 a wrong token, 3 the token after "bearer "
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    const QByteArray expired = failureBody("登录已过期");
    const QByteArray unknown = failureBody("体验模式暂不支持这个功能");
    QTest::newRow("no header") << QByteArray("GET") << "/api/allnode_status" << 0 << 401 << expired;
    QTest::newRow("wrong token") << QByteArray("GET") << "/api/allnode_status" << 2 << 401 << expired;
    QTest::newRow("lower-case scheme") << QByteArray("GET") << "/api/allnode_status" << 3 << 401 << expired;
    // Only POST on the sign-in paths is open; a GET needs the token like any other route.
    QTest::newRow("GET login") << QByteArray("GET") << "/login" << 0 << 401 << expired;
    // Without a token, the pairing redeem path gets the same 401 as everything else.
    QTest::newRow("pairing is not served")
        << QByteArray("POST") << "/api/app/v1/connections/pairing-codes/actions/redeem" << 0 << 401 << expired;
    QTest::newRow("unknown path") << QByteArray("GET") << "/api/nothing/here" << 1 << 404 << unknown;
    // With a valid token, an unserved method on an open path gets the generic 404.
    QTest::newRow("unknown method") << QByteArray("PATCH") << "/login" << 1 << 404 << unknown;
    QTest::newRow("pairing with the token")
        << QByteArray("POST") << "/api/app/v1/connections/devices/actions/session" << 1 << 404 << unknown;
    // A plain GET without the upgrade headers does not reach the socket route.
    QTest::newRow("plain GET of a socket path") << QByteArray("GET") << "/ws/stats" << 1 << 404 << unknown;
    // Assistant paths answer 400 with an errorCode, unlike the generic 404.
    QTest::newRow("assistant") << QByteArray("GET") << "/api/admin/v1/global-ai/conversations" << 1 << 400
                               << QByteArray(R"({"success":false,"errorCode":"EXPERIENCE_NOT_SUPPORTED",)"
                                             R"("message":"体验模式暂不支持 AI 助手"})");
    QTest::newRow("assistant v1 ai") << QByteArray("POST") << "/api/admin/v1/ai/chat" << 1 << 400
                                     << QByteArray(R"({"success":false,"errorCode":"EXPERIENCE_NOT_SUPPORTED",)"
                                                   R"("message":"体验模式暂不支持 AI 助手"})");
    // The webssh path under the same ai prefix is not treated as the assistant and gets the
    // generic 404.
    QTest::newRow("webssh is not the assistant")
        << QByteArray("GET") << "/api/admin/v1/ai/webssh/x" << 1 << 404 << unknown;
    // The token check comes first: an assistant path without a token is a 401, not a 400.
    QTest::newRow("assistant without the token")
        << QByteArray("GET") << "/api/admin/v1/global-ai" << 0 << 401 << expired;
  }
  void everyOtherRouteNeedsTheBearer() {
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(int, auth);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    const QByteArray token = signIn();
    QByteArray header;
    if (auth == 1) header = token;
    // One extra character makes the token wrong.
    if (auth == 2) header = token + "0";
    // The scheme is compared case-sensitively, so "bearer" is refused.
    if (auth == 3) header = "bearer " + token.mid(7);
    const Answer answer = send(m_nam, m_panel->baseUrl(), method, path, header);
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.body, body);
    QCOMPARE(answer.contentType, QByteArray("application/json; charset=utf-8"));
    // Each refusal carries its exact JSON body, and Content-Length matches that body's bytes.
    QCOMPARE(answer.contentLength, QByteArray::number(body.size()));
  }

  // A refused upgrade gets a real HTTP answer, never a switch of protocols.
  void upgradesAreRefusedWithAnHttpAnswer_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("withToken");
    QTest::addColumn<QString>("status");
    QTest::newRow("no token") << "/ws/stats" << false << "401";
    QTest::newRow("unknown") << "/ws/nothing" << true << "404";
  }
  void upgradesAreRefusedWithAnHttpAnswer() {
    QFETCH(QString, path);
    QFETCH(bool, withToken);
    QFETCH(QString, status);
    QWebSocket socket;
    // Both refusals end the handshake, and the status code shows up in QWebSocket's errorString.
    QVERIFY(!openSocket(socket, wsUrl(m_panel->baseUrl(), path), withToken ? signIn() : QByteArray()));
    QVERIFY2(socket.errorString().contains(status), qPrintable(socket.errorString()));
  }

  // The assistant's refusal of an upgrade carries no error code (the client's WebSocket reports a 400 only
  // as an unknown failure, so read it off the wire).
  void assistantUpgradeRefusalHasNoErrorCode() {
    const QByteArray token = signIn();
    // The Host must name the panel's own address and port, or the check shown in the Host and
    // Origin tests would answer 403 instead.
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(m_panel->baseUrl().port()) + "\r\n";
    const QByteArray received =
        rawExchange(quint16(m_panel->baseUrl().port()),
                    upgradeRequest("/api/admin/v1/global-ai/x", host + "Authorization: " + token + "\r\n"));
    // The upgrade to an assistant path is refused with a plain 400 carrying a message but no
    // errorCode.
    QVERIFY2(received.startsWith("HTTP/1.1 400"), received.constData());
    QVERIFY(received.endsWith(R"({"success":false,"message":"体验模式暂不支持 AI 助手"})"));
  }

  void aFailingRouteAnswers500AndTheServerGoesOn() {
    // The test route throws from its builder. The panel must turn that into a 500 failure body.
    router(*m_panel).add(
        std::nullopt, ExperienceRouter::Pattern::exact("/boom"),
        [](const ExperienceRequest&, const ExperienceRouter::Match&) -> std::optional<ExperienceResponse> {
          throw std::runtime_error("broken builder");
        });
    const QByteArray token = signIn();
    const Answer broken = send(m_nam, m_panel->baseUrl(), "GET", "/boom", token);
    QCOMPARE(broken.status, 500);
    QCOMPARE(broken.body, failureBody("示例面板出错"));
    // After the failure the server still answers: an unknown path gets its normal 404.
    QCOMPARE(send(m_nam, m_panel->baseUrl(), "GET", "/other", token).status, 404);
  }

  void closeActsOnceAndEndsSocketsTimersAndServer() {
    QTimer* push = nullptr;
    router(*m_panel).addWebSocket(ExperienceRouter::Pattern::exact("/ws/test"),
                                  [&](QWebSocket* socket, const ExperienceRouter::Match&) {
                                    // The timer is parented to the socket and also listed in the
                                    // panel's m_timers, so close can find it.
                                    push = new QTimer(socket);
                                    push->start(10);
                                    timers(*m_panel).append(push);
                                    socket->sendTextMessage(QStringLiteral("hello"));
                                  });
    QWebSocket client;
    QSignalSpy messages(&client, &QWebSocket::textMessageReceived);
    QSignalSpy disconnected(&client, &QWebSocket::disconnected);
    QVERIFY(openSocket(client, wsUrl(m_panel->baseUrl(), "/ws/test"), signIn()));
    QTRY_VERIFY(!messages.isEmpty());
    QVERIFY(push && push->isActive());

    // A kept-alive HTTP connection is open as well.
    const QUrl base = m_panel->baseUrl();
    // Leaves a kept-alive HTTP connection open, so close also has to end idle HTTP connections.
    QCOMPARE(send(m_nam, base, "GET", "/x", signIn()).status, 404);

    QCoro::waitFor(m_panel->close());
    QVERIFY(m_panel->isClosed());
    // close stopped the push timer it found in m_timers.
    QVERIFY(!push->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(!disconnected.isEmpty(), 10000);
    // Open sockets are closed with 1001, going away.
    QCOMPARE(client.closeCode(), QWebSocketProtocol::CloseCodeGoingAway);

    const Answer after = send(m_nam, base, "POST", "/login");
    // Status 0 with an error: nothing accepts connections any more.
    QCOMPARE(after.status, 0);
    QVERIFY(after.error != QNetworkReply::NoError);

    QCoro::waitFor(m_panel->close());  // the second call does nothing
    QVERIFY(m_panel->isClosed());
  }

  // The session starts the close and drops the panel at once; that must be safe with a socket open.
  void droppingThePanelRightAfterCloseIsSafe() {
    QWebSocket client;
    QSignalSpy disconnected(&client, &QWebSocket::disconnected);
    QVERIFY(openIdleSocket(client));
    {
      // The task returned by close is destroyed with its scope right after the panel. Sockets must
      // still be shut down with 1001.
      auto closing = m_panel->close();
      m_panel.reset();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!disconnected.isEmpty(), 10000);
    QCOMPARE(client.closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
    QTest::qWait(20);  // let the deferred deletions run
  }

  // Destroying a panel that was never closed closes it.
  void destroyingAnOpenPanelClosesIt() {
    QWebSocket client;
    QSignalSpy disconnected(&client, &QWebSocket::disconnected);
    QVERIFY(openIdleSocket(client));
    const QUrl base = m_panel->baseUrl();
    // The destructor closes sockets and the listener, as close would.
    m_panel.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!disconnected.isEmpty(), 10000);
    QCOMPARE(client.closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
    QVERIFY(send(m_nam, base, "POST", "/login").error != QNetworkReply::NoError);
  }
  // --- statistics and history routes ---

  void statisticsRoutes_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("pointer");
    QTest::addColumn<QByteArray>("expected");
    // Written with quotes, because valueAt serializes string values.
    const QByteArray noServer = R"("服务器不存在")";
    const QByteArray unknown = R"("体验模式暂不支持这个功能")";
    const QByteArray none;
    QTest::newRow("all nodes") << QByteArray("GET") << "/api/allnode_status" << none << 200 << QByteArray("/data")
                               << QByteArray("keys:hk1,hk2,us1,de1,jp3");
    QTest::newRow("all nodes by POST") << QByteArray("POST") << "/api/allnode_status" << none << 404
                                       << QByteArray("/message") << unknown;
    QTest::newRow("traffic") << QByteArray("GET") << "/stats/hk1/traffic?includeToday=1" << none << 200
                             << QByteArray("/data/hs") << QByteArray("#24");
    // The percent-encoded path segment is decoded before lookup, so it finds hk1.
    QTest::newRow("traffic, encoded id") << QByteArray("GET") << "/stats/%68k1/traffic" << none << 200
                                         << QByteArray("/data/ds") << QByteArray("#31");
    // Server ids are case-sensitive: HK1 is unknown.
    QTest::newRow("traffic, unknown server")
        << QByteArray("GET") << "/stats/HK1/traffic" << none << 404 << QByteArray("/message") << noServer;
    QTest::newRow("traffic, longer path")
        << QByteArray("GET") << "/stats/hk1/traffic/x" << none << 404 << QByteArray("/message") << unknown;
    // With no range parameter the history has 288 timestamps.
    QTest::newRow("bandwidth, default range") << QByteArray("GET") << "/api/stats/hk1/bandwidth/history" << none << 200
                                              << QByteArray("/data/timestamps") << QByteArray("#288");
    QTest::newRow("bandwidth, 10min") << QByteArray("GET") << "/api/stats/us1/bandwidth/history?range=10min&fields=cpu"
                                      << none << 200 << QByteArray("/data/cpu") << QByteArray("#40");
    QTest::newRow("bandwidth, unknown server")
        << QByteArray("GET") << "/api/stats/xx/bandwidth/history" << none << 404 << QByteArray("/message") << noServer;
    // An empty pointer checks the top-level keys and their order.
    QTest::newRow("targets") << QByteArray("GET") << "/api/monitor/targets?node_id=jp3" << none << 200 << QByteArray("")
                             << QByteArray("keys:success,message,data");
    QTest::newRow("targets list") << QByteArray("GET") << "/api/monitor/targets?node_id=hk1" << none << 200
                                  << QByteArray("/data") << QByteArray("#3");
    // A missing node_id is reported as an unknown server, not as a bad request.
    QTest::newRow("targets without node")
        << QByteArray("GET") << "/api/monitor/targets" << none << 404 << QByteArray("/message") << noServer;
    QTest::newRow("targets, unknown node")
        << QByteArray("GET") << "/api/monitor/targets?node_id=xx" << none << 404 << QByteArray("/message") << noServer;
    // A trailing slash does not match the targets route.
    QTest::newRow("targets, trailing slash")
        << QByteArray("GET") << "/api/monitor/targets/?node_id=hk1" << none << 404 << QByteArray("/message") << unknown;
    QTest::newRow("monitor data") << QByteArray("GET")
                                  << "/api/monitor/data?type=archive&time_range=1h&node_id=hk1&detail_level=full"
                                     "&granularity=1m&sampling_rate=1&target_id=target_sh-ct"
                                  << none << 200 << QByteArray("/data") << QByteArray("#60");
    QTest::newRow("monitor data, default range") << QByteArray("GET") << "/api/monitor/data?node_id=hk2" << none << 200
                                                 << QByteArray("/metadata/time_range") << QByteArray(R"("24h")");
    // An unknown range is echoed back in the metadata rather than refused.
    QTest::newRow("monitor data, unknown range")
        << QByteArray("GET") << "/api/monitor/data?node_id=hk2&time_range=2h" << none << 200
        << QByteArray("/metadata/time_range") << QByteArray(R"("2h")");
    QTest::newRow("monitor data without node")
        << QByteArray("GET") << "/api/monitor/data?time_range=1h" << none << 404 << QByteArray("/message") << noServer;
    // Non-string and unknown ids are dropped and the order of the rest is kept. Of this list only
    // hk2 and hk1 remain.
    QTest::newRow("batch") << QByteArray("POST") << "/api/monitor/batch-network-data"
                           << QByteArray(R"({"serverIds":["hk2","jp3","xx",7,null,"hk1"],"timeRange":"24h"})") << 200
                           << QByteArray("/data") << QByteArray("keys:hk2,hk1");
    QTest::newRow("batch points") << QByteArray("POST") << "/api/monitor/batch-network-data"
                                  << QByteArray(R"({"serverIds":["hk1"]})") << 200 << QByteArray("/data/hk1")
                                  << QByteArray("#22");
    // A serverIds value that is not a list gives an empty data object.
    QTest::newRow("batch, ids not a list")
        << QByteArray("POST") << "/api/monitor/batch-network-data" << QByteArray(R"({"serverIds":"hk1"})") << 200
        << QByteArray("/data") << QByteArray("keys:");
    // A body that is not JSON still answers 200 with the usual top-level keys.
    QTest::newRow("batch, body not json")
        << QByteArray("POST") << "/api/monitor/batch-network-data" << QByteArray("hk1") << 200 << QByteArray("")
        << QByteArray("keys:success,data,summary");
    QTest::newRow("batch by GET") << QByteArray("GET") << "/api/monitor/batch-network-data" << none << 404
                                  << QByteArray("/message") << unknown;
  }
  void statisticsRoutes() {
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, pointer);
    QFETCH(QByteArray, expected);
    // Signs in on every row, so each request carries the current panel's token.
    const Answer answer = send(m_nam, m_panel->baseUrl(), method, path, signIn(), body);
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.contentType, QByteArray("application/json; charset=utf-8"));
    QCOMPARE(valueAt(answer.body, pointer), expected);
  }

  // The route reads the panel's own time base: history ends at the last step before now.
  void historyRoutesUseThePanelClock() {
    const QDateTime fixed = QDateTime::fromString(QStringLiteral("2026-03-10T04:21:07Z"), Qt::ISODate);
    ExperiencePanel::Options options;
    options.clock = [fixed] { return fixed; };
    m_panel = QCoro::waitFor(ExperiencePanel::start(std::move(options)));
    QCOMPARE(m_panel->data().startedAt(), fixed);
    const Answer answer = send(m_nam, m_panel->baseUrl(), "GET", "/api/stats/hk1/bandwidth/history?range=1h", signIn());
    // 1h at 15-s steps gives 240 timestamps, so index 239 is the last. The integer division floors
    // the clock to a 15-s step and the result is in ms. A time 7 s past a step, as here, ends the
    // history 7 s earlier.
    QCOMPARE(valueAt(answer.body, "/data/timestamps/239"),
             QByteArray::number(fixed.toSecsSinceEpoch() / 15 * 15 * 1000));
  }

  // --- statistics WebSocket ---

  void statsSocketSendsAFrameAtOnce() {
    // With a push period far beyond the test, only the first push can arrive.
    ExperiencePanel::Options options;
    // One hour cannot elapse during the test, so any frame after connecting must be the immediate
    // one.
    options.pushInterval = 1h;
    m_panel = QCoro::waitFor(ExperiencePanel::start(std::move(options)));
    QWebSocket client;
    QSignalSpy messages(&client, &QWebSocket::textMessageReceived);
    QVERIFY(openSocket(client, wsUrl(m_panel->baseUrl(), "/ws/stats"), signIn()));
    QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 1, 5000);
    const auto frame = boost::json::parse(messages[0][0].toString().toStdString()).as_object();
    // The frame must be readable by the client's own StatsMapper.
    const auto nodes = StatsMapper::mapFrame(frame);
    QVERIFY(nodes);
    // Five nodes, starting with hk1, the same order the all-nodes route lists.
    QCOMPARE(nodes->size(), 5);
    QCOMPARE(nodes->first().sid(), QStringLiteral("hk1"));
    // Opening a stats socket registers exactly one push timer in the panel.
    QCOMPARE(timers(*m_panel).size(), 1);
    QVERIFY(timers(*m_panel)[0]->isActive());
    // 1h is 3,600,000 ms.
    QCOMPARE(timers(*m_panel)[0]->interval(), 3600 * 1000);
  }

  // One frame at once, then one per tick of a periodic timer of the push interval, each stamped with the
  // sample clock's time; what the client sends is not read. The clock and the ticks are driven here, so
  // no gap on the wall clock is measured.
  void statsSocketPushesEveryIntervalAndIgnoresWhatItGets() {
    // Shared so the clock lambda sees each change the loop below makes.
    auto clock = std::make_shared<QDateTime>(QDateTime::fromMSecsSinceEpoch(1'780'000'000'000, Qt::UTC));
    ExperiencePanel::Options options;
    options.clock = [clock] { return *clock; };
    options.pushInterval = 1h;  // no tick of its own while the test runs
    m_panel = QCoro::waitFor(ExperiencePanel::start(std::move(options)));
    QWebSocket client;
    QSignalSpy messages(&client, &QWebSocket::textMessageReceived);
    QSignalSpy binary(&client, &QWebSocket::binaryMessageReceived);
    QVERIFY(openSocket(client, wsUrl(m_panel->baseUrl(), "/ws/stats"), signIn()));
    QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 1, 5000);
    QCOMPARE(timers(*m_panel).size(), 1);
    QTimer* push = timers(*m_panel).first();
    QVERIFY(push && push->isActive() && !push->isSingleShot());
    QCOMPARE(push->intervalAsDuration(), std::chrono::milliseconds(1h));

    // Whatever the client sends is not read, ping-like or not.
    client.sendTextMessage(QStringLiteral(R"({"type":"ping"})"));
    client.sendTextMessage(QStringLiteral("hello"));
    client.sendBinaryMessage(QByteArray("\xff\x00", 2));
    for (int tick = 1; tick <= 2; ++tick) {
      *clock = clock->addMSecs(2000);
      // Emits timeout by hand, standing in for a tick of the push timer.
      QMetaObject::invokeMethod(push, "timeout");
      QTRY_COMPARE_WITH_TIMEOUT(messages.size(), tick + 1, 5000);
    }
    // Gives any stray or reply frame time to arrive before counting.
    QTest::qWait(50);
    QCOMPARE(messages.size(), 3);  // one frame per tick, none in answer to the client
    QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
    QVERIFY(binary.isEmpty());
    QList<qint64> stamps;
    for (const QList<QVariant>& message : messages) {
      const auto frame = boost::json::parse(message[0].toString().toStdString()).as_object();
      QCOMPARE(frame.at("type").as_string(), "stats");
      stamps.append(frame.at("timestamp").as_int64());
    }
    // The first frame carries the start time, and each tick adds the 2,000 ms the loop advanced
    // the clock.
    QCOMPARE(stamps, (QList<qint64>{1'780'000'000'000, 1'780'000'002'000, 1'780'000'004'000}));
  }

  void closeEndsStatsSocketsWith1001AndNoFurtherFrame() {
    ExperiencePanel::Options options;
    // Short enough that several frames arrive quickly.
    options.pushInterval = 40ms;
    m_panel = QCoro::waitFor(ExperiencePanel::start(std::move(options)));
    QWebSocket client;
    QSignalSpy messages(&client, &QWebSocket::textMessageReceived);
    QSignalSpy disconnected(&client, &QWebSocket::disconnected);
    QVERIFY(openSocket(client, wsUrl(m_panel->baseUrl(), "/ws/stats"), signIn()));
    // At least two frames, so the timer has already ticked once.
    QTRY_VERIFY_WITH_TIMEOUT(messages.size() >= 2, 5000);
    // Held through QPointer because close may delete the timer.
    QPointer<QTimer> push = timers(*m_panel).value(0);
    QVERIFY(push);

    QCoro::waitFor(m_panel->close());
    // close empties the panel's timer list.
    QVERIFY(timers(*m_panel).isEmpty());
    QVERIFY(!push || !push->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(!disconnected.isEmpty(), 10000);
    QCOMPARE(client.closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
    const qsizetype received = messages.size();
    // At 40 ms per period, a 200 ms wait would show a frame if pushing went on.
    QTest::qWait(200);  // five periods
    QCOMPARE(messages.size(), received);
  }

  // A client that leaves takes its push timer with it; the other sockets go on.
  void aClosedStatsSocketStopsItsOwnTimer() {
    ExperiencePanel::Options options;
    options.pushInterval = 40ms;
    m_panel = QCoro::waitFor(ExperiencePanel::start(std::move(options)));
    const QByteArray token = signIn();
    QWebSocket leaving, staying;
    QSignalSpy stayingMessages(&staying, &QWebSocket::textMessageReceived);
    QVERIFY(openSocket(leaving, wsUrl(m_panel->baseUrl(), "/ws/stats"), token));
    QVERIFY(openSocket(staying, wsUrl(m_panel->baseUrl(), "/ws/stats"), token));
    // One timer per open stats socket.
    QTRY_COMPARE_WITH_TIMEOUT(timers(*m_panel).size(), 2, 5000);
    leaving.close();
    // Closing one client removes only its own timer.
    QTRY_COMPARE_WITH_TIMEOUT(timers(*m_panel).size(), 1, 5000);
    const qsizetype before = stayingMessages.size();
    // The remaining socket keeps receiving at least two more frames.
    QTRY_VERIFY_WITH_TIMEOUT(stayingMessages.size() > before + 1, 5000);
  }

  // --- who may talk to the panel ---

  // Only the client itself: its own Host, and no Origin (a browser page on this machine sends one, or a
  // rebound host name). The sign-in is the route that matters most: it hands out the token.
  void foreignHostsAndOriginsAreRefused_data() {
    QTest::addColumn<QByteArray>("headers");  // {port} stands for the panel's port
    QTest::addColumn<bool>("served");
    QTest::newRow("own host") << QByteArray("Host: 127.0.0.1:{port}\r\n") << true;
    // Each refused row stands for a request that did not come straight from the client: a foreign
    // name, a different port or host form, a missing Host, or any Origin header at all, even an
    // empty or "null" one.
    QTest::newRow("rebound name") << QByteArray("Host: panel.example.com:{port}\r\n") << false;
    QTest::newRow("localhost") << QByteArray("Host: localhost:{port}\r\n") << false;
    QTest::newRow("no port") << QByteArray("Host: 127.0.0.1\r\n") << false;
    QTest::newRow("other port") << QByteArray("Host: 127.0.0.1:1\r\n") << false;
    QTest::newRow("no host") << QByteArray() << false;
    QTest::newRow("origin") << QByteArray("Host: 127.0.0.1:{port}\r\nOrigin: http://127.0.0.1:{port}\r\n") << false;
    QTest::newRow("empty origin") << QByteArray("Host: 127.0.0.1:{port}\r\nOrigin: \r\n") << false;
    QTest::newRow("null origin") << QByteArray("Host: 127.0.0.1:{port}\r\norigin: null\r\n") << false;
  }
  void foreignHostsAndOriginsAreRefused() {
    QFETCH(QByteArray, headers);
    QFETCH(bool, served);
    const QByteArray port = QByteArray::number(m_panel->baseUrl().port());
    // Substitutes the real port into the row's header text.
    headers.replace("{port}", port);
    const QByteArray answer = rawExchange(
        quint16(m_panel->baseUrl().port()),
        "POST /login HTTP/1.1\r\n" + headers + "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
    if (served) {
      QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.constData());
      // A served answer contains the token prefix; a refused one must not leak it.
      QVERIFY(answer.contains("experience-"));
    } else {
      QVERIFY2(answer.startsWith("HTTP/1.1 403"), answer.constData());
      QVERIFY(!answer.contains("experience-"));
    }
  }

  void foreignUpgradesAreRefused() {
    const QByteArray token = signIn();
    const QByteArray port = QByteArray::number(m_panel->baseUrl().port());
    const QByteArray auth = "Authorization: " + token + "\r\n";
    // With its own Host and the token, the upgrade gets 101, so the refusals below come from the
    // headers alone.
    const QByteArray own =
        rawExchange(quint16(port.toInt()), upgradeRequest("/ws/stats", "Host: 127.0.0.1:" + port + "\r\n" + auth));
    QVERIFY2(own.startsWith("HTTP/1.1 101"), own.constData());
    // A foreign Host, then the right Host with an Origin: both get 403.
    for (const QByteArray& headers : {"Host: attacker.example:" + port + "\r\n" + auth,
                                      "Host: 127.0.0.1:" + port + "\r\nOrigin: http://attacker.example\r\n" + auth}) {
      const QByteArray answer = rawExchange(quint16(port.toInt()), upgradeRequest("/ws/stats", headers));
      QVERIFY2(answer.startsWith("HTTP/1.1 403"), answer.constData());
    }
    // The same through the client's WebSocket class with an origin set.
    QWebSocket withOrigin(QStringLiteral("http://attacker.example"));
    QVERIFY(!openSocket(withOrigin, wsUrl(m_panel->baseUrl(), "/ws/stats"), token));
    QVERIFY2(withOrigin.errorString().contains("403"), qPrintable(withOrigin.errorString()));
  }

  // The HTTP server's request log would print the bearer header; it stays off even when rules ask for it,
  // while rules for every other category still apply.
  void httpServerLogStaysOffWhateverTheRules() {
    // Static because the handler is a captureless lambda, which cannot capture a local.
    static QStringList logged;
    logged.clear();
    // Asks for the server's debug output and for a test category, to show the panel overrides only
    // the former.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.httpserver*=true\nquorvik.test.probe.debug=true"));
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) { logged.append(text); });
    const QByteArray token = signIn();
    send(m_nam, m_panel->baseUrl(), "GET", "/api/allnode_status", token);
    // Restores the previous handler before any check can fail, so later tests log normally.
    qInstallMessageHandler(previous);
    QLoggingCategory server("qt.httpserver");
    QLoggingCategory response("qt.httpserver.response");
    QLoggingCategory probe("quorvik.test.probe");
    // Reads the effective state of the server categories after the rules were set.
    const bool serverOn = server.isDebugEnabled() || server.isInfoEnabled() || response.isDebugEnabled();
    const bool probeOn = probe.isDebugEnabled();
    // Clears the rules again for the tests that follow.
    QLoggingCategory::setFilterRules(QString());
    QVERIFY(!serverOn);
    QVERIFY(probeOn);
    // No captured line may contain the bare token, i.e. the part after "Bearer ".
    for (const QString& line : logged) QVERIFY2(!line.contains(QString::fromLatin1(token.mid(7))), qPrintable(line));
  }
};

QTEST_GUILESS_MAIN(ExperiencePanelTest)
#include "test_experience_panel.moc"
