/*
 * Checks the chart geometry helpers without drawing anything: the value-axis top and its ticks,
 * which thresholds show, the time axis, bar labels and rectangles, picking a point from an x
 * position, keeping a selection when data changes, and the readout text for line and bar charts.
 * The helpers below build points at fixed epoch milliseconds and two series, one reading the
 * primary value and one reading the second value. The rows then feed these into the geometry
 * functions and compare exact numbers.
 */
#include "ui/detail/chart_geometry.h"

#include <QTest>

namespace geo = chart_geometry;

namespace {

// The time is milliseconds since the epoch and value2 is optional; the fourth field of ChartPoint
// is always left empty here.
ChartPoint at(qint64 ms, double value, std::optional<double> value2 = std::nullopt) {
  return ChartPoint{QDateTime::fromMSecsSinceEpoch(ms), value, value2, std::nullopt};
}

// Series A always yields the primary value, while series B yields value2, which is absent on
// points built without one; neither uses the index argument.
ChartSeries first() {
  return {"A", Qt::red, [](const ChartPoint& p, qsizetype) { return std::optional<double>(p.value); }};
}
ChartSeries second() {
  return {"B", Qt::blue, [](const ChartPoint& p, qsizetype) { return p.value2; }};
}

QString number(double v) { return QString::number(v); }
// Formatting in UTC keeps readout titles independent of the machine's time zone, so the point at
// 120 000 ms reads "00:02".
QString clockText(const QDateTime& t) { return t.toUTC().toString("HH:mm"); }

// Collects the indices out of n bars that hasBarLabel marks for a label, so each row can list the
// expected indices directly.
QList<int> labelled(int n) {
  QList<int> out;
  for (int i = 0; i < n; ++i) {
    if (geo::hasBarLabel(i, n)) out.append(i);
  }
  return out;
}

}  // namespace

class ChartGeometryTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void lineTop_data() {
    QTest::addColumn<QList<double>>("values");  // of the first series; NaN marks a missing value
    QTest::addColumn<std::optional<double>>("maxY");
    QTest::addColumn<double>("minTop");
    QTest::addColumn<double>("top");
    const double none = qQNaN();
    // With no positive value at all the top falls back to 1.
    QTest::newRow("all missing, zero or negative")
        << QList<double>{none, 0, -5} << std::optional<double>() << 0.0 << 1.0;
    // The highest value, 10, gets 15 % headroom: 10 × 1.15 = 11.5.
    QTest::newRow("15 % headroom") << QList<double>{2, 10, 4} << std::optional<double>() << 0.0 << 11.5;
    QTest::newRow("minimum top wins") << QList<double>{5} << std::optional<double>() << 10.0 << 10.0;
    QTest::newRow("data above the minimum") << QList<double>{9} << std::optional<double>() << 10.0 << 9 * 1.15;
    QTest::newRow("fixed top ignores data and minimum")
        << QList<double>{130} << std::optional<double>(100) << 500.0 << 100.0;
  }
  void lineTop() {
    QFETCH(QList<double>, values);
    QFETCH(std::optional<double>, maxY);
    QFETCH(double, minTop);
    QFETCH(double, top);
    QList<ChartPoint> points;
    for (int i = 0; i < values.size(); ++i)
      points.append(at(i, 0, qIsNaN(values[i]) ? std::nullopt : std::optional(values[i])));
    const double m = geo::lineMaxValue(points, {second()});
    QCOMPARE(geo::valueTop(m, maxY, minTop), top);
  }

  // The top is valueTop(highest, maxY, 10), and a threshold at 10 shows only while it lies
  // strictly below that top.
  void thresholdsBelowTheTopOnly_data() {
    QTest::addColumn<double>("highest");
    QTest::addColumn<std::optional<double>>("maxY");
    QTest::addColumn<bool>("shown");
    // A threshold at 10 on a chart whose minimum top is 10.
    QTest::newRow("top held at the minimum") << 8.0 << std::optional<double>() << false;
    QTest::newRow("data lifts the top past it") << 9.0 << std::optional<double>() << true;
    QTest::newRow("exactly at a fixed top") << 50.0 << std::optional<double>(10) << false;
    QTest::newRow("below a fixed top") << 50.0 << std::optional<double>(10.5) << true;
  }
  void thresholdsBelowTheTopOnly() {
    QFETCH(double, highest);
    QFETCH(std::optional<double>, maxY);
    QFETCH(bool, shown);
    const double top = geo::valueTop(highest, maxY, 10);
    QCOMPARE(geo::shownThresholds({{10, Qt::red}}, top).size(), shown ? 1 : 0);
  }

  void ticks() {
    // The value axis of 8 is labelled in halves and gridded in quarters.
    QCOMPARE(geo::valueTicks(8), (QList<double>{0, 4, 8}));
    QCOMPARE(geo::gridValues(8), (QList<double>{0, 2, 4, 6, 8}));
    // Thirds from minX; never at maxX.
    QCOMPARE(geo::timeTicks({1000, 1300}), (QList<double>{1000, 1100, 1200}));
    // Two points at one time: a 1 ms axis, still labelled at its start.
    const geo::TimeSpan same = geo::timeSpan(geo::timePositions({at(5000, 1), at(5000, 2)}));
    QCOMPARE(same.minX, 5000.0);
    QCOMPARE(same.maxX, 5001.0);
    QCOMPARE(geo::timeTicks(same).first(), 5000.0);
    // An axis without width only ever gets its first label.
    QCOMPARE(geo::timeTicks({7, 7}), (QList<double>{7}));
    // The fractional millisecond is dropped, and the time comes back in local time.
    QCOMPARE(geo::timeAt(1234.9).toMSecsSinceEpoch(), 1234);
    QCOMPARE(geo::timeAt(1234.9).timeSpec(), Qt::LocalTime);
  }

  void barLabels_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<int>>("indices");
    QTest::newRow("one") << 1 << QList<int>{0};
    // Six bars are labelled every second index, and the last one, 5, is labelled too, even though
    // it breaks the step.
    QTest::newRow("six: step 2, last too") << 6 << QList<int>{0, 2, 4, 5};
    QTest::newRow("thirty-one days") << 31 << QList<int>{0, 8, 16, 24, 30};
    QTest::newRow("a hundred") << 100 << QList<int>{0, 25, 50, 75, 99};
  }
  void barLabels() {
    QFETCH(int, count);
    QFETCH(QList<int>, indices);
    QCOMPARE(labelled(count), indices);
  }

  void barRectangles() {
    const QRectF plot(44, 6, 400, 80);
    // One bar: 200 px wide, centred, stacked: 3 white below, 1 grey on top, top 8.
    const auto one = geo::barRects(plot, 0, 1, at(0, 3, 1), 8);
    QCOMPARE(one.lower, QRectF(144, 56, 200, 30));
    QCOMPARE(one.upper, QRectF(144, 46, 200, 10));
    // No second value: no upper part.
    QCOMPARE(geo::barRects(plot, 0, 1, at(0, 3), 8).upper.height(), 0.0);
    // A hundred bars: 2 px each, spread evenly in 4 px slots.
    const auto last = geo::barRects(plot, 99, 100, at(0, 8), 8);
    QCOMPARE(last.lower.width(), 2.0);
    QCOMPARE(last.lower.center().x(), 44 + 99.5 * 4);
    QCOMPARE(last.lower.top(), plot.top());
    // Too many bars for 2 px each: narrowed to their slot, so bars never overlap.
    QCOMPARE(geo::barRects(QRectF(44, 0, 100, 50), 0, 100, at(0, 1), 2).lower.width(), 1.0);
    // The maximum is 4, reached both by the stacked 3 + 1 and by the single 4; the negative -2
    // does not lower it.
    QCOMPARE(geo::barMaxValue({at(0, 3, 1), at(1, 4), at(2, -2)}), 4.0);
  }

  void picks_data() {
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("width");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("index");  // -1: nothing
    // 5 points over 256 px past the axis: one step every 64 px.
    QTest::newRow("inside the axis strip") << 10.0 << 300.0 << 5 << 0;
    QTest::newRow("left of the widget") << -30.0 << 300.0 << 5 << 0;
    QTest::newRow("right edge") << 300.0 << 300.0 << 5 << 4;
    QTest::newRow("beyond the right edge") << 999.0 << 300.0 << 5 << 4;
    QTest::newRow("just before halfway between 0 and 1") << 44 + 31.9 << 300.0 << 5 << 0;
    QTest::newRow("halfway rounds up") << 44 + 32.0 << 300.0 << 5 << 1;
    QTest::newRow("between 2 and 3, nearer 3") << 44 + 64 * 2.6 << 300.0 << 5 << 3;
    QTest::newRow("one point") << 200.0 << 300.0 << 1 << 0;
    QTest::newRow("no points") << 200.0 << 300.0 << 0 << -1;
    // When the box is no wider than the axis strip, no point can be picked.
    QTest::newRow("box exactly the axis") << 40.0 << 44.0 << 11 << -1;
    QTest::newRow("box narrower than the axis") << 10.0 << 20.0 << 11 << -1;
  }
  void picks() {
    QFETCH(double, x);
    QFETCH(double, width);
    QFETCH(int, count);
    QFETCH(int, index);
    QCOMPARE(geo::pickIndex(x, width, count).value_or(-1), index);
  }

  void selectionAcrossNewData() {
    // An index is kept only while it is still below the new point count; index 5 of 5 points is
    // dropped.
    QCOMPARE(geo::keptSelection(5, 6), std::optional<int>(5));
    QCOMPARE(geo::keptSelection(5, 100), std::optional<int>(5));
    QCOMPARE(geo::keptSelection(5, 5), std::optional<int>());
    QCOMPARE(geo::keptSelection(0, 0), std::optional<int>());
    QCOMPARE(geo::keptSelection(std::nullopt, 3), std::optional<int>());
  }

  void lineReadouts() {
    const QList<ChartPoint> points{at(0, 1, 5), at(60'000, 130), at(120'000, 3, 7)};
    // Without a selected index the readout has no title.
    QVERIFY(!geo::lineReadout(points, {first(), second()}, std::nullopt, number, clockText).title);
    const auto full = geo::lineReadout(points, {first(), second()}, 2, number, clockText);
    QCOMPARE(full.title, std::optional<QString>("00:02"));
    QCOMPARE(full.entries.size(), 2);
    QCOMPARE(full.entries[0], (std::pair<QString, QColor>("A 3", Qt::red)));
    QCOMPARE(full.entries[1], (std::pair<QString, QColor>("B 7", Qt::blue)));
    // A series without a value there adds nothing; the value is shown even above a fixed top.
    const auto partial = geo::lineReadout(points, {first(), second()}, 1, number, clockText);
    QCOMPARE(partial.entries.size(), 1);
    QCOMPARE(partial.entries[0].first, QStringLiteral("A 130"));
    // Even when no series has a value, the selected point still gets its time as a title.
    const auto titleOnly = geo::lineReadout(points, {second()}, 1, number, clockText);
    QCOMPARE(titleOnly.title, std::optional<QString>("00:01"));
    QVERIFY(titleOnly.entries.isEmpty());
  }

  // A caller with richer records than ChartPoint reads them by index.
  void seriesReadTheCallersOwnRecordsByIndex() {
    struct LoadRecord {
      double cpu;
      std::optional<double> disk;
    };
    const QList<LoadRecord> records{{10, 70}, {20, std::nullopt}};
    QList<ChartPoint> points;
    for (int i = 0; i < records.size(); ++i) points.append(at(i * 1000, records[i].cpu));
    // The lambda holds its own copy of records and uses the index passed to it, which matches the
    // order in which the points were built.
    const ChartSeries disk{"磁盘", Qt::green, [records](const ChartPoint&, qsizetype i) { return records[i].disk; }};
    QCOMPARE(geo::lineReadout(points, {disk}, 0, number, clockText).entries.value(0).first, QStringLiteral("磁盘 70"));
    QVERIFY(geo::lineReadout(points, {disk}, 1, number, clockText).entries.isEmpty());
    // The maximum comes from the series' disk values, 70, not from the cpu values stored as the
    // primary value.
    QCOMPARE(geo::lineMaxValue(points, {disk}), 70.0);
  }

  void barReadouts() {
    const QList<ChartPoint> points{at(0, 4, 2), at(60'000, 5)};
    const auto both = geo::barReadout(points, 0, number, clockText, "下行", "上行", true);
    QCOMPARE(both.entries.size(), 2);
    // The lower value reads in white and the upper in grey, each with the caller's label.
    QCOMPARE(both.entries[0], (std::pair<QString, QColor>("下行 4", QColor(0xFFFFFFFF))));
    QCOMPARE(both.entries[1], (std::pair<QString, QColor>("上行 2", QColor(0xFF8E8E93))));
    // A point without a second value still shows an upper entry, reading 0.
    QCOMPARE(geo::barReadout(points, 1, number, clockText, "下行", "上行", true).entries[1].first,
             QStringLiteral("上行 0"));
    // With the last argument false, the upper entry is left out.
    const auto firstOnly = geo::barReadout(points, 0, number, clockText, "下行", "上行", false);
    QCOMPARE(firstOnly.entries.size(), 1);
    QVERIFY(!geo::barReadout(points, std::nullopt, number, clockText, "下行", "上行", true).title);
  }
};

// Only geometry and colour values are checked, so no GUI application is needed.
QTEST_GUILESS_MAIN(ChartGeometryTest)
#include "test_chart_geometry.moc"
