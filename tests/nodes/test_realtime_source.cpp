// The live statistics source against loopback panels, with a manual clock for every wait.

#include "realtime_test_support.h"
#include "snapshot_compare.h"

#include "nodes/realtime_source.h"

#include "support/fake_panel.h"
#include "support/manual_clock.h"
#include "support/panel_qtest.h"
#include "support/raw_websocket_server.h"
#include "support/scripted_panel_session.h"

#include <QTest>
#include <QTimer>
#include <QWebSocket>

#include <memory>

using namespace std::chrono_literals;

namespace {

const QString kStatsPath = QStringLiteral("/ws/stats");
const QString kStatusPath = QStringLiteral("/api/allnode_status");
const QString kBatchPath = QStringLiteral("/api/monitor/batch-network-data");
const QString kDisconnected = QStringLiteral("实时连接已断开，正在自动重连");
const QString kForbidden = QStringLiteral("没有权限查看实时数据");

struct Rig {
  explicit Rig(const QUrl& baseUrl, PanelHttpOptions options = {})
      : session(baseUrl, options), source(session, recorder.nodes(), recorder.state(), recorder.error(), &clock) {}

  ManualClock clock;
  SourceRecorder recorder;
  ScriptedPanelSession session;
  RealtimeSource source;
};

QString forceFlags(const QList<bool>& flags) {
  QString text;
  for (bool force : flags) text += force ? 'f' : '-';
  return text;
}

// The statistics upgrades a raw server received (it also takes the status request).
QList<FakeRequest> statsUpgrades(const RawWebSocketServer& server) {
  QList<FakeRequest> upgrades;
  for (const FakeRequest& request : server.upgrades())
    if (request.path == kStatsPath) upgrades.append(request);
  return upgrades;
}

// A frame of a little over 1 MiB, which comes in many reads.
QByteArray largeFrame() {
  const std::string note(size_t(1024 * 1024 / 300) + 100, 'x');
  QList<std::pair<QString, boost::json::object>> nodes;
  for (int i = 0; i < 300; ++i)
    nodes.append(
        {QStringLiteral("n%1").arg(i), {{"name", QStringLiteral("节点 %1").arg(i).toStdString()}, {"note", note}}});
  return statsFrame(nodes);
}

// Whether `actual` is `expected` with none, some or all of its frames ("nodes:...") left out but the
// last: a frame that comes while an older one still waits for the owner takes its place.
bool isExpectedSkippingFrames(const QStringList& actual, const QStringList& expected) {
  const auto isFrame = [](const QString& event) { return event.startsWith(QLatin1String("nodes:")); };
  qsizetype lastFrame = -1;
  for (qsizetype i = 0; i < expected.size(); ++i)
    if (isFrame(expected[i])) lastFrame = i;
  // Matched from the end: of two equal frames, the earlier is the one that may be missing.
  qsizetype left = actual.size();
  for (qsizetype i = expected.size() - 1; i >= 0; --i) {
    if (left > 0 && actual[left - 1] == expected[i]) --left;
    else if (!isFrame(expected[i]) || i == lastFrame) return false;
  }
  return left == 0;
}

QStringList sidsOf(const QList<NodeSnapshot>& list) {
  QStringList sids;
  for (const NodeSnapshot& snapshot : list) sids.append(snapshot.sid());
  return sids;
}

}  // namespace

class RealtimeSourceTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void framesInSnapshotsOut() {
    FakePanel panel;
    QVERIFY(panel.listen());
    panel.acceptWebSockets(kStatsPath);
    Rig rig(panel.baseUrl());

    rig.source.start();
    QCOMPARE(rig.recorder.events, QStringList{"state:connecting"});  // before start returns
    QTRY_COMPARE(panel.webSockets().size(), 1);
    QWebSocket* socket = panel.webSockets().first();
    QCOMPARE(panel.requests("GET", kStatsPath).last().header("Authorization"), QByteArray("Bearer token-1"));

    // A message that is not an object still makes the link live; it carries no nodes.
    socket->sendTextMessage(QStringLiteral("[1, 2]"));
    QTRY_COMPARE(rig.recorder.events, (QStringList{"state:connecting", "error:null", "state:live"}));

    // Each frame is waited for: a frame that comes while an older one still waits for the owner
    // replaces it.
    socket->sendTextMessage(QStringLiteral(R"({"type":"hello","data":{"a":{}}})"));
    socket->sendTextMessage(QString::fromUtf8(
        statsFrame({{"a", {{"name", "香港 01"}}}, {"b", {{"status", 0}, {"tags", boost::json::array{"生产"}}}}})));
    QTRY_COMPARE(rig.recorder.lists.size(), 1);
    // Binary messages are UTF-8 text; invalid UTF-8 is dropped and the link goes on.
    socket->sendBinaryMessage(statsFrame({{"c", {{"name", "东京"}}}}));
    QTRY_COMPARE(rig.recorder.lists.size(), 2);
    QByteArray broken = statsFrame({{"x", {{"name", "坏"}}}});
    broken.replace(QByteArray("坏"), QByteArray("\xE5\x9D", 2));
    socket->sendBinaryMessage(broken);
    socket->sendTextMessage(QString::fromUtf8(sidFrame({"d"})));

    QTRY_COMPARE(rig.recorder.lists.size(), 3);
    QCOMPARE(rig.recorder.events,
             (QStringList{"state:connecting", "error:null", "state:live", "nodes:a,b", "nodes:c", "nodes:d"}));
    const QList<NodeSnapshot> first = rig.recorder.lists[0];
    QCOMPARE(first[0].name(), QStringLiteral("香港 01"));
    QVERIFY(first[0].online());
    QVERIFY(!first[1].online());
    QCOMPARE(first[1].tags(), QStringList{"生产"});
    QCOMPARE(first[0].quality(), std::nullopt);
    QCOMPARE(rig.recorder.lists[1][0].name(), QStringLiteral("东京"));

    rig.source.stop();
    QCOMPARE(rig.recorder.events.last(), QStringLiteral("state:stopped"));
    // The socket is closed as "going away".
    QTRY_COMPARE(socket->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(socket->closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
  }

  // A source that goes while its link is open (its store goes with the shell) closes the link with 1001,
  // as a stop does.
  void aSourceThatGoesClosesItsLink() {
    FakePanel panel;
    QVERIFY(panel.listen());
    panel.acceptWebSockets(kStatsPath);
    ManualClock clock;
    SourceRecorder recorder;
    ScriptedPanelSession session(panel.baseUrl());
    auto source =
        std::make_unique<RealtimeSource>(session, recorder.nodes(), recorder.state(), recorder.error(), &clock);
    source->start();
    QTRY_COMPARE(panel.webSockets().size(), 1);
    QWebSocket* socket = panel.webSockets().first();
    socket->sendTextMessage(QString::fromUtf8(sidFrame({"a"})));
    QTRY_COMPARE(recorder.lists.size(), 1);
    source.reset();
    QTRY_COMPARE(socket->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(socket->closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
  }

  // Large frames sent in pieces with pauses, right before or after another message, broken at the
  // end or cut off by the link, give what they give whole, in the order they came (a frame followed
  // at once by another may be skipped); a broken one gives nothing and ends the link as any broken
  // message does.
  void largeFramesInPieces_data() {
    QTest::addColumn<QByteArrayList>("writes");  // "drop": the panel drops the link
    QTest::addColumn<QStringList>("events");     // after those of a first large frame
    QTest::addColumn<int>("closeCode");          // the client's, 0: none
    const QByteArray wire = RawWebSocketServer::frame(0x81, largeFrame());
    const QByteArray small = RawWebSocketServer::frame(0x81, sidFrame({"z"}));
    const QByteArray broken = RawWebSocketServer::frame(0x81, largeFrame().replace("节点 299", "\xe8\x8a 299"));
    const qsizetype third = wire.size() / 3;
    QString large = QStringLiteral("nodes:n0");
    for (int i = 1; i < 300; ++i) large += QStringLiteral(",n%1").arg(i);
    const QString disconnected = "error:" + kDisconnected;
    QTest::newRow("in pieces") << QByteArrayList{wire.left(third), wire.mid(third, third), wire.mid(2 * third)}
                               << QStringList{large} << 0;
    QTest::newRow("a small one right after")
        << QByteArrayList{wire.left(third), wire.mid(third) + small} << QStringList{large, "nodes:z"} << 0;
    QTest::newRow("a small one right before")
        << QByteArrayList{small + wire.left(third), wire.mid(third)} << QStringList{"nodes:z", large} << 0;
    QTest::newRow("two back to back") << QByteArrayList{wire + wire.left(third), wire.mid(third)}
                                      << QStringList{large, large} << 0;
    QTest::newRow("invalid UTF-8 in the last piece")
        << QByteArrayList{broken.left(third), broken.mid(third, third), broken.mid(2 * third) + small}
        << QStringList{disconnected, "state:reconnecting"} << 1007;
    QTest::newRow("link dropped mid-message")
        << QByteArrayList{wire.left(third), "drop"} << QStringList{disconnected, "state:reconnecting"} << 0;
  }
  void largeFramesInPieces() {
    QFETCH(QByteArrayList, writes);
    QFETCH(QStringList, events);
    QFETCH(int, closeCode);
    RawWebSocketServer server;
    QVERIFY(server.listen());
    Rig rig(server.baseUrl());
    rig.source.start();
    QTRY_COMPARE(statsUpgrades(server).size(), 1);
    server.sendText(largeFrame());
    QTRY_COMPARE(rig.recorder.lists.size(), 1);
    const QList<NodeSnapshot> whole = rig.recorder.lists.first();
    QCOMPARE(whole.size(), 300);
    const qsizetype before = rig.recorder.events.size();

    for (const QByteArray& write : std::as_const(writes)) {
      QTest::qWait(20);
      if (write == "drop") server.dropLinks();
      else server.sendRaw(write);
    }
    QTRY_VERIFY2(isExpectedSkippingFrames(rig.recorder.events.mid(before), events),
                 qPrintable(rig.recorder.events.mid(before).join(' ')));
    QTest::qWait(50);
    QVERIFY2(isExpectedSkippingFrames(rig.recorder.events.mid(before), events),
             qPrintable(rig.recorder.events.mid(before).join(' ')));
    for (const QList<NodeSnapshot>& list : rig.recorder.lists.mid(1)) {
      if (list.size() == whole.size()) QCOMPARE(frameDifferences(list, whole), QString());
    }
    // (The raw server reads the quality request's body as frames too: the code is looked for.)
    QStringList codes;
    for (const QByteArray& payload : server.closePayloads()) codes.append(QString::fromLatin1(payload.left(2).toHex()));
    QCOMPARE(codes.contains(QStringLiteral("%1").arg(closeCode, 4, 16, QChar('0'))), closeCode != 0);
  }

  // A large frame still arriving holds nothing else up: the all-node status, answered meanwhile, is
  // shown before it, however long the frame takes.
  void aFrameStillArrivingHoldsUpNothingElse() {
    RawWebSocketServer server;
    QVERIFY(server.listen());
    server.setPlainAnswer(kStatusPath, R"({"success":true,"data":{"x":{"name":"初始"}}})");
    server.holdPlainAnswers();
    Rig rig(server.baseUrl());
    rig.source.start();
    QTRY_COMPARE(statsUpgrades(server).size(), 1);
    QTRY_COMPARE(server.upgrades().size(), 2);  // the status request too

    // A ping goes just ahead of the frame's first half, in the same write: the client answers it once
    // it has read that far, and reads on into the frame in the same pass.
    const QByteArray wire = RawWebSocketServer::frame(0x81, largeFrame());
    server.sendRaw(RawWebSocketServer::frame(0x89, "ahead") + wire.left(wire.size() / 2));
    QTRY_COMPARE(server.pongPayloads(), QList<QByteArray>{"ahead"});
    server.releasePlainAnswers();
    QTRY_COMPARE(rig.recorder.events, (QStringList{"state:connecting", "nodes:x"}));
    server.sendRaw(wire.mid(wire.size() / 2));
    QTRY_COMPARE(rig.recorder.lists.size(), 2);
    QCOMPARE(rig.recorder.lists.last().size(), 300);
    QCOMPARE(rig.recorder.events.mid(2), (QStringList{"error:null", "state:live", rig.recorder.events.last()}));
  }

  void refusedHandshake_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("tokenForces");
    QTest::addColumn<int>("upgrades");
    QTest::addColumn<int>("reports");
    QTest::addColumn<int>("sleeps");

    // 401: one immediate attempt with a renewed token, then the session is told.
    QTest::newRow("401") << 401 << QStringList{"state:connecting", "state:connecting"} << "-f" << 2 << 1 << 0;
    QTest::newRow("403") << 403 << QStringList{"state:connecting", "error:" + kForbidden, "state:stopped"} << "-" << 1
                         << 0 << 0;
    QTest::newRow("500") << 500 << QStringList{"state:connecting", "error:" + kLiveFailureText, "state:reconnecting"}
                         << "-" << 1 << 0 << 1;
  }

  void refusedHandshake() {
    QFETCH(int, status);
    QFETCH(QStringList, events);
    QFETCH(QString, tokenForces);
    QFETCH(int, upgrades);
    QFETCH(int, reports);
    QFETCH(int, sleeps);

    RawWebSocketServer server;
    QVERIFY(server.listen());
    server.refuse(status);
    Rig rig(server.baseUrl());
    rig.source.start();

    // The second 401 and the report to the session come after the events: each is waited for.
    QTRY_COMPARE(rig.recorder.events, events);
    QTRY_COMPARE(forceFlags(rig.session.tokenRequests), tokenForces);
    QTRY_COMPARE(statsUpgrades(server).size(), upgrades);
    QTRY_COMPARE(rig.session.reports.size(), reports);
    QTRY_COMPARE(rig.clock.pendingSleeps(), sleeps);
    if (reports) QCOMPARE(rig.session.reports.first().kind(), PanelErrorKind::expired);
    QTest::qWait(50);  // then nothing further happens by itself
    QCOMPARE(rig.recorder.events, events);
    QCOMPARE(statsUpgrades(server).size(), upgrades);
    QCOMPARE(rig.session.reports.size(), reports);
    QCOMPARE(rig.clock.pendingSleeps(), sleeps);
    if (upgrades == 2) QCOMPARE(statsUpgrades(server).last().header("Authorization"), QByteArray("Bearer token-2"));
  }

  void policyClose_data() {
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("nextRefusal");  // how the next upgrade is answered; 0 accepts
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("tokenForces");
    QTest::addColumn<QString>("reported");

    const QStringList live{"state:connecting", "error:null", "state:live", "nodes:"};
    // Expired: at once again with a renewed token; refused before any message, the session is told.
    QTest::newRow("expired") << "Token Expired" << 401 << live + QStringList{"state:connecting"} << "-f"
                             << "expired";
    QTest::newRow("scope changed") << "scope changed" << 0 << live + live << "-f"
                                   << "";
    QTest::newRow("revoked") << "device REVOKED" << 0 << live << "-"
                             << "revoked";
    QTest::newRow("empty") << "" << 0 << live + QStringList{"error:" + kForbidden, "state:stopped"} << "-"
                           << "";
    QTest::newRow("other") << "not allowed here" << 0 << live + QStringList{"error:" + kForbidden, "state:stopped"}
                           << "-"
                           << "";
  }

  void policyClose() {
    QFETCH(QString, reason);
    QFETCH(int, nextRefusal);
    QFETCH(QStringList, events);
    QFETCH(QString, tokenForces);
    QFETCH(QString, reported);

    RawWebSocketServer server;
    QVERIFY(server.listen());
    server.setGreeting({sidFrame({})});
    Rig rig(server.baseUrl());
    rig.source.start();
    QTRY_COMPARE(rig.recorder.events.size(), 4);

    if (nextRefusal) server.refuse(nextRefusal);
    server.closeLinks(1008, reason.toUtf8());
    // A revoked link changes no event: the report to the session is what shows the close arrived.
    QTRY_COMPARE(rig.recorder.events, events);
    QTRY_COMPARE(forceFlags(rig.session.tokenRequests), tokenForces);
    QTRY_COMPARE(rig.session.reports.size(), reported.isEmpty() ? 0 : 1);
    if (!reported.isEmpty())
      QCOMPARE(panelErrorKindText(rig.session.reports.first().kind()), "PanelErrorKind." + reported);
    QTest::qWait(50);  // then nothing further happens by itself
    QCOMPARE(rig.recorder.events, events);
    QCOMPARE(rig.session.reports.size(), reported.isEmpty() ? 0 : 1);
    QCOMPARE(rig.clock.pendingSleeps(), 0);

    if (events.last() == QLatin1String("state:stopped")) {
      // Given up: start does nothing until the owner has stopped the source.
      rig.source.start();
      QTest::qWait(50);
      QCOMPARE(rig.recorder.events, events);
      QCOMPARE(statsUpgrades(server).size(), 1);
      rig.source.stop();
      rig.source.start();
      QTRY_COMPARE(statsUpgrades(server).size(), 2);
    }
  }

  void silentPeerIsCutOffByThePingWatchdog() {
    RawWebSocketServer server;
    QVERIFY(server.listen());
    server.setGreeting({sidFrame({"a"})});
    server.setAnswersPings(false);
    PanelHttpOptions options;
    options.webSocketPingInterval = 100ms;
    Rig rig(server.baseUrl(), options);
    rig.source.start();

    QTRY_COMPARE(rig.recorder.events, (QStringList{"state:connecting", "error:null", "state:live", "nodes:a",
                                                   "error:" + kDisconnected, "state:reconnecting"}));
    QVERIFY(server.pingsReceived() >= 1);
    QCOMPARE(rig.clock.sleeps(), (QList<std::chrono::milliseconds>{1s}));
  }

  void backoffDoublesToThirtyAndResetsAfterAMessage() {
    RawWebSocketServer server;
    QVERIFY(server.listen());
    // Every link is closed as soon as it is open.
    connect(&server, &RawWebSocketServer::upgradeReceived, this,
            [&server] { QTimer::singleShot(0, &server, [&server] { server.closeLinks(1000, {}); }); });
    Rig rig(server.baseUrl());
    rig.source.start();

    for (const auto wait : {1s, 2s, 4s, 8s, 16s, 30s, 30s}) {
      QTRY_COMPARE(rig.clock.pendingSleeps(), 1);
      QCOMPARE(rig.clock.sleeps().last(), std::chrono::milliseconds(wait));
      rig.clock.advance(wait);
    }
    QCOMPARE(rig.recorder.events.mid(0, 5),
             (QStringList{"state:connecting", "error:" + kDisconnected, "state:reconnecting", "state:reconnecting",
                          "error:" + kDisconnected}));

    // A link that delivers a message resets the count: the wait after it is 1 s again.
    QTRY_COMPARE(rig.clock.pendingSleeps(), 1);
    server.setGreeting({sidFrame({"a"})});
    rig.clock.advance(30s);
    QTRY_VERIFY(rig.recorder.events.contains("state:live"));
    QTRY_COMPARE(rig.clock.pendingSleeps(), 1);
    QCOMPARE(rig.clock.sleeps().last(), std::chrono::milliseconds(1s));
    QCOMPARE(rig.session.reports.size(), 0);
  }

  void expiryIsRenewedOncePerMessageFreeStretch() {
    // Expired, then a network failure, then expired again with no message between: told at the second.
    RawWebSocketServer server;
    QVERIFY(server.listen());
    server.refuse(500);
    Rig rig(server.baseUrl());
    rig.session.tokenFailures = {PanelError(PanelErrorKind::expired, "登录已过期")};
    rig.source.start();

    QTRY_COMPARE(rig.clock.pendingSleeps(), 1);
    QCOMPARE(forceFlags(rig.session.tokenRequests), QStringLiteral("-f"));
    server.refuse(401);
    rig.clock.advance(1s);
    QTRY_COMPARE(rig.session.reports.size(), 1);
    QCOMPARE(rig.session.reports.first().kind(), PanelErrorKind::expired);
    QCOMPARE(forceFlags(rig.session.tokenRequests), QStringLiteral("-f-"));
    QTest::qWait(50);
    QCOMPARE(statsUpgrades(server).size(), 2);
    QCOMPARE(rig.clock.pendingSleeps(), 0);
  }

  void failedForcedRenewalIsAskedForAgainStillForced() {
    RawWebSocketServer server;
    QVERIFY(server.listen());
    Rig rig(server.baseUrl());
    rig.session.tokenFailures = {PanelError(PanelErrorKind::expired, "登录已过期"),
                                 PanelError(PanelErrorKind::network, kNetworkFailureText)};
    rig.source.start();

    QTRY_COMPARE(rig.clock.pendingSleeps(), 1);
    QCOMPARE(rig.recorder.events, (QStringList{"state:connecting", "state:connecting", "error:" + kNetworkFailureText,
                                               "state:reconnecting"}));
    rig.clock.advance(1s);
    QTRY_COMPARE(statsUpgrades(server).size(), 1);
    QCOMPARE(forceFlags(rig.session.tokenRequests), QStringLiteral("-ff"));
    QCOMPARE(statsUpgrades(server).first().header("Authorization"), QByteArray("Bearer token-2"));
  }

  void stopDuringTheWaitEndsTheLoopSilently() {
    RawWebSocketServer server;
    QVERIFY(server.listen());
    server.refuse(500);
    Rig rig(server.baseUrl());
    rig.source.start();
    QTRY_COMPARE(rig.clock.pendingSleeps(), 1);

    rig.source.stop();
    const QStringList afterStop = rig.recorder.events;
    QCOMPARE(afterStop.last(), QStringLiteral("state:stopped"));
    rig.clock.advance(1s);
    QTest::qWait(100);
    QCOMPARE(rig.recorder.events, afterStop);
    QCOMPARE(statsUpgrades(server).size(), 1);
  }

  void stopAndStartDuringTheWaitLeaveOneLoop() {
    RawWebSocketServer server;
    QVERIFY(server.listen());
    server.refuse(500);
    Rig rig(server.baseUrl());
    rig.source.start();
    QTRY_COMPARE(rig.clock.pendingSleeps(), 1);

    rig.source.stop();
    rig.source.start();
    QTRY_COMPARE(rig.clock.pendingSleeps(), 2);  // the old wait and the new loop's
    QCOMPARE(statsUpgrades(server).size(), 2);
    rig.clock.advance(1s);
    QTRY_COMPARE(rig.clock.pendingSleeps(), 1);
    QTest::qWait(100);
    QCOMPARE(statsUpgrades(server).size(), 3);  // one loop went on, not two
    QCOMPARE(rig.clock.sleeps().last(), std::chrono::milliseconds(2s));
  }

  void initialStatusFillsOnlyWhileNothingWasEmitted() {
    FakePanel panel;
    QVERIFY(panel.listen());
    panel.acceptWebSockets(kStatsPath);
    panel.setAnswer("GET", kStatusPath,
                    FakeAnswer::json(200, {{"success", true}, {"data", {{"x", {{"name", "初始"}}}}}}));
    Rig rig(panel.baseUrl());
    rig.source.start();

    // Before any message the status answer is emitted while the link is still connecting.
    QTRY_COMPARE(rig.recorder.events, (QStringList{"state:connecting", "nodes:x"}));
    QCOMPARE(panel.requests("GET", kStatusPath).first().header("Authorization"), QByteArray("Bearer token-1"));

    // After a restart the latest list is kept, so the status answer is no longer used.
    rig.source.stop();
    rig.source.start();
    QTRY_COMPARE(panel.count("GET", kStatusPath), 2);
    QTest::qWait(100);
    QCOMPARE(rig.recorder.events, (QStringList{"state:connecting", "nodes:x", "state:stopped", "state:connecting"}));
  }

  void lateInitialStatusDoesNotOverwriteAFrame() {
    FakePanel panel;
    QVERIFY(panel.listen());
    panel.acceptWebSockets(kStatsPath);
    panel.setAnswer("GET", kStatusPath,
                    FakeAnswer::json(200, {{"success", true}, {"data", {{"x", boost::json::object{}}}}}).after(300ms));
    connect(&panel, &FakePanel::webSocketAccepted, this,
            [](QWebSocket* socket) { socket->sendTextMessage(QString::fromUtf8(sidFrame({"a"}))); });
    Rig rig(panel.baseUrl());
    rig.source.start();

    QTRY_VERIFY(rig.recorder.events.contains("nodes:a"));
    QTest::qWait(500);
    for (const QList<NodeSnapshot>& list : std::as_const(rig.recorder.lists)) QVERIFY(!sidsOf(list).contains("x"));
    QCOMPARE(panel.count("GET", kStatusPath), 1);
  }

  void qualityIsFetchedBySetChangeAgeAndRetry() {
    FakePanel panel;
    QVERIFY(panel.listen());
    panel.acceptWebSockets(kStatsPath);
    const boost::json::value good = {
        {"success", true},
        {"data",
         {{"a", boost::json::array{{{"created_at", 1}, {"avg_time", 40}, {"packet_loss", 1}}}},
          {"b", boost::json::array{{{"created_at", 1}, {"avg_time", 80}}}}}}};
    panel.setAnswer("POST", kBatchPath, FakeAnswer::json(200, good));
    panel.queueAnswer("POST", kBatchPath, FakeAnswer::json(401, {{"success", false}}));  // the very first fails
    Rig rig(panel.baseUrl());
    rig.source.start();
    QTRY_COMPARE(panel.webSockets().size(), 1);
    QWebSocket* socket = panel.webSockets().first();
    const auto send = [&](const QStringList& sids) { socket->sendTextMessage(QString::fromUtf8(sidFrame(sids))); };
    const auto batches = [&] { return panel.count("POST", kBatchPath); };
    const QStringList abc{"a", "b", "c"};

    // No success yet: the failure is retried at the next frame, however soon.
    send(abc);
    QTRY_COMPARE(batches(), 1);
    QTRY_VERIFY(!rig.source.isFetchingQuality());  // the answer is handled before the clock moves
    QCOMPARE(rig.recorder.lists.size(), 1);
    rig.clock.advance(1s);
    send(abc);
    QTRY_COMPARE(batches(), 2);
    // The answer is attached at once by emitting the latest list again.
    QTRY_COMPARE(rig.recorder.lists.size(), 3);
    const QList<NodeSnapshot> withQuality = rig.recorder.lists.last();
    QCOMPARE(sidsOf(withQuality), abc);
    QCOMPARE(withQuality[0].quality(), (NetworkQuality{40.0, 1.0}));
    QCOMPARE(withQuality[1].quality(), (NetworkQuality{80.0, std::nullopt}));
    QCOMPARE(withQuality[2].quality(), std::nullopt);
    const FakeRequest request = panel.requests("POST", kBatchPath).last();
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer token-1"));
    const boost::json::object body = boost::json::parse(request.body.toStdString()).as_object();
    QCOMPARE(body.at("timeRange"), boost::json::value("24h"));
    QCOMPARE(body.at("serverIds").as_array().size(), size_t(3));

    // The same set waits 300 s; frames in between keep the quality.
    rig.clock.advance(299s);
    send(abc);
    QTRY_COMPARE(rig.recorder.lists.size(), 4);
    QCOMPARE(rig.recorder.lists.last()[0].quality(), (NetworkQuality{40.0, 1.0}));
    rig.clock.advance(1s);
    send(abc);
    QTRY_COMPARE(batches(), 3);
    QTRY_COMPARE(rig.recorder.lists.size(), 6);
    QTRY_VERIFY(!rig.source.isFetchingQuality());

    // A new node asks at once.
    rig.clock.advance(5s);
    send({"a", "b", "c", "d"});
    QTRY_COMPARE(batches(), 4);
    QTRY_COMPARE(rig.recorder.lists.size(), 8);
    QTRY_VERIFY(!rig.source.isFetchingQuality());

    // A failure with the same set retries 30 s later, not before.
    rig.clock.advance(300s);
    panel.queueAnswer("POST", kBatchPath, FakeAnswer::drop());
    send({"a", "b", "c", "d"});
    QTRY_COMPARE(batches(), 5);
    QTRY_VERIFY(!rig.source.isFetchingQuality());  // the answer is handled before the clock moves
    rig.clock.advance(29s);
    send({"a", "b", "c", "d"});
    QTest::qWait(300);  // time for a request, were one made
    QCOMPARE(batches(), 5);
    rig.clock.advance(1s);
    send({"a", "b", "c", "d"});
    QTRY_COMPARE(batches(), 6);
    QTRY_VERIFY(!rig.source.isFetchingQuality());

    // A refused answer changes nothing: still due at the next frame.
    QTRY_COMPARE(rig.recorder.lists.last()[0].quality(), (NetworkQuality{40.0, 1.0}));
    rig.clock.advance(300s);
    panel.queueAnswer("POST", kBatchPath, FakeAnswer::json(200, {{"success", false}, {"message", "稍后再试"}}));
    send({"a", "b", "c", "d"});
    QTRY_COMPARE(batches(), 7);
    QTRY_VERIFY(!rig.source.isFetchingQuality());  // the answer is handled before the clock moves
    rig.clock.advance(1s);
    send({"a", "b", "c", "d"});
    QTRY_COMPARE(batches(), 8);
    QTRY_VERIFY(!rig.source.isFetchingQuality());

    // A later answer replaces the table: a node it leaves out shows no quality any more, in the list
    // emitted again and in the frames that follow.
    const boost::json::value onlyB = {{"success", true},
                                      {"data", {{"b", boost::json::array{{{"created_at", 2}, {"avg_time", 90}}}}}}};
    rig.clock.advance(300s);
    panel.queueAnswer("POST", kBatchPath, FakeAnswer::json(200, onlyB));
    send({"a", "b", "c", "d"});
    QTRY_COMPARE(batches(), 9);
    QTRY_VERIFY(!rig.source.isFetchingQuality());
    QTRY_COMPARE(rig.recorder.lists.last()[1].quality(), (NetworkQuality{90.0, std::nullopt}));
    QCOMPARE(rig.recorder.lists.last()[0].quality(), std::nullopt);
    const qsizetype before = rig.recorder.lists.size();
    rig.clock.advance(1s);
    send({"a", "b", "c", "d"});
    QTRY_COMPARE(rig.recorder.lists.size(), before + 1);
    QCOMPARE(rig.recorder.lists.last()[0].quality(), std::nullopt);
    QCOMPARE(rig.recorder.lists.last()[1].quality(), (NetworkQuality{90.0, std::nullopt}));

    // The same nodes in another order are the same set; as many nodes with one other among them are not.
    rig.clock.advance(1s);
    send({"d", "c", "b", "a"});
    QTRY_COMPARE(rig.recorder.lists.size(), before + 2);
    QTest::qWait(300);  // time for a request, were one made
    QCOMPARE(batches(), 9);
    send({"a", "b", "c", "x"});
    QTRY_COMPARE(batches(), 10);
  }

  void backoffAndCloseReasonTables() {
    const std::chrono::seconds expected[] = {1s, 1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s};
    for (int attempt = 0; attempt < 9; ++attempt) QCOMPARE(RealtimeSource::backoff(attempt), expected[attempt]);

    struct Case {
      const char* reason;
      PanelErrorKind kind;
      const char* message;
    };
    const Case cases[] = {
        {"Token Expired", PanelErrorKind::expired, "登录已过期"},
        {"token revoked; expired", PanelErrorKind::revoked, "这台设备的 App 授权已被删除，请重新配对。"},
        {"Scope Changed", PanelErrorKind::expired, "授权档位已变更，正在重新连接"},
        {"", PanelErrorKind::forbidden, "没有权限查看实时数据"},
    };
    for (const Case& c : cases) {
      const PanelError error = RealtimeSource::policyCloseError(QString::fromUtf8(c.reason));
      QCOMPARE(error.kind(), c.kind);
      QCOMPARE(error.message(), QString::fromUtf8(c.message));
    }
  }
};

QTEST_GUILESS_MAIN(RealtimeSourceTest)
#include "test_realtime_source.moc"
