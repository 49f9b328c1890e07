/*
 * Tests NodeSnapshot's derived values and NodeTrend. Snapshots are built from designated Fields
 * initialisers with a fixed "now", then checked for health level, traffic ratio, flag emoji, whole
 * days until expiry and the expiry sort value. Further slots check how the expiry instant is
 * stored, that withQuality copies the snapshot while sharing its lists, and that NodeTrend keeps a
 * bounded history per series.
 */
#include "nodes/node_snapshot.h"
#include "nodes/node_trend.h"

#include <QTest>

// These declarations let the types appear as QTest data columns.
Q_DECLARE_METATYPE(NodeSnapshot)
Q_DECLARE_METATYPE(NodeHealth)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// A fixed instant in milliseconds since the epoch keeps day counts independent of the real clock.
constexpr qint64 kNow = 1'700'000'000'000;
constexpr qint64 kHour = 3'600'000;

// Builds an otherwise default snapshot with only the fields that health and trafficRatio read.
NodeSnapshot node(bool online, double cpu, double memory, std::optional<double> used = std::nullopt,
                  std::optional<double> limit = std::nullopt) {
  return NodeSnapshot({.sid = QStringLiteral("n"),
                       .name = QStringLiteral("n"),
                       .online = online,
                       .cpuPercent = cpu,
                       .memoryPercent = memory,
                       .trafficUsed = used,
                       .trafficLimit = limit});
}

}  // namespace

class NodeSnapshotTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // The thresholds are inclusive. CPU warns at 70 and alerts at 90, memory warns at 80 and alerts
  // at 90, and the traffic ratio warns at 0.8 and alerts at 0.9. An offline node is offline
  // whatever its load.
  void health_data() {
    QTest::addColumn<NodeSnapshot>("snapshot");
    QTest::addColumn<NodeHealth>("expected");
    QTest::newRow("offline beats every threshold") << node(false, 99, 99, 100, 100) << NodeHealth::offline;
    // Every value sits just below its warning threshold, so the node stays healthy.
    QTest::newRow("quiet") << node(true, 69.9, 79.9, 79, 100) << NodeHealth::healthy;
    QTest::newRow("cpu 70") << node(true, 70, 0) << NodeHealth::warning;
    QTest::newRow("cpu 90") << node(true, 90, 0) << NodeHealth::alert;
    QTest::newRow("memory 80") << node(true, 0, 80) << NodeHealth::warning;
    QTest::newRow("memory 90") << node(true, 0, 90) << NodeHealth::alert;
    QTest::newRow("traffic 0.8") << node(true, 0, 0, 80, 100) << NodeHealth::warning;
    QTest::newRow("traffic 0.9") << node(true, 0, 0, 90, 100) << NodeHealth::alert;
    // Without a limit there is no ratio, so even huge use leaves the node healthy.
    QTest::newRow("no limit never raises") << node(true, 0, 0, 1e18) << NodeHealth::healthy;
  }
  void health() {
    QFETCH(NodeSnapshot, snapshot);
    QTEST(snapshot.health(), "expected");
  }

  void healthText() { QCOMPARE(nodeHealthText(NodeHealth::warning), QStringLiteral("NodeHealth.warning")); }

  // The ratio is none when use or limit is absent or the limit is 0. Otherwise it is clamped to
  // [0, 1], so 50/10 gives 1 and -5/10 gives 0.
  void trafficRatio_data() {
    QTest::addColumn<NodeSnapshot>("snapshot");
    QTest::addColumn<double>("expected");  // -1 for none
    QTest::newRow("no limit") << node(true, 0, 0, 5) << -1.0;
    QTest::newRow("no use") << node(true, 0, 0, std::nullopt, 10) << -1.0;
    QTest::newRow("limit 0") << node(true, 0, 0, 5, 0) << -1.0;
    QTest::newRow("half") << node(true, 0, 0, 5, 10) << 0.5;
    QTest::newRow("above the limit") << node(true, 0, 0, 50, 10) << 1.0;
    QTest::newRow("negative use") << node(true, 0, 0, -5, 10) << 0.0;
  }
  void trafficRatio() {
    QFETCH(NodeSnapshot, snapshot);
    QTEST(snapshot.trafficRatio().value_or(-1.0), "expected");
  }

  void flagEmoji_data() {
    QTest::addColumn<std::optional<QString>>("code");
    QTest::addColumn<QString>("expected");
    // Two ASCII letters in either case map to the matching pair of Unicode regional indicator
    // symbols; "hk" becomes U+1F1ED U+1F1F0.
    QTest::newRow("lower case") << std::optional<QString>(QStringLiteral("hk"))
                                << QString::fromUcs4(U"\U0001F1ED\U0001F1F0");
    QTest::newRow("upper case") << std::optional<QString>(QStringLiteral("US"))
                                << QString::fromUcs4(U"\U0001F1FA\U0001F1F8");
    QTest::newRow("none") << std::optional<QString>() << QString();
    // The codes LO and OT give no flag in any mix of case, as do digits, other lengths, empty text
    // and non-Latin letters.
    QTest::newRow("LO") << std::optional<QString>(QStringLiteral("lo")) << QString();
    QTest::newRow("OT") << std::optional<QString>(QStringLiteral("Ot")) << QString();
    QTest::newRow("digit") << std::optional<QString>(QStringLiteral("h1")) << QString();
    QTest::newRow("three letters") << std::optional<QString>(QStringLiteral("HKG")) << QString();
    QTest::newRow("empty") << std::optional<QString>(QString()) << QString();
    QTest::newRow("non-latin letters") << std::optional<QString>(QStringLiteral("дк")) << QString();
  }
  void flagEmoji() {
    QFETCH(std::optional<QString>, code);
    const NodeSnapshot s({.sid = QStringLiteral("n"), .locationCode = code});
    QTEST(s.flagEmoji().value_or(QString()), "expected");
  }

  // The counts are whole days but not a plain rounding of the hours. Half an hour ahead gives 0,
  // 23.5 hours gives 1 and 25 hours gives 2, while 25.5 and 48.9 hours past give -1 and -2.
  void daysUntil_data() {
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("23.5 hours ahead") << qint64(23.5 * kHour) << qint64(1);
    QTest::newRow("25.5 hours past") << qint64(-25.5 * kHour) << qint64(-1);
    QTest::newRow("half an hour ahead") << kHour / 2 << qint64(0);
    QTest::newRow("exactly a day") << 24 * kHour << qint64(1);
    QTest::newRow("a day and an hour") << 25 * kHour << qint64(2);
    QTest::newRow("48.9 hours past") << qint64(-48.9 * kHour) << qint64(-2);
  }
  void daysUntil() {
    QFETCH(qint64, offset);
    QTEST(NodeSnapshot::daysUntil(kNow + offset, kNow), "expected");
  }

  // A stored daysUntilExpiry is used as is, even when an expiry date is present (-4). Without it
  // the value is computed from expiresAt: 50 hours ahead gives 3, and 1 hour ahead gives 1. With
  // neither, the result is 999.
  void sortDays() {
    const auto at = QDateTime::fromMSecsSinceEpoch(kNow + 50 * kHour, Qt::UTC);
    QCOMPARE(NodeSnapshot({.sid = "a", .daysUntilExpiry = 0}).sortDaysUntilExpiry(kNow), 0);
    QCOMPARE(NodeSnapshot({.sid = "a", .expiresAt = at, .daysUntilExpiry = -4}).sortDaysUntilExpiry(kNow), -4);
    QCOMPARE(NodeSnapshot({.sid = "a", .expiresAt = at}).sortDaysUntilExpiry(kNow), 3);
    QCOMPARE(NodeSnapshot({.sid = "a", .expiresAt = at}).sortDaysUntilExpiry(kNow + 49 * kHour), 1);
    QCOMPARE(NodeSnapshot({.sid = "a"}).sortDaysUntilExpiry(kNow), 999);
  }

  // The expiry comes back as local time, but its instant in milliseconds is the one given.
  void expiryIsKeptAsTheInstant() {
    const auto utc = QDateTime::fromMSecsSinceEpoch(kNow, Qt::UTC);
    const NodeSnapshot s({.sid = "a", .expiresAt = utc});
    QCOMPARE(s.expiresAtMs(), std::optional<qint64>(kNow));
    QCOMPARE(s.expiresAt()->timeSpec(), Qt::LocalTime);
    QCOMPARE(s.expiresAt()->toMSecsSinceEpoch(), kNow);
    QVERIFY(!NodeSnapshot({.sid = "a"}).expiresAt());
  }

  // withQuality returns a copy with only the quality replaced and leaves the source without one.
  // Its lists point at the same data as the source's, and passing nullopt clears the quality
  // again.
  void withQualityCopiesAndShares() {
    const NodeSnapshot mapped({.sid = QStringLiteral("a"),
                               .name = QStringLiteral("A"),
                               .tags = {QStringLiteral("t")},
                               .online = true,
                               .partitions = {DiskPartition{"sda", "/", QStringLiteral("ext4"), 1, 2}},
                               .devices = {NetworkDevice{.name = "eth0", .totalIn = 1}},
                               .top = 3});
    const NodeSnapshot copy = mapped.withQuality(NetworkQuality{45.0, 2.0});
    QCOMPARE(copy.quality(), std::optional<NetworkQuality>(NetworkQuality{45.0, 2.0}));
    QVERIFY(!mapped.quality());
    QCOMPARE(copy.sid(), mapped.sid());
    QCOMPARE(copy.top(), qint64(3));
    QVERIFY(copy.online());
    // The lists are the mapped snapshot's own, not copies.
    QCOMPARE(copy.partitions().constData(), mapped.partitions().constData());
    QCOMPARE(copy.devices().constData(), mapped.devices().constData());
    QCOMPARE(copy.tags().constData(), mapped.tags().constData());
    QVERIFY(!copy.withQuality(std::nullopt).quality());
  }

  // Each series holds at most the 150 newest values, with index 0 the oldest. Pushing 151 values
  // drops the first, so 2..151 remain.
  void trendKeepsTheNewest150() {
    NodeTrend trend;
    QCOMPARE(trend.size(NodeTrend::Series::cpu), 0);
    for (int i = 1; i <= 151; ++i) trend.push(NodeTrend::Series::cpu, i);
    trend.push(NodeTrend::Series::netOut, -1);
    QList<double> expected;
    for (int i = 2; i <= 151; ++i) expected.append(i);
    QCOMPARE(trend.cpu(), expected);
    QCOMPARE(trend.at(NodeTrend::Series::cpu, 0), 2.0);
    QCOMPARE(trend.at(NodeTrend::Series::cpu, 149), 151.0);
    // The series are separate, also where one is full and another fills places the first has made.
    QCOMPARE(trend.netOut(), QList<double>{-1});
    QVERIFY(trend.memory().isEmpty());
    QList<double> memory;
    for (int i = 1; i <= 40; ++i) {
      trend.push(NodeTrend::Series::memory, -i);
      memory.append(-i);
    }
    QCOMPARE(trend.memory(), memory);
    QCOMPARE(trend.cpu(), expected);
    QCOMPARE(trend.netOut(), QList<double>{-1});
    // Wrapping many times round keeps the order.
    for (int i = 152; i <= 1000; ++i) trend.push(NodeTrend::Series::cpu, i);
    QCOMPARE(trend.size(NodeTrend::Series::cpu), 150);
    QCOMPARE(trend.cpu().first(), 851.0);
    QCOMPARE(trend.cpu().last(), 1000.0);
  }
};

QTEST_GUILESS_MAIN(NodeSnapshotTest)
#include "test_node_snapshot.moc"
