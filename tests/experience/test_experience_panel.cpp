#include "experience/experience_panel.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

#include <boost/json.hpp>

#include <stdexcept>

namespace {

struct Answer {
  int status = 0;
  QNetworkReply::NetworkError error = QNetworkReply::NoError;
  QByteArray contentType;
  QByteArray contentLength;
  QByteArray body;
};

Answer send(QNetworkAccessManager& nam, const QUrl& base, const QByteArray& method, const QString& path,
            const QByteArray& authorization = {}, const QByteArray& body = {}) {
  QUrl url = base;
  url.setPath(path);
  QNetworkRequest request(url);
  if (!authorization.isNull()) request.setRawHeader("Authorization", authorization);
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

QByteArray failureBody(const char* message) {
  return QByteArray(R"({"success":false,"message":")") + message + "\"}";
}

// Opens a WebSocket and waits until it is open or has failed.
bool openSocket(QWebSocket& socket, const QUrl& url, const QByteArray& authorization) {
  QNetworkRequest request(url);
  if (!authorization.isEmpty()) request.setRawHeader("Authorization", authorization);
  QSignalSpy connected(&socket, &QWebSocket::connected);
  QSignalSpy failed(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error));
  socket.open(request);
  return QTest::qWaitFor([&] { return !connected.isEmpty() || !failed.isEmpty(); }, 5000) && !connected.isEmpty();
}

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

  QByteArray signIn() {
    const Answer answer = send(m_nam, m_panel->baseUrl(), "POST", "/login", {}, R"({"username":"a"})");
    const auto value = boost::json::parse(answer.body.toStdString());
    return QByteArray("Bearer ") + value.at("data").at("accessToken").as_string().c_str();
  }

  // Routes a test adds in front of the unknown-path answer, as feature routes do.
  ExperienceRouter& router(ExperiencePanel& panel) { return panel.m_router; }
  QList<QPointer<QTimer>>& timers(ExperiencePanel& panel) { return panel.m_timers; }

  // A WebSocket route that only accepts, and a client on it.
  bool openIdleSocket(QWebSocket& client) {
    router(*m_panel).addWebSocket(ExperienceRouter::Pattern::exact("/ws/test"),
                                  [](QWebSocket*, const ExperienceRouter::Match&) {});
    return openSocket(client, wsUrl(m_panel->baseUrl(), "/ws/test"), signIn());
  }

 private Q_SLOTS:
  void init() {
    m_panel = QCoro::waitFor(ExperiencePanel::start());
    m_nam.clearConnectionCache();
  }
  void cleanup() { m_panel.reset(); }

  void baseUrlIsLoopbackWithBoundPort() {
    const QUrl url = m_panel->baseUrl();
    QCOMPARE(url.scheme(), QStringLiteral("http"));
    QCOMPARE(url.host(), QStringLiteral("127.0.0.1"));
    QVERIFY(url.port() > 0);
    QVERIFY(url.path().isEmpty());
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
    QTest::newRow("body not json") << "/login" << QByteArray("\xff\xfe") << QByteArray();
  }
  void signInAnswersAnyCredentialsWithThePanelToken() {
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, authorization);
    const Answer answer = send(m_nam, m_panel->baseUrl(), "POST", path, authorization.isEmpty() ? QByteArray() : authorization, body);
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.contentType, QByteArray("application/json; charset=utf-8"));
    QCOMPARE(answer.contentLength, QByteArray::number(answer.body.size()));
    const QRegularExpression shape(QStringLiteral(
        R"(^\{"status":1,"data":\{"accessToken":"experience-[0-9a-f]{32}","expiresIn":3600,)"
        R"("user":\{"username":"示例账号"\},"forceChangePassword":false\}\}$)"));
    QVERIFY2(shape.match(QString::fromUtf8(answer.body)).hasMatch(), answer.body.constData());
  }

  void tokenIsStableWithinAPanelAndNewPerPanel() {
    const QByteArray first = signIn();
    QCOMPARE(signIn(), first);
    QCOMPARE(first.size(), qsizetype(7 + 43));
    auto other = QCoro::waitFor(ExperiencePanel::start());
    QVERIFY(other->baseUrl() != m_panel->baseUrl());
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
    QTest::newRow("GET login") << QByteArray("GET") << "/login" << 0 << 401 << expired;
    QTest::newRow("pairing is not served") << QByteArray("POST")
                                           << "/api/app/v1/connections/pairing-codes/actions/redeem" << 0 << 401
                                           << expired;
    QTest::newRow("unknown path") << QByteArray("GET") << "/api/nothing/here" << 1 << 404 << unknown;
    QTest::newRow("unknown method") << QByteArray("PATCH") << "/login" << 1 << 404 << unknown;
    QTest::newRow("pairing with the token") << QByteArray("POST")
                                            << "/api/app/v1/connections/devices/actions/session" << 1 << 404
                                            << unknown;
    QTest::newRow("plain GET of a socket path") << QByteArray("GET") << "/ws/stats" << 1 << 404 << unknown;
    QTest::newRow("assistant") << QByteArray("GET") << "/api/admin/v1/global-ai/conversations" << 1 << 400
                               << QByteArray(R"({"success":false,"errorCode":"EXPERIENCE_NOT_SUPPORTED",)"
                                             R"("message":"体验模式暂不支持 AI 助手"})");
    QTest::newRow("assistant v1 ai") << QByteArray("POST") << "/api/admin/v1/ai/chat" << 1 << 400
                                     << QByteArray(R"({"success":false,"errorCode":"EXPERIENCE_NOT_SUPPORTED",)"
                                                   R"("message":"体验模式暂不支持 AI 助手"})");
    QTest::newRow("webssh is not the assistant") << QByteArray("GET") << "/api/admin/v1/ai/webssh/x" << 1 << 404
                                                 << unknown;
    QTest::newRow("assistant without the token") << QByteArray("GET") << "/api/admin/v1/global-ai" << 0 << 401
                                                 << expired;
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
    if (auth == 2) header = token + "0";
    if (auth == 3) header = "bearer " + token.mid(7);
    const Answer answer = send(m_nam, m_panel->baseUrl(), method, path, header);
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.body, body);
    QCOMPARE(answer.contentType, QByteArray("application/json; charset=utf-8"));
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
    QVERIFY(!openSocket(socket, wsUrl(m_panel->baseUrl(), path), withToken ? signIn() : QByteArray()));
    QVERIFY2(socket.errorString().contains(status), qPrintable(socket.errorString()));
  }

  // The assistant's refusal of an upgrade carries no error code (the client's WebSocket reports a 400 only
  // as an unknown failure, so read it off the wire).
  void assistantUpgradeRefusalHasNoErrorCode() {
    const QByteArray token = signIn();
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, quint16(m_panel->baseUrl().port()));
    QVERIFY(raw.waitForConnected(2000));
    raw.write("GET /api/admin/v1/global-ai/x HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\n"
              "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              "Authorization: " + token + "\r\n\r\n");
    QByteArray received;
    QVERIFY(QTest::qWaitFor([&] {
      raw.waitForReadyRead(50);
      received += raw.readAll();
      return raw.state() == QAbstractSocket::UnconnectedState || received.endsWith("}");
    }, 5000));
    QVERIFY2(received.startsWith("HTTP/1.1 400"), received.constData());
    QVERIFY(received.endsWith(R"({"success":false,"message":"体验模式暂不支持 AI 助手"})"));
  }

  void aFailingRouteAnswers500AndTheServerGoesOn() {
    router(*m_panel).add(std::nullopt, ExperienceRouter::Pattern::exact("/boom"),
                         [](const ExperienceRequest&, const ExperienceRouter::Match&) -> std::optional<ExperienceResponse> {
                           throw std::runtime_error("broken builder");
                         });
    const QByteArray token = signIn();
    const Answer broken = send(m_nam, m_panel->baseUrl(), "GET", "/boom", token);
    QCOMPARE(broken.status, 500);
    QCOMPARE(broken.body, failureBody("示例面板出错"));
    QCOMPARE(send(m_nam, m_panel->baseUrl(), "GET", "/other", token).status, 404);
  }

  void closeActsOnceAndEndsSocketsTimersAndServer() {
    QTimer* push = nullptr;
    router(*m_panel).addWebSocket(ExperienceRouter::Pattern::exact("/ws/test"),
                                  [&](QWebSocket* socket, const ExperienceRouter::Match&) {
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
    QCOMPARE(send(m_nam, base, "GET", "/x", signIn()).status, 404);

    QCoro::waitFor(m_panel->close());
    QVERIFY(m_panel->isClosed());
    QVERIFY(!push->isActive());
    QVERIFY(disconnected.wait(2000) || !disconnected.isEmpty());
    QCOMPARE(client.closeCode(), QWebSocketProtocol::CloseCodeGoingAway);

    const Answer after = send(m_nam, base, "POST", "/login");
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
      auto closing = m_panel->close();
      m_panel.reset();
    }
    QVERIFY(disconnected.wait(2000) || !disconnected.isEmpty());
    QCOMPARE(client.closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
    QTest::qWait(20);  // let the deferred deletions run
  }

  // Destroying a panel that was never closed closes it.
  void destroyingAnOpenPanelClosesIt() {
    QWebSocket client;
    QSignalSpy disconnected(&client, &QWebSocket::disconnected);
    QVERIFY(openIdleSocket(client));
    const QUrl base = m_panel->baseUrl();
    m_panel.reset();
    QVERIFY(disconnected.wait(2000) || !disconnected.isEmpty());
    QCOMPARE(client.closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
    QVERIFY(send(m_nam, base, "POST", "/login").error != QNetworkReply::NoError);
  }
};

QTEST_GUILESS_MAIN(ExperiencePanelTest)
#include "test_experience_panel.moc"
