#pragma once

#include "ui/detail/charts.h"
#include "ui/detail/detail_card.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace node_detail {

class ChipRow;
class ElidedLabel;
class ErrorRow;

// A titled chart with range chips, an optional subtitle and legend line and an optional error line.
class ChartCard : public Card {
 public:
  ChartCard(const QString& title, ChartFrame* chart, QWidget* parent);

  ChipRow* ranges() const { return m_ranges; }
  const ElidedLabel* subtitle() const { return m_subtitle; }
  void setRanges(const QStringList& labels, int selected, std::function<void(int)> pick);
  void setSubtitle(const std::optional<QString>& subtitle, const QList<ChartLegend::Entry>& legend);
  void setError(const std::optional<QString>& error, std::function<void()> retry);

 private:
  ChartFrame* m_chart;
  ChipRow* m_ranges;
  QWidget* m_subtitleRow;
  ElidedLabel* m_subtitle;
  ChartLegend* m_legend;
  QList<ChartLegend::Entry> m_legendEntries;
  ErrorRow* m_error;
};

// Adds a chart card to a section's column; "<name>Chart" and "<name>Card" name the two for lookups.
ChartCard* addChartCard(QVBoxLayout* column, const QString& title, ChartFrame* chart, const char* name);

}  // namespace node_detail
