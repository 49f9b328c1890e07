#include "ui/assistant/ai_card_surface.h"
#include <QVBoxLayout>
AiCardSurface::AiCardSurface(QWidget* child, QWidget* parent) : QWidget(parent), m_child(child) {
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(14, 14, 14, 14);
  l->addWidget(child);
}
