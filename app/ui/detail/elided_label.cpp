/*
 * A single-line label that paints its own text, cut with a trailing ellipsis to its current width.
 * Both setters skip work when the value is unchanged. A text change also makes the layout ask for
 * sizeHint again, while a colour change only repaints.
 */
#include "ui/detail/elided_label.h"

#include "theme/app_theme.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace node_detail {

ElidedLabel::ElidedLabel(int px, QFont::Weight weight, QColor color, QWidget* parent)
    : QWidget(parent), m_color(color) {
  setFont(AppTheme::fontOf(px, weight));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
  if (text == m_text) return;
  m_text = text;
  updateGeometry();
  update();
}

void ElidedLabel::setColor(const QColor& color) {
  if (color == m_color) return;
  m_color = color;
  update();
}

// Rounded up: a width rounded down would be a fraction too narrow, and the text shown cut.
QSize ElidedLabel::sizeHint() const {
  const QFontMetricsF m(font());
  return {int(std::ceil(m.horizontalAdvance(m_text))), int(std::ceil(m.height()))};
}

// A zero minimum width lets a layout squeeze the label as far as it likes, and paintEvent then
// elides the text to whatever width is left.
QSize ElidedLabel::minimumSizeHint() const { return {0, QFontMetrics(font()).height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(m_color);
  p.setFont(font());
  const QString shown = fontMetrics().elidedText(m_text, Qt::ElideRight, width());
  p.drawText(rect(), int(m_alignment | Qt::AlignVCenter) | Qt::TextSingleLine, shown);
}

}  // namespace node_detail
