/*
 * Pads one child widget and paints a filled rounded rectangle behind it, so the child appears on a
 * card.
 */
#include "ui/assistant/ai_card_surface.h"

#include "theme/app_colors.h"

#include <QPainter>
#include <QVBoxLayout>

AiCardSurface::AiCardSurface(QWidget* child, QWidget* parent) : QWidget(parent), m_child(child) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(padding, padding, padding, padding);
  layout->setSpacing(0);
  // With a null child the result is an empty padded card.
  if (m_child) layout->addWidget(m_child);  // reparents it
}

void AiCardSurface::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(AppColors::color(AppColors::card));
  p.drawRoundedRect(QRectF(rect()), radius, radius);
}
