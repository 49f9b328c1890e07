// The decoding thread against a raw loopback WebSocket endpoint: what its owner is handed, and when.

#include "realtime_test_support.h"

#include "core/panel_clock.h"
#include "core/panel_http.h"
#include "core/panel_websocket.h"
#include "nodes/decoding_thread.h"

#include "support/raw_websocket_server.h"
#include "support/run_task.h"

#include <QSemaphore>
#include <QTest>

#include <memory>

namespace {

// Counts its readings: the decoding thread reads it once per message, before decoding it.
class CountingClock final : public PanelClock {
 public:
  QDateTime now() const override {
    m_readings.release();
    return QDateTime(QDate(2026, 1, 1), QTime(12, 0));
  }
  QCoro::Task<> sleep(std::chrono::milliseconds) override { co_return; }

  // Waits until `count` more messages have begun decoding (false when they do not within 10 s).
  bool waitForReadings(int count) { return m_readings.tryAcquire(count, 10'000); }

 private:
  mutable QSemaphore m_readings;
};

std::unique_ptr<PanelWebSocket> openOn(PanelHttp& http) {
  auto outcome = runTask(http.connectWebSocket(QStringLiteral("ws/stats"), QStringLiteral("tok")));
  if (!outcome.succeeded()) return nullptr;
  return std::move(*outcome.value);
}

QByteArray namedFrame(const QString& name) {
  return RawWebSocketServer::frame(0x81, statsFrame({{QStringLiteral("a"), {{"name", name.toStdString()}}}}));
}

QString describe(const std::optional<QList<NodeSnapshot>>& nodes) {
  if (!nodes) return QStringLiteral("other");
  return QStringLiteral("frame:") + (nodes->isEmpty() ? QString() : nodes->first().name());
}

// A decoding thread and a raw endpoint; `follow` opens a link to the endpoint and hands it over, each
// message noted in `events` ("frame:<first node's name>", "other") and the link's end as "end".
struct Rig {
  bool follow() {
    std::unique_ptr<PanelWebSocket> socket = listening ? openOn(http) : nullptr;
    if (!socket) return false;
    decoder.follow(
        std::move(socket),
        [this](std::optional<QList<NodeSnapshot>> nodes, quint64) { events.append(describe(nodes)); },
        [this](const DecodingThread::LinkEnd&) { events.append(QStringLiteral("end")); });
    return true;
  }

  RawWebSocketServer server;
  bool listening = server.listen();  // before the client takes the endpoint's address
  PanelHttp http{server.baseUrl()};
  CountingClock clock;
  QStringList events;  // outlives the decoder, which reports the end of a link it still follows as it goes
  DecodingThread decoder{clock};
};

}  // namespace

class DecodingThreadTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Six frames and a close arrive while the owner's thread is held: the owner is then handed the
  // newest frame only, and the end after it. A last message that is no frame shows when the sixth has
  // been decoded.
  void aBusyOwnerIsHandedOnlyTheNewestFrame() {
    Rig rig;
    QVERIFY(rig.follow());
    constexpr int kFrames = 6;
    QByteArray wire;
    for (int i = 1; i <= kFrames; ++i) wire += namedFrame(QStringLiteral("f%1").arg(i));
    wire += RawWebSocketServer::frame(0x81, "[]");
    wire += RawWebSocketServer::frame(0x88, QByteArray("\x03\xe8", 2));
    rig.server.sendRaw(wire);
    QVERIFY(rig.clock.waitForReadings(kFrames + 1));  // holds this thread, the owner's

    QTRY_VERIFY(rig.events.contains(QStringLiteral("end")));
    QCOMPARE(rig.events.first(), QStringLiteral("frame:f%1").arg(kFrames));
    QCOMPARE(rig.events.last(), QStringLiteral("end"));
    QVERIFY2(rig.events.size() <= 3, qPrintable(rig.events.join(' ')));  // the last message, when it came late
  }

  // A message that is no statistics frame never takes a waiting frame's place.
  void aMessageWithoutNodesDisplacesNoFrame() {
    Rig rig;
    QVERIFY(rig.follow());
    rig.server.sendRaw(namedFrame(QStringLiteral("f1")) + RawWebSocketServer::frame(0x81, R"({"type":"hello"})") +
                       RawWebSocketServer::frame(0x81, "[]"));
    QVERIFY(rig.clock.waitForReadings(3));  // holds this thread, the owner's
    QTRY_VERIFY(!rig.events.isEmpty());
    QCOMPARE(rig.events.first(), QStringLiteral("frame:f1"));
    // Nothing waits: a message without nodes is handed over as any other.
    const qsizetype before = rig.events.size();
    rig.server.sendRaw(RawWebSocketServer::frame(0x81, R"({"type":"hello"})"));
    QTRY_COMPARE(rig.events.size(), before + 1);
    QCOMPARE(rig.events.last(), QStringLiteral("other"));
  }

  // The quality table may be set before any link is followed; frames then carry it.
  void qualitySetBeforeAnyLinkIsCarried() {
    Rig rig;
    rig.decoder.setQuality({{QStringLiteral("a"), NetworkQuality{42.0, 1.5}}}, 7);
    std::unique_ptr<PanelWebSocket> socket = openOn(rig.http);
    QVERIFY(socket);
    std::optional<QList<NodeSnapshot>> received;
    quint64 version = 0;
    rig.decoder.follow(std::move(socket),
                       [&](std::optional<QList<NodeSnapshot>> nodes, quint64 qualityVersion) {
                         received = std::move(nodes);
                         version = qualityVersion;
                       },
                       {});
    rig.server.sendText(sidFrame({"a", "b"}));
    QTRY_VERIFY(received.has_value());
    QCOMPARE(version, quint64(7));
    QCOMPARE(received->size(), 2);
    QCOMPARE(received->at(0).quality(), (NetworkQuality{42.0, 1.5}));
    QCOMPARE(received->at(1).quality(), std::nullopt);
  }
};

QTEST_GUILESS_MAIN(DecodingThreadTest)
#include "test_decoding_thread.moc"
