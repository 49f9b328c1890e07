/*
 * Drives PanelHttp::connectWebSocket and the PanelWebSocket it yields against local fake servers,
 * each slot running one opening or session to its end under the Qt event loop. RawWebSocketServer
 * writes handshake answers and frames byte by byte, so a test can feed it malformed frames,
 * stalled upgrades or unanswered pings and then read back what the client wrote: upgrade requests,
 * close payloads and pongs. FakePanel serves real QWebSocket peers instead. Openings are awaited
 * through runTask, whose outcome holds either a socket or a PanelError, and the test compares that
 * error's kind, message and status code. Each _data function supplies rows to the slot of the same
 * name, which QFETCHes one row per run.
 */
#include "core/panel_http.h"
#include "support/fake_panel.h"
#include "support/panel_qtest.h"
#include "support/raw_websocket_server.h"
#include "support/run_task.h"
#include "support/silent_server.h"

#include <QMutex>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QThread>
#include <QWebSocket>

using namespace std::chrono_literals;

namespace {

// The short handshake limit makes a stalled opening fail within seconds. The ping interval is long
// enough to keep pings out of most tests; pingWatchdog and goesOnOnAnotherThread lower it to 100
// ms.
PanelHttpOptions quickOptions() {
  PanelHttpOptions options;
  options.webSocketHandshakeTimeout = 3s;
  options.webSocketPingInterval = 25s;
  return options;
}

// The socket of an accepted upgrade, or none.
std::unique_ptr<PanelWebSocket> openOn(PanelHttp& http) {
  // A failed opening yields nullptr, so every caller checks the result with QVERIFY before using
  // it. The socket is moved out of the outcome, which leaves the caller as its only owner.
  auto outcome = runTask(http.connectWebSocket(QStringLiteral("ws/stats"), QStringLiteral("tok")));
  if (!outcome.succeeded()) return nullptr;
  return std::move(*outcome.value);
}

// Lays out a close payload as RFC 6455 does: the code in two bytes, high byte first, then the
// reason bytes. For 1001, 1001 >> 8 is 3 and 1001 & 0xFF is 0xE9, so the payload starts with 0x03
// 0xE9.
QByteArray closePayload(quint16 code, const QByteArray& reason = {}) {
  QByteArray payload;
  payload += char(code >> 8);
  payload += char(code & 0xFF);
  return payload + reason;
}

// The port of a server that was listening and is gone: nothing answers there.
quint16 closedPort() {
  // Port 0 lets the system pick a free port. The server is destroyed on return, which leaves that
  // port with no listener.
  QTcpServer server;
  server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
  return server.serverPort();
}

}  // namespace

// Qt Test runs each private slot as one test, and a slot named X_data supplies rows that X runs
// once each.
class TestPanelWebSocket : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void refusals_data();
  void refusals();
  void refusalStatus_data();
  void refusalStatus();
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
  void serverFrames_data();
  void serverFrames();
  void closeFrames_data();
  void closeFrames();
  void upgradeAnswers_data();
  void upgradeAnswers();
  void sentFrames();
  void closeCodesSent_data();
  void closeCodesSent();
  void closeWithoutAnswer();
  void goesOnOnAnotherThread_data();
  void goesOnOnAnotherThread();
};

// Each row gives the HTTP status the server refuses the upgrade with and the error the client must
// report. Only 401 and 403 keep their status code and get their own kind and message. Other
// answers share kLiveFailureText, and a failure at the TCP level gets kNetworkFailureText instead.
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
  // Every row gets the same JSON body, so only the status and the optional challenge header differ
  // between rows.
  server.refuse(status, R"({"success":false})", headers);
  QUrl base = server.baseUrl();
  // For the status 0 row the client is pointed at a port with no listener, so the opening fails
  // before any HTTP answer can arrive.
  if (status == 0) base.setPort(closedPort());
  PanelHttp http(base, false, quickOptions());

  const auto outcome = runTask(http.connectWebSocket(QStringLiteral("ws/stats"), QStringLiteral("tok")));
  QVERIFY(outcome.finished);
  QVERIFY(outcome.error);
  QCOMPARE(outcome.error->kind(), kind);
  QCOMPARE(outcome.error->message(), message);
  QVERIFY(!outcome.error->code());
  // A statusCode of 0 in a row stands for no status code and becomes std::nullopt here.
  QCOMPARE(outcome.error->statusCode(), statusCode ? std::optional<int>(statusCode) : std::nullopt);
  // Qt reports a refusal twice; the second report must find nothing left to settle.
  QTest::qWait(50);
}

// Checks the mapping from handshake status to error directly, with no server. A 101 that did not
// complete an upgrade and an answer with no readable status both count as a failed live link.
void TestPanelWebSocket::refusalStatus_data() {
  QTest::addColumn<int>("status");  // 0: an answer without a readable status
  QTest::addColumn<PanelErrorKind>("kind");
  QTest::addColumn<QString>("message");
  QTest::addColumn<int>("statusCode");  // 0: none
  QTest::newRow("401") << 401 << PanelErrorKind::expired << "登录已过期" << 401;
  QTest::newRow("403") << 403 << PanelErrorKind::forbidden << "没有权限查看实时数据" << 403;
  QTest::newRow("502") << 502 << PanelErrorKind::network << kLiveFailureText << 0;
  QTest::newRow("101 that is no upgrade") << 101 << PanelErrorKind::network << kLiveFailureText << 0;
  QTest::newRow("no status") << 0 << PanelErrorKind::network << kLiveFailureText << 0;
}

void TestPanelWebSocket::refusalStatus() {
  QFETCH(int, status);
  QFETCH(PanelErrorKind, kind);
  QFETCH(QString, message);
  QFETCH(int, statusCode);
  // An absent status reaches the function as std::nullopt, which is how the rows with status 0 are
  // expressed.
  const PanelError error = PanelHttp::webSocketHandshakeError(status ? std::optional<int>(status) : std::nullopt);
  QCOMPARE(error.kind(), kind);
  QCOMPARE(error.message(), message);
  QVERIFY(!error.code());
  QCOMPARE(error.statusCode(), statusCode ? std::optional<int>(statusCode) : std::nullopt);
}

void TestPanelWebSocket::handshakeRequest() {
  RawWebSocketServer server;
  QVERIFY(server.listen());
  QUrl base = server.baseUrl();
  // The base URL carries a path of its own, and the upgrade path must be appended to it rather
  // than replace it.
  base.setPath(QStringLiteral("/panel"));
  PanelHttp http(base, false, quickOptions());

  // The path has a leading and a trailing slash and an encoded slash inside. The expected request
  // path shows it joined once to /panel, with the trailing slash dropped and %2F left encoded. The
  // query value's '+' and space become %2B and %20, so the '+' cannot be read back as a space.
  auto outcome = runTask(http.connectWebSocket(QStringLiteral("/api/servers/a%2Fb/ws/"), QStringLiteral("tok"),
                                               {{QStringLiteral("since"), QStringLiteral("a+b c")}}));
  QVERIFY(outcome.succeeded());
  QVERIFY(outcome.value->get()->isOpen());
  // A second opening on the same PanelHttp, with an empty token and no query parameters.
  outcome = runTask(http.connectWebSocket(QStringLiteral("ws"), QString()));
  QVERIFY(outcome.succeeded());

  const QList<FakeRequest> upgrades = server.upgrades();
  QCOMPARE(upgrades.size(), 2);
  QCOMPARE(upgrades[0].path, QStringLiteral("/panel/api/servers/a%2Fb/ws"));
  QCOMPARE(upgrades[0].rawQuery, QStringLiteral("since=a%2Bb%20c"));
  QCOMPARE(upgrades[0].header("Authorization"), QByteArray("Bearer tok"));
  // The upgrade request carries neither an Accept header nor a Cookie header; the credential
  // travels only in Authorization.
  QVERIFY(!upgrades[0].hasHeader("Accept"));
  QVERIFY(!upgrades[0].hasHeader("Cookie"));
  // Sent even for an empty token.
  QVERIFY(upgrades[1].hasHeader("Authorization"));
  // With an empty token the header value is the bare word Bearer, with no trailing space.
  QCOMPARE(upgrades[1].header("Authorization"), QByteArray("Bearer"));
  QCOMPARE(upgrades[1].rawQuery, QString());
}

void TestPanelWebSocket::messagesBothWays() {
  FakePanel panel;
  QVERIFY(panel.listen());
  // FakePanel takes upgrades only on the paths registered here. The client's request path
  // "ws/terminal" has no leading slash, yet it must match /ws/terminal.
  panel.acceptWebSockets(QStringLiteral("/ws/terminal"));
  PanelHttp http(panel.baseUrl(), false, quickOptions());

  auto outcome = runTask(http.connectWebSocket(QStringLiteral("ws/terminal"), QStringLiteral("tok")));
  QVERIFY2(outcome.succeeded(), outcome.error ? qPrintable(outcome.error->message()) : "");
  std::unique_ptr<PanelWebSocket> socket = std::move(*outcome.value);
  // The server side of the link appears asynchronously, so the test waits for it before sending
  // anything through it.
  QTRY_COMPARE(panel.webSockets().size(), 1);
  QWebSocket* server = panel.webSockets().first();
  QCOMPARE(panel.requests().last().header("Authorization"), QByteArray("Bearer tok"));

  // The spies are attached before any frame is sent. Nothing is delivered until QTRY_COMPARE runs
  // the event loop, so no message can be missed.
  QSignalSpy texts(socket.get(), &PanelWebSocket::textMessageReceived);
  QSignalSpy binaries(socket.get(), &PanelWebSocket::binaryMessageReceived);
  QSignalSpy serverTexts(server, &QWebSocket::textMessageReceived);
  server->sendTextMessage(QStringLiteral("{\"type\":\"output\"}"));
  server->sendBinaryMessage(QByteArray("\x00\x01", 2));
  // Both directions run at once: the client's text must reach the server's QWebSocket while the
  // server's text and binary frames travel the other way.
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
  // cut lands one byte past the start of a three-byte UTF-8 sequence. The first fragment therefore
  // ends on its lead byte, the second holds only its two continuation bytes, and the third starts
  // at the next character boundary.
  const qsizetype cut = text.indexOf("\xe6\xb8\xaf") + 1;  // inside the second character
  server.sendFragmentedText({text.left(cut), text.mid(cut, 2), text.mid(cut + 2)});
  // The test waits for either a message or a disconnect. A client that rejects a fragment then
  // fails the comparisons below instead of timing out.
  QTRY_COMPARE(texts.size() + ended.size(), 1);
  // The message as a whole is valid UTF-8, which is all the protocol asks; each fragment is not.
  QCOMPARE(ended.size(), 0);
  QCOMPARE(texts.first().first().toString(), QString::fromUtf8(text));
}

void TestPanelWebSocket::messagesSentWithTheHandshakeAreKept() {
  RawWebSocketServer server;
  QVERIFY(server.listen());
  // The greeting frames follow the server's 101 answer, so they can reach the client before the
  // opening task has handed the socket over.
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
  QTest::addColumn<int>("probeMs");  // the opening still runs then: the limit that ends it is a later one
  // The connection is up at once: the whole-opening limit ends it, the shorter connect limit does not.
  QTest::newRow("upgrade never answered") << false << 100 << 600 << 500;
  // TLS never completes: the connect limit ends it; the opening limit is an hour away.
  QTest::newRow("TLS never completes") << true << 300 << 3'600'000 << 200;
}

void TestPanelWebSocket::openingLimits() {
  QFETCH(bool, tls);
  QFETCH(int, connectMs);
  QFETCH(int, handshakeMs);
  QFETCH(int, probeMs);
  RawWebSocketServer stalling;
  QVERIFY(stalling.listen());
  stalling.stall();
  SilentServer silent;
  QVERIFY(silent.listen());
  PanelHttpOptions options = quickOptions();
  options.connectTimeout = std::chrono::milliseconds(connectMs);
  options.webSocketHandshakeTimeout = std::chrono::milliseconds(handshakeMs);
  // The TLS row targets SilentServer, which takes the connection and sends nothing, so TLS never
  // completes. The plain row targets the stalled server, which reads the upgrade request and never
  // answers.
  PanelHttp http(tls ? silent.url(QStringLiteral("https")) : stalling.baseUrl(), true, options);

  // runTaskPast also reports whether the opening was still running at probeMs. In the plain row
  // the 100 ms connect limit has long passed at 500 ms and the opening is still alive; the 600 ms
  // limit on the whole opening then ends it. In the TLS row the opening is alive at 200 ms, and
  // the 300 ms connect limit ends it.
  const auto [outcome, runningAtProbe] = runTaskPast(http.connectWebSocket(QStringLiteral("ws"), QStringLiteral("tok")),
                                                     std::chrono::milliseconds(probeMs));
  QVERIFY(outcome.finished);
  QVERIFY(outcome.error);
  QCOMPARE(outcome.error->kind(), PanelErrorKind::network);
  // Both stalls end as a plain network failure, not as the failed live link that a refused upgrade
  // gives.
  QCOMPARE(outcome.error->message(), kNetworkFailureText);
  QVERIFY(runningAtProbe);
  if (!tls) {
    QCOMPARE(stalling.upgrades().size(), 1);
    QTRY_COMPARE(stalling.openConnectionCount(), 0);  // the stalled opening was given up
  }
}

void TestPanelWebSocket::pingWatchdog() {
  RawWebSocketServer server;
  QVERIFY(server.listen());
  PanelHttpOptions options = quickOptions();
  // Pings every 100 ms, so at least four of them come well within QTRY_VERIFY's default wait.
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
  // The count is taken right after answers stop, so the difference checked below counts only the
  // pings sent to a server that no longer answers.
  const int pingsBefore = server.pingsReceived();
  // The 10 s limit is a generous ceiling; the tighter check is the bound of two pings below.
  QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 10000);
  QVERIFY(!socket->isOpen());
  // A link ended by the watchdog records no close code.
  QVERIFY(!socket->closeCode());
  QVERIFY(server.pingsReceived() - pingsBefore <= 2);
  // The client must also close the TCP connection itself, so the server ends up with no open
  // connection.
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
  // The close frame with 1008 and its reason is written after the text frame on the same
  // connection, so it reaches the client second.
  server.closeLinks(1008, "revoked");
  // This spy is created after both writes and still misses nothing. The frames are only processed
  // when QTRY_COMPARE runs the event loop.
  QSignalSpy texts(closed.get(), &PanelWebSocket::textMessageReceived);
  QTRY_COMPARE(closedEnded.size(), 1);
  QCOMPARE(texts.size(), 1);  // the frame before the close arrives first
  QCOMPARE(closed->closeCode(), std::optional<int>(1008));
  QCOMPARE(closed->closeReason(), QStringLiteral("revoked"));

  auto second = runTask(http.connectWebSocket(QStringLiteral("ws/stats"), QStringLiteral("tok")));
  QVERIFY(second.succeeded());
  std::unique_ptr<PanelWebSocket> dropped = std::move(*second.value);
  QSignalSpy droppedEnded(dropped.get(), &PanelWebSocket::disconnected);
  // dropLinks ends the connection without a close frame, so no close code is recorded.
  server.dropLinks();
  QTRY_COMPARE(droppedEnded.size(), 1);
  QVERIFY(!dropped->closeCode());
}

void TestPanelWebSocket::certificateRule() {
  const TestCertificate& certificate = TestCertificate::shared();
  // The shared test certificate may be unusable on some machines; the slot is then skipped with
  // the reason instead of failing.
  if (!certificate.isValid()) QSKIP(qPrintable(certificate.problem()));
  RawWebSocketServer server;
  QVERIFY(server.listenTls(certificate));

  // With false as the second argument the client refuses the test certificate and reports a tls
  // error, not a network one.
  PanelHttp strict(server.baseUrl(), false, quickOptions());
  auto outcome = runTask(strict.connectWebSocket(QStringLiteral("ws"), QStringLiteral("tok")));
  QVERIFY(outcome.error);
  QCOMPARE(outcome.error->kind(), PanelErrorKind::tls);

  // With true the same server is accepted. Exactly one upgrade is counted because the refused
  // opening never got past TLS.
  PanelHttp trusting(server.baseUrl(), true, quickOptions());
  outcome = runTask(trusting.connectWebSocket(QStringLiteral("ws"), QStringLiteral("tok")));
  QVERIFY2(outcome.succeeded(), outcome.error ? qPrintable(outcome.error->message()) : "");
  QCOMPARE(server.upgrades().size(), 1);
  QCOMPARE(server.upgrades().first().header("Authorization"), QByteArray("Bearer tok"));

  // A new client built with false is refused again, so accepting the certificate in one PanelHttp
  // does not carry over to another.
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
  // The server reads the upgrade request and never answers. The 30 s handshake limit lies far
  // beyond the 5 s runTask wait, so only close() can end the opening in time.
  server.stall();
  PanelHttpOptions options = quickOptions();
  options.webSocketHandshakeTimeout = 30s;
  PanelHttp http(server.baseUrl(), false, options);
  auto opening = http.connectWebSocket(QStringLiteral("ws"), QStringLiteral("tok"));
  // Waiting for the upgrade request makes close() hit an opening whose request is already out.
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
  // A short turn of the event loop lets any teardown queued by close() run before the socket is
  // checked.
  QTest::qWait(50);
  QVERIFY(kept.value->get()->isOpen());
}

void TestPanelWebSocket::serverFrames_data() {
  using Raw = RawWebSocketServer;
  // Each row is a byte stream written as is after a successful upgrade. Raw::frame builds a server
  // frame whose first byte follows RFC 6455: 0x80 is the final-fragment bit and the low four bits
  // are the opcode (0 continuation, 1 text, 2 binary, 8 close, 9 ping, 0xA pong).
  QTest::addColumn<QByteArray>("wire");
  QTest::addColumn<QStringList>("texts");
  QTest::addColumn<QByteArrayList>("binaries");
  QTest::addColumn<QByteArrayList>("pongs");
  QTest::addColumn<int>("closeCode");   // 0: the link stays open
  const QByteArray medium(300, 'm');    // a 16-bit length
  const QByteArray large(70'000, 'l');  // a 64-bit length
  const QByteArray hongKong = QStringLiteral("香港").toUtf8();
  // The ping payload holds a zero byte and a 0xff byte, so the pong echoed back must match it byte
  // for byte.
  const QByteArray ping = QByteArray("\x00\xffping", 6);

  // A ping may arrive between the fragments of a message. It is answered with a pong carrying the
  // same payload, and the fragments still join into one text.
  QTest::newRow("ping between fragments")
      << Raw::frame(0x01, "{\"a\":") + Raw::frame(0x89, ping) + Raw::frame(0x80, "1}") << QStringList{"{\"a\":1}"}
      << QByteArrayList() << QByteArrayList{ping} << 0;
  // 300 is over 125, the most a 7-bit length can hold, so it needs the 16-bit form. 70,000 is over
  // 65,535 and needs the 64-bit form. The text sent in two fragments must arrive as large followed
  // by medium.
  QTest::newRow("16- and 64-bit lengths")
      << Raw::frame(0x81, medium) + Raw::frame(0x82, large) + Raw::frame(0x01, large) + Raw::frame(0x80, medium)
      << QStringList{QString::fromLatin1(medium), QString::fromLatin1(large + medium)} << QByteArrayList{large}
      << QByteArrayList() << 0;
  // An empty continuation fragment adds nothing to the binary message, and an empty text message
  // comes out as an empty QString.
  QTest::newRow("binary in fragments, empty text")
      << Raw::frame(0x02, "\x01") + Raw::frame(0x00, "") + Raw::frame(0x80, "\x02") + Raw::frame(0x81, "")
      << QStringList{QString()} << QByteArrayList{"\x01\x02"} << QByteArrayList() << 0;
  // A pong the client never asked for is ignored, and the link stays open.
  QTest::newRow("pong from the panel") << Raw::frame(0x8A, "unasked") << QStringList() << QByteArrayList()
                                       << QByteArrayList() << 0;

  // The complete text before the bad message is delivered. The fragment ending on a lead byte is
  // followed by one that cannot continue it, which closes the link with 1007, the code for data
  // that does not match its message type.
  QTest::newRow("character cut, then invalid")
      << Raw::frame(0x81, "before") + Raw::frame(0x01, "a" + hongKong.left(1)) + Raw::frame(0x80, "bc")
      << QStringList{"before"} << QByteArrayList() << QByteArrayList() << 1007;
  // A final fragment that leaves a multibyte sequence unfinished also closes the link with 1007.
  QTest::newRow("message ends inside a character") << Raw::frame(0x01, "a" + hongKong.left(2)) + Raw::frame(0x80, "")
                                                   << QStringList() << QByteArrayList() << QByteArrayList() << 1007;
  // As the row's name says, these bytes encode a surrogate, which valid UTF-8 never contains, so
  // the client closes with 1007.
  QTest::newRow("surrogate in a text") << Raw::frame(0x81, "\xed\xa0\x80") << QStringList() << QByteArrayList()
                                       << QByteArrayList() << 1007;
  QTest::newRow("binary need not be UTF-8")
      << Raw::frame(0x82, "\xff\xfe") << QStringList() << QByteArrayList{"\xff\xfe"} << QByteArrayList() << 0;
  // frame's fourth argument masks the first frame. A server frame must not be masked, so the
  // client closes with 1002 (protocol error) and never delivers the text after it.
  QTest::newRow("masked frame, nothing after it is taken")
      << Raw::frame(0x81, "masked", 0x01020304u) + Raw::frame(0x81, "after") << QStringList() << QByteArrayList()
      << QByteArrayList() << 1002;
  // 0xC1 sets the first reserved bit on a final text frame, which is a protocol error when no
  // extension was agreed.
  QTest::newRow("reserved bit") << Raw::frame(0xC1, "x") << QStringList() << QByteArrayList() << QByteArrayList()
                                << 1002;
  // Opcode 3 is reserved, so the frame is refused.
  QTest::newRow("unknown opcode") << Raw::frame(0x83, "x") << QStringList() << QByteArrayList() << QByteArrayList()
                                  << 1002;
  // 0x09 is a ping without the final bit, and control frames may not be fragmented.
  QTest::newRow("fragmented ping") << Raw::frame(0x09, "x") << QStringList() << QByteArrayList() << QByteArrayList()
                                   << 1002;
  // A control frame's payload may hold at most 125 bytes.
  QTest::newRow("ping over 125 bytes") << Raw::frame(0x89, QByteArray(126, 'p')) << QStringList() << QByteArrayList()
                                       << QByteArrayList() << 1002;
  // A continuation with nothing to continue is refused, and so is a new data frame while a
  // fragmented message is still open.
  QTest::newRow("continuation without a message")
      << Raw::frame(0x80, "x") << QStringList() << QByteArrayList() << QByteArrayList() << 1002;
  QTest::newRow("new message inside a fragmented one")
      << Raw::frame(0x01, "a") + Raw::frame(0x81, "b") << QStringList() << QByteArrayList() << QByteArrayList() << 1002;
  // Only the header is sent: the length alone decides.
  QTest::newRow("64-bit length with the high bit") << QByteArray("\x81\x7f\x80\x00\x00\x00\x00\x00\x00\x01", 10)
                                                   << QStringList() << QByteArrayList() << QByteArrayList() << 1002;
  // The declared length alone exceeds the client's message size limit. The client closes with 1009
  // (message too big) without waiting for a payload that never comes.
  QTest::newRow("message over the size limit") << QByteArray("\x82\x7f\x00\x00\x00\x00\xc0\x00\x00\x00", 10)
                                               << QStringList() << QByteArrayList() << QByteArrayList() << 1009;
  // The limit applies to the whole message: the continuation's declared length is counted together
  // with the byte already received in the first fragment.
  QTest::newRow("fragments together over the size limit")
      << Raw::frame(0x02, "x") + QByteArray("\x80\x7f\x00\x00\x00\x00\x7f\xff\xff\xfe", 10) << QStringList()
      << QByteArrayList() << QByteArrayList() << 1009;
}

void TestPanelWebSocket::serverFrames() {
  QFETCH(QByteArray, wire);
  QFETCH(QStringList, texts);
  QFETCH(QByteArrayList, binaries);
  QFETCH(QByteArrayList, pongs);
  QFETCH(int, closeCode);
  RawWebSocketServer server;
  QVERIFY(server.listen());
  PanelHttp http(server.baseUrl(), false, quickOptions());
  std::unique_ptr<PanelWebSocket> socket = openOn(http);
  QVERIFY(socket);
  QStringList receivedTexts;
  QByteArrayList receivedBytes, receivedBinaries;
  connect(socket.get(), &PanelWebSocket::textMessageReceived, this, [&](const QString& t) { receivedTexts.append(t); });
  // textMessageBytesReceived gives each text message as its raw UTF-8 bytes. The checks below
  // require one such signal per text, equal to that text's encoding.
  connect(socket.get(), &PanelWebSocket::textMessageBytesReceived, this,
          [&](const QByteArray& b) { receivedBytes.append(b); });
  connect(socket.get(), &PanelWebSocket::binaryMessageReceived, this,
          [&](const QByteArray& b) { receivedBinaries.append(b); });
  QSignalSpy ended(socket.get(), &PanelWebSocket::disconnected);

  if (closeCode == 0) {
    // A last message shows that everything before it was taken.
    server.sendRaw(wire + RawWebSocketServer::frame(0x81, "end"));
    QTRY_VERIFY(!receivedTexts.isEmpty() && receivedTexts.last() == QStringLiteral("end"));
    // The sentinel "end" arrives on both text signals, so it is removed from both lists before
    // they are compared with the row.
    receivedTexts.removeLast();
    receivedBytes.removeLast();
    QVERIFY(socket->isOpen());
    QCOMPARE(ended.size(), 0);
  } else {
    server.sendRaw(wire);
    QTRY_COMPARE(ended.size(), 1);
    QCOMPARE(socket->closeCode(), std::optional<int>(closeCode));
    QVERIFY(!server.closePayloads().isEmpty());
    // The client's own close frame must start with the same code; 1002, for example, goes out as
    // the bytes 0x03 0xEA.
    QCOMPARE(server.closePayloads().first().left(2), closePayload(quint16(closeCode)));
    QVERIFY(!socket->isOpen());
  }
  QCOMPARE(receivedTexts, texts);
  QCOMPARE(receivedBytes.size(), texts.size());
  for (qsizetype i = 0; i < texts.size(); ++i) QCOMPARE(receivedBytes[i], texts[i].toUtf8());
  QCOMPARE(receivedBinaries, binaries);
  // Pong payloads are awaited rather than compared at once, because the server reads them as they
  // arrive.
  QTRY_COMPARE(server.pongPayloads(), pongs);
}

void TestPanelWebSocket::closeFrames_data() {
  QTest::addColumn<QByteArray>("payload");
  QTest::addColumn<int>("code");
  QTest::addColumn<QString>("reason");
  QTest::addColumn<QByteArray>("answer");  // what the client's close frame starts with
  // A valid code is echoed in the client's close frame. 4001, from the range left to applications,
  // comes back unchanged.
  QTest::newRow("code and reason") << closePayload(1000, QStringLiteral("再见").toUtf8()) << 1000 << "再见"
                                   << closePayload(1000);
  QTest::newRow("code alone") << closePayload(4001) << 4001 << "" << closePayload(4001);
  // An empty close payload is reported as 1005 (no code), and the client answers with an empty
  // payload as well.
  QTest::newRow("no code") << QByteArray() << 1005 << "" << QByteArray();
  // A single byte cannot hold a code, so the client reports and answers 1002 and supplies its own
  // reason text.
  QTest::newRow("one byte") << QByteArray("\x03") << 1002 << "close frame of one byte" << closePayload(1002);
  // 1005 may be reported but never sent, so receiving it is a protocol error; so is any code below
  // 1000.
  QTest::newRow("code that may not be sent")
      << closePayload(1005) << 1002 << "invalid close code" << closePayload(1002);
  QTest::newRow("code below 1000") << closePayload(999) << 1002 << "invalid close code" << closePayload(1002);
  // The reason bytes are not valid UTF-8, so 1007 is reported and answered.
  QTest::newRow("reason not UTF-8") << closePayload(1000, "\xc0\xaf") << 1007 << "invalid UTF-8 in the close reason"
                                    << closePayload(1007);
}

void TestPanelWebSocket::closeFrames() {
  QFETCH(QByteArray, payload);
  QFETCH(int, code);
  QFETCH(QString, reason);
  QFETCH(QByteArray, answer);
  RawWebSocketServer server;
  QVERIFY(server.listen());
  PanelHttp http(server.baseUrl(), false, quickOptions());
  std::unique_ptr<PanelWebSocket> socket = openOn(http);
  QVERIFY(socket);
  QSignalSpy ended(socket.get(), &PanelWebSocket::disconnected);
  // Frames behind a close frame are not taken.
  QSignalSpy texts(socket.get(), &PanelWebSocket::textMessageReceived);
  server.sendRaw(RawWebSocketServer::frame(0x88, payload) + RawWebSocketServer::frame(0x81, "late"));
  QTRY_COMPARE(ended.size(), 1);
  QCOMPARE(socket->closeCode(), std::optional<int>(code));
  QCOMPARE(socket->closeReason(), reason);
  // Exactly one close frame comes back: the client answers the panel's close and sends no second
  // one.
  QCOMPARE(server.closePayloads().size(), 1);
  // Only the first two bytes, the code, are compared, so the client's reason text is not fixed by
  // the test. For the "no code" row, left(2) of an empty payload is empty.
  QCOMPARE(server.closePayloads().first().left(2), answer);
  QCOMPARE(texts.size(), 0);
}

void TestPanelWebSocket::upgradeAnswers_data() {
  using Answer = std::function<QByteArray(const QByteArray&)>;
  // Each row is a function from the Sec-WebSocket-Accept value the server computed for this
  // request to the raw answer it writes back. A row can therefore use the right key, a wrong one
  // or none.
  QTest::addColumn<Answer>("answer");
  QTest::addColumn<bool>("opens");
  // Header names and tokens match without regard to case, and Connection may list several tokens,
  // so this answer opens the link.
  QTest::newRow("tokens in any case, in lists") << Answer([](const QByteArray& accept) {
    return "HTTP/1.1 101 Switching Protocols\r\nupgrade: WebSocket\r\nCONNECTION: keep-alive, Upgrade\r\n"
           "Sec-WebSocket-Accept: " +
           accept + "\r\n\r\n";
  }) << true;
  // A 101 whose accept value was not derived from the request's key is refused.
  QTest::newRow("wrong accept key") << Answer([](const QByteArray&) {
    return QByteArray(
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  }) << false;
  QTest::newRow("no accept key") << Answer([](const QByteArray&) {
    return QByteArray("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
  }) << false;
  QTest::newRow("no upgrade header") << Answer([](const QByteArray& accept) {
    return "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + accept + "\r\n\r\n";
  }) << false;
  // An extension the client never offered in its request makes the answer unacceptable.
  QTest::newRow("an extension nobody offered") << Answer([](const QByteArray& accept) {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Extensions: permessage-deflate\r\nSec-WebSocket-Accept: " +
           accept + "\r\n\r\n";
  }) << false;
  // Bytes that are not an HTTP answer at all fail in the same way as the other bad answers.
  QTest::newRow("no HTTP at all") << Answer([](const QByteArray&) { return QByteArray("SSH-2.0-OpenSSH_9.2\r\n\r\n"); })
                                  << false;
}

void TestPanelWebSocket::upgradeAnswers() {
  using Answer = std::function<QByteArray(const QByteArray&)>;
  QFETCH(Answer, answer);
  QFETCH(bool, opens);
  RawWebSocketServer server;
  QVERIFY(server.listen());
  // setUpgradeAnswer replaces the server's usual 101 answer with the row's answer.
  server.setUpgradeAnswer(answer);
  PanelHttp http(server.baseUrl(), false, quickOptions());
  const auto outcome = runTask(http.connectWebSocket(QStringLiteral("ws/stats"), QStringLiteral("tok")));
  QVERIFY(outcome.finished);
  if (opens) {
    QVERIFY(outcome.succeeded());
    return;
  }
  QVERIFY(outcome.error);
  QCOMPARE(outcome.error->kind(), PanelErrorKind::network);
  // Each refused answer is reported as a failed live link with no status code, unlike a refusal by
  // HTTP status.
  QCOMPARE(outcome.error->message(), kLiveFailureText);
  QVERIFY(!outcome.error->statusCode());
  // The client must also close the connection it opened for the failed upgrade.
  QTRY_COMPARE(server.openConnectionCount(), 0);
}

void TestPanelWebSocket::sentFrames() {
  RawWebSocketServer server;
  QVERIFY(server.listen());
  PanelHttp http(server.baseUrl(), false, quickOptions());
  std::unique_ptr<PanelWebSocket> socket = openOn(http);
  QVERIFY(socket);
  // 7-, 16- and 64-bit lengths; a text that is not ASCII.
  const QList<QByteArray> texts{"short", QByteArray(300, 'm'), QByteArray(70'000, 'l'),
                                QStringLiteral("节点 %1").arg(1).toUtf8()};
  // sendTextMessage returns the number of UTF-8 bytes sent, so the non-ASCII text counts its
  // bytes, not its characters.
  for (const QByteArray& text : texts) QCOMPARE(socket->sendTextMessage(QString::fromUtf8(text)), text.size());
  QTRY_COMPARE(server.textMessages(), texts);
  // Every frame from the client must be masked, as the protocol requires of clients.
  QCOMPARE(server.unmaskedFrames(), 0);

  QSignalSpy ended(socket.get(), &PanelWebSocket::disconnected);
  socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("离开"));
  // close() marks the socket as closed at once, before the panel answers, and a later send returns
  // 0.
  QVERIFY(!socket->isOpen());
  QCOMPARE(socket->sendTextMessage(QStringLiteral("after")), 0);
  QTRY_COMPARE(ended.size(), 1);
  // The close frame carries 1001 as 0x03 0xE9, followed by the UTF-8 bytes of the reason.
  QCOMPARE(server.closePayloads(), QList<QByteArray>{closePayload(1001, QStringLiteral("离开").toUtf8())});
  QCOMPARE(server.unmaskedFrames(), 0);
  QCOMPARE(socket->closeCode(), std::optional<int>(1001));
}

// A close code the protocol keeps for reports (1005 no code, 1006 broken, 1015 TLS failed), or any
// other a peer must refuse, never goes on the wire: the close frame then carries no code.
void TestPanelWebSocket::closeCodesSent_data() {
  QTest::addColumn<int>("code");
  QTest::addColumn<QByteArray>("payload");
  QTest::addColumn<int>("reported");
  const QByteArray bye = QByteArray("bye");
  QTest::newRow("normal, with its reason") << 1000 << closePayload(1000, bye) << 1000;
  QTest::newRow("a panel's own code") << 4001 << closePayload(4001, bye) << 4001;
  QTest::newRow("no code") << 1005 << QByteArray() << 1005;
  QTest::newRow("abnormal closure") << 1006 << QByteArray() << 1005;
  QTest::newRow("TLS handshake") << 1015 << QByteArray() << 1005;
  QTest::newRow("reserved") << 1004 << QByteArray() << 1005;
  QTest::newRow("below the range") << 999 << QByteArray() << 1005;
}

void TestPanelWebSocket::closeCodesSent() {
  QFETCH(int, code);
  QFETCH(QByteArray, payload);
  QFETCH(int, reported);
  RawWebSocketServer server;
  QVERIFY(server.listen());
  PanelHttp http(server.baseUrl(), false, quickOptions());
  std::unique_ptr<PanelWebSocket> socket = openOn(http);
  QVERIFY(socket);
  QSignalSpy ended(socket.get(), &PanelWebSocket::disconnected);
  // The reason "bye" goes out only together with a code. Rows whose code cannot go on the wire
  // expect an empty payload, and the socket then reports 1005.
  socket->close(code, QStringLiteral("bye"));
  QTRY_COMPARE(ended.size(), 1);
  QCOMPARE(server.closePayloads(), QList<QByteArray>{payload});
  QCOMPARE(socket->closeCode(), std::optional<int>(reported));
}

void TestPanelWebSocket::closeWithoutAnswer() {
  RawWebSocketServer server;
  QVERIFY(server.listen());
  // The server reads the client's close frame but never sends a close frame back.
  server.setAnswersClose(false);
  PanelHttp http(server.baseUrl(), false, quickOptions());
  std::unique_ptr<PanelWebSocket> socket = openOn(http);
  QVERIFY(socket);
  QSignalSpy ended(socket.get(), &PanelWebSocket::disconnected);
  socket->close();
  // A panel that never answers the close frame is dropped after a short wait; the close still counts.
  QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 5000);
  // close() with no arguments is recorded as 1000, even though the panel never answered.
  QCOMPARE(socket->closeCode(), std::optional<int>(1000));
  // The client ends the TCP connection itself once its wait runs out.
  QTRY_COMPARE(server.openConnectionCount(), 0);
}

void TestPanelWebSocket::goesOnOnAnotherThread_data() {
  QTest::addColumn<bool>("tls");
  QTest::newRow("plain") << false;
  QTest::newRow("TLS") << true;
}

// Handed to another thread once open, a socket goes on there: what came with the handshake and what
// comes after is delivered there in order, its pings go on, and a close made there reaches the panel.
void TestPanelWebSocket::goesOnOnAnotherThread() {
  QFETCH(bool, tls);
  const TestCertificate& certificate = TestCertificate::shared();
  // Only the TLS row needs the certificate, so only that row is skipped when the certificate is
  // unusable.
  if (tls && !certificate.isValid()) QSKIP(qPrintable(certificate.problem()));
  RawWebSocketServer server;
  QVERIFY(tls ? server.listenTls(certificate) : server.listen());
  server.setGreeting({"first"});
  PanelHttpOptions options = quickOptions();
  options.webSocketPingInterval = 100ms;
  // tls also serves as the second constructor argument, so in the TLS row the client accepts the
  // test certificate.
  PanelHttp http(server.baseUrl(), tls, options);
  std::unique_ptr<PanelWebSocket> socket = openOn(http);
  QVERIFY(socket);

  QThread thread;
  thread.start();
  // there lives on the worker thread, so the lambdas connected with it as context run on that
  // thread through queued calls.
  QObject there;
  there.moveToThread(&thread);
  // The mutex guards texts, ended and onItsThread: they are written on the worker thread and read
  // on the test thread.
  QMutex mutex;
  QStringList texts;
  bool onItsThread = true;
  std::optional<std::optional<int>> ended;  // the close code, once ended
  // Ownership leaves the unique_ptr because the socket must be deleted on its new thread, which
  // happens below through a blocking queued call.
  PanelWebSocket* moved = socket.release();
  connect(moved, &PanelWebSocket::textMessageReceived, &there, [&](const QString& text) {
    const QMutexLocker lock(&mutex);
    texts.append(text);
    // Clears the flag if any delivery runs anywhere other than the worker thread.
    onItsThread = onItsThread && QThread::currentThread() == &thread;
  });
  connect(moved, &PanelWebSocket::disconnected, &there, [&, moved] {
    const QMutexLocker lock(&mutex);
    ended = moved->closeCode();
    onItsThread = onItsThread && QThread::currentThread() == &thread;
  });
  // The connections are made before continueOn. The greeting "first", which came in with the
  // handshake, must still arrive afterward on the worker thread.
  moved->continueOn(&thread);
  const auto seen = [&] {
    const QMutexLocker lock(&mutex);
    return texts;
  };
  QTRY_COMPARE(seen(), QStringList{"first"});
  server.sendText("second");
  QTRY_COMPARE(seen(), (QStringList{"first", "second"}));
  const int pings = server.pingsReceived();
  // Two more pings after the move show that the ping timer keeps running on the new thread.
  QTRY_VERIFY(server.pingsReceived() >= pings + 2);

  // With the socket as context, invokeMethod runs the close on the socket's own thread.
  QMetaObject::invokeMethod(moved, [moved] { moved->close(1001); });
  QTRY_VERIFY(server.closePayloads().contains(closePayload(1001)));
  const auto closeCode = [&] {
    const QMutexLocker lock(&mutex);
    return ended;
  };
  // ended stays empty until the disconnect; the outer optional then holds the close code, here
  // 1001.
  QTRY_COMPARE(closeCode(), std::optional<std::optional<int>>(1001));
  // The blocking call returns only after the socket has been deleted on its thread, which happens
  // before that thread's event loop is stopped.
  QMetaObject::invokeMethod(
      moved, [moved] { delete moved; }, Qt::BlockingQueuedConnection);
  thread.quit();
  thread.wait();
  const QMutexLocker lock(&mutex);
  // Checked after wait(), when no lambda can run any more.
  QVERIFY(onItsThread);
}

// Runs the slots without a GUI application. The moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestPanelWebSocket)
#include "test_panel_websocket.moc"
