// What the detail page works out before anything is laid out: gauge texts and ring colours, traffic
// fallbacks, chart points of the trend, quality averages and figures, header chips, time labels.

#include "ui/detail/node_detail_figures.h"

#include <QTest>

namespace fig = detail_figures;

namespace {

// The expected colours; kWhite is what a value below every threshold gets, kOrange the middle
// band, kRed the top band, kDarkGrey an absent latency or loss, and kGrey an expiry that is far
// off.
const QColor kWhite = QColor::fromRgba(0xFFFFFFFF);
const QColor kOrange = QColor::fromRgba(0xFFFF9F0A);
const QColor kRed = QColor::fromRgba(0xFFFF453A);
const QColor kGrey = QColor::fromRgba(0xFF8E8E93);
const QColor kDarkGrey = QColor::fromRgba(0xFF6E6E73);

// Byte amounts in the cases are whole multiples of this, so 80 * GiB is shown as "80G".
constexpr double GiB = 1024.0 * 1024 * 1024;

// Builds a snapshot from designated-initialiser fields and sets the sid to "n1" when a case leaves
// it empty; every other field keeps its default, which is how node({}) checks the paths for absent
// values.
NodeSnapshot node(NodeSnapshot::Fields fields) {
  if (fields.sid.isEmpty()) fields.sid = QStringLiteral("n1");
  return NodeSnapshot(std::move(fields));
}

}  // namespace

class NodeDetailFiguresTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Each row sits at or just past a threshold. The load scale turns orange at 70 and red at 90,
  // the traffic scale turns orange at 80 and red at 90, and values above 100 stay red.
  void ringColours_data() {
    QTest::addColumn<double>("percent");
    QTest::addColumn<bool>("trafficScale");
    QTest::addColumn<QColor>("color");
    QTest::newRow("cpu 69.9") << 69.9 << false << kWhite;
    QTest::newRow("cpu 70") << 70.0 << false << kOrange;
    QTest::newRow("cpu 89.99") << 89.99 << false << kOrange;
    QTest::newRow("cpu 90") << 90.0 << false << kRed;
    QTest::newRow("traffic 79") << 79.0 << true << kWhite;
    QTest::newRow("traffic 80") << 80.0 << true << kOrange;
    QTest::newRow("traffic 90") << 90.0 << true << kRed;
    QTest::newRow("traffic 150") << 150.0 << true << kRed;
  }
  void ringColours() {
    QFETCH(double, percent);
    QFETCH(bool, trafficScale);
    QFETCH(QColor, color);
    QCOMPARE(fig::ringColor(percent, trafficScale), color);
  }

  // Usage and limit come from the summary where it has them (a limit only above 0), else from the
  // snapshot; without a usable limit the gauge reads "不限" with an empty ring.
  void trafficFallbacks_data() {
    QTest::addColumn<std::optional<double>>("snapshotUsed");
    QTest::addColumn<std::optional<double>>("snapshotLimit");
    QTest::addColumn<std::optional<double>>("summaryUsed");
    QTest::addColumn<std::optional<double>>("summaryLimit");
    QTest::addColumn<bool>("hasSummary");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<double>("percent");
    using O = std::optional<double>;
    // With no summary the snapshot gives both figures: 80 of 100 GiB is 80%.
    QTest::newRow("no answer yet: the snapshot") << O(80 * GiB) << O(100 * GiB) << O() << O() << false << "80%"
                                                 << "80G / 100G" << 80.0;
    QTest::newRow("summary wins") << O(10 * GiB) << O(100 * GiB) << O(50 * GiB) << O(200 * GiB) << true << "25%"
                                  << "50G / 200G" << 25.0;
    // A summary limit of 0 is not usable, so the snapshot's 100G limit is paired with the
    // summary's 90G of usage, and 90 / 100 gives "90%".
    QTest::newRow("summary limit 0 falls back") << O() << O(100 * GiB) << O(90 * GiB) << O(0) << true << "90%"
                                                << "90G / 100G" << 90.0;
    // Each figure falls back on its own: the summary has a limit but no usage, so the snapshot's
    // 20G is set against the summary's 40G, which is 50%.
    QTest::newRow("summary without usage falls back") << O(20 * GiB) << O() << O() << O(40 * GiB) << true << "50%"
                                                      << "20G / 40G" << 50.0;
    // With usage but no limit the detail shows only the used amount, to one decimal, and the
    // summary's 5G wins over the snapshot's 3G.
    QTest::newRow("no limit anywhere") << O(3 * GiB) << O() << O(5 * GiB) << O() << true << "不限"
                                       << "5.0G" << 0.0;
    QTest::newRow("nothing known") << O() << O() << O() << O() << true << "不限"
                                   << "--" << 0.0;
    // A limit alone is not enough: with no usage anywhere the gauge reads unlimited and the detail
    // is "--".
    QTest::newRow("limit without usage") << O() << O(100 * GiB) << O() << O() << false << "不限"
                                         << "--" << 0.0;
  }
  void trafficFallbacks() {
    QFETCH(std::optional<double>, snapshotUsed);
    QFETCH(std::optional<double>, snapshotLimit);
    QFETCH(std::optional<double>, summaryUsed);
    QFETCH(std::optional<double>, summaryLimit);
    QFETCH(bool, hasSummary);
    QFETCH(QString, value);
    QFETCH(QString, detail);
    QFETCH(double, percent);
    std::optional<TrafficSummary> summary;
    // The reset time is left empty, so no case in this table is expected to get a note.
    if (hasSummary) summary = TrafficSummary{summaryUsed, summaryLimit, {}};
    const fig::Gauge g = fig::trafficGauge(node({.trafficUsed = snapshotUsed, .trafficLimit = snapshotLimit}), summary);
    QCOMPARE(g.value, value);
    QCOMPARE(g.detail, detail);
    QCOMPARE(g.percent, percent);
    QVERIFY(g.trafficScale);
    QCOMPARE(g.note, std::nullopt);
    // An unlimited gauge reports 0 percent, and the traffic scale colours that white, which is the
    // empty ring.
    if (value == QStringLiteral("不限")) QCOMPARE(fig::ringColor(g.percent, true), kWhite);
  }

  void gaugeTexts() {
    // cpuPercent 23.5 rounds up to "24%". The spaces in the load average become slashes in the
    // detail, after the core count.
    const NodeSnapshot n = node({.cpuPercent = 23.5,
                                 .cpuCores = 4,
                                 .cpuModel = QStringLiteral("Xeon"),
                                 .loadAverage = QStringLiteral("0.28 0.31 0.35"),
                                 .memoryPercent = 41,
                                 .memoryUsed = 3.5 * GiB,
                                 .memoryTotal = 8 * GiB,
                                 .swapPercent = 12,
                                 .diskUsed = 0,
                                 .diskTotal = 0});
    const fig::Gauge cpu = fig::cpuGauge(n);
    QCOMPARE(cpu.value, QStringLiteral("24%"));
    QCOMPARE(cpu.detail, QStringLiteral("4 核 · 负载 0.28/0.31/0.35"));
    QCOMPARE(cpu.note, std::optional<QString>("Xeon"));
    // Without a load average the detail is only the core count.
    QCOMPARE(fig::cpuGauge(node({.cpuCores = 2})).detail, QStringLiteral("2 核"));
    // 3.5 and 8 GiB share one G suffix. The swap percent becomes the note, and a snapshot with no
    // swap set has no note.
    QCOMPARE(fig::memoryGauge(n).detail, QStringLiteral("3.5/8G"));
    QCOMPARE(fig::memoryGauge(n).note, std::optional<QString>("Swap 12%"));
    QCOMPARE(fig::memoryGauge(node({})).note, std::nullopt);
    // A disk of total 0: 0 % and "--".
    QCOMPARE(fig::diskGauge(n).value, QStringLiteral("0%"));
    QCOMPARE(fig::diskGauge(n).detail, QStringLiteral("--"));
    // percent keeps the exact ratio: 15 / 40 = 37.5, not rounded.
    QCOMPARE(fig::diskGauge(node({.diskUsed = 15 * GiB, .diskTotal = 40 * GiB})).percent, 37.5);
  }

  void summaryResetNote() {
    const TrafficSummary summary{1.0, 2.0, QDateTime(QDate(2026, 7, 1), QTime(0, 0))};
    // The summary's reset time becomes a note, the date followed by 重置, even when the snapshot is
    // empty.
    QCOMPARE(fig::trafficGauge(node({}), summary).note, std::optional<QString>("2026-07-01 重置"));
  }

  void trafficSubtitles() {
    const QDateTime t = QDateTime::currentDateTime();
    // The direction totals add the points up: downloads 1024 + 1024 = 2048 show as "2.0K". The
    // missing upload is skipped, so only 512 remains, and amounts under 1K are shown in B with no
    // decimal.
    const QList<ChartPoint> points = {ChartPoint{t, 1024, 512}, ChartPoint{t, 1024, std::nullopt}};
    QCOMPARE(fig::trafficSubtitle(points, std::nullopt), std::optional<QString>("下行 2.0K · 上行 512B"));
    // A figure for today, 3072 bytes or "3.0K", is added as a third part.
    QCOMPARE(fig::trafficSubtitle(points, 3072), std::optional<QString>("下行 2.0K · 上行 512B · 今日 3.0K"));
    QCOMPARE(fig::trafficSubtitle({}, 3072), std::nullopt);  // an empty series hides it, today or not
  }

  void timeLabels() {
    const QDateTime t(QDate(2026, 5, 7), QTime(9, 4, 5));
    // The hours range floors to the hour, so 09:04:05 shows as "09:00". The months range shows a
    // two-digit year and then the month.
    QCOMPARE(fig::trafficTimeLabel(TrafficRange::hours, t), QStringLiteral("09:00"));
    QCOMPARE(fig::trafficTimeLabel(TrafficRange::days, t), QStringLiteral("05-07"));
    QCOMPARE(fig::trafficTimeLabel(TrafficRange::months, t), QStringLiteral("26-05"));
    // Only the realtime performance range shows seconds; the day range drops them and the month
    // range shows the date.
    QCOMPARE(fig::performanceTimeLabel(PerformanceRange::realtime, t), QStringLiteral("09:04:05"));
    QCOMPARE(fig::performanceTimeLabel(PerformanceRange::day, t), QStringLiteral("09:04"));
    QCOMPARE(fig::performanceTimeLabel(PerformanceRange::month, t), QStringLiteral("05-07"));
    QCOMPARE(fig::qualityTimeLabel(QualityRange::sixHours, t), QStringLiteral("09:04"));
    QCOMPARE(fig::qualityTimeLabel(QualityRange::week, t), QStringLiteral("05-07"));
  }

  // 150 samples span 298 s ending now, 2 s apart whatever the real spacing; the network flag picks the
  // rates; no trend gives no points.
  void realtimePointsOfTheTrend() {
    NodeTrend trend;
    // 160 pushes per series, more than the 150 points returned, so the oldest 10 fall away and the
    // first point carries cpu value 10.
    for (int i = 0; i < 160; ++i) {
      trend.push(NodeTrend::Series::cpu, i);
      trend.push(NodeTrend::Series::memory, 1000 + i);
      trend.push(NodeTrend::Series::netIn, 2000 + i);
      trend.push(NodeTrend::Series::netOut, 3000 + i);
    }
    const QDateTime now(QDate(2026, 1, 1), QTime(12, 0));
    const QList<ChartPoint> load = fig::realtimePoints(&trend, now, false);
    QCOMPARE(load.size(), 150);
    QCOMPARE(load.last().time, now);
    // 149 gaps of 2 s between 150 points make 298 s.
    QCOMPARE(load.first().time.secsTo(now), 298);
    QCOMPARE(load[1].time.secsTo(load[2].time), 2);
    QCOMPARE(load.first().value, 10.0);
    // The load view puts cpu in value and memory in value2 (1000 + 159 = 1159) and leaves value3
    // empty.
    QCOMPARE(load.last().value2, std::optional<double>(1159));
    QCOMPARE(load.last().value3, std::nullopt);
    const QList<ChartPoint> net = fig::realtimePoints(&trend, now, true);
    // The network view puts netIn in value and netOut in value2, both from the same newest sample.
    QCOMPARE(net.last().value, 2159.0);
    QCOMPARE(net.last().value2, std::optional<double>(3159));
    QVERIFY(fig::realtimePoints(nullptr, now, false).isEmpty());
    // hasSwap needs some point whose third value is above 0; values that are missing or all zero
    // give false.
    QVERIFY(!fig::hasSwap(load));
    QVERIFY(fig::hasSwap({ChartPoint{now, 1, 2, 0}, ChartPoint{now, 1, 2, 0.1}}));
    QVERIFY(!fig::hasSwap({ChartPoint{now, 1, 2, 0}}));
  }

  void qualityAveragesAndFallbacks() {
    const QDateTime t = QDateTime::currentDateTime();
    // The list of points is followed by the panel's own latency and a second panel figure. The
    // latency average skips the 0 and gives (40 + 60) / 2 = 50; the loss average skips the missing
    // value and gives (2 + 4) / 2 = 3.
    const QualityHistory measured{{ChartPoint{t, 0, 2}, ChartPoint{t, 40, std::nullopt}, ChartPoint{t, 60, 4}}, 99, 50};
    const fig::QualityAverages a = fig::qualityAverages(&measured);
    QCOMPARE(a.latency, std::optional<double>(50));  // zero latency left out
    QCOMPARE(a.loss, std::optional<double>(3));      // missing loss left out
    // All latencies 0 and no loss: the panel's own averages.
    const QualityHistory empty{{ChartPoint{t, 0, std::nullopt}}, 88, 97.5};
    QCOMPARE(fig::qualityAverages(&empty).latency, std::optional<double>(88));
    // The loss comes from the panel's second figure as 100 minus it: 100 - 97.5 = 2.5.
    QCOMPARE(fig::qualityAverages(&empty).loss, std::optional<double>(2.5));
    // With no points and no panel figures both averages are absent, the same as with no history at
    // all.
    const QualityHistory bare{{}, std::nullopt, std::nullopt};
    QCOMPARE(fig::qualityAverages(&bare).latency, std::nullopt);
    QCOMPARE(fig::qualityAverages(&bare).loss, std::nullopt);
    QCOMPARE(fig::qualityAverages(nullptr).latency, std::nullopt);
  }

  // Rounded with halves upwards, coloured by the unrounded value.
  void figures_data() {
    QTest::addColumn<bool>("latency");
    QTest::addColumn<std::optional<double>>("value");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("color");
    using O = std::optional<double>;
    // 99.6 is shown as "100 ms" but stays white, because the colour uses the unrounded value and
    // orange starts at 100. Latency turns red at 200.
    QTest::newRow("latency 99.6") << true << O(99.6) << "100 ms" << kWhite;
    QTest::newRow("latency 100") << true << O(100) << "100 ms" << kOrange;
    QTest::newRow("latency 2.5") << true << O(2.5) << "3 ms" << kWhite;
    QTest::newRow("latency 200") << true << O(200) << "200 ms" << kRed;
    QTest::newRow("latency absent") << true << O() << "--" << kDarkGrey;
    // Loss keeps one decimal and 0.25 rounds up to "0.3%". It turns orange from 1 and red from 10,
    // again judged before rounding.
    QTest::newRow("loss 0.96") << false << O(0.96) << "1.0%" << kWhite;
    QTest::newRow("loss 1") << false << O(1) << "1.0%" << kOrange;
    QTest::newRow("loss 9.99") << false << O(9.99) << "10.0%" << kOrange;
    QTest::newRow("loss 10") << false << O(10) << "10.0%" << kRed;
    QTest::newRow("loss 0.25") << false << O(0.25) << "0.3%" << kWhite;
    QTest::newRow("loss absent") << false << O() << "--" << kDarkGrey;
  }
  void figures() {
    QFETCH(bool, latency);
    QFETCH(std::optional<double>, value);
    QFETCH(QString, text);
    QFETCH(QColor, color);
    const fig::Figure f = latency ? fig::latencyFigure(value) : fig::lossFigure(value);
    QCOMPARE(f.text, text);
    QCOMPARE(f.color, color);
  }

  void targetLabels() {
    // With a region the label reads region · name; without one it is the name alone.
    QCOMPARE(fig::targetLabel(MonitorTarget{"1", "电信", QStringLiteral("上海")}), QStringLiteral("上海 · 电信"));
    QCOMPARE(fig::targetLabel(MonitorTarget{"2", "Cloudflare", std::nullopt}), QStringLiteral("Cloudflare"));
  }

  void headerChips() {
    const QDateTime now(QDate(2026, 3, 1), QTime(12, 0));
    // Only the status chip without the optional facts; offline in the offline grey.
    const QList<fig::Chip> bare = fig::headerChips(node({.online = false}), now);
    QCOMPARE(bare.size(), 1);
    QCOMPARE(bare[0].text, QStringLiteral("离线"));
    QCOMPARE(bare[0].color, QColor::fromRgba(0xFF636366));

    // Expected order: status, hostname, expiry, uptime, platform, then the tags as given. The
    // markup tag is kept as literal text, and 3 × 86400 seconds of uptime is shown as "3 天".
    const QList<fig::Chip> full = fig::headerChips(node({.tags = {QStringLiteral("BGP"), QStringLiteral("<b>x</b>")},
                                                         .hostname = QStringLiteral("hk1-edge"),
                                                         .platform = QStringLiteral("Debian"),
                                                         .online = true,
                                                         .cpuPercent = 10,
                                                         .uptimeSeconds = 3 * 86400.0,
                                                         .expiresAt = now.addDays(20)}),
                                                   now);
    QStringList texts;
    for (const fig::Chip& c : full) texts.append(c.text);
    QCOMPARE(texts, (QStringList{"在线", "hk1-edge", "剩 20 天", "3 天", "Debian", "BGP", "<b>x</b>"}));
    QCOMPARE(full[0].color, QColor::fromRgba(0xFF30D158));
    QCOMPARE(full[2].color, kOrange);
    // The platform chip has no icon, which is the zero char16_t.
    QCOMPARE(full[4].icon, char16_t(0));

    // With no hostname and no uptime, the expiry chip comes straight after the status chip at
    // index 1.
    const auto expiryChip = [&](const QDateTime& at) { return fig::headerChips(node({.expiresAt = at}), now)[1]; };
    // A past expiry reads "已过期" in red. Seven days out is still red, eight is orange (as is the
    // 20-day chip above), and 31 is grey.
    QCOMPARE(expiryChip(now.addSecs(-60)).text, QStringLiteral("已过期"));
    QCOMPARE(expiryChip(now.addSecs(-60)).color, kRed);
    QCOMPARE(expiryChip(now.addDays(7)).color, kRed);
    QCOMPARE(expiryChip(now.addDays(8)).color, kOrange);
    QCOMPARE(expiryChip(now.addDays(31)).color, kGrey);
  }

  void partitions() {
    // A total of 0 gives 0 percent rather than a division by zero; 45 of 50 is 90.
    QCOMPARE(fig::partitionPercent(DiskPartition{"/dev/vda", "/", {}, 5, 0}), 0.0);
    QCOMPARE(fig::partitionPercent(DiskPartition{"/dev/vda", "/", {}, 45, 50}), 90.0);
    // Partition text turns red at 90, and the usage bar turns orange at 70.
    QCOMPARE(fig::partitionTextColor(90), kRed);
    QCOMPARE(fig::partitionTextColor(89.9), kWhite);
    QCOMPARE(fig::usageBarColor(70), kOrange);
    QCOMPARE(fig::usageBarColor(69), kWhite);
  }
};

// Runs every private slot in turn. Each _data slot feeds the test of the same name one row at a
// time.
QTEST_MAIN(NodeDetailFiguresTest)
#include "test_node_detail_figures.moc"
