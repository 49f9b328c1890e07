// The simulated panel's terminal WebSocket and SSH readiness routes, seen from a plain client.

#include "experience/experience_panel.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>

#include <boost/json.hpp>

namespace {

// The greeting of an online node is exactly four text messages, in this order: kMode, kReady,
// kBanner, then kPrompt. openShell waits for that count, and the tests compare against these
// constants byte for byte.
const QString kReady = QStringLiteral("\r\n*** SSH CONNECTION ESTABLISHED ***\r\n");
const QString kMode = QStringLiteral(R"({"type":"WEBSSH_MODE","mode":"shell","tmuxAvailable":false})");
const QString kBanner =
    QStringLiteral("Quorvik 示例终端 · 模拟会话\r\n不会建立 SSH 连接，也不会执行真实命令。\r\n\r\n");
// The prompt closes every command's output, so the tests count its occurrences to learn how many
// commands have been answered.
const QString kPrompt = QStringLiteral("sample@hk1-edge:~$ ");

// Built by send() from the reply's status attribute and its whole body. toInt() gives 0 when the
// reply carries no HTTP status.
struct Answer {
  int status = 0;
  QByteArray body;
};

// A client socket that keeps what it receives.
struct Client {
  QWebSocket socket;
  QStringList messages;
  bool closed = false;
  // Set only on disconnect, so an empty optional means the socket has not closed.
  std::optional<int> closeCode;

  Client() {
    // Each text frame is kept as its own entry, so characters echoed one frame each show up as
    // separate list items.
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& m) { messages.append(m); });
    QObject::connect(&socket, &QWebSocket::disconnected, [this] {
      closed = true;
      closeCode = socket.closeCode();
    });
  }
  // Waits up to 5 s for either the connected signal or a disconnect. It returns true only if
  // connected fired, so a refused upgrade returns false as soon as the socket drops rather than
  // after the timeout.
  bool open(const QUrl& url, const QByteArray& authorization) {
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", authorization);
    // The spy must exist before the event loop runs, so that a connection completing inside the
    // wait below is seen.
    QSignalSpy connected(&socket, &QWebSocket::connected);
    socket.open(request);
    return QTest::qWaitFor([&] { return !connected.isEmpty() || closed; }, 5000) && !connected.isEmpty();
  }
  // Counts every message kept since the last clear, not only new ones. Callers clear first or pass
  // the running total, as with waitFor(10) after the four greeting messages plus six echo
  // messages.
  bool waitFor(qsizetype count) {
    return QTest::qWaitFor([&] { return messages.size() >= count; }, 5000);
  }
};

}  // namespace

class ExperienceTerminalTest : public QObject {
  Q_OBJECT

  std::unique_ptr<ExperiencePanel> m_panel;
  QNetworkAccessManager m_nam;

  // The URL is the panel's base with only the path replaced. POST always carries "{}" as its body
  // and other methods carry none. An empty authorization sends no header at all.
  Answer send(const QByteArray& method, const QString& path, const QByteArray& authorization) {
    QUrl url = m_panel->baseUrl();
    url.setPath(path);
    QNetworkRequest request(url);
    if (!authorization.isEmpty()) request.setRawHeader("Authorization", authorization);
    QNetworkReply* reply = m_nam.sendCustomRequest(request, method, method == "POST" ? QByteArray("{}") : QByteArray());
    // Spins the event loop until the reply finishes, so the test reads the result synchronously.
    QCoro::waitFor(qCoro(reply).waitForFinished());
    Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    reply->deleteLater();
    return answer;
  }

  // Posts to /login without a token and reads data.accessToken from the JSON answer. parse and
  // at() throw if the body lacks that shape, which aborts the test.
  QByteArray signIn() {
    const Answer answer = send("POST", "/login", {});
    const auto value = boost::json::parse(answer.body.toStdString());
    return QByteArray("Bearer ") + value.at("data").at("accessToken").as_string().c_str();
  }

  // Same host and port as the HTTP base, with the scheme switched to ws. For hk1 the path is
  // /api/admin/v1/ai/webssh/servers/hk1/ws, with a fixed 80x24 size and tmux session in the query.
  QUrl terminalUrl(const QString& node) const {
    QUrl url = m_panel->baseUrl();
    url.setScheme(QStringLiteral("ws"));
    url.setPath(QStringLiteral("/api/admin/v1/ai/webssh/servers/") + node + QStringLiteral("/ws"));
    url.setQuery(QStringLiteral("cols=80&rows=24&tmuxSession=quorvik-app"));
    return url;
  }

  // An open terminal on hk1, past its greeting.
  bool openShell(Client& client) {
    // signIn runs before open. A refused socket gives false without waiting for the four greeting
    // messages.
    return client.open(terminalUrl(QStringLiteral("hk1")), signIn()) && client.waitFor(4);
  }

 private Q_SLOTS:
  // Each test function gets a fresh panel, so sessions and open sockets never carry across tests.
  void init() { m_panel = QCoro::waitFor(ExperiencePanel::start()); }
  void cleanup() { m_panel.reset(); }

  // Only GET on the ssh-hints operation is served. POST there gets the unsupported-feature body,
  // while a GET on ws or any other operation name is a plain 404.
  void sshHints() {
    const QByteArray token = signIn();
    Answer answer = send("GET", "/api/admin/v1/ai/webssh/servers/hk1/ssh-hints", token);
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.body, QByteArray(R"({"success":true,"message":"ok","data":{"port":22,"suggestedAuth":"password",)"
                                     R"("hasStoredSsh":true,"hasCredential":true}})"));
    // Offline nodes are configured too; the panel only knows whether SSH data is stored.
    QCOMPARE(send("GET", "/api/admin/v1/ai/webssh/servers/jp3/ssh-hints", token).status, 200);
    answer = send("GET", "/api/admin/v1/ai/webssh/servers/xx/ssh-hints", token);
    QCOMPARE(answer.status, 404);
    QCOMPARE(answer.body, QByteArray(R"({"success":false,"message":"服务器不存在"})"));
    QCOMPARE(send("GET", "/api/admin/v1/ai/webssh/servers/hk1/ssh-hints", "Bearer nope").status, 401);
    // Another method, another operation or a plain request to the socket path: not served.
    answer = send("POST", "/api/admin/v1/ai/webssh/servers/hk1/ssh-hints", token);
    QCOMPARE(answer.status, 404);
    QCOMPARE(answer.body, QByteArray(R"({"success":false,"message":"体验模式暂不支持这个功能"})"));
    QCOMPARE(send("GET", "/api/admin/v1/ai/webssh/servers/hk1/ws", token).status, 404);
    QCOMPARE(send("GET", "/api/admin/v1/ai/webssh/servers/hk1/other", token).status, 404);
  }

  void onlineNodeGreetsWithBannersAndPrompt() {
    Client client;
    QVERIFY(openShell(client));
    QCOMPARE(client.messages, (QStringList{kMode, kReady, kBanner, kPrompt}));
    client.socket.sendTextMessage(QStringLiteral("pwd\r"));
    QVERIFY(client.waitFor(10));
    // Each typed character is echoed as its own message, and \r comes back as \r\n, followed by
    // the output and a new prompt. That makes 4 greeting + 3 letters + 1 newline + 1 output + 1
    // prompt = 10 messages.
    QCOMPARE(client.messages.mid(4), (QStringList{"p", "w", "d", "\r\n", "/home/sample\r\n", kPrompt}));
    // The answers come from the node's sample values.
    client.messages.clear();
    // Two commands in one frame are answered in turn, so two prompts mean both have been answered.
    client.socket.sendTextMessage(QStringLiteral("uptime\rip a\r"));
    QVERIFY(QTest::qWaitFor([&] { return client.messages.count(kPrompt) == 2; }, 5000));
    const QString all = client.messages.join(QString());
    QVERIFY2(all.contains(u" up 128 days, 3:12,  1 user,  load average: 0.28, 0.31, 0.35\r\n"), qPrintable(all));
    QVERIFY(all.contains(u"    inet6 2001:db8:100::10/64 scope global\r\n"));
  }

  // The mode line still comes first, then an error banner instead of the ready line and banner,
  // and then the panel drops the socket.
  void offlineNodeGetsTheFailureBannerAndIsClosed() {
    Client client;
    QVERIFY(client.open(terminalUrl(QStringLiteral("jp3")), signIn()));
    QVERIFY(QTest::qWaitFor([&] { return client.closed; }, 5000));
    QCOMPARE(client.messages,
             (QStringList{kMode, QStringLiteral(
                                     "\r\n*** SSH CONNECTION ERROR: Timed out while waiting for handshake ***\r\n")}));
  }

  // Both handshakes are refused, so open() sees the disconnect and returns false well before its
  // timeout.
  void unknownNodeAndMissingTokenAreRefused() {
    Client unknown;
    QVERIFY(!unknown.open(terminalUrl(QStringLiteral("xx")), signIn()));
    Client unauthorised;
    QVERIFY(!unauthorised.open(terminalUrl(QStringLiteral("hk1")), "Bearer nope"));
  }

  // Objects with type ping get a pong. Objects with numeric cols and rows are taken as resizes and
  // get no answer, whatever their type member or number form. Everything else is typed.
  void controlFrames_data() {
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QStringList>("answer");
    QTest::newRow("ping") << R"({"type":"ping"})" << QStringList{R"({"type":"pong"})"};
    QTest::newRow("ping with blanks") << "  {\"type\":\"ping\"} " << QStringList{R"({"type":"pong"})"};
    QTest::newRow("resize") << R"({"cols":100,"rows":30})" << QStringList{};
    QTest::newRow("resize fractional, any type") << R"({"type":"x","cols":1.5,"rows":2e1})" << QStringList{};
    // Not control frames: typed into the shell, so each character is echoed.
    QTest::newRow("sizes as text") << R"({"cols":"1","rows":"2"})"
                                   << QString(R"({"cols":"1","rows":"2"})").split(QString(), Qt::SkipEmptyParts);
    // Valid JSON that is not an object is typed, one echoed character per message.
    QTest::newRow("array") << "[1]" << QStringList{"[", "1", "]"};
  }
  // Ctrl-C follows the frame as a marker. Input is handled in order, so once "^C" and the prompt
  // arrive last, the frame's own answer (possibly none) is already complete.
  void controlFrames() {
    QFETCH(QString, frame);
    QFETCH(QStringList, answer);
    Client client;
    QVERIFY(openShell(client));
    client.messages.clear();
    client.socket.sendTextMessage(frame);
    client.socket.sendTextMessage(QStringLiteral("\x03"));  // a marker: "^C" and the prompt
    // Waits for the expected answers plus the single marker message.
    QVERIFY(client.waitFor(answer.size() + 1));
    QCOMPARE(client.messages, answer + QStringList{QStringLiteral("^C\r\n") + kPrompt});
  }

  // A ping object longer than 200 characters is not answered with a pong. It is echoed back as
  // typed text.
  void longBraceTextIsTyped() {
    Client client;
    QVERIFY(openShell(client));
    client.messages.clear();
    const QString text = QStringLiteral("{\"type\":\"ping\",\"pad\":\"") + QString(190, QLatin1Char('x')) + "\"}";
    QVERIFY(text.size() > 200);
    client.socket.sendTextMessage(text);
    // One message per character, so text.size() messages mean the whole text has been echoed.
    QVERIFY(client.waitFor(text.size()));
    QCOMPARE(client.messages.join(QString()), text);
  }

  void closingThePanelClosesTerminals() {
    Client client;
    QVERIFY(openShell(client));
    QCoro::waitFor(m_panel->close());
    QVERIFY(QTest::qWaitFor([&] { return client.closed; }, 5000));
    // 1001 is the standard WebSocket "going away" close code.
    QCOMPARE(client.closeCode, std::optional<int>(1001));
  }
};

QTEST_GUILESS_MAIN(ExperienceTerminalTest)
#include "test_experience_terminal.moc"
