/*
 * Draws a status gauge as a card: a fixed-size ring on the left and four stacked lines of text on
 * the right. setGauge copies the gauge's label, value, detail and note into the text widgets. It
 * then passes the percentage divided by 100 to the ring, with a colour that ringColor picks from
 * the percentage and the traffic scale. The ring clamps that fraction and repaints only when the
 * fraction or colour has changed.
 */
#include "ui/detail/gauge_view.h"

#include "theme/app_colors.h"
#include "ui/detail/detail_style.h"
#include "ui/detail/elided_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace fig = detail_figures;

namespace node_detail {

// A ring of 44 px (stroke 4, round ends) on its track, filled to a percentage.
class Ring : public QWidget {
 public:
  explicit Ring(QWidget* parent) : QWidget(parent) { setFixedSize(44, 44); }
  void set(double fraction, const QColor& color) {
    // Non-finite input such as NaN or infinity counts as 0, and the result is clamped to 0..1, so
    // 1.5 draws a full ring and -0.2 an empty one.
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
    // The circle is inset by half the 4 px stroke, so the pen stays inside the 44 px widget.
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    QPen track(rgb(AppColors::fill), 4);
    p.setPen(track);
    p.drawEllipse(r);
    if (m_fraction <= 0) return;
    QPen arc(m_color, 4);
    arc.setCapStyle(Qt::RoundCap);
    p.setPen(arc);
    // Qt angles are in 1/16 of a degree. The arc starts at 90° (twelve o'clock), and a negative
    // span runs clockwise, so a fraction of 0.25 gives -1440, a quarter turn.
    p.drawArc(r, 90 * 16, -int(std::round(m_fraction * 360 * 16)));
  }

 private:
  double m_fraction = 0;
  QColor m_color = AppColors::color(AppColors::primary);
};

GaugeView::GaugeView(QWidget* parent) : Card(12, parent) {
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

void GaugeView::setGauge(const fig::Gauge& gauge) {
  m_label->setText(gauge.label);
  m_value->setText(gauge.value);
  m_detail->setText(gauge.detail);
  // The note keeps its line when empty, so the gauges of a grid stay of one height.
  m_note->setText(gauge.note.value_or(QString()));
  m_ring->set(gauge.percent / 100, fig::ringColor(gauge.percent, gauge.trafficScale));
}

}  // namespace node_detail
