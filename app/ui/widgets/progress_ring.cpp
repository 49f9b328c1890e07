/*
 * Draws an open arc that turns while the ring is shown. A 16 ms timer, started by the show event
 * and stopped by the hide event, steps the arc's start angle and repaints.
 */
#include "ui/widgets/progress_ring.h"

#include <QPainter>

ProgressRing::ProgressRing(int diameter, QColor color, QWidget* parent)
    : QWidget(parent), m_diameter(diameter), m_color(color) {
  setFixedSize(diameter, diameter);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Each tick moves the start by 8 degrees, so one full turn takes 45 ticks, about 0.72 s.
  m_timer.setInterval(16);
  connect(&m_timer, &QTimer::timeout, this, [this] {
    m_angle = (m_angle + 8) % 360;
    update();
  });
}

QSize ProgressRing::sizeHint() const { return {m_diameter, m_diameter}; }

void ProgressRing::showEvent(QShowEvent*) { m_timer.start(); }
void ProgressRing::hideEvent(QHideEvent*) { m_timer.stop(); }

void ProgressRing::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal stroke = 2.0;
  QPen pen(m_color, stroke);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  // The pen width is inset on every side so the round caps stay inside the widget. QPainter takes
  // angles in sixteenths of a degree, so the arc spans 270 degrees, and the negated start makes it
  // turn clockwise.
  const QRectF r = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
  p.drawArc(r, -m_angle * 16, 270 * 16);
}
