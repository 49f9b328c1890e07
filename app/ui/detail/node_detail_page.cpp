#include "ui/detail/node_detail_page.h"

#include "core/format.h"
#include "core/panel_api.h"
#include "core/panel_session.h"
#include "detail/node_detail_state.h"
#include "nodes/node_store.h"
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/segmented_control.h"
#include "theme/status_colors.h"
#include "theme/status_dot.h"
#include "theme/text_button.h"
#include "ui/detail/charts.h"
#include "ui/detail/ip_section.h"
#include "ui/detail/ip_tab_controller.h"
#include "ui/detail/node_detail_figures.h"
#include "ui/navigator.h"
#include "ui/terminal_page.h"
#include "ui/widgets/material_icon.h"
#include "ui/widgets/shown_refresh.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <functional>

namespace fig = detail_figures;

namespace {

QColor rgb(QRgb argb) { return AppColors::color(argb); }

QString colorName(QRgb argb) { return rgb(argb).name(QColor::HexRgb); }

QLabel* plainLabel(const QString& text, int px, QFont::Weight weight, QRgb color, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(AppTheme::fontOf(px, weight));
  label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colorName(color)));
  return label;
}

// The style sheet is set only when the colour changes: setting one again polishes the label anew.
void setLabelColor(QLabel* label, const QColor& color) {
  const QString sheet = QStringLiteral("color: %1; background: transparent;").arg(color.name(QColor::HexArgb));
  if (label->styleSheet() != sheet) label->setStyleSheet(sheet);
}

// Wraps its items onto as many lines as needed.
class FlowLayout : public QLayout {
 public:
  FlowLayout(QWidget* parent, int spacing) : QLayout(parent), m_spacing(spacing) { setContentsMargins(0, 0, 0, 0); }
  ~FlowLayout() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }

  void addItem(QLayoutItem* item) override { m_items.append(item); }
  int count() const override { return int(m_items.size()); }
  QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
  QLayoutItem* takeAt(int index) override {
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
  }
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    arrange(rect, true);
  }
  QSize sizeHint() const override { return minimumSize(); }
  QSize minimumSize() const override {
    QSize size;
    for (const QLayoutItem* item : m_items) size = size.expandedTo(item->minimumSize());
    return size;
  }

 private:
  int arrange(const QRect& rect, bool apply) const {
    int x = rect.x();
    int y = rect.y();
    int lineHeight = 0;
    for (QLayoutItem* item : m_items) {
      if (item->isEmpty()) continue;
      const QSize hint = item->sizeHint().boundedTo(QSize(rect.width(), QWIDGETSIZE_MAX));
      if (x > rect.x() && x + hint.width() > rect.right() + 1) {
        x = rect.x();
        y += lineHeight + m_spacing;
        lineHeight = 0;
      }
      if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
      x += hint.width() + m_spacing;
      lineHeight = std::max(lineHeight, hint.height());
    }
    return y + lineHeight - rect.y();
  }

  QList<QLayoutItem*> m_items;
  int m_spacing;
};

// Rounded surface behind every chip.
void paintPill(QPainter& p, const QRectF& r, const QColor& fill) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
}

}  // namespace

namespace node_detail {

// One line of text cut with an ellipsis to the width it is given; panel texts stay plain.
class ElidedLabel : public QWidget {
 public:
  ElidedLabel(int px, QFont::Weight weight, QColor color, QWidget* parent) : QWidget(parent), m_color(color) {
    setFont(AppTheme::fontOf(px, weight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  void setText(const QString& text) {
    if (text == m_text) return;
    m_text = text;
    updateGeometry();
    update();
  }
  const QString& text() const { return m_text; }
  void setColor(const QColor& color) {
    if (color == m_color) return;
    m_color = color;
    update();
  }
  void setAlignment(Qt::Alignment alignment) { m_alignment = alignment; }
  QSize sizeHint() const override {
    const QFontMetrics m(font());
    return {m.horizontalAdvance(m_text), m.height()};
  }
  QSize minimumSizeHint() const override { return {0, QFontMetrics(font()).height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(m_color);
    p.setFont(font());
    const QString shown = fontMetrics().elidedText(m_text, Qt::ElideRight, width());
    p.drawText(rect(), int(m_alignment | Qt::AlignVCenter) | Qt::TextSingleLine, shown);
  }

 private:
  QString m_text;
  QColor m_color;
  Qt::Alignment m_alignment = Qt::AlignLeft;
};

// A full-width dark card with corners of radius 16.
class Card : public QWidget {
 public:
  Card(int insets, QWidget* parent) : QWidget(parent) {
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(insets, insets, insets, insets);
    m_layout->setSpacing(8);
  }
  QVBoxLayout* body() const { return m_layout; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(rgb(AppColors::card));
    p.drawRoundedRect(QRectF(rect()), 16, 16);
  }

 private:
  QVBoxLayout* m_layout;
};

// A header chip: a fully rounded pill with an optional 11 px icon and the text, at most 160 px wide.
class ChipView : public QWidget {
 public:
  static constexpr int maxWidth = 160;
  static constexpr int padding = 8;
  static constexpr int iconGap = 3;

  explicit ChipView(QWidget* parent) : QWidget(parent) {
    setFont(AppTheme::fontOf(11));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  void setChip(const fig::Chip& chip) {
    if (chip == m_chip) return;
    m_chip = chip;
    updateGeometry();
    update();
  }
  const fig::Chip& chip() const { return m_chip; }
  QSize sizeHint() const override {
    const int icon = m_chip.icon ? 11 + iconGap : 0;
    const int text = fontMetrics().horizontalAdvance(m_chip.text);
    // A pixel or two beyond the measured advance, so that a text that fits is never elided.
    return {std::min(maxWidth, 2 * padding + icon + text + 2), 22};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintPill(p, QRectF(rect()), rgb(AppColors::fill));
    int x = padding;
    if (m_chip.icon) {
      p.setFont(MaterialIcon::font(11));
      p.setPen(rgb(AppColors::missingText));
      p.drawText(QRect(x, 0, 11, height()), Qt::AlignCenter, MaterialIcon::glyph(m_chip.icon));
      x += 11 + iconGap;
    }
    p.setFont(font());
    p.setPen(m_chip.color);
    const QRect textRect(x, 0, width() - x - padding, height());
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               fontMetrics().elidedText(m_chip.text, Qt::ElideRight, textRect.width()));
  }

 private:
  fig::Chip m_chip;
};

// A row of chips to tap: the range chips of a chart card and the target chooser. Tapping a chip
// reports it whether or not it is already selected.
class ChipRow : public QWidget {
 public:
  struct Style {
    int px = 11;
    QRgb idleFill = 0;  // 0: clear
    int gap = 4;
  };

  ChipRow(Style style, QWidget* parent) : QWidget(parent), m_style(style) {
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(style.gap);
    m_layout->addStretch(1);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  }

  // Replaces the chips only when the labels differ, so a redraw keeps the buttons.
  void setChips(const QStringList& labels) {
    if (labels == m_labels) return;
    m_labels = labels;
    for (QPushButton* button : std::as_const(m_buttons)) {
      button->hide();
      button->deleteLater();
    }
    m_buttons.clear();
    for (int i = 0; i < labels.size(); ++i) {
      auto* button = new QPushButton(labels[i], this);
      button->setObjectName(QStringLiteral("chip"));
      button->setCheckable(true);
      button->setCursor(Qt::PointingHandCursor);
      button->setFont(AppTheme::fontOf(m_style.px, QFont::Medium));
      button->setFocusPolicy(Qt::TabFocus);
      const QString idle = m_style.idleFill ? colorName(m_style.idleFill) : QStringLiteral("transparent");
      button->setStyleSheet(
          QStringLiteral(
              "QPushButton { color: #8e8e93; background: %1; border: none; border-radius: %2px; padding: 0 %3px;"
              " min-height: %4px; max-height: %4px; }"
              "QPushButton:hover { color: #ffffff; }"
              "QPushButton:checked { color: #ffffff; background: #2c2c2e; }"
              "QPushButton:focus { border: 1px solid #8e8e93; }")
              .arg(idle)
              .arg(m_style.px == 11 ? 10 : 13)
              .arg(m_style.px == 11 ? 8 : 12)
              .arg(m_style.px == 11 ? 20 : 26));
      connect(button, &QPushButton::clicked, this, [this, i] {
        setSelected(m_selected);  // a click toggles; the owner decides what is selected
        if (m_onPick) m_onPick(i);
      });
      m_layout->insertWidget(i, button);
      m_buttons.append(button);
    }
    setSelected(m_selected);
  }
  void setSelected(int index) {
    m_selected = index;
    for (int i = 0; i < m_buttons.size(); ++i) m_buttons[i]->setChecked(i == index);
  }
  void onPick(std::function<void(int)> pick) { m_onPick = std::move(pick); }
  const QList<QPushButton*>& buttons() const { return m_buttons; }

 private:
  Style m_style;
  QHBoxLayout* m_layout;
  QStringList m_labels;
  QList<QPushButton*> m_buttons;
  int m_selected = -1;
  std::function<void(int)> m_onPick;
};

// A row that scrolls sideways: the wheel moves it left and right while it is wider than its view.
class SideScroller : public QScrollArea {
 public:
  explicit SideScroller(QWidget* parent) : QScrollArea(parent) {}

 protected:
  void wheelEvent(QWheelEvent* event) override {
    QScrollBar* bar = horizontalScrollBar();
    if (bar->maximum() <= 0) {
      event->ignore();  // the page scrolls instead
      return;
    }
    const QPoint delta = event->angleDelta();
    bar->setValue(bar->value() - (delta.x() ? delta.x() : delta.y()));
    event->accept();
  }
};

// A red dot, the message and, with a retry action, "重试".
class ErrorRow : public QWidget {
 public:
  explicit ErrorRow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("errorRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new StatusDot(6, rgb(AppColors::error), this), 0, Qt::AlignVCenter);
    m_message = plainLabel({}, 11, QFont::Normal, AppColors::secondaryText, this);
    m_message->setObjectName(QStringLiteral("errorMessage"));
    m_message->setWordWrap(true);
    row->addWidget(m_message, 1);
    m_retry = new TextButton(QStringLiteral("重试"), this);
    m_retry->setObjectName(QStringLiteral("retry"));
    m_retry->setFont(AppTheme::fontOf(12, QFont::Medium));
    row->addWidget(m_retry);
    connect(m_retry, &QPushButton::clicked, this, [this] {
      if (m_onRetry) m_onRetry();
    });
    hide();
  }
  // No message hides the row.
  void setError(const std::optional<QString>& message, std::function<void()> retry) {
    m_onRetry = std::move(retry);
    m_retry->setVisible(bool(m_onRetry));
    if (message) m_message->setText(*message);
    setVisible(message.has_value());
  }

 private:
  QLabel* m_message;
  QPushButton* m_retry;
  std::function<void()> m_onRetry;
};

// A titled chart with range chips, an optional subtitle and legend line and an optional error line.
class ChartCard : public Card {
 public:
  ChartCard(const QString& title, ChartFrame* chart, QWidget* parent) : Card(14, parent), m_chart(chart) {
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
    m_subtitleRow->hide();

    chart->setParent(this);
    body()->addWidget(chart);
    m_error = new ErrorRow(this);
    body()->addWidget(m_error);
  }

  ChipRow* ranges() const { return m_ranges; }
  const ElidedLabel* subtitle() const { return m_subtitle; }
  void setRanges(const QStringList& labels, int selected, std::function<void(int)> pick) {
    m_ranges->setChips(labels);
    m_ranges->setSelected(selected);
    m_ranges->onPick(std::move(pick));
    m_ranges->setVisible(!labels.isEmpty());
  }
  void setSubtitle(const std::optional<QString>& subtitle, const QList<ChartLegend::Entry>& legend) {
    m_subtitle->setText(subtitle.value_or(QString()));
    if (legend != m_legendEntries) {
      m_legendEntries = legend;
      m_legend->setEntries(legend);
    }
    m_subtitleRow->setVisible(subtitle.has_value() || !legend.isEmpty());
  }
  void setError(const std::optional<QString>& error, std::function<void()> retry) {
    m_error->setError(error, std::move(retry));
  }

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
ChartCard* addChartCard(QVBoxLayout* column, const QString& title, ChartFrame* chart, const char* name) {
  chart->setObjectName(QLatin1String(name) + QStringLiteral("Chart"));
  auto* card = new ChartCard(title, chart, column->parentWidget());
  card->setObjectName(QLatin1String(name) + QStringLiteral("Card"));
  column->addWidget(card);
  return card;
}

// A ring of 44 px (stroke 4, round ends) on its track, filled to a percentage.
class Ring : public QWidget {
 public:
  explicit Ring(QWidget* parent) : QWidget(parent) { setFixedSize(44, 44); }
  void set(double fraction, const QColor& color) {
    fraction = std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0);
    if (fraction == m_fraction && color == m_color) return;
    m_fraction = fraction;
    m_color = color;
    update();
  }
  double fraction() const { return m_fraction; }
  const QColor& color() const { return m_color; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    QPen track(rgb(AppColors::fill), 4);
    p.setPen(track);
    p.drawEllipse(r);
    if (m_fraction <= 0) return;
    QPen arc(m_color, 4);
    arc.setCapStyle(Qt::RoundCap);
    p.setPen(arc);
    p.drawArc(r, 90 * 16, -int(std::round(m_fraction * 360 * 16)));
  }

 private:
  double m_fraction = 0;
  QColor m_color = Qt::white;
};

class GaugeView : public Card {
 public:
  explicit GaugeView(QWidget* parent) : Card(12, parent) {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    m_ring = new Ring(this);
    row->addWidget(m_ring, 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(1);
    m_label = plainLabel({}, 11, QFont::Normal, AppColors::secondaryText, this);
    m_value = plainLabel({}, 18, QFont::DemiBold, AppColors::primary, this);
    m_value->setObjectName(QStringLiteral("gaugeValue"));
    m_detail = new ElidedLabel(11, QFont::Normal, rgb(AppColors::secondaryText), this);
    m_detail->setObjectName(QStringLiteral("gaugeDetail"));
    m_note = new ElidedLabel(11, QFont::Normal, rgb(AppColors::missingText), this);
    m_note->setObjectName(QStringLiteral("gaugeNote"));
    for (QWidget* w : std::initializer_list<QWidget*>{m_label, m_value, m_detail, m_note}) lines->addWidget(w);
    row->addLayout(lines, 1);
    body()->addLayout(row);
  }
  void setGauge(const fig::Gauge& gauge) {
    m_label->setText(gauge.label);
    m_value->setText(gauge.value);
    m_detail->setText(gauge.detail);
    // The note keeps its line when empty, so the gauges of a grid stay of one height.
    m_note->setText(gauge.note.value_or(QString()));
    m_ring->set(gauge.percent / 100, fig::ringColor(gauge.percent, gauge.trafficScale));
  }
  const Ring* ring() const { return m_ring; }

 private:
  Ring* m_ring;
  QLabel* m_label;
  QLabel* m_value;
  ElidedLabel* m_detail;
  ElidedLabel* m_note;
};

// A 3 px bar on its track, filled to a fraction.
class UsageBar : public QWidget {
 public:
  explicit UsageBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(3);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  void set(double fraction, const QColor& color) {
    m_fraction = fraction;
    m_color = color;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(rgb(AppColors::fill));
    p.drawRoundedRect(QRectF(rect()), 2, 2);
    p.setBrush(m_color);
    p.drawRoundedRect(QRectF(0, 0, width() * m_fraction, height()), 2, 2);
  }

 private:
  double m_fraction = 0;
  QColor m_color;
};

class PartitionRow : public QWidget {
 public:
  explicit PartitionRow(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* line = new QHBoxLayout;
    line->setSpacing(0);
    m_mount = new ElidedLabel(13, QFont::Medium, Qt::white, this);
    line->addWidget(m_mount, 1);
    m_usage = plainLabel({}, 11, QFont::Normal, AppColors::secondaryText, this);
    line->addWidget(m_usage);
    m_percent = plainLabel({}, 13, QFont::DemiBold, AppColors::primary, this);
    line->addWidget(m_percent);
    column->addLayout(line);
    m_bar = new UsageBar(this);
    column->addWidget(m_bar);
    m_device = new ElidedLabel(11, QFont::Normal, rgb(AppColors::missingText), this);
    column->addWidget(m_device);
  }
  void set(const DiskPartition& partition) {
    const double p = fig::partitionPercent(partition);
    m_mount->setText(partition.mount);
    m_usage->setText(Format::bytesPair(partition.used, partition.total) + QStringLiteral("  "));
    m_percent->setText(Format::fixed(p, 0) + u'%');
    setLabelColor(m_percent, fig::partitionTextColor(p));
    // A partition in use always shows a sliver.
    m_bar->set(std::clamp(p / 100, 0.02, 1.0), fig::usageBarColor(p));
    m_device->setText(partition.fsType ? partition.device + QStringLiteral(" · ") + *partition.fsType
                                       : partition.device);
  }

 private:
  ElidedLabel* m_mount;
  QLabel* m_usage;
  QLabel* m_percent;
  UsageBar* m_bar;
  ElidedLabel* m_device;
};

class DeviceRow : public QWidget {
 public:
  explicit DeviceRow(QWidget* parent) : QWidget(parent) {
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    m_name = new ElidedLabel(13, QFont::Medium, Qt::white, this);
    line->addWidget(m_name, 1);
    auto* figures = new QVBoxLayout;
    figures->setSpacing(1);
    m_rates = plainLabel({}, 11, QFont::Normal, AppColors::primary, this);
    m_rates->setAlignment(Qt::AlignRight);
    m_totals = plainLabel({}, 11, QFont::Normal, AppColors::secondaryText, this);
    m_totals->setAlignment(Qt::AlignRight);
    figures->addWidget(m_rates);
    figures->addWidget(m_totals);
    line->addLayout(figures);
  }
  void set(const NetworkDevice& device) {
    m_name->setText(device.isSelected ? device.name + QStringLiteral("（统计用）") : device.name);
    m_name->setColor(rgb(device.isVirtual ? AppColors::secondaryText : AppColors::primary));
    m_rates->setText(QStringLiteral("↓ ") + Format::bytesShort(device.rateIn) + QStringLiteral("/s  ↑ ") +
                     Format::bytesShort(device.rateOut) + QStringLiteral("/s"));
    m_totals->setText(QStringLiteral("累计 ↓ ") + Format::bytesShort(device.totalIn) + QStringLiteral("  ↑ ") +
                      Format::bytesShort(device.totalOut));
  }
  QString nameText() const { return m_name->text(); }

 private:
  ElidedLabel* m_name;
  QLabel* m_rates;
  QLabel* m_totals;
};

// A titled card of rows that keeps its row widgets while the number of entries stays.
template <typename Row, typename Entry>
class ListCard : public Card {
 public:
  ListCard(const QString& title, QWidget* parent) : Card(14, parent) {
    body()->setSpacing(12);
    body()->addWidget(plainLabel(title, 14, QFont::Medium, AppColors::primary, this));
  }
  void setEntries(const QList<Entry>& entries) {
    while (m_rows.size() > entries.size()) delete m_rows.takeLast();
    while (m_rows.size() < entries.size()) {
      m_rows.append(new Row(this));
      body()->addWidget(m_rows.last());
    }
    for (qsizetype i = 0; i < entries.size(); ++i) m_rows[i]->set(entries[i]);
  }
  const QList<Row*>& rows() const { return m_rows; }

 private:
  QList<Row*> m_rows;
};

bool canDrawFlags() {
  static const bool known = [] {
    const QStringList families = QFontDatabase::families();
    return std::any_of(families.cbegin(), families.cend(),
                       [](const QString& f) { return f.contains(QLatin1String("emoji"), Qt::CaseInsensitive); });
  }();
  return known;
}

class HeaderCard : public Card {
 public:
  explicit HeaderCard(QWidget* parent) : Card(14, parent) {
    setObjectName(QStringLiteral("header"));
    body()->setSpacing(10);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    m_dot = new StatusDot(10, Qt::gray, this);
    line->addWidget(m_dot, 0, Qt::AlignVCenter);
    m_flag = plainLabel({}, 16, QFont::Normal, AppColors::primary, this);
    line->addWidget(m_flag);
    m_name = new ElidedLabel(20, QFont::DemiBold, Qt::white, this);
    m_name->setObjectName(QStringLiteral("headerName"));
    line->addWidget(m_name, 1);
    body()->addLayout(line);
    auto* chips = new QWidget(this);
    m_flow = new FlowLayout(chips, 6);
    body()->addWidget(chips);
  }
  void set(const NodeSnapshot& node, const QDateTime& now) {
    m_dot->setColor(nodeHealthColor(node.health()));
    // Without a font that draws flags the emoji would show as empty boxes.
    const std::optional<QString> flag = canDrawFlags() ? node.flagEmoji() : std::nullopt;
    m_flag->setText(flag.value_or(QString()));
    m_flag->setVisible(flag.has_value());
    m_name->setText(node.name());
    const QList<fig::Chip> chips = fig::headerChips(node, now);
    while (m_chips.size() > chips.size()) delete m_chips.takeLast();
    while (m_chips.size() < chips.size()) {
      m_chips.append(new ChipView(m_flow->parentWidget()));
      m_flow->addWidget(m_chips.last());
    }
    for (qsizetype i = 0; i < chips.size(); ++i) m_chips[i]->setChip(chips[i]);
  }
  QList<fig::Chip> chips() const {
    QList<fig::Chip> out;
    for (const ChipView* chip : m_chips) out.append(chip->chip());
    return out;
  }

 private:
  StatusDot* m_dot;
  QLabel* m_flag;
  ElidedLabel* m_name;
  FlowLayout* m_flow;
  QList<ChipView*> m_chips;
};

const QList<ChartLegend::Entry> kTrafficLegend = {{QStringLiteral("下行"), Qt::white},
                                                  {QStringLiteral("上行"), rgb(AppColors::missingText)}};

QStringList performanceLabels() {
  QStringList labels;
  for (const PerformanceRange r : {PerformanceRange::realtime, PerformanceRange::hour, PerformanceRange::day,
                                   PerformanceRange::week, PerformanceRange::month}) {
    labels.append(performanceRangeLabel(r));
  }
  return labels;
}

class StatusSection : public QWidget {
 public:
  StatusSection(NodeDetailState& state, QWidget* parent) : QWidget(parent), m_state(state) {
    setObjectName(QStringLiteral("statusSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* grid = new QGridLayout;
    grid->setSpacing(10);
    for (int i = 0; i < 4; ++i) {
      m_gauges[i] = new GaugeView(this);
      grid->addWidget(m_gauges[i], i / 2, i % 2);
    }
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

  void set(const NodeSnapshot& node, const NodeTrend* trend, const QDateTime& now) {
    const std::optional<TrafficSummary> summary =
        m_state.traffic() ? m_state.traffic()->summary : std::optional<TrafficSummary>();
    m_gauges[0]->setGauge(fig::cpuGauge(node));
    m_gauges[1]->setGauge(fig::memoryGauge(node));
    m_gauges[2]->setGauge(fig::diskGauge(node));
    m_gauges[3]->setGauge(fig::trafficGauge(node, summary));
    setTraffic();
    setLoad(trend, now);
    setBandwidth(node, trend, now);
    m_disks->setEntries(node.partitions());
    m_disks->setVisible(!node.partitions().isEmpty());
    m_devices->setEntries(node.devices());
    m_devices->setVisible(!node.devices().isEmpty());
  }

 private:
  void setTraffic() {
    const TrafficRange range = m_state.trafficRange();
    const QList<ChartPoint> points = m_state.traffic() ? m_state.traffic()->of(range) : QList<ChartPoint>();
    m_traffic->setRanges({trafficRangeLabel(TrafficRange::hours), trafficRangeLabel(TrafficRange::days),
                          trafficRangeLabel(TrafficRange::months)},
                         int(range), [this](int i) { m_state.setTrafficRange(TrafficRange(i)); });
    m_traffic->setSubtitle(
        fig::trafficSubtitle(points, m_state.traffic() ? m_state.traffic()->todayUsed : std::nullopt), kTrafficLegend);
    StackedBarChart::Options options;
    options.points = points;
    options.timeFormat = [range](const QDateTime& t) { return fig::trafficTimeLabel(range, t); };
    options.emptyText = m_state.trafficLoading() ? QStringLiteral("加载中") : QStringLiteral("暂无历史数据");
    options.height = 150;
    options.valueFormat = [](double v) { return Format::bytesShort(v); };
    options.firstLabel = QStringLiteral("↓");
    options.secondLabel = QStringLiteral("↑");
    options.showSecond = true;
    m_trafficChart->setOptions(std::move(options));
    m_traffic->setError(m_state.trafficError(), [this] {
      QCoro::Task<> loading = m_state.loadTraffic(true);
      Q_UNUSED(loading);
    });
  }

  // Points of a card on `range`: the trend for realtime, else the stored answer (or none).
  QList<ChartPoint> pointsOf(PerformanceRange range, const NodeTrend* trend, const QDateTime& now, bool network) const {
    if (range == PerformanceRange::realtime) return fig::realtimePoints(trend, now, network);
    const PerformanceHistory* history = m_state.performance(range);
    if (!history) return {};
    return network ? history->bandwidth : history->load;
  }

  QString emptyTextOf(PerformanceRange range) const {
    if (m_state.performanceLoading(range)) return QStringLiteral("加载中");
    return range == PerformanceRange::realtime ? QStringLiteral("正在收集实时数据") : QStringLiteral("暂无历史数据");
  }

  std::function<void()> retryOf(PerformanceRange range) {
    return [this, range] {
      QCoro::Task<> loading = m_state.loadPerformance(range, true);
      Q_UNUSED(loading);
    };
  }

  void setLoad(const NodeTrend* trend, const QDateTime& now) {
    const PerformanceRange range = m_state.loadRange();
    TrendLineChart::Options options;
    options.points = pointsOf(range, trend, now, false);
    const bool swap = range != PerformanceRange::realtime && fig::hasSwap(options.points);
    QList<ChartLegend::Entry> legend = {{QStringLiteral("CPU"), Qt::white},
                                        {QStringLiteral("内存"), rgb(AppColors::secondaryText)}};
    options.series = {ChartSeries{QStringLiteral("CPU"), Qt::white,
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

  void setBandwidth(const NodeSnapshot& node, const NodeTrend* trend, const QDateTime& now) {
    const PerformanceRange range = m_state.bandwidthRange();
    TrendLineChart::Options options;
    options.points = pointsOf(range, trend, now, true);
    options.series = {ChartSeries{QStringLiteral("下行"), Qt::white,
                                  [](const ChartPoint& p, qsizetype) { return std::optional(p.value); }},
                      ChartSeries{QStringLiteral("上行"), rgb(AppColors::secondaryText),
                                  [](const ChartPoint& p, qsizetype) { return p.value2; }}};
    options.valueFormat = [](double v) { return Format::bpsShort(v); };
    options.timeFormat = [range](const QDateTime& t) { return fig::performanceTimeLabel(range, t); };
    options.minTop = 0;
    options.emptyText = emptyTextOf(range);
    options.height = 150;
    m_bandwidthChart->setOptions(std::move(options));
    m_bandwidth->setRanges(performanceLabels(), int(range),
                           [this](int i) { m_state.selectBandwidthRange(PerformanceRange(i)); });
    m_bandwidth->setSubtitle(
        QStringLiteral("当前 ↓ ") + Format::bpsShort(node.netInRate()) + QStringLiteral(" · ↑ ") +
            Format::bpsShort(node.netOutRate()),
        {{QStringLiteral("下行"), Qt::white}, {QStringLiteral("上行"), rgb(AppColors::secondaryText)}});
    m_bandwidth->setError(m_state.performanceError(range), retryOf(range));
  }

  NodeDetailState& m_state;
  GaugeView* m_gauges[4];
  StackedBarChart* m_trafficChart;
  ChartCard* m_traffic;
  TrendLineChart* m_loadChart;
  ChartCard* m_load;
  TrendLineChart* m_bandwidthChart;
  ChartCard* m_bandwidth;
  ListCard<PartitionRow, DiskPartition>* m_disks;
  ListCard<DeviceRow, NetworkDevice>* m_devices;
};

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

const QList<QualityRange> kQualityRanges = {QualityRange::hour, QualityRange::sixHours, QualityRange::day,
                                            QualityRange::week, QualityRange::month};

class NetworkSection : public QWidget {
 public:
  NetworkSection(NodeDetailState& state, QWidget* parent) : QWidget(parent), m_state(state) {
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
    m_loss->setRanges({}, -1, {});
  }

  void set(const NodeSnapshot& node) {
    setTargetRow();
    const QualityKey key = m_state.qualityKey();
    const QualityHistory* history = m_state.quality(key);
    const fig::QualityAverages averages = fig::qualityAverages(history);
    m_avgLatency->set(fig::latencyFigure(averages.latency));
    m_avgLoss->set(fig::lossFigure(averages.loss));
    m_current->set(fig::latencyFigure(node.quality() ? node.quality()->latencyMs : std::nullopt));

    const QualityRange range = key.range;
    const auto label = [range](const QDateTime& t) { return fig::qualityTimeLabel(range, t); };
    const QString empty = m_state.qualityLoading(key) ? QStringLiteral("加载中") : QStringLiteral("暂无数据");
    QList<ChartPoint> latencyPoints;
    QList<ChartPoint> lossPoints;
    if (history) {
      for (const ChartPoint& p : history->points) {
        if (p.value > 0) latencyPoints.append(p);
        if (p.value2) lossPoints.append(p);
      }
    }
    TrendLineChart::Options latency;
    latency.points = std::move(latencyPoints);
    latency.series = {ChartSeries{QStringLiteral("延迟"), Qt::white,
                                  [](const ChartPoint& p, qsizetype) { return std::optional(p.value); }}};
    latency.valueFormat = [](double v) { return Format::fixed(v, 0) + QStringLiteral("ms"); };
    latency.timeFormat = label;
    latency.minTop = 0;
    latency.thresholds = {{100, rgb(AppColors::warning)}, {200, rgb(AppColors::error)}};
    latency.emptyText = empty;
    latency.height = 150;
    m_latencyChart->setOptions(std::move(latency));
    QStringList labels;
    for (const QualityRange r : kQualityRanges) labels.append(qualityRangeLabel(r));
    m_latency->setRanges(labels, int(kQualityRanges.indexOf(range)),
                         [this](int i) { m_state.selectQualityRange(kQualityRanges[i]); });
    m_latency->setError(m_state.qualityError(key), [this] {
      QCoro::Task<> loading = m_state.loadQuality(true);
      Q_UNUSED(loading);
    });

    TrendLineChart::Options loss;
    loss.points = std::move(lossPoints);
    loss.series = {ChartSeries{QStringLiteral("丢包"), rgb(AppColors::secondaryText),
                               [](const ChartPoint& p, qsizetype) { return p.value2; }}};
    loss.valueFormat = [](double v) { return Format::fixed(v, 0) + u'%'; };
    loss.timeFormat = label;
    loss.minTop = 10;
    loss.thresholds = {{10, rgb(AppColors::error)}};
    loss.emptyText = empty;
    loss.height = 110;
    m_lossChart->setOptions(std::move(loss));
  }

 private:
  void setTargetRow() {
    const bool failed = m_state.targetsError().has_value();
    m_targetsError->setError(m_state.targetsError(), [this] {
      QCoro::Task<> loading = m_state.loadTargets(true);
      Q_UNUSED(loading);
    });
    const std::optional<QList<MonitorTarget>>& targets = m_state.targets();
    const bool none = targets && targets->isEmpty();
    m_chooser->setVisible(!failed && !none);
    m_hint->setVisible(!failed && none);
    QStringList labels{QStringLiteral("全部目标")};
    m_targetIds.clear();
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

  NodeDetailState& m_state;
  ErrorRow* m_targetsError;
  QScrollArea* m_chooser;
  ChipRow* m_pills;
  QStringList m_targetIds;
  Card* m_hint;
  MetricView* m_avgLatency;
  MetricView* m_avgLoss;
  MetricView* m_current;
  TrendLineChart* m_latencyChart;
  ChartCard* m_latency;
  TrendLineChart* m_lossChart;
  ChartCard* m_loss;
};

}  // namespace node_detail

using namespace node_detail;

namespace {

QToolButton* appBarAction(char16_t icon, const QString& tip, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setIcon(MaterialIcon::icon(icon, rgb(AppColors::secondaryText), 22));
  button->setIconSize(QSize(22, 22));
  button->setToolTip(tip);
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

}  // namespace

NodeDetailPage::NodeDetailPage(QString sid, NodeStore& store, PanelSession& session, QWidget* parent)
    : QWidget(parent), m_sid(std::move(sid)), m_store(&store), m_session(&session) {
  setObjectName(QStringLiteral("nodeDetailPage"));
  setBackgroundRole(QPalette::Window);
  setAutoFillBackground(true);
  m_state = new NodeDetailState(m_sid, std::make_shared<DetailApi>(PanelApi(session)), this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* bar = new QWidget(this);
  bar->setProperty("themeRole", QStringLiteral("appBar"));
  bar->setAttribute(Qt::WA_StyledBackground);
  auto* barLayout = new QHBoxLayout(bar);
  barLayout->setContentsMargins(8, 8, 12, 8);
  barLayout->setSpacing(4);
  auto* back = appBarAction(MaterialIcon::arrowBack, QStringLiteral("返回"), bar);
  back->setObjectName(QStringLiteral("back"));
  back->setIcon(MaterialIcon::icon(MaterialIcon::arrowBack, Qt::white, 22));
  connect(back, &QToolButton::clicked, this, [this] {
    if (Navigator* navigator = Navigator::of(this)) navigator->pop();
  });
  barLayout->addWidget(back);
  m_title = new ElidedLabel(AppTheme::appBarTitlePx, QFont::DemiBold, Qt::white, bar);
  m_title->setObjectName(QStringLiteral("title"));
  barLayout->addWidget(m_title, 1);
  m_terminal = appBarAction(MaterialIcon::terminal, QStringLiteral("终端"), bar);
  m_terminal->setObjectName(QStringLiteral("terminal"));
  connect(m_terminal, &QToolButton::clicked, this, [this] {
    Navigator* navigator = Navigator::of(this);
    if (!navigator || !m_session || !m_store) return;
    const std::optional<NodeSnapshot> node = m_store->node(m_sid);
    if (!node) return;
    navigator->push(new TerminalPage(node->sid(), node->name(), *m_session));
  });
  barLayout->addWidget(m_terminal);
  m_refresh = appBarAction(MaterialIcon::refresh, QStringLiteral("刷新"), bar);
  m_refresh->setObjectName(QStringLiteral("refresh"));
  connect(m_refresh, &QToolButton::clicked, this, &NodeDetailPage::refresh);
  barLayout->addWidget(m_refresh);
  layout->addWidget(bar);
  auto* f5 = new QShortcut(QKeySequence::Refresh, this);
  f5->setContext(Qt::WidgetWithChildrenShortcut);
  connect(f5, &QShortcut::activated, this, &NodeDetailPage::refresh);

  m_body = new QStackedWidget(this);
  m_missing = plainLabel(QStringLiteral("节点已离线或不存在"), 14, QFont::Normal, AppColors::secondaryText, m_body);
  m_missing->setObjectName(QStringLiteral("missing"));
  m_missing->setAlignment(Qt::AlignCenter);
  m_body->addWidget(m_missing);

  m_scroll = new QScrollArea(m_body);
  m_scroll->setObjectName(QStringLiteral("scroll"));
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setWidgetResizable(true);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The page's own black shows through the list, wherever no card covers it.
  m_scroll->viewport()->setAutoFillBackground(false);
  auto* content = new QWidget(m_scroll);
  content->setObjectName(QStringLiteral("content"));
  content->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 8, 16, 24);
  column->setSpacing(12);
  m_header = new HeaderCard(content);
  column->addWidget(m_header);
  m_picker = new SegmentedControl({QStringLiteral("状态"), QStringLiteral("网络质量"), QStringLiteral("IP")}, content);
  m_picker->setObjectName(QStringLiteral("sections"));
  m_picker->setCompact(true);
  connect(m_picker, &SegmentedControl::currentIndexChanged, this, [this](int index) { selectSection(Section(index)); });
  column->addWidget(m_picker);
  m_status = new StatusSection(*m_state, content);
  column->addWidget(m_status);
  m_network = new NetworkSection(*m_state, content);
  m_network->hide();
  column->addWidget(m_network);
  m_ipTab = new IpTabController(session, m_sid, this);
  m_ip = new IpSection(m_ipTab, content);
  m_ip->setObjectName(QStringLiteral("ipSection"));
  m_ip->hide();
  column->addWidget(m_ip);
  column->addStretch(1);
  m_scroll->setWidget(content);
  m_body->addWidget(m_scroll);
  layout->addWidget(m_body, 1);

  connect(m_state, &NodeDetailState::changed, this, &NodeDetailPage::scheduleUpdate);
  // Under a pushed page (its terminal) it follows no frame, and catches up when shown again.
  auto* latest = new ShownRefresh(this, [this] { showLatest(); });
  connect(&store, &NodeStore::changed, latest, &ShownRefresh::request);
  // A store or session that goes away leaves the page with no node or no connection.
  connect(&store, &QObject::destroyed, this, &NodeDetailPage::scheduleUpdate);
  connect(&session, &PanelSession::changed, this, &NodeDetailPage::showLatest);
  connect(&session, &QObject::destroyed, this, &NodeDetailPage::scheduleUpdate);

  showLatest();
  QCoro::Task<> traffic = m_state->loadTraffic();
  Q_UNUSED(traffic);
}

NodeDetailPage::~NodeDetailPage() { m_ipTab->dispose(); }

QString NodeDetailPage::titleText() const { return m_title->text(); }

void NodeDetailPage::selectSection(Section section) {
  m_section = section;
  {
    // The picker reports its own changes here; this one is ours.
    const QSignalBlocker quiet(m_picker);
    m_picker->setCurrentIndex(int(section));
  }
  m_status->setVisible(section == Section::status);
  m_network->setVisible(section == Section::network);
  m_ip->setVisible(section == Section::ip);
  if (section == Section::network) m_state->openNetwork();
  if (section == Section::ip) m_ipTab->load();
  showLatest();
}

void NodeDetailPage::refresh() {
  switch (m_section) {
    case Section::status: m_state->refreshStatus(); break;
    case Section::network: m_state->refreshNetwork(); break;
    case Section::ip: m_ipTab->load(true); break;
  }
}

// State changes come in bursts (a load's start and end, several loads at once): one update per turn.
void NodeDetailPage::scheduleUpdate() {
  if (m_updateQueued) return;
  m_updateQueued = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        m_updateQueued = false;
        showLatest();
      },
      Qt::QueuedConnection);
}

void NodeDetailPage::showLatest() {
  const std::optional<NodeSnapshot> node = m_store ? m_store->node(m_sid) : std::nullopt;
  updateAppBar(node);
  if (!node) {
    m_body->setCurrentWidget(m_missing);
    return;
  }
  m_header->set(*node, QDateTime::currentDateTime());
  updateSection(*node);
  m_body->setCurrentWidget(m_scroll);
}

void NodeDetailPage::updateAppBar(const std::optional<NodeSnapshot>& node) {
  m_title->setText(node ? node->name() : QStringLiteral("节点详情"));
  const std::optional<PanelConnectionInfo> connection = m_session ? m_session->connectionInfo() : std::nullopt;
  const bool readonly = connection && connection->isReadonly;
  m_terminal->setVisible(node && node->online() && !readonly);
}

void NodeDetailPage::updateSection(const NodeSnapshot& node) {
  switch (m_section) {
    case Section::status: {
      const std::shared_ptr<const NodeTrend> trend = m_store ? m_store->trend(m_sid) : nullptr;
      m_status->set(node, trend.get(), QDateTime::currentDateTime());
      break;
    }
    case Section::network: m_network->set(node); break;
    case Section::ip: break;
  }
}
