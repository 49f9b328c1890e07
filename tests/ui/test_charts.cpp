/*
 * Checks the trend line chart, the stacked bar chart and the legend as real widgets under the app
 * theme: their heights, press-and-drag picking, how a pick outlives new options, clipping, bar
 * colours, axis labels and legend wrapping. The helpers build minute-spaced points and default
 * options, and the pixel tests read colours from a grabbed image of each widget. The theme is
 * applied once before every test, because the expected colours are the theme's.
 */
#include "core/format.h"
#include "theme/app_theme.h"
#include "ui/detail/charts.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Gives n points one minute apart from a fixed second; every point shares value and value2, and
// value3 is left empty.
QList<ChartPoint> points(int n, double value = 50, std::optional<double> value2 = std::nullopt) {
  QList<ChartPoint> out;
  for (int i = 0; i < n; ++i) {
    out.append(ChartPoint{QDateTime::fromSecsSinceEpoch(1'700'000'000 + i * 60), value, value2, std::nullopt});
  }
  return out;
}

// One red series reading value, with a fixed top of 100 and a 120 px box; the red channel is what
// the pixel tests look for.
TrendLineChart::Options lineOptions(QList<ChartPoint> data) {
  TrendLineChart::Options o;
  o.points = std::move(data);
  o.series = {{"CPU", QColor(0xFFFF0000), [](const ChartPoint& p, qsizetype) { return std::optional(p.value); }}};
  o.valueFormat = [](double v) { return QString::number(v); };
  o.timeFormat = [](const QDateTime& t) { return t.toString("HH:mm"); };
  o.maxY = 100;
  o.emptyText = QStringLiteral("暂无数据");
  o.height = 120;
  return o;
}

StackedBarChart::Options barOptions(QList<ChartPoint> data) {
  StackedBarChart::Options o;
  o.points = std::move(data);
  o.timeFormat = [](const QDateTime& t) { return t.toString("MM-dd"); };
  o.emptyText = QStringLiteral("暂无历史数据");
  o.height = 120;
  o.valueFormat = [](double v) { return QString::number(v); };
  o.firstLabel = QStringLiteral("下行");
  o.secondLabel = QStringLiteral("上行");
  o.showSecond = false;
  return o;
}

// grab() paints the widget into a pixmap, so a test can read pixels without showing a window.
QImage shot(QWidget& w) { return w.grab().toImage(); }

void press(QWidget& w, QPoint at) { QTest::mousePress(&w, Qt::LeftButton, {}, at); }
// The move is sent directly with LeftButton in its buttons, so the widget sees a drag with the
// button still held and handles it before the next line.
void drag(QWidget& w, QPoint to) {
  QMouseEvent move(QEvent::MouseMove, to, w.mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&w, &move);
}

}  // namespace

class ChartsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { buildAppTheme().apply(*qApp); }

  // Readout 18 + gap 4 + box: a card keeps its height whether data is there or not.
  void heightWithAndWithoutData() {
    TrendLineChart line(lineOptions(points(1)));
    QCOMPARE(line.height(), 142);
    line.resize(400, line.height());
    press(line, QPoint(300, 80));
    QVERIFY(!line.selectedIndex());  // the placeholder takes no picks
    line.setOptions(lineOptions(points(2)));
    QCOMPARE(line.height(), 142);

    StackedBarChart bars(barOptions({}));
    QCOMPARE(bars.height(), 142);
    auto tall = barOptions(points(1, 3));
    tall.height = 200;
    bars.setOptions(tall);
    // The readout and the gap add 22 to any box height: 200 gives 222.
    QCOMPARE(bars.height(), 222);
  }

  void pressAndDragSelect() {
    TrendLineChart chart(lineOptions(points(10)));
    chart.resize(344, chart.height());  // 300 px past the value axis
    press(chart, QPoint(200, 5));       // on the readout line: not the chart box
    QVERIFY(!chart.selectedIndex());
    drag(chart, QPoint(300, 60));
    QVERIFY(!chart.selectedIndex());

    press(chart, QPoint(10, 60));  // inside the axis strip
    QCOMPARE(chart.selectedIndex(), std::optional<int>(0));
    // Ten points over 300 px are 300 / 9 ≈ 33.3 px apart, so 100 px past the axis lands on index
    // 3.
    drag(chart, QPoint(44 + 100, 60));
    QCOMPARE(chart.selectedIndex(), std::optional<int>(3));
    // Past the right end the pick clamps to the last index, 9.
    drag(chart, QPoint(500, 5));  // a drag may leave the box
    QCOMPARE(chart.selectedIndex(), std::optional<int>(9));
    QTest::mouseRelease(&chart, Qt::LeftButton, {}, QPoint(500, 5));
    drag(chart, QPoint(100, 60));
    QCOMPARE(chart.selectedIndex(), std::optional<int>(9));  // stays after release
  }

  void selectionSurvivesUpdatesInRange() {
    TrendLineChart chart(lineOptions(points(10)));
    chart.resize(344, chart.height());
    // With integer division 5 * 300 / 9 is 166, so x = 211; the extra pixel keeps the press on
    // point 5 rather than at the rounding boundary.
    press(chart, QPoint(44 + 5 * 300 / 9 + 1, 60));
    QCOMPARE(chart.selectedIndex(), std::optional<int>(5));
    chart.setOptions(lineOptions(points(6, 70)));  // other points: the index now names the new one
    QCOMPARE(chart.selectedIndex(), std::optional<int>(5));
    // Five points have no index 5, so the pick is dropped.
    chart.setOptions(lineOptions(points(5)));
    QVERIFY(!chart.selectedIndex());

    StackedBarChart bars(barOptions(points(3, 1)));
    bars.resize(300, bars.height());
    // The last pixel column of a 300 px chart falls in the third of three bars.
    press(bars, QPoint(299, 60));
    QCOMPARE(bars.selectedIndex(), std::optional<int>(2));
    bars.setOptions(barOptions(points(2, 1)));
    QVERIFY(!bars.selectedIndex());
  }

  // Values above a fixed top are cut at the plot's top edge.
  void linesClippedToThePlot() {
    // 130 lies above the fixed top of 100, so the line would be drawn above the plot if it were
    // not clipped.
    QList<ChartPoint> data = points(2, 130);
    TrendLineChart chart(lineOptions(data));
    chart.resize(444, chart.height());
    const QImage high = shot(chart);
    // Rows 22 to 27 are below the readout and gap but above the plot's top at 28; a red channel
    // under 60 there means no line was drawn.
    for (int y = 22; y < 22 + 6; ++y) {
      for (int x = 50; x < 440; ++x) QVERIFY2(qRed(high.pixel(x, y)) < 60, "line drawn above the plot");
    }
    chart.setOptions(lineOptions(points(2, 50)));
    // Plot 94 px high from y 28: 50 of 100 lies at y 75.
    const QImage mid = shot(chart);
    // 28 + 94 × (1 − 0.5) = 75; either neighbouring row is accepted, since antialiasing may move
    // the line one pixel.
    QVERIFY(qRed(mid.pixel(250, 74)) > 100 || qRed(mid.pixel(250, 75)) > 100);
  }

  void barsStackAndDim() {
    // Two bars of 4 + 4, top 9.2, plot from x 44 to 444 and y 28 to 122: bar 0 centred at x 144.
    StackedBarChart chart(barOptions(points(2, 4, 4)));
    chart.resize(444, chart.height());
    QImage image = shot(chart);
    // 400 px over two bars gives 200 each. The value 4 reaches 94 × 4 / 9.2 ≈ 41 px above 122, so
    // y 110 lies in it. y 60 lies in value2, which reaches up to about y 40, and y 35 is above
    // both.
    QCOMPARE(image.pixel(144, 110), QColor(0xFFFFFFFF).rgb());  // value in white
    QCOMPARE(image.pixel(144, 60), QColor(0xFF6E6E73).rgb());   // value2 in grey, readout flag or not
    QCOMPARE(image.pixel(144, 35), QColor(0xFF1C1C1E).rgb());   // above the total: the card

    // x 443 is inside the second bar, whose centre is 344.
    press(chart, QPoint(443, 60));
    QCOMPARE(chart.selectedIndex(), std::optional<int>(1));
    image = shot(chart);
    QCOMPARE(image.pixel(344, 110), QColor(0xFFFFFFFF).rgb());
    // 45 % white over the card.
    QCOMPARE(image.pixel(144, 110), qRgb(130, 130, 131));
    // The grey 0x6E6E73 blended the same way: 28 + 0.45 × 82 ≈ 65 and 30 + 0.45 × 85 ≈ 68.
    QCOMPARE(image.pixel(144, 60), qRgb(65, 65, 68));
  }

  // The value axis reads 0, half the top and the top, the top being the highest bar's total × 1.15:
  // for a highest bar of 49.6 that is 57.04, and its middle label is the formatter's text of 28.52.
  void barAxisReadsZeroHalfAndTop() {
    StackedBarChart::Options options = barOptions(points(3, 20));
    // value2 is empty, so each bar's total is its value and the highest is 49.6.
    options.points[1].value = 49.6;
    QList<double> asked;
    options.valueFormat = [&asked](double v) {
      asked.append(v);
      return QString::number(v);
    };
    StackedBarChart chart(std::move(options));
    chart.resize(444, chart.height());
    (void)shot(chart);
    QCOMPARE(asked.size(), 3);
    QCOMPARE(asked[0], 0.0);
    // QCOMPARE compares doubles fuzzily, so the product need not match bit for bit.
    QCOMPARE(asked[1], 49.6 * 1.15 / 2);
    QCOMPARE(asked[2], 49.6 * 1.15);
  }

  void legendWraps() {
    ChartLegend legend({{"CPU", Qt::red}, {"内存", Qt::green}, {"交换", Qt::blue}});
    const int oneRow = legend.heightForWidth(1000);
    QVERIFY(oneRow > 0);
    // At 40 px no two entries fit on a row, so each entry takes its own row.
    QCOMPARE(legend.heightForWidth(40), 3 * oneRow);
  }

  // A review picture of both charts with sample data, written only when a folder is named.
  void screenshot() {
    const QString dir = qEnvironmentVariable("QUORVIK_SCREENSHOT_DIR");
    if (dir.isEmpty()) QSKIP("QUORVIK_SCREENSHOT_DIR not set");
    QWidget page;
    page.setAutoFillBackground(true);
    QPalette pal = page.palette();
    pal.setColor(QPalette::Window, QColor(0xFF1C1C1E));
    page.setPalette(pal);
    auto* layout = new QVBoxLayout(&page);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    QList<ChartPoint> load;
    // 240 samples 15 s apart that end now.
    const qint64 start = QDateTime::currentMSecsSinceEpoch() - 240 * 15'000LL;
    for (int i = 0; i < 240; ++i) {
      const double t = i / 12.0;
      load.append(ChartPoint{QDateTime::fromMSecsSinceEpoch(start + i * 15'000LL), 45 + 30 * std::sin(t) + (i % 5),
                             60 + 8 * std::cos(t / 4), i % 9 ? std::optional<double>(8 + i % 3) : std::nullopt});
    }
    TrendLineChart::Options lo;
    lo.points = load;
    lo.series = {{"CPU", QColor(0xFF0A84FF), [](const ChartPoint& p, qsizetype) { return std::optional(p.value); }},
                 {"内存", QColor(0xFF30D158), [](const ChartPoint& p, qsizetype) { return p.value2; }},
                 {"交换", QColor(0xFFFF9F0A), [](const ChartPoint& p, qsizetype) { return p.value3; }}};
    lo.valueFormat = Format::percent;
    lo.timeFormat = Format::time;
    lo.maxY = 100;
    lo.thresholds = {{70, QColor(0xFFFF9F0A)}, {90, QColor(0xFFFF453A)}};
    lo.height = 160;
    lo.emptyText = "暂无数据";
    auto* legend =
        new ChartLegend({{"CPU", QColor(0xFF0A84FF)}, {"内存", QColor(0xFF30D158)}, {"交换", QColor(0xFFFF9F0A)}});
    layout->addWidget(legend);
    auto* line = new TrendLineChart(lo);
    layout->addWidget(line);
    // This second chart gets a press after the page is shown, so the picture has one chart with a
    // pick and one without.
    auto* line2 = new TrendLineChart(lo);
    layout->addWidget(line2);
    QList<ChartPoint> days;
    const QDate today = QDate::currentDate();
    for (int i = 0; i < 31; ++i) {
      // 31 days that end today, each at midnight, with values in the billions so that the byte
      // formatter is used.
      days.append(ChartPoint{QDateTime(today.addDays(i - 30), QTime(0, 0)), 2e9 + 1.5e9 * std::sin(i / 3.0) + 1e9,
                             4e8 + 2e8 * std::cos(i / 2.0), std::nullopt});
    }
    StackedBarChart::Options bo;
    bo.points = days;
    bo.timeFormat = [](const QDateTime& t) { return t.toString("MM-dd"); };
    bo.height = 140;
    bo.valueFormat = Format::bytesShort;
    bo.firstLabel = "下行";
    bo.secondLabel = "上行";
    bo.showSecond = true;
    bo.emptyText = "暂无历史数据";
    auto* bars = new StackedBarChart(bo);
    layout->addWidget(bars);
    // A copy with no points shows the placeholder under its own text.
    TrendLineChart::Options eo = lo;
    eo.points = {};
    eo.emptyText = "加载中";
    layout->addWidget(new TrendLineChart(eo));
    layout->addStretch();
    page.resize(720, 820);
    page.show();
    // The presses and the grab wait until the page has been exposed, so the widgets have their
    // final sizes.
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QTest::mousePress(line2, Qt::LeftButton, {}, QPoint(line2->width() * 2 / 3, 90));
    QTest::mousePress(bars, Qt::LeftButton, {}, QPoint(bars->width() * 3 / 4, 90));
    const QString path = dir + QStringLiteral("/charts.png");
    QVERIFY(page.grab().save(path));
  }
};

// QTEST_MAIN makes the QApplication that the theme and the widgets need.
QTEST_MAIN(ChartsTest)
#include "test_charts.moc"
