/*
 * Paints a fixed-size pill-shaped button with a Material icon glyph in its centre. The fill
 * follows the press and hover state, and the outline follows the lit flag or a visible focus ring.
 * Hover changes arrive through the enter and leave handlers, which only ask for a repaint.
 */
#include "ui/home/round_button.h"

#include "theme/app_colors.h"
#include "theme/focus_ring.h"
#include "theme/push_button.h"
#include "ui/widgets/material_icon.h"

#include <QKeyEvent>
#include <QPainter>

namespace home_page {

namespace {
QColor c(QRgb argb) { return AppColors::color(argb); }
}  // namespace

RoundButton::RoundButton(char16_t glyph, const QString& tooltip, QSize size, QWidget* parent)
    : QAbstractButton(parent), m_glyph(glyph), m_size(size) {
  setToolTip(tooltip);
  setAccessibleName(tooltip);
  setFixedSize(size);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
}

void RoundButton::setGlyph(char16_t glyph) {
  if (glyph == m_glyph) return;
  m_glyph = glyph;
  update();
}

void RoundButton::setLit(bool lit) {
  if (lit == m_lit) return;
  m_lit = lit;
  update();
}

void RoundButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A half-pixel inset puts the one-pixel antialiased outline on whole pixels; the radius of half
  // the height makes the ends fully round.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const qreal radius = r.height() / 2;
  // Pressed comes before hovered, and hovered before the resting card colour.
  p.setBrush(c(isDown() ? AppColors::fill : (underMouse() ? AppColors::cardHover : AppColors::card)));
  if (m_lit) {
    // The lit outline takes precedence, so on a lit button the focus ring does not show
    // separately.
    p.setPen(QPen(c(AppColors::missingText), 1));
  } else if (FocusRing::visible(this)) {
    p.setPen(QPen(c(AppColors::secondaryText), 1));
  } else {
    p.setPen(Qt::NoPen);
  }
  p.drawRoundedRect(r, radius, radius);
  // Taller buttons get a larger glyph: a 34 px tall button draws 18 px icons, a 26 px one draws 14
  // px.
  const int iconPx = height() > 30 ? 18 : 14;
  p.setFont(MaterialIcon::font(iconPx));
  p.setPen(m_lit ? c(AppColors::primary) : c(AppColors::secondaryText));
  p.drawText(rect(), Qt::AlignCenter, MaterialIcon::glyph(m_glyph));
}

void RoundButton::keyPressEvent(QKeyEvent* event) {
  if (!clickOnEnter(*this, event)) QAbstractButton::keyPressEvent(event);
}

void RoundButton::enterEvent(QEnterEvent* event) {
  update();
  QAbstractButton::enterEvent(event);
}

void RoundButton::leaveEvent(QEvent* event) {
  update();
  QAbstractButton::leaveEvent(event);
}

}  // namespace home_page
