/*
 * Builds the status section's widgets once and refreshes them all in place from a node snapshot,
 * its realtime trend and the shared NodeDetailState. The gauges, chart cards and lists are created
 * in the constructor and only updated by set, which calls setTraffic, setLoad and setBandwidth.
 * Each chart reads its selected range, loaded history, loading flag and error from the state.
 * Range pickers and retry buttons only write to the state or start a load. Nothing here redraws
 * until set is called again.
 */
#include "ui/detail/status_section.h"

#include "core/detached.h"
#include "core/format.h"
#include "detail/node_detail_state.h"
#include "nodes/node_trend.h"
#include "theme/app_colors.h"
#include "ui/detail/chart_card.h"
#include "ui/detail/charts.h"
#include "ui/detail/detail_style.h"
#include "ui/detail/device_row.h"
#include "ui/detail/gauge_view.h"
#include "ui/detail/node_detail_figures.h"
#include "ui/detail/partition_row.h"

#include <QGridLayout>
#include <QVBoxLayout>

namespace fig = detail_figures;

namespace node_detail {

namespace {

const QList<ChartLegend::Entry> kTrafficLegend = {{QStringLiteral("下行"), AppColors::color(AppColors::primary)},
                                                  {QStringLiteral("上行"), rgb(AppColors::missingText)}};

// The order must match PerformanceRange's values, because the selected index is int(range) and
// picks are cast back with PerformanceRange(i).
QStringList performanceLabels() {
  QStringList labels;
  for (const PerformanceRange r : {PerformanceRange::realtime, PerformanceRange::hour, PerformanceRange::day,
                                   PerformanceRange::week, PerformanceRange::month}) {
    labels.append(performanceRangeLabel(r));
  }
  return labels;
}

}  // namespace

StatusSection::StatusSection(NodeDetailState& state, QWidget* parent) : QWidget(parent), m_state(state) {
  setObjectName(QStringLiteral("statusSection"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  auto* grid = new QGridLayout;
  grid->setSpacing(10);
  // Fills a 2×2 grid row by row: i = 2 lands at row 1, column 0. Slot order is cpu, memory, disk,
  // traffic, as set assigns them.
  for (int i = 0; i < 4; ++i) {
    m_gauges[i] = new GaugeView(this);
    grid->addWidget(m_gauges[i], i / 2, i % 2);
  }
  // Equal stretch makes both gauge columns share the width evenly.
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  column->addLayout(grid);

  m_trafficChart = new StackedBarChart(this);
  m_traffic = addChartCard(column, QStringLiteral("流量统计"), m_trafficChart, "traffic");
  m_loadChart = new TrendLineChart(this);
  m_load = addChartCard(column, QStringLiteral("负载趋势"), m_loadChart, "load");
  m_bandwidthChart = new TrendLineChart(this);
  m_bandwidth = addChartCard(column, QStringLiteral("带宽趋势"), m_bandwidthChart, "bandwidth");

  m_disks = new ListCard<PartitionRow, DiskPartition>(QStringLiteral("硬盘分区"), this);
  m_disks->setObjectName(QStringLiteral("disksCard"));
  column->addWidget(m_disks);
  m_devices = new ListCard<DeviceRow, NetworkDevice>(QStringLiteral("网卡"), this);
  m_devices->setObjectName(QStringLiteral("devicesCard"));
  column->addWidget(m_devices);
}

void StatusSection::set(const NodeSnapshot& node, const NodeTrend* trend, const QDateTime& now) {
  // Without loaded traffic history the traffic gauge gets no summary.
  const std::optional<TrafficSummary> summary =
      m_state.traffic() ? m_state.traffic()->summary : std::optional<TrafficSummary>();
  m_gauges[0]->setGauge(fig::cpuGauge(node));
  m_gauges[1]->setGauge(fig::memoryGauge(node));
  m_gauges[2]->setGauge(fig::diskGauge(node));
  m_gauges[3]->setGauge(fig::trafficGauge(node, summary));
  setTraffic();
  setLoad(trend, now);
  setBandwidth(node, trend, now);
  // An empty partition or interface list hides its whole card rather than showing an empty one.
  m_disks->setEntries(node.partitions());
  m_disks->setVisible(!node.partitions().isEmpty());
  m_devices->setEntries(node.devices());
  m_devices->setVisible(!node.devices().isEmpty());
}

void StatusSection::setTraffic() {
  const TrafficRange range = m_state.trafficRange();
  // The points come from the loaded traffic history for the selected range, or none before it has
  // loaded.
  const QList<ChartPoint> points = m_state.traffic() ? m_state.traffic()->of(range) : QList<ChartPoint>();
  // Labels follow TrafficRange's order: hours, days, months. The pick index is cast straight back
  // to TrafficRange.
  m_traffic->setRanges({trafficRangeLabel(TrafficRange::hours), trafficRangeLabel(TrafficRange::days),
                        trafficRangeLabel(TrafficRange::months)},
                       int(range), [this](int i) { m_state.setTrafficRange(TrafficRange(i)); });
  m_traffic->setSubtitle(fig::trafficSubtitle(points, m_state.traffic() ? m_state.traffic()->todayUsed : std::nullopt),
                         kTrafficLegend);
  StackedBarChart::Options options;
  options.points = points;
  options.timeFormat = [range](const QDateTime& t) { return fig::trafficTimeLabel(range, t); };
  // While a load is running the empty chart says it is loading; otherwise it says there is no
  // history.
  options.emptyText = m_state.trafficLoading() ? QStringLiteral("加载中") : QStringLiteral("暂无历史数据");
  options.height = 150;
  options.valueFormat = [](double v) { return Format::bytesShort(v); };
  options.firstLabel = QStringLiteral("↓");
  options.secondLabel = QStringLiteral("↑");
  options.showSecond = true;
  m_trafficChart->setOptions(std::move(options));
  // The retry reloads the traffic, passing true, through Detached::start; nothing here waits for
  // the result.
  m_traffic->setError(m_state.trafficError(), [this] { Detached::start(m_state.loadTraffic(true)); });
}

QList<ChartPoint> StatusSection::pointsOf(PerformanceRange range, const NodeTrend* trend, const QDateTime& now,
                                          bool network) const {
  // Realtime points are built from the trend, which may be null, and the current time. Other
  // ranges use the state's stored history, which is empty until loaded. The network flag picks
  // bandwidth over load.
  if (range == PerformanceRange::realtime) return fig::realtimePoints(trend, now, network);
  const PerformanceHistory* history = m_state.performance(range);
  if (!history) return {};
  return network ? history->bandwidth : history->load;
}

QString StatusSection::emptyTextOf(PerformanceRange range) const {
  // A running load takes precedence. Otherwise realtime waits for samples to gather, while other
  // ranges have no history.
  if (m_state.performanceLoading(range)) return QStringLiteral("加载中");
  return range == PerformanceRange::realtime ? QStringLiteral("正在收集实时数据") : QStringLiteral("暂无历史数据");
}

std::function<void()> StatusSection::retryOf(PerformanceRange range) {
  // Captures the range by value, so a retry reloads the range that was shown when the card was
  // last set.
  return [this, range] { Detached::start(m_state.loadPerformance(range, true)); };
}

void StatusSection::setLoad(const NodeTrend* trend, const QDateTime& now) {
  const PerformanceRange range = m_state.loadRange();
  TrendLineChart::Options options;
  options.points = pointsOf(range, trend, now, false);
  // Swap is offered only for history ranges whose points carry swap values; realtime never shows
  // it.
  const bool swap = range != PerformanceRange::realtime && fig::hasSwap(options.points);
  QList<ChartLegend::Entry> legend = {{QStringLiteral("CPU"), AppColors::color(AppColors::primary)},
                                      {QStringLiteral("内存"), rgb(AppColors::secondaryText)}};
  // CPU always has a value, while memory and swap may be missing per point, as their getters
  // return optionals.
  options.series = {ChartSeries{QStringLiteral("CPU"), AppColors::color(AppColors::primary),
                                [](const ChartPoint& p, qsizetype) { return std::optional(p.value); }},
                    ChartSeries{QStringLiteral("内存"), rgb(AppColors::secondaryText),
                                [](const ChartPoint& p, qsizetype) { return p.value2; }}};
  if (swap) {
    legend.append({QStringLiteral("Swap"), rgb(AppColors::missingText)});
    options.series.append(ChartSeries{QStringLiteral("Swap"), rgb(AppColors::missingText),
                                      [](const ChartPoint& p, qsizetype) { return p.value3; }});
  }
  options.valueFormat = [](double v) { return Format::percent(v); };
  options.timeFormat = [range](const QDateTime& t) { return fig::performanceTimeLabel(range, t); };
  // Load is a percentage, so the axis tops out at 100, with warning and error lines at 70 and 90.
  options.maxY = 100;
  options.minTop = 0;
  options.thresholds = {{70, rgb(AppColors::warning)}, {90, rgb(AppColors::error)}};
  options.emptyText = emptyTextOf(range);
  options.height = 150;
  m_loadChart->setOptions(std::move(options));
  m_load->setRanges(performanceLabels(), int(range), [this](int i) { m_state.selectLoadRange(PerformanceRange(i)); });
  m_load->setSubtitle(std::nullopt, legend);
  m_load->setError(m_state.performanceError(range), retryOf(range));
}

void StatusSection::setBandwidth(const NodeSnapshot& node, const NodeTrend* trend, const QDateTime& now) {
  const PerformanceRange range = m_state.bandwidthRange();
  TrendLineChart::Options options;
  options.points = pointsOf(range, trend, now, true);
  options.series = {ChartSeries{QStringLiteral("下行"), AppColors::color(AppColors::primary),
                                [](const ChartPoint& p, qsizetype) { return std::optional(p.value); }},
                    ChartSeries{QStringLiteral("上行"), rgb(AppColors::secondaryText),
                                [](const ChartPoint& p, qsizetype) { return p.value2; }}};
  options.valueFormat = [](double v) { return Format::bpsShort(v); };
  options.timeFormat = [range](const QDateTime& t) { return fig::performanceTimeLabel(range, t); };
  options.minTop = 0;
  options.emptyText = emptyTextOf(range);
  options.height = 150;
  m_bandwidthChart->setOptions(std::move(options));
  // Bandwidth sets no maxY, unlike load.
  m_bandwidth->setRanges(performanceLabels(), int(range),
                         [this](int i) { m_state.selectBandwidthRange(PerformanceRange(i)); });
  // The subtitle always shows the snapshot's current rates, whatever range the chart shows.
  m_bandwidth->setSubtitle(QStringLiteral("当前 ↓ ") + Format::bpsShort(node.netInRate()) + QStringLiteral(" · ↑ ") +
                               Format::bpsShort(node.netOutRate()),
                           {{QStringLiteral("下行"), AppColors::color(AppColors::primary)},
                            {QStringLiteral("上行"), rgb(AppColors::secondaryText)}});
  m_bandwidth->setError(m_state.performanceError(range), retryOf(range));
}

}  // namespace node_detail
