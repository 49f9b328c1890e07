// The analysis segment (history, top five, cost structure) and the nodes segment (fee list, expiry
// overview, deleted-node archive, renewal hints) of the billing page.
#include "billing/billing_format.h"
#include "billing/billing_report_calculator.h"
#include "core/expiry.h"
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/divider.h"
#include "theme/status_colors.h"
#include "theme/text_button.h"
#include "ui/billing/billing_page.h"
#include "ui/billing/billing_ring.h"
#include "ui/billing/billing_views.h"
#include "ui/detail/charts.h"

#include <QHBoxLayout>
#include <QHash>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace billing_view;

namespace {

// The fee list shows at most this many nodes; moreText counts the rest.
constexpr int kFeeRows = 20;
// Rows shown in each expiry group; the heading still counts every row in the group.
constexpr int kExpireRows = 8;

// A small rounded badge with a short text.
class Badge : public QWidget {
 public:
  Badge(QString text, QRgb color, QRgb fill, QWidget* parent)
      : QWidget(parent), m_text(std::move(text)), m_color(color), m_fill(fill) {
    setFont(AppTheme::fontOf(11, QFont::Medium));
    const QFontMetrics metrics(font());
    // The width is the text plus 5 px on each side, but never under 20 px, so a one-digit rank is
    // still a round badge; the height is fixed at 18 px.
    setFixedSize(std::max(metrics.horizontalAdvance(m_text) + 10, 20), 18);
  }
  const QString& text() const { return m_text; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(m_fill));
    p.drawRoundedRect(QRectF(rect()), 6, 6);
    p.setPen(QColor::fromRgba(m_color));
    p.drawText(rect(), Qt::AlignCenter, m_text);
  }

 private:
  QString m_text;
  QRgb m_color;
  QRgb m_fill;
};

// The colour dot of a legend row.
class Dot : public QWidget {
 public:
  Dot(QColor color, QWidget* parent) : QWidget(parent), m_color(std::move(color)) { setFixedSize(8, 8); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_color);
    p.drawEllipse(QRectF(rect()));
  }

 private:
  QColor m_color;
};

// A margin-free horizontal row, nested inside a widget's own layout.
QHBoxLayout* rowOf(int spacing = 8) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(spacing);
  return row;
}

TextLabel* primary(const QString& text, QWidget* parent, int px = 14, QFont::Weight weight = QFont::Normal) {
  return new TextLabel(text, px, weight, AppColors::primary, parent);
}

TextLabel* secondary(const QString& text, QWidget* parent, int px = 12) {
  return new TextLabel(text, px, QFont::Normal, AppColors::secondaryText, parent);
}

// A label that keeps its whole text (amounts, counts), aligned at the right.
TextLabel* figure(const QString& text, int px, QFont::Weight weight, QRgb color, QWidget* parent) {
  // A fixed width keeps the whole text, where TextLabel's ignored width would let the layout
  // squeeze and elide it.
  auto* label = new TextLabel(text, px, weight, color, parent);
  label->setAlignment(Qt::AlignRight);
  label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  return label;
}

// Expired and within-7-days share the error colour, within-30 gets the warning colour, and later
// or unknown fall back to secondary text.
QRgb bucketColor(BillingExpireBucket bucket) {
  switch (bucket) {
    case BillingExpireBucket::expired:
    case BillingExpireBucket::within7: return AppColors::error;
    case BillingExpireBucket::within30: return AppColors::warning;
    case BillingExpireBucket::later:
    case BillingExpireBucket::unknown: break;
  }
  return AppColors::secondaryText;
}

// Rows on a card, divided by the theme's divider.
void addRows(Card* card, const QList<QWidget*>& rows) {
  // Dividers go only between rows, never before the first or after the last.
  for (qsizetype i = 0; i < rows.size(); ++i) {
    if (i > 0) card->column()->addWidget(new Divider(Qt::Horizontal, card));
    card->column()->addWidget(rows[i]);
  }
}

}  // namespace

// --- analysis ----------------------------------------------------------------------------------------------

QWidget* BillingPage::analysis(bool wide) {
  // A notice, loading text or error for the fee half replaces the whole segment, and with no model
  // an empty text stands in.
  if (QWidget* state = feeState()) return stack({state}, nullptr);
  if (!m_model) return stack({emptyText(QStringLiteral("暂无费用参考"), nullptr)}, nullptr);
  // The node scope is computed once, and its spent nodes feed both the top five and the cost
  // structure.
  const BillingReportScope scope = BillingReportCalculator::scopeNodes(*m_model);
  return twoColumns(wide, {historyCard(*m_model), topFive(scope.spent)}, {structureSection(scope.spent)}, nullptr);
}

QWidget* BillingPage::historyCard(const BillingComputedModel& model) {
  // The series is cut against the page clock, so an injected clock controls which buckets fall in
  // the window.
  const BillingHistorySeries series =
      BillingReportCalculator::computeHistorySeries(model, m_historyRange, nowSeconds());
  auto* card = new Card(nullptr);
  card->setObjectName(QStringLiteral("historyCard"));
  QHBoxLayout* heading = rowOf();
  heading->addWidget(primary(QStringLiteral("费用情况（历史）"), card, 14, QFont::Medium), 1);
  QList<PillItem> ranges;
  for (BillingHistoryRange range :
       {BillingHistoryRange::year, BillingHistoryRange::quarter, BillingHistoryRange::thirtyDays}) {
    // Each pill stores its range and asks for a rebuild, so the card is built anew with the new
    // pill selected and the new series.
    ranges.append({billingHistoryRangeLabel(range), range == m_historyRange, [this, range] {
                     m_historyRange = range;
                     requestRebuild();
                   }});
  }
  QWidget* rangePills = pills(ranges, card);
  rangePills->setObjectName(QStringLiteral("ranges"));
  heading->addWidget(rangePills);
  card->column()->addLayout(heading);

  // The caption's total is the sum of the bars in the chosen window.
  double total = 0;
  for (double v : series.values) total += v;
  auto* caption = secondary(QStringLiteral("窗口 ") + billingHistoryRangeCaption(m_historyRange) +
                                QStringLiteral(" · 合计 ") + BillingFormat::cny(total),
                            card);
  caption->setObjectName(QStringLiteral("historyCaption"));
  card->column()->addWidget(caption);

  StackedBarChart::Options options;
  QHash<qint64, QString> labels;
  for (qsizetype i = 0; i < series.starts.size(); ++i) {
    // Starts are in seconds, truncated to milliseconds; the label hash uses the same key, so
    // timeFormat finds the calculator's label for each bar. For example, 12.3456 s becomes 12345
    // ms. values and labels must be at least as long as starts.
    const qint64 ms = qint64(std::trunc(series.starts[i] * 1000));
    options.points.append(ChartPoint{QDateTime::fromMSecsSinceEpoch(ms), series.values[i], std::nullopt, std::nullopt});
    labels.insert(ms, series.labels[i]);
  }
  options.timeFormat = [labels](const QDateTime& t) { return labels.value(t.toMSecsSinceEpoch()); };
  options.emptyText = QStringLiteral("暂无历史费用数据");
  options.height = 160;
  options.valueFormat = &BillingFormat::cny;
  options.firstLabel = QStringLiteral("费用");
  options.secondLabel = QStringLiteral("↑");
  // Only the cost series is drawn; the second series is hidden.
  options.showSecond = false;
  auto* chart = new StackedBarChart(std::move(options), card);
  chart->setObjectName(QStringLiteral("historyChart"));
  card->column()->addWidget(chart);
  return card;
}

QWidget* BillingPage::topFive(const BillingNodeRefs& spent) {
  QList<QWidget*> views{sectionLabel(QStringLiteral("Top5 节点本期参考"), nullptr)};
  const QList<BillingTopNode> top = BillingReportCalculator::topNodes(spent);
  // With no top nodes, a card with the empty text follows the heading, and the loop below adds
  // nothing.
  if (top.isEmpty()) {
    auto* card = new Card(nullptr);
    card->column()->addWidget(emptyText(QStringLiteral("暂无账单数据"), card));
    views.append(card);
  }
  for (qsizetype i = 0; i < top.size(); ++i) {
    const BillingTopNode& node = top[i];
    auto* row = new TapArea(nullptr, true);
    row->setObjectName(QStringLiteral("topNode"));
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(8);
    QHBoxLayout* line = rowOf(10);
    // Ranks count from 1 in the order topNodes returns.
    line->addWidget(new Badge(QString::number(i + 1), AppColors::primary, AppColors::fill, row), 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    names->addWidget(primary(node.name, row));
    names->addWidget(secondary(node.groupName, row));
    line->addLayout(names, 1);
    auto* figures = new QVBoxLayout;
    figures->setSpacing(2);
    // Each as wide as its text, both against the right edge.
    auto* amount = figure(BillingFormat::cny(node.amountCny), 14, QFont::Bold, AppColors::primary, row);
    amount->setObjectName(QStringLiteral("topAmount"));
    figures->addWidget(amount, 0, Qt::AlignRight);
    auto* percent =
        figure(QString::number(node.percent, 'f', 1) + u'%', 12, QFont::Normal, AppColors::secondaryText, row);
    percent->setObjectName(QStringLiteral("topPercent"));
    figures->addWidget(percent, 0, Qt::AlignRight);
    line->addLayout(figures);
    column->addLayout(line);
    // Even a tiny share shows a sliver.
    column->addWidget(new ShareBar(std::clamp(node.share, 0.01, 1.0), row));
    // The sid is captured by value, so the lambda does not depend on the list this row was built
    // from.
    connect(row, &TapArea::tapped, this, [this, sid = node.sid] { openNode(sid); });
    views.append(row);
  }
  return stack(views, nullptr);
}

QWidget* BillingPage::structureSection(const BillingNodeRefs& spent) {
  auto* heading = new QWidget;
  QHBoxLayout* row = rowOf();
  heading->setLayout(row);
  row->addWidget(sectionLabel(QStringLiteral("成本结构"), heading), 1);
  row->addWidget(figure(QStringLiteral("按当前周期参考金额"), 11, QFont::Normal, AppColors::missingText, heading));
  QList<QWidget*> views{heading};
  // The filter bar appears only while a filter is set; clearing it resets the filter and rebuilds,
  // which also widens the fee list again.
  if (m_filter) {
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("filterBar"));
    QHBoxLayout* line = rowOf();
    bar->setLayout(line);
    auto* text = secondary(QStringLiteral("筛选：") + billingAttributionDimensionLabel(m_filter->dimension) +
                               QStringLiteral(" · ") + m_filter->value,
                           bar);
    text->setObjectName(QStringLiteral("filterText"));
    line->addWidget(text, 1);
    auto* clear = new TextButton(QStringLiteral("清除"), bar);
    clear->setObjectName(QStringLiteral("clearFilter"));
    connect(clear, &QPushButton::clicked, this, [this] {
      m_filter.reset();
      requestRebuild();
    });
    line->addWidget(clear);
    views.append(bar);
  }
  for (BillingAttributionDimension dimension : {BillingAttributionDimension::group, BillingAttributionDimension::region,
                                                BillingAttributionDimension::currency}) {
    // Group, region and currency each aggregate the same spent nodes, giving three rings of the
    // same total split three ways.
    views.append(donutCard(dimension, BillingReportCalculator::aggregateAttribution(spent, dimension)));
  }
  return stack(views, nullptr);
}

QWidget* BillingPage::donutCard(BillingAttributionDimension dimension, const BillingAttributionResult& result) {
  auto* card = new Card(nullptr);
  card->setObjectName(QStringLiteral("donut"));
  // The dimension is stored as an int property on the card.
  card->setProperty("dimension", int(dimension));
  card->column()->addWidget(secondary(billingAttributionDimensionLabel(dimension), card));
  const QList<BillingAttributionItem> slices = BillingReportCalculator::pieSlices(result);
  // With no slices, a placeholder half the ring's height (74 px) stands in, and no ring or legend
  // is built.
  if (slices.isEmpty()) {
    auto* empty = new TextLabel(QStringLiteral("暂无数据"), 12, QFont::Normal, AppColors::missingText, card);
    empty->setObjectName(QStringLiteral("noSlices"));
    empty->setAlignment(Qt::AlignCenter);
    empty->setMinimumHeight(int(BillingRing::size) / 2);
    card->column()->addWidget(empty);
    return card;
  }
  std::optional<QString> selected;
  // A filter marks a slice only on the card of its own dimension; the other rings stay undimmed.
  if (m_filter && m_filter->dimension == dimension) selected = m_filter->value;
  auto* ring = new BillingRingChart(BillingRing::sections(slices, result.totalCny, selected),
                                    BillingFormat::cny(result.totalCny), card);
  ring->setObjectName(QStringLiteral("ring"));
  card->column()->addWidget(ring, 0, Qt::AlignHCenter);
  for (qsizetype i = 0; i < slices.size(); ++i) {
    const BillingAttributionItem& slice = slices[i];
    auto* legend = new TapArea(card);
    legend->setObjectName(QStringLiteral("legend"));
    QHBoxLayout* line = rowOf();
    legend->setLayout(line);
    line->setContentsMargins(6, 4, 6, 4);
    // The dot takes the same position colour as the ring section, at full opacity even while the
    // ring dims it.
    line->addWidget(new Dot(BillingRing::paletteColor(int(i)), legend), 0, Qt::AlignVCenter);
    auto* key = new TextLabel(slice.key, 12, QFont::Normal,
                              selected == slice.key ? AppColors::primary : AppColors::secondaryText, legend);
    key->setObjectName(QStringLiteral("legendKey"));
    line->addWidget(key, 1);
    line->addWidget(figure(BillingFormat::cny(slice.amountCny), 12, QFont::Normal, AppColors::missingText, legend));
    // Legend rows are the only tap targets, because the ring passes mouse events through. A tap
    // toggles the filter for this dimension and key.
    connect(legend, &TapArea::tapped, this, [this, dimension, key = slice.key] { toggleFilter(dimension, key); });
    card->column()->addWidget(legend);
  }
  return card;
}

// --- nodes ---------------------------------------------------------------------------------------------------

QWidget* BillingPage::nodes(bool wide) {
  QWidget* fees = feeState();
  // The fee half shows the fee state if there is one, else the fee list, else an empty text.
  if (!fees) fees = m_model ? feeList(*m_model) : emptyText(QStringLiteral("暂无费用参考"), nullptr);
  QList<QWidget*> second{expireSection()};
  // The archive section appears only when there are deleted nodes; the expiry and renewal sections
  // always appear.
  if (!m_deleted.isEmpty()) second.append(deletedSection());
  second.append(renewalSection());
  return twoColumns(wide, {fees}, second, nullptr);
}

QWidget* BillingPage::feeList(const BillingComputedModel& model) {
  // The structure filter narrows this list too, so a legend tap changes both segments.
  const BillingNodeRefs rows = BillingReportCalculator::feeList(model, m_filter);
  QList<QWidget*> views{sectionLabel(QStringLiteral("节点费用明细"), nullptr)};
  if (rows.isEmpty()) {
    views.append(emptyText(QStringLiteral("暂无费用参考"), nullptr));
  } else {
    auto* card = new Card(nullptr, 6, 0);
    card->setObjectName(QStringLiteral("feeList"));
    for (qsizetype i = 0; i < rows.size() && i < kFeeRows; ++i) {
      const BillingComputedNode& node = *rows[i];
      ListRow::Texts texts{.title = node.name,
                           .trailingColor = AppColors::primary,
                           .trailingPx = 14,
                           .trailingBold = true,
                           .subtitle = BillingFormat::feeSubtitle(node)};
      // The trailing text is the CNY amount when one was computed, else the fee in its own
      // currency, else nothing, and then the title has the full width.
      if (node.costs.amountCny) {
        texts.trailing = BillingFormat::cny(*node.costs.amountCny);
      } else if (node.fee) {
        texts.trailing = BillingFormat::fee(node.fee->totalFeeCents, node.fee->currency);
      }
      auto* row = new ListRow(std::move(texts), i > 0, true, card);
      row->setObjectName(QStringLiteral("feeRow"));
      connect(row, &TapArea::tapped, this, [this, sid = node.sid] { openNode(sid); });
      card->column()->addWidget(row);
    }
    views.append(card);
    // For example, 27 rows show 20 and a line for the other 7.
    if (rows.size() > kFeeRows) views.append(moreText(rows.size() - kFeeRows, nullptr));
  }
  QWidget* section = stack(views, nullptr);
  section->setObjectName(QStringLiteral("feeSection"));
  return section;
}

QWidget* BillingPage::expireSection() {
  // Grouping and labels both use the same UTC instant, so a row's bucket and its label agree.
  const QDateTime at = now().toUTC();
  const QList<BillingExpireGroup> groups = BillingCostCalculator::expireGroups(m_expireRows, at);
  QList<QWidget*> views{sectionLabel(QStringLiteral("到期总览"), nullptr)};
  if (groups.isEmpty()) views.append(emptyText(QStringLiteral("暂无节点"), nullptr));
  for (const BillingExpireGroup& group : groups) {
    auto* card = new Card(nullptr, 8, 2);
    card->setObjectName(QStringLiteral("expireGroup"));
    auto* heading = new TextLabel(
        billingExpireBucketLabel(group.bucket) + QStringLiteral(" · ") + QString::number(group.rows.size()), 13,
        QFont::Medium, bucketColor(group.bucket), card);
    heading->setObjectName(QStringLiteral("expireHeading"));
    heading->setContentsMargins(8, 4, 8, 2);
    card->column()->addWidget(heading);
    for (qsizetype i = 0; i < group.rows.size() && i < kExpireRows; ++i) {
      const BillingExpireRow& entry = group.rows[i];
      // A row without a valid expiry shows "--" in the unknown tone.
      const bool dated = entry.expiresAt && entry.expiresAt->isValid();
      const QString label = dated ? Expiry::label(entry.expiresAt, at) : QStringLiteral("--");
      const QColor tone = expiryToneColor(dated ? Expiry::tone(entry.expiresAt, at) : ExpiryTone::unknown);
      auto* row =
          new ListRow({.title = entry.name, .trailing = label, .trailingColor = tone.rgba()}, false, true, card);
      row->setObjectName(QStringLiteral("expireRow"));
      connect(row, &TapArea::tapped, this, [this, sid = entry.sid] { openNode(sid); });
      card->column()->addWidget(row);
    }
    if (group.rows.size() > kExpireRows) {
      QLabel* more = moreText(group.rows.size() - kExpireRows, card);
      more->setContentsMargins(8, 2, 8, 4);
      card->column()->addWidget(more);
    }
    views.append(card);
  }
  QWidget* section = stack(views, nullptr);
  section->setObjectName(QStringLiteral("expireSection"));
  return section;
}

QWidget* BillingPage::deletedSection() {
  auto* heading = new TapArea(nullptr);
  // A plain, non-surface area, so only the hover tint marks it.
  heading->setObjectName(QStringLiteral("archiveHeading"));
  QHBoxLayout* line = rowOf();
  heading->setLayout(line);
  // The label starts where the other section labels do; the chevron leaves room for its focus ring.
  line->setContentsMargins(0, 4, 4, 4);
  line->addWidget(sectionLabel(QStringLiteral("已删除节点归档"), heading), 1);
  auto* chevron = new Chevron(m_archiveExpanded, m_archiveWasExpanded, heading);
  chevron->setObjectName(QStringLiteral("chevron"));
  // The previous state is cleared as soon as it is used, so only the rebuild right after a tap
  // turns the chevron; later rebuilds (resize, reload) draw it at rest.
  m_archiveWasExpanded.reset();
  line->addWidget(chevron);
  heading->setRingAround(chevron);
  connect(heading, &TapArea::tapped, this, [this] {
    // The old state is kept for the chevron's animation before the flip.
    m_archiveWasExpanded = m_archiveExpanded;
    m_archiveExpanded = !m_archiveExpanded;
    requestRebuild();
  });
  QList<QWidget*> views{heading};
  if (m_archiveExpanded) {
    auto* card = new Card(nullptr, 12, 10);
    card->setObjectName(QStringLiteral("archive"));
    QList<QWidget*> rows;
    for (const BillingDeletedHistoryItem& item : m_deleted) {
      auto* row = new QWidget(card);
      row->setObjectName(QStringLiteral("deletedRow"));
      auto* column = new QVBoxLayout(row);
      column->setContentsMargins(0, 0, 0, 0);
      column->setSpacing(4);
      QHBoxLayout* top = rowOf();
      auto* names = new QVBoxLayout;
      names->setSpacing(2);
      names->addWidget(primary(item.serverName, row));
      names->addWidget(secondary(item.sid, row));
      top->addLayout(names, 1);
      top->addWidget(new Badge(QStringLiteral("已删除"), AppColors::warning, AppColors::warningTint, row), 0,
                     Qt::AlignTop);
      column->addLayout(top);
      const QList<std::pair<QString, QString>> facts{
          {QStringLiteral("账单条数"), QString::number(item.recordCount)},
          {QStringLiteral("最近周期"), BillingFormat::periodRange(item.latestPeriodStart, item.latestPeriodEnd)},
          {QStringLiteral("累计费用"), BillingFormat::totals(item.totalsByCurrency)}};
      for (const auto& [name, value] : facts) {
        QHBoxLayout* fact = rowOf();
        // The fact name keeps its whole width, and the value takes the rest, aligned right.
        fact->addWidget(figure(name, 12, QFont::Normal, AppColors::missingText, row));
        auto* shown = new TextLabel(value, 12, QFont::Normal, AppColors::primary, row);
        shown->setAlignment(Qt::AlignRight);
        fact->addWidget(shown, 1);
        column->addLayout(fact);
      }
      rows.append(row);
    }
    addRows(card, rows);
    views.append(card);
  }
  QWidget* section = stack(views, nullptr);
  section->setObjectName(QStringLiteral("deletedSection"));
  return section;
}

QWidget* BillingPage::renewalSection() {
  // Hints combine the expiry rows with the priced server items at the current UTC time; their rows
  // are read-only and not tappable.
  const QList<BillingRenewalHint> hints =
      BillingCostCalculator::renewalHints(m_expireRows, m_serverItems, now().toUTC());
  QList<QWidget*> views{sectionLabel(QStringLiteral("续费建议（只读）"), nullptr)};
  if (hints.isEmpty()) {
    views.append(emptyText(QStringLiteral("近期无到期节点"), nullptr));
  } else {
    auto* card = new Card(nullptr, 6, 0);
    card->setObjectName(QStringLiteral("renewals"));
    for (qsizetype i = 0; i < hints.size(); ++i) {
      auto* row = new ListRow({.title = hints[i].name, .trailing = hints[i].line}, i > 0, false, card);
      row->setObjectName(QStringLiteral("renewalRow"));
      card->column()->addWidget(row);
    }
    views.append(card);
  }
  QWidget* section = stack(views, nullptr);
  section->setObjectName(QStringLiteral("renewalSection"));
  return section;
}
