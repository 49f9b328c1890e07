// Stand-in until the card views land; replaced by them.
#pragma once
#include <QWidget>
#include <functional>
#include "ai/ai_models.h"
class QPushButton;
class AiConfirmationCard : public QWidget {
  Q_OBJECT
 public:
  AiConfirmationCard(AiApprovalPointer approval, std::function<void(bool run)> onDecision, bool live,
                     QWidget* parent = nullptr);
  void setApproval(AiApprovalPointer approval, bool live);
  void setOnDecision(std::function<void(bool run)> onDecision);

 private:
  AiApprovalPointer m_approval;
  std::function<void(bool)> m_onDecision;
  QPushButton* m_skip;
  QPushButton* m_run;
};
