#include "core/panel_http.h"
#include "support/fake_panel.h"
#include "support/panel_qtest.h"
#include "support/raw_websocket_server.h"
#include "support/run_task.h"
#include "support/silent_server.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QWebSocket>

using namespace std::chrono_literals;

namespace {

PanelHttpOptions quickOptions() {
  PanelHttpOptions options;
  options.webSocketHandshakeTimeout = 3s;
  options.webSocketPingInterval = 25s;
  return options;
}

// The port of a server that was listening and is gone: nothing answers there.
quint16 closedPort() {
  QTcpServer server;
  server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
  return server.serverPort();
}

}  // namespace

class TestPanelWebSocket : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void refusals_data();
  void refusals();
  void refusalText_data();
  void refusalText();
  void handshakeRequest();
  void messagesBothWays();
  void fragmentsMayCutACharacter();
  void messagesSentWithTheHandshakeAreKept();
  void openingLimits_data();
  void openingLimits();
  void pingWatchdog();
  void closeCodes();
  void certificateRule();
  void closeEndsOpeningsInFlight();
};

void TestPanelWebSocket::refusals_data() {
  QTest::addColumn<int>("status");  // 0: nothing listens
  QTest::addColumn<QByteArray>("challenge");
  QTest::addColumn<PanelErrorKind>("kind");
  QTest::addColumn<QString>("message");
  QTest::addColumn<int>("statusCode");  // 0: none
  QTest::newRow("401") << 401 << QByteArray() << PanelErrorKind::expired << "登录已过期" << 401;
  QTest::newRow("401 with a challenge") << 401 << QByteArray("Bearer realm=\"panel\"") << PanelErrorKind::expired
                                        << "登录已过期" << 401;
  QTest::newRow("403") << 403 << QByteArray() << PanelErrorKind::forbidden << "没有权限查看实时数据" << 403;
  QTest::newRow("500") << 500 << QByteArray() << PanelErrorKind::network << kLiveFailureText << 0;
  QTest::newRow("404") << 404 << QByteArray() << PanelErrorKind::network << kLiveFailureText << 0;
  QTest::newRow("200 without upgrade") << 200 << QByteArray() << PanelErrorKind::network << kLiveFailureText << 0;
  QTest::newRow("nothing listens") << 0 << QByteArray() << PanelErrorKind::network << kNetworkFailureText << 0;
}

void TestPanelWebSocket::refusals() {
  QFETCH(int, status);
  QFETCH(QByteArray, challenge);
  QFETCH(PanelErrorKind, kind);
  QFETCH(QString, message);
  QFETCH(int, statusCode);

  RawWebSocketServer server;
  QVERIFY(server.listen());
  QList<std::pair<QByteArray, QByteArray>> headers;
  if (!challenge.isEmpty()) headers.append({"WWW-Authenticate", challenge});
  server.refuse(status, R"({"success":false})", headers);
  QUrl base = server.baseUrl();
  if (status == 0) base.setPort(closedPort());
  PanelHttp http(base, false, quickOptions());

  const auto outcome = runTask(http.connectWebSocket(QStringLiteral("ws/stats"), QStringLiteral("tok")));
  QVERIFY(outcome.finished);
  QVERIFY(outcome.error);
  QCOMPARE(outcome.error->kind(), kind);
  QCOMPARE(outcome.error->message(), message);
  QVERIFY(!outcome.error->code());
  QCOMPARE(outcome.error->statusCode(), statusCode ? std::optional<int>(statusCode) : std::nullopt);
  // Qt reports a refusal twice; the second report must find nothing left to settle.
  QTest::qWait(50);
}

void TestPanelWebSocket::refusalText_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("result");  // -1: no handshake refusal; 0: network; else the status
  QTest::newRow("Qt 401") << "QWebSocketPrivate::processHandshake: Unhandled http status code: 401 (Unauthorized)."
                          << 401;
  QTest::newRow("Qt 403") << "QWebSocketPrivate::processHandshake: Unhandled http status code: 403 (Forbidden)." << 403;
  QTest::newRow("translated 401") << "QWebSocketPrivate::processHandshake: 未处理的 http 状态码: 401 (Unauthorized)."
                                  << 401;
  QTest::newRow("4010 is no 401")
      << "QWebSocketPrivate::processHandshake: Unhandled http status code: 502 (port 4010 unreachable)." << 0;
  QTest::newRow("no status")
      << "QWebSocketPrivate::processHandshake: Unknown error condition encountered. Aborting connection." << 0;
  QTest::newRow("bad status line") << "Invalid statusline in response: garbage." << 0;
  QTest::newRow("socket error") << "Connection refused" << -1;
  QTest::newRow("401 outside a handshake text") << "Connection refused (401)" << -1;
}

void TestPanelWebSocket::refusalText() {
  QFETCH(QString, text);
  QFETCH(int, result);
  const std::optional<PanelError> error = PanelHttp::webSocketHandshakeError(text);
  if (result < 0) {
    QVERIFY(!error);
    return;
  }
  QVERIFY(error);
  QCOMPARE(error->statusCode().value_or(0), result);
  QCOMPARE(error->kind(), result == 401   ? PanelErrorKind::expired
                          : result == 403 ? PanelErrorKind::forbidden
                                          : PanelErrorKind::network);
}

void TestPanelWebSocket::handshakeRequest() {
  RawWebSocketServer server;
  QVERIFY(server.listen());
  QUrl base = server.baseUrl();
  base.setPath(QStringLiteral("/panel"));
  PanelHttp http(base, false, quickOptions());

  auto outcome = runTask(http.connectWebSocket(QStringLiteral("/api/servers/a%2Fb/ws/"), QStringLiteral("tok"),
                                               {{QStringLiteral("since"), QStringLiteral("a+b c")}}));
  QVERIFY(outcome.succeeded());
  QVERIFY(outcome.value->get()->isOpen());
  outcome = runTask(http.connectWebSocket(QStringLiteral("ws"), QString()));
  QVERIFY(outcome.succeeded());

  const QList<FakeRequest> upgrades = server.upgrades();
  QCOMPARE(upgrades.size(), 2);
  QCOMPARE(upgrades[0].path, QStringLiteral("/panel/api/servers/a%2Fb/ws"));
  QCOMPARE(upgrades[0].rawQuery, QStringLiteral("since=a%2Bb%20c"));
  QCOMPARE(upgrades[0].header("Authorization"), QByteArray("Bearer tok"));
  QVERIFY(!upgrades[0].hasHeader("Accept"));
  QVERIFY(!upgrades[0].hasHeader("Cookie"));
  // Sent even for an empty token.
  QVERIFY(upgrades[1].hasHeader("Authorization"));
  QCOMPARE(upgrades[1].header("Authorization"), QByteArray("Bearer"));
  QCOMPARE(upgrades[1].rawQuery, QString());
}

void TestPanelWebSocket::messagesBothWays() {
  FakePanel panel;
  QVERIFY(panel.listen());
  panel.acceptWebSockets(QStringLiteral("/ws/terminal"));
  PanelHttp http(panel.baseUrl(), false, quickOptions());

  auto outcome = runTask(http.connectWebSocket(QStringLiteral("ws/terminal"), QStringLiteral("tok")));
  QVERIFY2(outcome.succeeded(), outcome.error ? qPrintable(outcome.error->message()) : "");
  std::unique_ptr<PanelWebSocket> socket = std::move(*outcome.value);
  QTRY_COMPARE(panel.webSockets().size(), 1);
  QWebSocket* server = panel.webSockets().first();
  QCOMPARE(panel.requests().last().header("Authorization"), QByteArray("Bearer tok"));

  QSignalSpy texts(socket.get(), &PanelWebSocket::textMessageReceived);
  QSignalSpy binaries(socket.get(), &PanelWebSocket::binaryMessageReceived);
  QSignalSpy serverTexts(server, &QWebSocket::textMessageReceived);
  server->sendTextMessage(QStringLiteral("{\"type\":\"output\"}"));
  server->sendBinaryMessage(QByteArray("\x00\x01", 2));
  socket->sendTextMessage(QStringLiteral("input"));
  QTRY_COMPARE(texts.size(), 1);
  QTRY_COMPARE(binaries.size(), 1);
  QCOMPARE(texts.first().first().toString(), QStringLiteral("{\"type\":\"output\"}"));
  QCOMPARE(binaries.first().first().toByteArray(), QByteArray("\x00\x01", 2));
  QTRY_COMPARE(serverTexts.size(), 1);

  // Unknown upgrade paths are refused by the fake panel.
  const auto refused = runTask(http.connectWebSocket(QStringLiteral("ws/other"), QStringLiteral("tok")));
  QVERIFY(refused.error);
  QCOMPARE(refused.error->message(), kLiveFailureText);
}

void TestPanelWebSocket::fragmentsMayCutACharacter() {
  RawWebSocketServer server;
  QVERIFY(server.listen());
  PanelHttp http(server.baseUrl(), false, quickOptions());
  auto outcome = runTask(http.connectWebSocket(QStringLiteral("ws/stats"), QStringLiteral("tok")));
  QVERIFY(outcome.succeeded());
  std::unique_ptr<PanelWebSocket> socket = std::move(*outcome.value);
  QSignalSpy texts(socket.get(), &PanelWebSocket::textMessageReceived);
  QSignalSpy ended(socket.get(), &PanelWebSocket::disconnected);
  const QByteArray text = QStringLiteral("{\"a\":{\"name\":\"香港节点\"}}").toUtf8();
  const qsizetype cut = text.indexOf("\xe6\xb8\xaf") + 1;  // inside the second character
  server.sendFragmentedText({text.left(cut), text.mid(cut, 2), text.mid(cut + 2)});
  QTRY_COMPARE(texts.size() + ended.size(), 1);
  // Qt 6.4 checks each fragment's UTF-8 on its own and ends the link with 1007, although the message
  // is valid; a panel whose server fragments large messages trips it. Known, not worked around yet.
  QEXPECT_FAIL("", "Qt 6.4 refuses a text fragment that ends inside a character", Abort);
  QCOMPARE(ended.size(), 0);
  QCOMPARE(texts.first().first().toString(), QString::fromUtf8(text));
}

void TestPanelWebSocket::messagesSentWithTheHandshakeAreKept() {
  RawWebSocketServer server;
  QVERIFY(server.listen());
  server.setGreeting({"first", "second"});
  PanelHttp http(server.baseUrl(), false, quickOptions());
  auto outcome = runTask(http.connectWebSocket(QStringLiteral("ws"), QStringLiteral("tok")));
  QVERIFY(outcome.succeeded());
  // The owner connects only now, after the frames came in with the handshake answer.
  std::unique_ptr<PanelWebSocket> socket = std::move(*outcome.value);
  QStringList received;
  connect(socket.get(), &PanelWebSocket::textMessageReceived, this,
          [&](const QString& text) { received.append(text); });
  QTRY_COMPARE(received, QStringList({QStringLiteral("first"), QStringLiteral("second")}));
}

void TestPanelWebSocket::openingLimits_data() {
  QTest::addColumn<bool>("tls");  // else a panel that takes the upgrade request and never answers it
  QTest::addColumn<int>("connectMs");
  QTest::addColumn<int>("handshakeMs");
  QTest::addColumn<int>("atLeastMs");
  QTest::addColumn<int>("belowMs");
  // The connection is up at once: the whole-opening limit ends it, the shorter connect limit does not.
  QTest::newRow("upgrade never answered") << false << 100 << 600 << 550 << 10000;
  // TLS never completes: the connect limit ends it long before the opening limit would.
  QTest::newRow("TLS never completes") << true << 300 << 30000 << 250 << 10000;
}

void TestPanelWebSocket::openingLimits() {
  QFETCH(bool, tls);
  QFETCH(int, connectMs);
  QFETCH(int, handshakeMs);
  QFETCH(int, atLeastMs);
  QFETCH(int, belowMs);
  RawWebSocketServer stalling;
  QVERIFY(stalling.listen());
  stalling.stall();
  SilentServer silent;
  QVERIFY(silent.listen());
  PanelHttpOptions options = quickOptions();
  options.connectTimeout = std::chrono::milliseconds(connectMs);
  options.webSocketHandshakeTimeout = std::chrono::milliseconds(handshakeMs);
  PanelHttp http(tls ? silent.url(QStringLiteral("https")) : stalling.baseUrl(), true, options);

  QElapsedTimer clock;
  clock.start();
  const auto outcome = runTask(http.connectWebSocket(QStringLiteral("ws"), QStringLiteral("tok")), 15s);
  QVERIFY(outcome.finished);
  QVERIFY(outcome.error);
  QCOMPARE(outcome.error->kind(), PanelErrorKind::network);
  QCOMPARE(outcome.error->message(), kNetworkFailureText);
  QVERIFY(clock.elapsed() >= atLeastMs);
  QVERIFY(clock.elapsed() < belowMs);
  if (!tls) {
    QCOMPARE(stalling.upgrades().size(), 1);
    QTRY_COMPARE(stalling.openConnectionCount(), 0);  // the stalled opening was given up
  }
}

void TestPanelWebSocket::pingWatchdog() {
  RawWebSocketServer server;
  QVERIFY(server.listen());
  PanelHttpOptions options = quickOptions();
  options.webSocketPingInterval = 100ms;
  PanelHttp http(server.baseUrl(), false, options);
  auto outcome = runTask(http.connectWebSocket(QStringLiteral("ws"), QStringLiteral("tok")));
  QVERIFY(outcome.succeeded());
  std::unique_ptr<PanelWebSocket> socket = std::move(*outcome.value);
  QSignalSpy ended(socket.get(), &PanelWebSocket::disconnected);

  // Answered pings keep the link.
  QTRY_VERIFY(server.pingsReceived() >= 4);
  QVERIFY(socket->isOpen());
  QCOMPARE(ended.size(), 0);

  // A panel that stops answering is broken off by the next ping but one.
  server.setAnswersPings(false);
  const int pingsBefore = server.pingsReceived();
  QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 3000);
  QVERIFY(!socket->isOpen());
  QVERIFY(!socket->closeCode());
  QVERIFY(server.pingsReceived() - pingsBefore <= 2);
  QTRY_COMPARE(server.openConnectionCount(), 0);
}

void TestPanelWebSocket::closeCodes() {
  RawWebSocketServer server;
  QVERIFY(server.listen());
  PanelHttp http(server.baseUrl(), false, quickOptions());

  auto first = runTask(http.connectWebSocket(QStringLiteral("ws/stats"), QStringLiteral("tok")));
  QVERIFY(first.succeeded());
  std::unique_ptr<PanelWebSocket> closed = std::move(*first.value);
  QSignalSpy closedEnded(closed.get(), &PanelWebSocket::disconnected);
  server.sendText("last frame");
  server.closeLinks(1008, "revoked");
  QSignalSpy texts(closed.get(), &PanelWebSocket::textMessageReceived);
  QTRY_COMPARE(closedEnded.size(), 1);
  QCOMPARE(texts.size(), 1);  // the frame before the close arrives first
  QCOMPARE(closed->closeCode(), std::optional<int>(1008));
  QCOMPARE(closed->closeReason(), QStringLiteral("revoked"));

  auto second = runTask(http.connectWebSocket(QStringLiteral("ws/stats"), QStringLiteral("tok")));
  QVERIFY(second.succeeded());
  std::unique_ptr<PanelWebSocket> dropped = std::move(*second.value);
  QSignalSpy droppedEnded(dropped.get(), &PanelWebSocket::disconnected);
  server.dropLinks();
  QTRY_COMPARE(droppedEnded.size(), 1);
  QVERIFY(!dropped->closeCode());
}

void TestPanelWebSocket::certificateRule() {
  const TestCertificate& certificate = TestCertificate::shared();
  if (!certificate.isValid()) QSKIP(qPrintable(certificate.problem()));
  RawWebSocketServer server;
  QVERIFY(server.listenTls(certificate));

  PanelHttp strict(server.baseUrl(), false, quickOptions());
  auto outcome = runTask(strict.connectWebSocket(QStringLiteral("ws"), QStringLiteral("tok")));
  QVERIFY(outcome.error);
  QCOMPARE(outcome.error->kind(), PanelErrorKind::tls);

  PanelHttp trusting(server.baseUrl(), true, quickOptions());
  outcome = runTask(trusting.connectWebSocket(QStringLiteral("ws"), QStringLiteral("tok")));
  QVERIFY2(outcome.succeeded(), outcome.error ? qPrintable(outcome.error->message()) : "");
  QCOMPARE(server.upgrades().size(), 1);
  QCOMPARE(server.upgrades().first().header("Authorization"), QByteArray("Bearer tok"));

  PanelHttp other(server.baseUrl(), false, quickOptions());
  outcome = runTask(other.connectWebSocket(QStringLiteral("ws"), QStringLiteral("tok")));
  QVERIFY(outcome.error);
  QCOMPARE(outcome.error->kind(), PanelErrorKind::tls);

  // The fake panel serves upgrades over TLS too.
  FakePanel panel;
  QVERIFY(panel.listenTls(certificate));
  panel.acceptWebSockets(QStringLiteral("/ws"));
  PanelHttp panelClient(panel.baseUrl(), true, quickOptions());
  outcome = runTask(panelClient.connectWebSocket(QStringLiteral("ws"), QStringLiteral("tok")));
  QVERIFY2(outcome.succeeded(), outcome.error ? qPrintable(outcome.error->message()) : "");
  QTRY_COMPARE(panel.webSockets().size(), 1);
}

void TestPanelWebSocket::closeEndsOpeningsInFlight() {
  RawWebSocketServer server;
  QVERIFY(server.listen());
  server.stall();
  PanelHttpOptions options = quickOptions();
  options.webSocketHandshakeTimeout = 30s;
  PanelHttp http(server.baseUrl(), false, options);
  auto opening = http.connectWebSocket(QStringLiteral("ws"), QStringLiteral("tok"));
  QTRY_COMPARE(server.upgrades().size(), 1);

  http.close();
  const auto outcome = runTask(std::move(opening), 5s);
  QVERIFY(outcome.finished);
  QVERIFY(outcome.error);
  QCOMPARE(outcome.error->kind(), PanelErrorKind::network);

  // A socket handed out before the close stays with its owner.
  server.accept();
  PanelHttp second(server.baseUrl(), false, quickOptions());
  auto kept = runTask(second.connectWebSocket(QStringLiteral("ws"), QStringLiteral("tok")));
  QVERIFY(kept.succeeded());
  second.close();
  QTest::qWait(50);
  QVERIFY(kept.value->get()->isOpen());
}

QTEST_GUILESS_MAIN(TestPanelWebSocket)
#include "test_panel_websocket.moc"
