/*
 * Paints a fixed-size antialiased disc inset by the margin: diameter 8 with margin 2 gives a 12×12
 * widget.
 */
#include "theme/status_dot.h"

#include <QPainter>

StatusDot::StatusDot(int diameter, QColor color, QWidget* parent, int margin)
    : QWidget(parent), m_color(color), m_margin(margin) {
  setFixedSize(diameter + 2 * margin, diameter + 2 * margin);
}

void StatusDot::setColor(const QColor& color) {
  // An equal colour skips the repaint.
  if (color == m_color) return;
  m_color = color;
  update();
}

void StatusDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(m_color);
  painter.drawEllipse(QRectF(rect()).adjusted(m_margin, m_margin, -m_margin, -m_margin));
}
