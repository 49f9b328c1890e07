/*
 * Builds the rounded card: a vertical layout inset equally on every side, and a paint routine that
 * fills the widget with the card colour.
 */
#include "ui/detail/detail_card.h"

#include <QPainter>

namespace node_detail {

Card::Card(int insets, QWidget* parent) : QWidget(parent) {
  m_layout = new QVBoxLayout(this);
  m_layout->setContentsMargins(insets, insets, insets, insets);
  m_layout->setSpacing(8);
}

void Card::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // No pen, so the fill alone forms the edge.
  p.setPen(Qt::NoPen);
  p.setBrush(rgb(AppColors::card));
  p.drawRoundedRect(QRectF(rect()), 16, 16);
}

}  // namespace node_detail
