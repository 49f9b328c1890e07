/*
 * Draws the theme's divider as a line centred in a 1 px strip; it stretches along its orientation
 * and is fixed across it.
 */
#include "theme/divider.h"

#include "theme/app_colors.h"
#include "theme/app_theme.h"

#include <QPainter>

Divider::Divider(Qt::Orientation orientation, QWidget* parent) : QWidget(parent), m_orientation(orientation) {
  if (orientation == Qt::Horizontal) {
    setFixedHeight(AppTheme::dividerSpace);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  } else {
    setFixedWidth(AppTheme::dividerSpace);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  }
}

void Divider::setIndent(int start, int end) {
  m_indentStart = start;
  m_indentEnd = end;
  update();
}

QSize Divider::sizeHint() const {
  return m_orientation == Qt::Horizontal ? QSize(0, AppTheme::dividerSpace) : QSize(AppTheme::dividerSpace, 0);
}

void Divider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal t = AppTheme::dividerThickness;
  // Under right-to-left layout, horizontal indents swap sides so that start stays at the leading
  // edge. E.g. width 100 with indents 16 and 0 draws from x 0 to 84. Vertical lines ignore
  // direction.
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  QRectF line;
  if (m_orientation == Qt::Horizontal) {
    const qreal start = rtl ? m_indentEnd : m_indentStart;
    const qreal end = rtl ? m_indentStart : m_indentEnd;
    // In the 1 px strip, the 0.5 px line starts at (1 - 0.5) / 2 = 0.25.
    line = QRectF(start, (height() - t) / 2, width() - start - end, t);
  } else {
    line = QRectF((width() - t) / 2, m_indentStart, t, height() - m_indentStart - m_indentEnd);
  }
  p.fillRect(line, AppColors::color(AppColors::fill));
}
