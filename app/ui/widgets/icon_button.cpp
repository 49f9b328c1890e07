/*
 * Draws a fixed 40 px round icon button. A filled circle shows while it is pressed or hovered, an
 * outline circle shows when the focus ring should be visible, and the icon is centred on top. Key
 * presses go to clickOnEnter first and reach QToolButton only when it declines them.
 */
#include "ui/widgets/icon_button.h"

#include "theme/app_colors.h"
#include "theme/focus_ring.h"
#include "theme/push_button.h"
#include "ui/widgets/material_icon.h"

#include <QPainter>

namespace {
constexpr int kSize = 40;
constexpr int kIconPx = 22;
}  // namespace

IconButton::IconButton(char16_t glyph, const QColor& color, const QString& tip, QWidget* parent) : QToolButton(parent) {
  setIcon(MaterialIcon::icon(glyph, color, kIconPx));
  setIconSize(QSize(kIconPx, kIconPx));
  setToolTip(tip);
  setAccessibleName(tip);
  setAutoRaise(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setFixedSize(kSize, kSize);
  // WA_Hover repaints the widget as the pointer enters and leaves, so the hover fill follows the
  // pointer.
  setAttribute(Qt::WA_Hover);
}

void IconButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts the 1 px outline on whole pixels inside the widget instead of
  // clipping it at the edges.
  const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const bool enabled = isEnabled();
  if (enabled && (isDown() || underMouse())) {
    p.setPen(Qt::NoPen);
    // Pressed takes precedence over hover.
    p.setBrush(AppColors::color(isDown() ? AppColors::pressedFill : AppColors::hoverFill));
    p.drawEllipse(circle);
  }
  if (FocusRing::visible(this)) {
    p.setPen(QPen(AppColors::color(AppColors::secondaryText), 1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(circle);
  }
  const QSize glyph = iconSize();
  const QRect at((width() - glyph.width()) / 2, (height() - glyph.height()) / 2, glyph.width(), glyph.height());
  // In Disabled mode QIcon dims the glyph; a disabled button also gets no fill.
  icon().paint(&p, at, Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled);
}

void IconButton::keyPressEvent(QKeyEvent* event) {
  // Keys that clickOnEnter does not handle fall back to the normal tool-button handling.
  if (!clickOnEnter(*this, event)) QToolButton::keyPressEvent(event);
}
