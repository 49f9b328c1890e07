#include "ui/assistant/ai_confirmation_card.h"
#include <QHBoxLayout>
#include <QPushButton>
AiConfirmationCard::AiConfirmationCard(AiApprovalPointer approval, std::function<void(bool run)> onDecision, bool live,
                                       QWidget* parent)
    : QWidget(parent), m_onDecision(std::move(onDecision)) {
  auto* l = new QHBoxLayout(this);
  m_skip = new QPushButton(QStringLiteral("不执行"), this);
  m_run = new QPushButton(QStringLiteral("执行"), this);
  l->addWidget(m_skip);
  l->addWidget(m_run);
  connect(m_skip, &QPushButton::clicked, this, [this] {
    if (m_onDecision) m_onDecision(false);
  });
  connect(m_run, &QPushButton::clicked, this, [this] {
    if (m_onDecision) m_onDecision(true);
  });
  setApproval(std::move(approval), live);
}
void AiConfirmationCard::setApproval(AiApprovalPointer approval, bool live) {
  m_approval = std::move(approval);
  const bool on = live && m_approval->state == AiApprovalState::pending;
  m_skip->setEnabled(on);
  m_run->setEnabled(on);
}
void AiConfirmationCard::setOnDecision(std::function<void(bool run)> onDecision) {
  m_onDecision = std::move(onDecision);
}
