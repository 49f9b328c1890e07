#include "ui/assistant/ai_data_card_view.h"
#include <QLabel>
#include <QVBoxLayout>
AiDataCardView::AiDataCardView(AiCardPointer card, QWidget* parent) : QWidget(parent) {
  auto* l = new QVBoxLayout(this);
  m_title = new QLabel(this);
  l->addWidget(m_title);
  setCard(std::move(card));
}
void AiDataCardView::setCard(AiCardPointer card) {
  if (card == m_card) return;
  m_card = std::move(card);
  m_title->setText(m_card ? m_card->title : QString());
}
