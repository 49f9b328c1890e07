/*
 * Builds the network-quality section and refills it from NodeDetailState on each set call.
 * setTargetRow rebuilds the target chips from the state's target list, then the three figures and
 * both charts are drawn from the quality history of the state's current key, which is a target and
 * a range. Picking a chip, a range or a retry button only calls into the state, and the new data
 * comes back through a later set call. The widgets keep no selection of their own beyond
 * m_targetIds, which maps chip positions back to target ids.
 */
#include "ui/detail/network_section.h"

#include "core/detached.h"
#include "core/format.h"
#include "detail/node_detail_state.h"
#include "theme/app_colors.h"
#include "ui/detail/chart_card.h"
#include "ui/detail/charts.h"
#include "ui/detail/chip_row.h"
#include "ui/detail/detail_card.h"
#include "ui/detail/detail_style.h"
#include "ui/detail/error_row.h"
#include "ui/detail/node_detail_figures.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace fig = detail_figures;

namespace node_detail {

namespace {

// A row that scrolls sideways: the wheel moves it left and right while it is wider than its view.
class SideScroller : public QScrollArea {
 public:
  // No Tab stop of its own: Tab goes to the chips, and brings the focused one into view.
  explicit SideScroller(QWidget* parent) : QScrollArea(parent) { setFocusPolicy(Qt::NoFocus); }

 protected:
  void wheelEvent(QWheelEvent* event) override {
    QScrollBar* bar = horizontalScrollBar();
    if (bar->maximum() <= 0) {
      event->ignore();  // the page scrolls instead
      return;
    }
    // A horizontal wheel delta is used as it is; a plain vertical wheel is turned sideways, so a
    // wheel without tilt can still reach chips past the right edge.
    const QPoint delta = event->angleDelta();
    // Subtracting the delta moves the row left on a forward turn: one notch of 120 takes 120 px
    // off the bar's value, which the scroll bar clamps to its range.
    bar->setValue(bar->value() - (delta.x() ? delta.x() : delta.y()));
    event->accept();
  }
};

// This order is the order of the latency card's range buttons: set passes indexOf(range) as the
// selected button and the handler maps a button index back through this list, so both sides read
// the same list.
const QList<QualityRange> kQualityRanges = {QualityRange::hour, QualityRange::sixHours, QualityRange::day,
                                            QualityRange::week, QualityRange::month};

}  // namespace

// One of the three figures: the label and, 2 px under it, the value.
class MetricView : public QWidget {
 public:
  MetricView(const QString& label, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(plainLabel(label, 11, QFont::Normal, AppColors::secondaryText, this));
    m_value = plainLabel({}, 14, QFont::DemiBold, AppColors::primary, this);
    m_value->setObjectName(QStringLiteral("metricValue"));
    column->addWidget(m_value);
  }
  void set(const fig::Figure& figure) {
    m_value->setText(figure.text);
    setLabelColor(m_value, figure.color);
  }

 private:
  QLabel* m_value;
};

NetworkSection::NetworkSection(NodeDetailState& state, QWidget* parent) : QWidget(parent), m_state(state) {
  setObjectName(QStringLiteral("networkSection"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  m_targetsError = new ErrorRow(this);
  m_targetsError->setObjectName(QStringLiteral("targetsError"));
  column->addWidget(m_targetsError);

  m_chooser = new SideScroller(this);
  m_chooser->setObjectName(QStringLiteral("targetChooser"));
  m_chooser->setFixedHeight(32);
  m_chooser->setFrameShape(QFrame::NoFrame);
  m_chooser->setWidgetResizable(true);
  m_chooser->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_chooser->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_chooser->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  m_pills = new ChipRow(ChipRow::Style{12, AppColors::card, 8}, m_chooser);
  m_pills->setAutoFillBackground(false);
  m_chooser->setWidget(m_pills);
  m_chooser->viewport()->setAutoFillBackground(false);
  // Chip 0 is the all-targets chip and clears the selection; chip i from 1 on stands for
  // m_targetIds[i - 1], as setTargetRow lays them out. The size check drops an index the current
  // list no longer has.
  m_pills->onPick([this](int i) {
    if (i == 0) m_state.selectTarget(std::nullopt);
    else if (m_targetIds.size() >= i) m_state.selectTarget(m_targetIds[i - 1]);
  });
  column->addWidget(m_chooser);

  m_hint = new Card(14, this);
  m_hint->setObjectName(QStringLiteral("noTargets"));
  auto* hintText = plainLabel(QStringLiteral("这个节点还没有网络监控目标。可以在网页面板「网络质量」里添加。"), 13,
                              QFont::Normal, AppColors::secondaryText, m_hint);
  hintText->setWordWrap(true);
  m_hint->body()->addWidget(hintText);
  column->addWidget(m_hint);

  auto* figures = new Card(14, this);
  figures->setObjectName(QStringLiteral("figures"));
  auto* row = new QHBoxLayout;
  m_avgLatency = new MetricView(QStringLiteral("平均延迟"), figures);
  m_avgLoss = new MetricView(QStringLiteral("平均丢包"), figures);
  m_current = new MetricView(QStringLiteral("当前延迟"), figures);
  for (MetricView* m : {m_avgLatency, m_avgLoss, m_current}) row->addWidget(m, 1);
  figures->body()->addLayout(row);
  column->addWidget(figures);

  m_latencyChart = new TrendLineChart(this);
  m_latency = addChartCard(column, QStringLiteral("延迟"), m_latencyChart, "latency");
  m_lossChart = new TrendLineChart(this);
  m_loss = addChartCard(column, QStringLiteral("丢包率"), m_lossChart, "loss");
  // The loss card gets an empty range list, selection -1 and no handler; the loss chart still
  // follows the range chosen on the latency card, because set draws both charts from the same key.
  m_loss->setRanges({}, -1, {});
}

void NetworkSection::set(const NodeSnapshot& node) {
  setTargetRow();
  // history stays null until this target and range have been loaded, and qualityAverages then
  // gives empty values, so each figure shows "--".
  const QualityKey key = m_state.qualityKey();
  const QualityHistory* history = m_state.quality(key);
  const fig::QualityAverages averages = fig::qualityAverages(history);
  m_avgLatency->set(fig::latencyFigure(averages.latency));
  m_avgLoss->set(fig::lossFigure(averages.loss));
  // The current latency comes from the live snapshot rather than the history, so it can differ
  // from the averages beside it.
  m_current->set(fig::latencyFigure(node.quality() ? node.quality()->latencyMs : std::nullopt));

  const QualityRange range = key.range;
  const auto label = [range](const QDateTime& t) { return fig::qualityTimeLabel(range, t); };
  const QString empty = m_state.qualityLoading(key) ? QStringLiteral("加载中") : QStringLiteral("暂无数据");
  QList<ChartPoint> latencyPoints;
  QList<ChartPoint> lossPoints;
  // Points are split by the same rules as qualityAverages: latency only where value is above 0,
  // loss only where value2 is present, so a point with latency 0 and loss 100 lands in the loss
  // chart alone.
  if (history) {
    for (const ChartPoint& p : history->points) {
      if (p.value > 0) latencyPoints.append(p);
      if (p.value2) lossPoints.append(p);
    }
  }
  TrendLineChart::Options latency;
  latency.points = std::move(latencyPoints);
  latency.series = {ChartSeries{QStringLiteral("延迟"), AppColors::color(AppColors::primary),
                                [](const ChartPoint& p, qsizetype) { return std::optional(p.value); }}};
  latency.valueFormat = [](double v) { return Format::fixed(v, 0) + QStringLiteral("ms"); };
  latency.timeFormat = label;
  latency.minTop = 0;
  // The 100 and 200 ms lines match the orange and red steps of latencyFigure, so a curve above 200
  // and a red figure agree.
  latency.thresholds = {{100, rgb(AppColors::warning)}, {200, rgb(AppColors::error)}};
  latency.emptyText = empty;
  latency.height = 150;
  m_latencyChart->setOptions(std::move(latency));
  QStringList labels;
  for (const QualityRange r : kQualityRanges) labels.append(qualityRangeLabel(r));
  m_latency->setRanges(labels, int(kQualityRanges.indexOf(range)),
                       [this](int i) { m_state.selectQualityRange(kQualityRanges[i]); });
  // Retry forces a reload of this quality history and does not wait for it; the outcome shows in a
  // later set call.
  m_latency->setError(m_state.qualityError(key), [this] { Detached::start(m_state.loadQuality(true)); });

  TrendLineChart::Options loss;
  loss.points = std::move(lossPoints);
  loss.series = {ChartSeries{QStringLiteral("丢包"), rgb(AppColors::secondaryText),
                             [](const ChartPoint& p, qsizetype) { return p.value2; }}};
  loss.valueFormat = [](double v) { return Format::fixed(v, 0) + u'%'; };
  loss.timeFormat = label;
  loss.minTop = 10;
  // The single 10 % line matches lossFigure's red step; its 1 % orange step has no line.
  loss.thresholds = {{10, rgb(AppColors::error)}};
  loss.emptyText = empty;
  loss.height = 110;
  m_lossChart->setOptions(std::move(loss));
}

void NetworkSection::setTargetRow() {
  // A targets error hides both the chooser and the hint, leaving the error row with its retry. The
  // hint shows only for a loaded, empty list; while the list is still unknown, the chooser stays
  // up with the all-targets chip alone.
  const bool failed = m_state.targetsError().has_value();
  m_targetsError->setError(m_state.targetsError(), [this] { Detached::start(m_state.loadTargets(true)); });
  const std::optional<QList<MonitorTarget>>& targets = m_state.targets();
  const bool none = targets && targets->isEmpty();
  m_chooser->setVisible(!failed && !none);
  m_hint->setVisible(!failed && none);
  QStringList labels{QStringLiteral("全部目标")};
  m_targetIds.clear();
  // selected starts at 0 when no target is chosen and at -1 when one is, then becomes the chip
  // index (position in the id list plus 1) if the chosen id is found. Example: the chosen id is
  // the second target, so selected is 2; an id missing from the list leaves -1.
  int selected = m_state.targetId() ? -1 : 0;
  if (targets) {
    for (const MonitorTarget& t : *targets) {
      labels.append(fig::targetLabel(t));
      m_targetIds.append(t.id);
      if (m_state.targetId() == t.id) selected = int(m_targetIds.size());
    }
  }
  m_pills->setChips(labels);
  m_pills->setSelected(selected);
}

}  // namespace node_detail
