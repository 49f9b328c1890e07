// The terminal session against loopback WebSocket endpoints, with timers fired by hand.

#include "terminal_test_support.h"

#include "support/panel_qtest.h"
#include "support/raw_websocket_server.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QUrlQuery>

using namespace terminal_test;
using namespace std::chrono_literals;
using State = TerminalSessionState;

namespace {

// The same ready banner the protocol tests use; sending it moves a session to connected.
const QString kReady = QStringLiteral("\r\n*** SSH CONNECTION ESTABLISHED ***\r\n");
const QString kSignIn = QStringLiteral("登录已失效，请重新连接面板。");
const QString kReadonly = QStringLiteral("当前是只读授权，不能使用终端。");
// Shown while the session waits to reconnect after a network loss.
const QString kNetwork = QStringLiteral("网络断开，正在重连");

// A loopback port with nothing listening: every opening fails at once as a network failure.
QUrl deadAddress() {
  // Port 0 lets the system pick a free port. Closing the probe leaves that port with nothing
  // listening.
  QTcpServer probe;
  probe.listen(QHostAddress(QHostAddress::LocalHost), 0);
  const quint16 port = probe.serverPort();
  probe.close();
  return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}

}  // namespace

// Lets QCOMPARE print state names; the array order must follow the enum's order.
template <>
inline char* QTest::toString(const TerminalSessionState& state) {
  static const char* const names[] = {"connecting", "connected", "reconnecting", "disconnected", "failed"};
  return qstrdup(names[int(state)]);
}

// init() gives each test a fresh loopback server, fake panel session, manual timers and terminal.
// cleanup() destroys the terminal before the timers and panel it was built with.
class TerminalSessionTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TerminalServer> server;
  // The fake panel records each token request's force flag in `forces`, each reported error kind
  // in `reports`, and can be switched read-only or signed out.
  std::unique_ptr<FakeSession> panel;
  // Shared with the terminal, so the test can list pending one-shot delays and fire them by hand
  // instead of waiting.
  std::shared_ptr<ManualTimers> timers;
  std::unique_ptr<TerminalSession> terminal;

  // Replaces the panel, timers and terminal together. The default id "hk1" is an ordinary server
  // id.
  void makeTerminal(const QUrl& baseUrl, const QString& sid = QStringLiteral("hk1")) {
    panel = std::make_unique<FakeSession>(baseUrl);
    timers = std::make_shared<ManualTimers>();
    terminal = std::make_unique<TerminalSession>(*panel, sid, timers);
  }

  // Opens against the loopback endpoint and waits for the link and its first resize frame.
  bool openLink() {
    // Counting links first lets this also detect a reconnect. The first message is the resize
    // frame, so seeing it means the handshake finished.
    const qsizetype before = server->links.size();
    terminal->open();
    return QTest::qWaitFor([&] { return server->links.size() > before && !server->last().messages.isEmpty(); }, 5000);
  }

  bool becomeReady() {
    if (!openLink()) return false;
    // Only the banner moves the state from connecting to connected.
    server->send(kReady);
    return QTest::qWaitFor([&] { return terminal->state() == State::connected; }, 5000);
  }

  bool waitForState(State state) {
    return QTest::qWaitFor([&] { return terminal->state() == state; }, 5000);
  }

 private Q_SLOTS:
  void init() {
    server = std::make_unique<TerminalServer>();
    // If the loopback server cannot listen, every test fails here.
    QVERIFY(server->listen());
    makeTerminal(server->baseUrl());
  }
  void cleanup() {
    terminal.reset();
    timers.reset();
    panel.reset();
    server.reset();
  }

  // Nothing opens, and no token is requested, until open() is called.
  void startsStoppedUntilOpened() {
    QCOMPARE(terminal->state(), State::disconnected);
    QCOMPARE(terminal->statusText(), QStringLiteral("已断开"));
    QTest::qWait(50);
    QVERIFY(server->links.isEmpty());
    QVERIFY(panel->forces.isEmpty());
  }

  void opensWithTheTokenInTheHeaderAndTheSizeInTheQuery() {
    makeTerminal(server->baseUrl(), QStringLiteral("a/b c"));
    QSignalSpy changed(terminal.get(), &TerminalSession::changed);
    QVERIFY(openLink());
    QCOMPARE(changed.size(), 1);
    QCOMPARE(terminal->state(), State::connecting);
    QCOMPARE(terminal->statusText(), QStringLiteral("连接中"));
    const TerminalServer::Link& link = server->last();
    // The id "a/b c" is percent-encoded as a single path segment. The query carries the starting
    // 80×24 size and the tmux session name.
    QCOMPARE(link.url.path(QUrl::FullyEncoded), QStringLiteral("/api/admin/v1/ai/webssh/servers/a%2Fb%20c/ws"));
    QCOMPARE(link.url.query(QUrl::FullyEncoded), QStringLiteral("cols=80&rows=24&tmuxSession=quorvik-app"));
    QCOMPARE(link.authorization, QByteArray("Bearer tok"));
    QCOMPARE(link.messages, QStringList{QStringLiteral(R"({"cols":80,"rows":24})")});
    // A single token request, not forced.
    QCOMPARE(panel->forces, QList<bool>{false});

    // Keep-alive every 25 s; a pong changes nothing.
    QVERIFY(timers->hasRepeating(25s));
    // Firing the 25 s keep-alive by hand must send exactly one ping.
    QVERIFY(timers->fire(25s));
    QVERIFY(QTest::qWaitFor([&] { return server->last().messages.size() == 2; }, 5000));
    QCOMPARE(server->last().messages.at(1), QStringLiteral(R"({"type":"ping"})"));
    server->send(QStringLiteral(R"({"type":"pong"})"));
    server->send(QStringLiteral(R"({"type":"WEBSSH_MODE","mode":"tmux","tmuxAvailable":true})"));
    // The pong emits no `changed`, the mode frame emits one, and the state stays connecting until
    // the banner.
    QVERIFY(QTest::qWaitFor([&] { return changed.size() == 2; }, 5000));  // the mode frame only
    QCOMPARE(terminal->state(), State::connecting);
  }

  // An id of dots alone would open another path of the panel once Qt drops dot segments: the
  // terminal fails as a connection it cannot make, before it asks for a token or opens anything.
  void idsMadeOfDotsOpenNothing_data() {
    QTest::addColumn<QString>("sid");
    QTest::newRow("..") << "..";
    QTest::newRow(".") << ".";
    QTest::newRow("empty") << "";
  }
  // An invalid id fails with the generic message, and leaves no link, no token request and no
  // retry timer.
  void idsMadeOfDotsOpenNothing() {
    QFETCH(QString, sid);
    makeTerminal(server->baseUrl(), sid);
    terminal->open();
    QVERIFY(waitForState(State::failed));
    QCOMPARE(terminal->message(), std::optional<QString>(QStringLiteral("终端连接失败")));
    QTest::qWait(50);
    QVERIFY(server->links.isEmpty());
    QVERIFY(panel->forces.isEmpty());
    QVERIFY(timers->pendingOneShots().isEmpty());
  }

  void keysWaitForTheShellWhileRepliesGoOutAtOnce() {
    QVERIFY(openLink());
    // Keys typed before the banner are dropped, not queued: "early" never appears among the sent
    // messages.
    terminal->emulator().sendText(QStringLiteral("early"));
    // The remote program asks where the cursor is before the banner.
    server->send(QStringLiteral("ab\x1b[6n"));
    QVERIFY(QTest::qWaitFor([&] { return server->last().messages.size() == 2; }, 5000));
    // After "ab" the cursor is on row 1, column 3, so the emulator's reply to ESC[6n is sent even
    // before the shell is up.
    QCOMPARE(server->last().messages.at(1), QStringLiteral("\x1b[1;3R"));

    server->send(QStringLiteral("motd") + kReady);
    QVERIFY(waitForState(State::connected));
    QCOMPARE(terminal->statusText(), QStringLiteral("已连接"));
    QCOMPARE(terminal->message(), std::nullopt);
    // Once a hook is set, it can replace typed text: "x" goes out as "X!", and a nullopt result
    // lets the text through unchanged.
    terminal->setInputHook([](const QString& text) -> std::optional<QString> {
      if (text == u"x") return QStringLiteral("X!");
      return std::nullopt;
    });
    terminal->emulator().sendText(QStringLiteral("ls"));
    terminal->emulator().sendText(QStringLiteral("x"));
    // The resize is clamped to 10×200 before it is sent.
    terminal->resize(5, 500);
    QVERIFY(QTest::qWaitFor([&] { return server->last().messages.size() == 5; }, 5000));
    QCOMPARE(server->last().messages.mid(2),
             (QStringList{QStringLiteral("ls"), QStringLiteral("X!"), QStringLiteral(R"({"cols":10,"rows":200})")}));
    // "motd" fills row 0, and the CRLF moves the banner to row 1, where it stays visible.
    QCOMPARE(terminal->emulator().rowText(1), QStringLiteral("*** SSH CONNECTION ESTABLISHED ***"));
  }

  // A character cut between two binary messages reaches the screen whole.
  void binaryOutputKeepsCharactersSplitOverMessages() {
    QVERIFY(becomeReady());
    // "终端" is 6 bytes, so left(2) cuts inside the first character.
    const QByteArray text = QString::fromUtf8("终端").toUtf8();
    server->sendBinary(text.left(2));
    server->sendBinary(text.mid(2));
    QVERIFY(
        QTest::qWaitFor([&] { return terminal->emulator().rowText(2).startsWith(QString::fromUtf8("终端")); }, 5000));
  }

  void closesAndRefusals_data() {
    QTest::addColumn<int>("code");  // 0: every handshake is refused with `status`
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("status");
    QTest::addColumn<State>("state");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QList<bool>>("forces");
    QTest::addColumn<bool>("reportsExpiry");
    // `once` is one unforced token request; `renewed` adds a second, forced one.
    const QList<bool> once{false};
    const QList<bool> renewed{false, true};
    QTest::newRow("1000 reconnects") << 1000 << "" << 0 << State::reconnecting << kNetwork << once << false;
    // A rotated credential triggers a forced renewal and a quiet reconnect, with no message shown.
    QTest::newRow("1008 rotated renews the token")
        << 1008 << "App device credential rotated" << 0 << State::reconnecting << QString() << renewed << false;
    QTest::newRow("1008 other reason stops")
        << 1008 << "WEBSSH_NODE_LIMIT_REACHED" << 0 << State::failed
        << QStringLiteral("同时打开的终端太多，请先关掉一些再试。") << once << false;
    QTest::newRow("1011 stops") << 1011 << "boom" << 0 << State::failed << QStringLiteral("面板出错，稍后再试。")
                                << once << false;
    // Renewed once; refused again, the device's sign-in is gone.
    QTest::newRow("401 twice") << 0 << "" << 401 << State::failed << kSignIn << renewed << true;
    QTest::newRow("403 stops") << 0 << "" << 403 << State::failed << QStringLiteral("终端连接失败") << once << false;
    // A server error status is handled like a network loss: retry with back-off.
    QTest::newRow("500 reconnects") << 0 << "" << 500 << State::reconnecting << kNetwork << once << false;
  }
  void closesAndRefusals() {
    QFETCH(int, code);
    QFETCH(QString, reason);
    QFETCH(int, status);
    QFETCH(State, state);
    QFETCH(QString, message);
    QFETCH(QList<bool>, forces);
    QFETCH(bool, reportsExpiry);
    RawWebSocketServer raw;
    if (code == 0) {
      QVERIFY(raw.listen());
      raw.refuse(status);
      makeTerminal(raw.baseUrl());
      terminal->open();
    } else {
      QVERIFY(openLink());
      server->close(QWebSocketProtocol::CloseCode(code), reason);
    }
    // Waits until the token requests and the state both match; the short wait after it makes sure
    // nothing changes later.
    QVERIFY(QTest::qWaitFor([&] { return panel->forces == forces && terminal->state() == state; }, 5000));
    QTest::qWait(20);
    QCOMPARE(terminal->state(), state);
    QCOMPARE(terminal->message().value_or(QString()), message);
    QCOMPARE(panel->forces, forces);
    // Only the row refused with 401 twice reports expiry to the panel.
    QCOMPARE(panel->reports, reportsExpiry ? QList<PanelErrorKind>{PanelErrorKind::expired} : QList<PanelErrorKind>{});
  }

  // A second renewal in a row means the device lost its authorisation: the terminal stops and tells
  // the session.
  void secondTokenFailureWithoutOutputReportsExpiry() {
    QVERIFY(openLink());
    server->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("App device credential rotated"));
    // The renewal opens a second link, and the attempt counter shows in the status text.
    QVERIFY(QTest::qWaitFor([&] { return server->links.size() == 2 && !server->last().messages.isEmpty(); }, 5000));
    QCOMPARE(terminal->state(), State::reconnecting);
    QCOMPARE(terminal->statusText(), QStringLiteral("重连中（第 1 次）"));
    server->close(QWebSocketProtocol::CloseCodePolicyViolated,
                  QStringLiteral("App device authorization expired or revoked"));
    QVERIFY(waitForState(State::failed));
    QCOMPARE(terminal->message(), std::optional(kSignIn));
    QVERIFY(QTest::qWaitFor([&] { return !panel->reports.isEmpty(); }, 5000));
    QCOMPARE(panel->reports, QList<PanelErrorKind>{PanelErrorKind::expired});
    QCOMPARE(panel->reportMessages, QStringList{kSignIn});
    // Pausing and resuming a failed terminal does not reconnect, so there are still only two
    // links.
    terminal->pause();
    terminal->resume();
    QTest::qWait(50);
    QCOMPARE(server->links.size(), 2);
  }

  void revocationSignsOutOnlyBeforeTheShellIsUp() {
    QVERIFY(openLink());
    // Before the banner, a revocation error from the panel reports `revoked`.
    server->send(QStringLiteral(R"({"error":"APP_DEVICE_AUTH_REVOKED"})"));
    QVERIFY(waitForState(State::failed));
    QVERIFY(QTest::qWaitFor([&] { return !panel->reports.isEmpty(); }, 5000));
    QCOMPARE(panel->reports, QList<PanelErrorKind>{PanelErrorKind::revoked});

    // The same text printed by something on the node once the shell is up only stops the terminal.
    panel->reports.clear();
    makeTerminal(server->baseUrl());
    QVERIFY(becomeReady());
    server->send(QStringLiteral(R"({"error":"APP_DEVICE_AUTH_REVOKED"})"));
    QVERIFY(waitForState(State::failed));
    QCOMPARE(terminal->message(), std::optional(kSignIn));
    QTest::qWait(20);
    QVERIFY(panel->reports.isEmpty());
    // A 1008 close with its reason still signs out.
    makeTerminal(server->baseUrl());
    QVERIFY(becomeReady());
    server->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("App device authorization deleted"));
    QVERIFY(QTest::qWaitFor([&] { return !panel->reports.isEmpty(); }, 5000));
    QCOMPARE(panel->reports, QList<PanelErrorKind>{PanelErrorKind::revoked});
    QCOMPARE(terminal->state(), State::failed);
  }

  void sshFailureBannerStaysOnScreen() {
    QVERIFY(openLink());
    // The failure banner fails the terminal but is still printed on row 1.
    server->send(QStringLiteral("\r\n*** SSH CONNECTION ERROR: Timed out while waiting for handshake ***\r\n"));
    QVERIFY(waitForState(State::failed));
    QCOMPARE(terminal->message(),
             std::optional(QStringLiteral("连不上服务器的 SSH：Timed out while waiting for handshake")));
    QCOMPARE(terminal->emulator().rowText(1),
             QStringLiteral("*** SSH CONNECTION ERROR: Timed out while waiting for handshake ***"));
  }

  void eightReconnectionsBackOffThenFail() {
    // Every attempt at the dead address fails at once. The delay doubles from 1 s up to a 30 s
    // cap, and the terminal fails after eight retries.
    makeTerminal(deadAddress());
    terminal->open();
    const QList<std::chrono::milliseconds> expected{1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s};
    for (int i = 0; i < expected.size(); ++i) {
      QVERIFY(QTest::qWaitFor([&] { return !timers->pendingOneShots().isEmpty(); }, 5000));
      QCOMPARE(timers->pendingOneShots(), QList<std::chrono::milliseconds>{expected[i]});
      QCOMPARE(terminal->state(), State::reconnecting);
      QCOMPARE(terminal->message(), std::optional(kNetwork));
      // The status counts attempts from 1.
      QCOMPARE(terminal->statusText(), QStringLiteral("重连中（第 %1 次）").arg(i + 1));
      QVERIFY(timers->fire(expected[i]));
      QCOMPARE(terminal->state(), State::reconnecting);  // the message stays while it tries again
      QCOMPARE(terminal->message(), std::optional(kNetwork));
    }
    QVERIFY(waitForState(State::failed));
    QCOMPARE(terminal->message(), std::optional(QStringLiteral("多次重连失败，点「重连」再试。")));
    QCOMPARE(terminal->statusText(), QStringLiteral("连接失败"));
    // After failing, no retry stays scheduled, and open() starts again at 1 s.
    QVERIFY(timers->pendingOneShots().isEmpty());
    // "重连" starts over with fresh counters.
    terminal->open();
    QVERIFY(QTest::qWaitFor([&] { return !timers->pendingOneShots().isEmpty(); }, 5000));
    QCOMPARE(timers->pendingOneShots(), QList<std::chrono::milliseconds>{1s});
  }

  void outputBetweenFailuresRestoresTheReconnections() {
    QVERIFY(openLink());
    for (int round = 0; round < 3; ++round) {
      // Output after each reconnection resets the back-off, so every round waits 1 s and
      // `attempt()` stays at 1.
      server->send(QStringLiteral("some output"));
      QVERIFY(QTest::qWaitFor([&] { return terminal->emulator().rowText(0).contains(u"output"); }, 5000));
      server->close(QWebSocketProtocol::CloseCodeNormal);
      QVERIFY(QTest::qWaitFor([&] { return !timers->pendingOneShots().isEmpty(); }, 5000));
      QCOMPARE(timers->pendingOneShots(), QList<std::chrono::milliseconds>{1s});
      QCOMPARE(terminal->attempt(), 1);
      const qsizetype before = server->links.size();
      QVERIFY(timers->fire(1s));
      QVERIFY(
          QTest::qWaitFor([&] { return server->links.size() > before && !server->last().messages.isEmpty(); }, 5000));
      // Screen and scrollback live on across reconnections.
      QVERIFY(terminal->emulator().rowText(0).contains(u"output"));
    }
  }

  // Opening the alternate screen makes the remote program repaint: one row less for a moment.
  void alternateScreenAsksForARepaint() {
    QVERIFY(becomeReady());
    // Entering the alternate screen schedules a 500 ms wait, then a resize one row shorter, then
    // after 150 ms a resize back to the full height.
    server->send(QStringLiteral("\x1b[?1049h"));
    QVERIFY(
        QTest::qWaitFor([&] { return timers->pendingOneShots() == QList<std::chrono::milliseconds>{500ms}; }, 5000));
    QVERIFY(timers->fire(500ms));
    QCOMPARE(timers->pendingOneShots(), QList<std::chrono::milliseconds>{150ms});
    QVERIFY(timers->fire(150ms));
    QVERIFY(QTest::qWaitFor([&] { return server->last().messages.size() == 3; }, 5000));
    QCOMPARE(server->last().messages.mid(1),
             (QStringList{QStringLiteral(R"({"cols":80,"rows":23})"), QStringLiteral(R"({"cols":80,"rows":24})")}));

    // With 5 rows nothing is sent; a reconnection in between cancels the repaint.
    terminal->resize(80, 5);
    server->send(QStringLiteral("\x1b[?1049h"));
    QVERIFY(
        QTest::qWaitFor([&] { return timers->pendingOneShots() == QList<std::chrono::milliseconds>{500ms}; }, 5000));
    QVERIFY(timers->fire(500ms));
    QTest::qWait(50);
    QCOMPARE(server->last().messages.size(), 4);
    // The fifth message; the close then leaves only the 1 s retry pending, because the 500 ms
    // repaint is cancelled.
    terminal->resize(80, 24);
    server->send(QStringLiteral("\x1b[?1049h"));
    QVERIFY(
        QTest::qWaitFor([&] { return timers->pendingOneShots() == QList<std::chrono::milliseconds>{500ms}; }, 5000));
    server->close(QWebSocketProtocol::CloseCodeNormal);
    QVERIFY(QTest::qWaitFor([&] { return timers->pendingOneShots() == QList<std::chrono::milliseconds>{1s}; }, 5000));
  }

  // A handshake that completes after the attempt was superseded is closed, and sends nothing.
  void lateHandshakeIsClosed() {
    terminal->open();
    // Pausing before the handshake finishes sets disconnected; the late socket is closed without
    // sending its resize frame.
    terminal->pause();  // the handshake is under way
    QCOMPARE(terminal->state(), State::disconnected);
    QVERIFY(QTest::qWaitFor([&] { return server->links.size() == 1 && server->last().disconnected; }, 5000));
    QVERIFY(server->last().messages.isEmpty());
    terminal->resume();
    QCOMPARE(terminal->state(), State::connecting);
    QVERIFY(QTest::qWaitFor([&] { return server->links.size() == 2 && !server->last().messages.isEmpty(); }, 5000));
  }

  void pauseAndResume() {
    QVERIFY(becomeReady());
    terminal->pause();
    QCOMPARE(terminal->state(), State::disconnected);
    QVERIFY(QTest::qWaitFor([&] { return server->last().disconnected; }, 5000));
    // Pausing before the banner has arrived, like the readonly and sign-out cases, leaves the
    // terminal stopped, and open() does not override a pause.
    terminal->open();  // ignored while paused
    QTest::qWait(20);
    QCOMPARE(server->links.size(), 1);
    terminal->resume();
    QCOMPARE(terminal->state(), State::connecting);
    QVERIFY(QTest::qWaitFor([&] { return server->links.size() == 2; }, 5000));

    // Pausing during the back-off cancels the retry; resuming connects afresh.
    QVERIFY(QTest::qWaitFor([&] { return !server->last().messages.isEmpty(); }, 5000));
    server->close(QWebSocketProtocol::CloseCodeNormal);
    QVERIFY(QTest::qWaitFor([&] { return !timers->pendingOneShots().isEmpty(); }, 5000));
    // Pausing during the back-off removes the pending retry; resuming opens a new link at once.
    terminal->pause();
    QCOMPARE(terminal->state(), State::disconnected);
    QVERIFY(timers->pendingOneShots().isEmpty());
    terminal->resume();
    QCOMPARE(terminal->state(), State::connecting);
    QVERIFY(QTest::qWaitFor([&] { return server->links.size() == 3; }, 5000));

    // Paused in `failed`: it stays failed and resuming does not reconnect.
    QVERIFY(QTest::qWaitFor([&] { return !server->last().messages.isEmpty(); }, 5000));
    // Close code 1011 fails the terminal, and a pause and resume leave it failed with no fourth
    // link.
    server->close(QWebSocketProtocol::CloseCodeBadOperation);  // 1011
    QVERIFY(waitForState(State::failed));
    terminal->pause();
    QCOMPARE(terminal->state(), State::failed);
    terminal->resume();
    QTest::qWait(50);
    QCOMPARE(terminal->state(), State::failed);
    QCOMPARE(server->links.size(), 3);
  }

  void readonlyConnectionFailsTheTerminal() {
    QVERIFY(becomeReady());
    // Switching the panel to read-only fails the terminal at once and closes its socket.
    panel->setReadonly(true);
    QCOMPARE(terminal->state(), State::failed);
    QCOMPARE(terminal->message(), std::optional(kReadonly));
    QVERIFY(QTest::qWaitFor([&] { return server->last().disconnected; }, 5000));
    terminal->pause();
    terminal->resume();
    QTest::qWait(20);
    QCOMPARE(server->links.size(), 1);
    // "重连" fails again at once, without asking for a token.
    terminal->open();
    // With read-only access, open() fails without asking for a token, so `forces` keeps its single
    // entry.
    QCOMPARE(terminal->state(), State::failed);
    QCOMPARE(terminal->message(), std::optional(kReadonly));
    QCOMPARE(panel->forces.size(), 1);
  }

  void signingOutFailsTheTerminalForGood() {
    QVERIFY(becomeReady());
    // Signing out fails the terminal with no retry scheduled and no report back to the panel.
    panel->signOut();
    QCOMPARE(terminal->state(), State::failed);
    QCOMPARE(terminal->message(), std::optional(kSignIn));
    QVERIFY(QTest::qWaitFor([&] { return server->last().disconnected; }, 5000));
    QVERIFY(timers->pendingOneShots().isEmpty());
    QVERIFY(panel->reports.isEmpty());
    // Only "重连" tries again; without a connection the token fails as expired, and renewing fails too.
    panel->tokenError = PanelError(PanelErrorKind::expired, QStringLiteral("尚未连接面板"));
    terminal->open();
    QVERIFY(waitForState(State::failed));
    // The first entry comes from becomeReady. After that, open() asks for a token and then for a
    // forced renewal, and both fail.
    QCOMPARE(panel->forces.mid(1), (QList<bool>{false, true}));
    QCOMPARE(terminal->message(), std::optional(kSignIn));
  }

  void tokenRevokedSignsOut() {
    // The very first token request fails as revoked, which is reported to the panel.
    panel->tokenError = PanelError(PanelErrorKind::revoked, QStringLiteral("x"));
    terminal->open();
    QVERIFY(waitForState(State::failed));
    QCOMPARE(terminal->message(), std::optional(kSignIn));
    QVERIFY(QTest::qWaitFor([&] { return !panel->reports.isEmpty(); }, 5000));
    QCOMPARE(panel->reports, QList<PanelErrorKind>{PanelErrorKind::revoked});
  }

  // However the session lets its link go, the socket goes with a close frame that carries no code.
  void releaseClosesWithoutACode_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("pause") << "pause";
    QTest::newRow("dispose") << "dispose";
    QTest::newRow("read-only connection") << "readonly";
    QTest::newRow("reconnect") << "reconnect";
  }
  // The raw server exposes close-frame payloads. Every way of letting the link go sends one close
  // frame with an empty payload, so there is no status code. "reconnect" is open() while
  // connected.
  void releaseClosesWithoutACode() {
    QFETCH(QString, how);
    RawWebSocketServer raw;
    QVERIFY(raw.listen());
    makeTerminal(raw.baseUrl());
    terminal->open();
    QVERIFY(QTest::qWaitFor([&] { return !raw.textMessages().isEmpty(); }, 5000));
    raw.sendText(kReady.toUtf8());
    QVERIFY(waitForState(State::connected));
    if (how == "pause") terminal->pause();
    else if (how == "dispose") terminal->dispose();
    else if (how == "readonly") panel->setReadonly(true);
    else terminal->open();
    QVERIFY(QTest::qWaitFor([&] { return !raw.closePayloads().isEmpty(); }, 5000));
    QCOMPARE(raw.closePayloads(), QList<QByteArray>{QByteArray()});
  }

  void disposeClosesAndGoesQuiet() {
    QVERIFY(becomeReady());
    QSignalSpy changed(terminal.get(), &TerminalSession::changed);
    // After dispose the socket closes and the terminal stops reacting: a sign-out or open() emits
    // no `changed`, and the keep-alive timer is gone.
    terminal->dispose();
    QVERIFY(QTest::qWaitFor([&] { return server->last().disconnected; }, 5000));
    panel->signOut();
    terminal->open();
    QVERIFY(changed.isEmpty());
    QVERIFY(!timers->hasRepeating(25s));
  }
};

// Runs with a QCoreApplication and no GUI; the loopback sockets still need its event loop.
QTEST_GUILESS_MAIN(TerminalSessionTest)
#include "test_terminal_session.moc"
