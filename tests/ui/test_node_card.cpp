// The node card's display rules, and its two tap targets.
#include "theme/app_theme.h"
#include "ui/node_card.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <optional>

// Registers std::optional<double> with the meta-type system so QTest data columns can carry it,
// including the empty case.
Q_DECLARE_METATYPE(std::optional<double>)

namespace {
// Expected colours as full ARGB values with opaque alpha, because each check compares
// QColor::rgba() rather than the colour objects.
const QRgb red = 0xFFFF453A;
const QRgb orange = 0xFFFF9F0A;
const QRgb grey = 0xFF8E8E93;
const QRgb darkGrey = 0xFF6E6E73;
const QRgb white = 0xFFFFFFFF;

// Gives an empty optional already typed as std::optional<double>; a bare std::nullopt streamed
// into a row would not match the column type.
std::optional<double> none() { return std::nullopt; }

// Smallest online node every snapshot here starts from; each test copies it and sets only the
// fields under test.
NodeSnapshot::Fields base() {
  NodeSnapshot::Fields f;
  f.sid = QStringLiteral("s1");
  f.name = QStringLiteral("东京 1");
  f.online = true;
  return f;
}
}  // namespace

class NodeCardTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() { buildAppTheme().apply(*qApp); }

  void latency_data() {
    QTest::addColumn<std::optional<double>>("latency");
    QTest::addColumn<int>("bars");
    QTest::addColumn<QRgb>("color");
    QTest::addColumn<QString>("text");
    // Bars and colour follow the raw value while the text rounds: 49.6 still shows 4 bars yet
    // reads 50ms, and 99.9 keeps 3 grey bars yet reads 100ms. Bands run below 50 for 4, 50 to
    // below 100 for 3, 100 to below 200 for 2 orange, and 200 up for 1 red; zero or negative
    // counts as no reading.
    QTest::newRow("none") << none() << 0 << darkGrey << "--";
    QTest::newRow("zero") << std::optional<double>(0) << 0 << darkGrey << "--";
    QTest::newRow("negative") << std::optional<double>(-5) << 0 << darkGrey << "--";
    QTest::newRow("49.6 rounds up, keeps 4 bars") << std::optional<double>(49.6) << 4 << grey << "50ms";
    QTest::newRow("50") << std::optional<double>(50) << 3 << grey << "50ms";
    QTest::newRow("99.9") << std::optional<double>(99.9) << 3 << grey << "100ms";
    QTest::newRow("100") << std::optional<double>(100) << 2 << orange << "100ms";
    QTest::newRow("199") << std::optional<double>(199) << 2 << orange << "199ms";
    QTest::newRow("200") << std::optional<double>(200) << 1 << red << "200ms";
    QTest::newRow("1500") << std::optional<double>(1500) << 1 << red << "1500ms";
  }
  void latency() {
    QFETCH(std::optional<double>, latency);
    QFETCH(int, bars);
    QFETCH(QRgb, color);
    QFETCH(QString, text);
    QCOMPARE(signalBars(latency), bars);
    QCOMPARE(latencyColor(latency).rgba(), color);
    QCOMPARE(latencyText(latency), text);
  }

  void loss_data() {
    QTest::addColumn<std::optional<double>>("loss");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRgb>("color");
    // Colour also uses the unrounded loss: 0.5 prints as 1% but stays grey, orange starts at 1 and
    // red at 10, and a missing value shows 丢-- in dark grey.
    QTest::newRow("none") << none() << "丢--" << darkGrey;
    QTest::newRow("0") << std::optional<double>(0) << "丢0%" << grey;
    QTest::newRow("0.4") << std::optional<double>(0.4) << "丢0%" << grey;
    QTest::newRow("0.5 rounds up, stays grey") << std::optional<double>(0.5) << "丢1%" << grey;
    QTest::newRow("1") << std::optional<double>(1) << "丢1%" << orange;
    QTest::newRow("9.9") << std::optional<double>(9.9) << "丢10%" << orange;
    QTest::newRow("10") << std::optional<double>(10) << "丢10%" << red;
    QTest::newRow("100") << std::optional<double>(100) << "丢100%" << red;
  }
  void loss() {
    QFETCH(std::optional<double>, loss);
    QFETCH(QString, text);
    QFETCH(QRgb, color);
    QCOMPARE(lossText(loss), text);
    QCOMPARE(lossColor(loss).rgba(), color);
  }

  void meters_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QRgb>("text");
    QTest::addColumn<QRgb>("fill");
    QTest::addColumn<double>("share");
    // The fill share is value/100 clamped to 0.03..1, so zero and negative values still draw a
    // sliver and 130 fills completely. The bar turns orange from 70 and red from 90, while the
    // text stays white until 90.
    QTest::newRow("0 shows a sliver") << 0.0 << white << white << 0.03;
    QTest::newRow("2") << 2.0 << white << white << 0.03;
    QTest::newRow("50") << 50.0 << white << white << 0.5;
    QTest::newRow("69.9") << 69.9 << white << white << 0.699;
    QTest::newRow("70 orange bar, white text") << 70.0 << white << orange << 0.7;
    QTest::newRow("75") << 75.0 << white << orange << 0.75;
    QTest::newRow("89.99") << 89.99 << white << orange << 0.8999;
    QTest::newRow("90 both red") << 90.0 << red << red << 0.9;
    QTest::newRow("130 clamps") << 130.0 << red << red << 1.0;
    QTest::newRow("negative") << -4.0 << white << white << 0.03;
  }
  void meters() {
    QFETCH(double, value);
    QFETCH(QRgb, text);
    QFETCH(QRgb, fill);
    QFETCH(double, share);
    const MeterColors colors = meterColors(value);
    QCOMPARE(colors.text.rgba(), text);
    QCOMPARE(colors.fill.rgba(), fill);
    QCOMPARE(meterFill(value), share);
  }

  void quota_data() {
    QTest::addColumn<std::optional<double>>("used");
    QTest::addColumn<std::optional<double>>("limit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRgb>("color");
    // Bytes per gibibyte, so 85 * g over 100 * g gives a ratio of 0.85. A limit that is missing or
    // zero reads 不限 with one decimal on the used amount; with a limit both sides print as whole
    // gigabytes.
    const double g = 1024.0 * 1024 * 1024;
    QTest::newRow("no used value") << none() << std::optional<double>(100 * g) << "--" << grey;
    QTest::newRow("no limit") << std::optional<double>(5 * g) << none() << "5.0G/不限" << grey;
    QTest::newRow("limit 0") << std::optional<double>(5 * g) << std::optional<double>(0) << "5.0G/不限" << grey;
    QTest::newRow("below 0.8") << std::optional<double>(50 * g) << std::optional<double>(100 * g) << "50G/100G" << grey;
    QTest::newRow("0.85 orange") << std::optional<double>(85 * g) << std::optional<double>(100 * g) << "85G/100G"
                                 << orange;
    QTest::newRow("0.9 red") << std::optional<double>(90 * g) << std::optional<double>(100 * g) << "90G/100G" << red;
    QTest::newRow("over the limit") << std::optional<double>(150 * g) << std::optional<double>(100 * g) << "150G/100G"
                                    << red;
  }
  void quota() {
    QFETCH(std::optional<double>, used);
    QFETCH(std::optional<double>, limit);
    QFETCH(QString, text);
    QFETCH(QRgb, color);
    QCOMPARE(quotaText(used, limit), text);
    NodeSnapshot::Fields f = base();
    f.trafficUsed = used;
    // A zero limit goes into the snapshot as no limit, so the colour comes from
    // NodeSnapshot::trafficRatio over the same inputs the text used: 50 of 100 grey, 85 orange, 90
    // and 150 red.
    f.trafficLimit = limit && *limit > 0 ? limit : std::nullopt;
    QCOMPARE(quotaColor(NodeSnapshot(f).trafficRatio()).rgba(), color);
  }

  // Offline nodes read "离线" and "丢--" with no lit bar, whatever quality they still carry.
  void qualityItems() {
    NodeSnapshot::Fields f = base();
    // 30 ms lands in the 4-bar grey band, while 12% loss is past 10 and so red.
    f.quality = NetworkQuality{.latencyMs = 30, .lossPercent = 12};
    const QualityItem online = qualityItem(NodeSnapshot(f));
    QCOMPARE(online.bars, 4);
    QCOMPARE(online.latency, QStringLiteral("30ms"));
    QCOMPARE(online.barColor.rgba(), grey);
    QCOMPARE(online.loss, QStringLiteral("丢12%"));
    QCOMPARE(online.lossColor.rgba(), red);

    f.online = false;
    const QualityItem offline = qualityItem(NodeSnapshot(f));
    QCOMPARE(offline.bars, 0);
    QCOMPARE(offline.latency, QStringLiteral("离线"));
    QCOMPARE(offline.latencyColor.rgba(), grey);
    QCOMPARE(offline.loss, QStringLiteral("丢--"));
    QCOMPARE(offline.lossColor.rgba(), darkGrey);

    f.online = true;
    // Online with no quality at all falls back to the same placeholders as a missing reading, not
    // to 离线.
    f.quality.reset();
    const QualityItem unknown = qualityItem(NodeSnapshot(f));
    QCOMPARE(unknown.bars, 0);
    QCOMPARE(unknown.latency, QStringLiteral("--"));
    QCOMPARE(unknown.loss, QStringLiteral("丢--"));
  }

  void meterValues() {
    NodeSnapshot::Fields f = base();
    // Zero cores and a zero disk total: the CPU detail is empty, and the disk reads 0 with --
    // instead of a ratio of the 5 used bytes over a zero total.
    f.cpuCores = 0;
    f.cpuPercent = 12;
    f.diskTotal = 0;
    f.diskUsed = 5;
    const NodeSnapshot bare(f);
    QCOMPARE(cpuMeter(bare).detail, QString());
    QCOMPARE(diskMeter(bare).value, 0.0);
    QCOMPARE(diskMeter(bare).detail, QStringLiteral("--"));

    // With totals present the disk value is 50/200 = 25 percent; the disk detail prints whole
    // gigabytes while memory keeps the 3.5 fraction.
    f.cpuCores = 4;
    f.diskTotal = 200.0 * 1024 * 1024 * 1024;
    f.diskUsed = 50.0 * 1024 * 1024 * 1024;
    f.memoryUsed = 3.5 * 1024 * 1024 * 1024;
    f.memoryTotal = 8.0 * 1024 * 1024 * 1024;
    const NodeSnapshot full(f);
    QCOMPARE(cpuMeter(full).detail, QStringLiteral("4 核"));
    QCOMPARE(diskMeter(full).value, 25.0);
    QCOMPARE(diskMeter(full).detail, QStringLiteral("50/200G"));
    QCOMPARE(memoryMeter(full).detail, QStringLiteral("3.5/8G"));
  }

  // The arrow corner toggles; anywhere else opens; keys do the same.
  void tapTargets() {
    NodeCard card{NodeSnapshot(base())};
    // Sized to the card's own height at width 400, so the toggle position checks below are
    // measured against a real card box.
    card.resize(400, card.heightForWidth(400));
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    QSignalSpy toggles(&card, &NodeCard::toggleRequested);
    QSignalSpy opens(&card, &NodeCard::openRequested);
    // The toggle target is a 36 by 26 box in the lower right corner: its right edge lies within 50
    // px of the 400 px width and its bottom within 40 px of the card's bottom.
    QCOMPARE(card.toggleRect().size(), QSize(36, 26));
    QVERIFY(card.rect().contains(card.toggleRect()));
    QCOMPARE(card.toggleRect().right() > 400 - 50, true);
    QCOMPARE(card.toggleRect().bottom() > card.height() - 40, true);

    QTest::mouseClick(&card, Qt::LeftButton, {}, card.toggleRect().center());
    QCOMPARE(toggles.count(), 1);
    QCOMPARE(opens.count(), 0);
    // (60, 20) is near the top-left, away from the toggle box, so it counts as an open tap.
    QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(60, 20));
    QCOMPARE(opens.count(), 1);
    QCOMPARE(toggles.count(), 1);
    // A press that ends on the other target does neither.
    QTest::mousePress(&card, Qt::LeftButton, {}, QPoint(60, 20));
    QTest::mouseRelease(&card, Qt::LeftButton, {}, card.toggleRect().center());
    QCOMPARE(opens.count(), 1);
    QCOMPARE(toggles.count(), 1);

    // Keys need focus first; Return maps to open and Space to toggle.
    card.setFocus();
    QTest::keyClick(&card, Qt::Key_Return);
    QCOMPARE(opens.count(), 2);
    QTest::keyClick(&card, Qt::Key_Space);
    QCOMPARE(toggles.count(), 2);
  }

  // Expanded cards are taller, more so when their tags wrap; collapsed ones all share one height.
  void heights() {
    NodeSnapshot::Fields f = base();
    NodeCard card{NodeSnapshot(f)};
    // Collapsed height is a fixed constant, independent of width.
    QCOMPARE(card.heightForWidth(400), NodeCard::collapsedHeight);
    card.setExpanded(true, false);
    const int noTags = card.heightForWidth(400);
    QVERIFY(noTags > NodeCard::collapsedHeight);

    for (int i = 0; i < 12; ++i) f.tags.append(QStringLiteral("标签-%1").arg(i));
    // setSnapshot reports true because the tags changed, and with twelve tags the expanded card
    // grows taller at 400 and taller still at 250, where more rows wrap.
    QVERIFY(card.setSnapshot(NodeSnapshot(f)));
    const int wide = card.heightForWidth(400);
    QVERIFY(wide > noTags);
    QVERIFY(card.heightForWidth(250) > wide);
    // The same tags again change nothing.
    QVERIFY(!card.setSnapshot(NodeSnapshot(f)));
    // Collapsing again returns the fixed height even at the narrow width with all tags present.
    card.setExpanded(false, false);
    QCOMPARE(card.heightForWidth(250), NodeCard::collapsedHeight);
  }
};

QTEST_MAIN(NodeCardTest)
#include "test_node_card.moc"
