#pragma once

#include "ui/detail/chart_geometry.h"

#include <QImage>
#include <QWidget>

#include <optional>

class QPainter;

// The frame both charts share: the readout line (18 px), a 4 px gap and the chart box, or the
// placeholder text in the same height when there is nothing to draw. Charts sit on cards: the frame
// paints the card surface itself, so what it draws over it stays opaque (cheap to paint). Pressing in the box and
// dragging left and right selects a point; the selection stays after release and across new data
// while its index is still in range.
class ChartFrame : public QWidget {
  Q_OBJECT

 public:
  std::optional<int> selectedIndex() const { return m_selected; }

 protected:
  explicit ChartFrame(QWidget* parent);

  // Called after a configuration change: fixes the height and keeps or clears the selection.
  void applyLayout(double chartHeight, qsizetype pointCount);
  virtual bool showsPlaceholder() const = 0;
  virtual QString placeholderText() const = 0;
  virtual ChartReadout readout() const = 0;
  virtual void paintChart(QPainter& painter, const QRectF& box) const = 0;

  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

  // The value-axis labels, grid lines and the plot's clip, shared by both charts.
  static void paintValueAxis(QPainter& painter, const QRectF& plot, double top, const ChartValueFormat& format);
  static void paintTimeLabel(QPainter& painter, const QRectF& box, const QRectF& plot, double x, const QString& text);

 private:
  void pick(double x);

  qsizetype m_count = 0;
  std::optional<int> m_selected;
  bool m_dragging = false;
};

// A time-series line chart with one line per series, optional dashed thresholds and a readout.
class TrendLineChart : public ChartFrame {
  Q_OBJECT

 public:
  struct Options {
    QList<ChartPoint> points;  // ascending in time; the first and the last span the time axis
    QList<ChartSeries> series;
    ChartValueFormat valueFormat;
    ChartTimeFormat timeFormat;
    std::optional<double> maxY;  // fixed top of the value axis
    double minTop = 0;           // lowest computed top (without maxY)
    QList<ChartThreshold> thresholds;
    QString emptyText;    // shown with fewer than 2 points
    double height = 120;  // of the chart box
  };

  explicit TrendLineChart(QWidget* parent = nullptr);
  explicit TrendLineChart(Options options, QWidget* parent = nullptr);
  void setOptions(Options options);
  const Options& options() const { return m_options; }

 protected:
  bool showsPlaceholder() const override { return m_options.points.size() < 2; }
  QString placeholderText() const override { return m_options.emptyText; }
  ChartReadout readout() const override;
  void paintChart(QPainter& painter, const QRectF& box) const override;

 private:
  void paintLayer(QPainter& painter, const QRectF& box) const;

  Options m_options;
  QList<double> m_positions;  // of the points on the time axis
  // Axes, grid, lines and thresholds as last painted; repainting for a new selection reuses them.
  mutable QImage m_layer;
  mutable bool m_layerValid = false;
};

// Bars of two stacked parts (value in white, value2 in grey on top), one per point in list order.
class StackedBarChart : public ChartFrame {
  Q_OBJECT

 public:
  struct Options {
    QList<ChartPoint> points;
    ChartTimeFormat timeFormat;
    QString emptyText;  // shown without points
    double height = 120;
    ChartValueFormat valueFormat;
    QString firstLabel;
    QString secondLabel;
    bool showSecond = true;  // whether the readout lists value2 too
  };

  explicit StackedBarChart(QWidget* parent = nullptr);
  explicit StackedBarChart(Options options, QWidget* parent = nullptr);
  void setOptions(Options options);
  const Options& options() const { return m_options; }

 protected:
  bool showsPlaceholder() const override { return m_options.points.isEmpty(); }
  QString placeholderText() const override { return m_options.emptyText; }
  ChartReadout readout() const override;
  void paintChart(QPainter& painter, const QRectF& box) const override;

 private:
  Options m_options;
};

// Colour swatches with labels, left to right, wrapping onto further lines.
class ChartLegend : public QWidget {
  Q_OBJECT

 public:
  using Entry = std::pair<QString, QColor>;

  explicit ChartLegend(QList<Entry> entries = {}, QWidget* parent = nullptr);
  void setEntries(QList<Entry> entries);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QList<double> itemWidths() const;

  QList<Entry> m_entries;
};
