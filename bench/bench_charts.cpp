// Cost of one paint of the two charts offscreen, at the sizes the detail page uses: a line chart of
// 240 points and three series (the thinned load history) and a stacked bar chart of 31 days, each
// with a selection so the readout is painted too; and the thinning of long load series.
#include "bench_support.h"
#include "detail/detail_api.h"
#include "theme/app_theme.h"
#include "ui/detail/charts.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace {

QList<ChartPoint> wave(int n, qint64 stepMs) {
  QList<ChartPoint> points;
  points.reserve(n);
  const qint64 start = 1'700'000'000'000;
  for (int i = 0; i < n; ++i) {
    const double t = i / 10.0;
    points.append(ChartPoint{QDateTime::fromMSecsSinceEpoch(start + i * stepMs), 40 + 30 * std::sin(t),
                             55 + 10 * std::cos(t / 3), i % 7 ? std::optional<double>(5 + i % 4) : std::nullopt});
  }
  return points;
}

QString percent(double v) { return QString::number(qRound(v)) + u'%'; }

void paintOnce(benchmark::State& state, QWidget& chart) {
  QImage image(chart.size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QPainter painter(&image);
    chart.render(&painter);
    painter.end();
    benchmark::DoNotOptimize(image.constBits());
  }
}

TrendLineChart::Options loadChart() {
  TrendLineChart::Options o;
  o.points = wave(240, 10'000);
  o.series = {
      {"CPU", QColor(0xFF0A84FF), [](const ChartPoint& p, qsizetype) { return std::optional(p.value); }},
      {"内存", QColor(0xFF30D158), [](const ChartPoint& p, qsizetype) { return p.value2; }},
      {"交换", QColor(0xFFFF9F0A), [](const ChartPoint& p, qsizetype) { return p.value3; }},
  };
  o.valueFormat = percent;
  o.timeFormat = [](const QDateTime& t) { return t.toString(QStringLiteral("HH:mm")); };
  o.maxY = 100;
  o.thresholds = {{70, QColor(0xFFFF9F0A)}, {90, QColor(0xFFFF453A)}};
  o.height = 160;
  return o;
}

// A press in the middle of the box selects a point, so the readout lists every series.
void select(QWidget& chart, QPointF at) {
  QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&chart, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&chart, &release);
}

// New points every time (a live update): lines, axes and labels are drawn afresh.
void BM_PaintLineChart240x3_NewData(benchmark::State& state) {
  const TrendLineChart::Options o = loadChart();
  TrendLineChart chart(o);
  chart.resize(640, chart.height());
  select(chart, QPointF(320, 100));
  QImage image(chart.size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    chart.setOptions(o);
    QPainter painter(&image);
    chart.render(&painter);
    painter.end();
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_PaintLineChart240x3_NewData)->Unit(benchmark::kMicrosecond);

// The same points repainted (a drag moving the selection, an expose).
void BM_PaintLineChart240x3_Repaint(benchmark::State& state) {
  TrendLineChart chart(loadChart());
  chart.resize(640, chart.height());
  select(chart, QPointF(320, 100));
  paintOnce(state, chart);
}
BENCHMARK(BM_PaintLineChart240x3_Repaint)->Unit(benchmark::kMicrosecond);

void BM_PaintStackedBars31(benchmark::State& state) {
  StackedBarChart::Options o;
  o.points = wave(31, 86'400'000);
  for (ChartPoint& p : o.points) p.value *= 1e9, p.value2 = *p.value2 * 1e8;
  o.timeFormat = [](const QDateTime& t) { return t.toString(QStringLiteral("MM-dd")); };
  o.height = 160;
  o.valueFormat = [](double v) { return QString::number(v / 1e9, 'f', 1) + u'G'; };
  o.firstLabel = QStringLiteral("下行");
  o.secondLabel = QStringLiteral("上行");
  StackedBarChart chart(o);
  chart.resize(640, chart.height());
  select(chart, QPointF(400, 100));
  paintOnce(state, chart);
}
BENCHMARK(BM_PaintStackedBars31)->Unit(benchmark::kMicrosecond);

void BM_Downsample(benchmark::State& state) {
  const QList<ChartPoint> points = wave(int(state.range(0)), 1000);
  for (auto _ : state) {
    QList<ChartPoint> out = downsample(points);
    benchmark::DoNotOptimize(out.constData());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Downsample)
    ->Arg(1000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return runThemedBenchmarks(argc, argv); }
