/*
 * Builds a titled chart card: a header row with the title and range chips, then a subtitle row
 * with an elided text and a legend, then the chart itself and an error row. The subtitle row
 * starts hidden, and setSubtitle alone decides when it shows. Setters only pass data on to the
 * child widgets, and addChartCard creates a card, names it and adds it to a column.
 */
#include "ui/detail/chart_card.h"

#include "theme/app_colors.h"
#include "ui/detail/chip_row.h"
#include "ui/detail/detail_style.h"
#include "ui/detail/elided_label.h"
#include "ui/detail/error_row.h"

#include <QHBoxLayout>
#include <QLabel>

namespace node_detail {

ChartCard::ChartCard(const QString& title, ChartFrame* chart, QWidget* parent) : Card(14, parent), m_chart(chart) {
  auto* top = new QHBoxLayout;
  top->setSpacing(8);
  auto* heading = plainLabel(title, 14, QFont::Medium, AppColors::primary, this);
  heading->setObjectName(QStringLiteral("cardTitle"));
  top->addWidget(heading);
  top->addStretch(1);
  m_ranges = new ChipRow(ChipRow::Style{}, this);
  top->addWidget(m_ranges);
  body()->addLayout(top);

  m_subtitleRow = new QWidget(this);
  auto* sub = new QHBoxLayout(m_subtitleRow);
  sub->setContentsMargins(0, 0, 0, 0);
  sub->setSpacing(8);
  m_subtitle = new ElidedLabel(11, QFont::Normal, rgb(AppColors::secondaryText), m_subtitleRow);
  m_subtitle->setObjectName(QStringLiteral("subtitle"));
  sub->addWidget(m_subtitle, 1);
  m_legend = new ChartLegend({}, m_subtitleRow);
  m_legend->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  sub->addWidget(m_legend, 0, Qt::AlignRight | Qt::AlignVCenter);
  body()->addWidget(m_subtitleRow);
  // Hidden until setSubtitle is given a subtitle or a non-empty legend.
  m_subtitleRow->hide();

  // Reparenting makes the card the chart's Qt parent, so the chart is deleted with the card.
  chart->setParent(this);
  body()->addWidget(chart);
  m_error = new ErrorRow(this);
  body()->addWidget(m_error);
}

void ChartCard::setRanges(const QStringList& labels, int selected, std::function<void(int)> pick) {
  m_ranges->setChips(labels);
  m_ranges->setSelected(selected);
  m_ranges->onPick(std::move(pick));
  // An empty label list hides the whole chip row instead of leaving an empty strip beside the
  // title.
  m_ranges->setVisible(!labels.isEmpty());
}

void ChartCard::setSubtitle(const std::optional<QString>& subtitle, const QList<ChartLegend::Entry>& legend) {
  m_subtitle->setText(subtitle.value_or(QString()));
  // The legend widget gets new entries only when the list differs from the cached copy, so
  // repeated identical calls do not rebuild it.
  if (legend != m_legendEntries) {
    m_legendEntries = legend;
    m_legend->setEntries(legend);
  }
  // A present but empty subtitle still shows the row; std::nullopt with an empty legend hides it.
  m_subtitleRow->setVisible(subtitle.has_value() || !legend.isEmpty());
}

void ChartCard::setError(const std::optional<QString>& error, std::function<void()> retry) {
  m_error->setError(error, std::move(retry));
}

ChartCard* addChartCard(QVBoxLayout* column, const QString& title, ChartFrame* chart, const char* name) {
  chart->setObjectName(QLatin1String(name) + QStringLiteral("Chart"));
  auto* card = new ChartCard(title, chart, column->parentWidget());
  card->setObjectName(QLatin1String(name) + QStringLiteral("Card"));
  column->addWidget(card);
  return card;
}

}  // namespace node_detail
