// Stand-in until the card views land; replaced by them.
#pragma once
#include <QWidget>
#include "ai/ai_models.h"
class QLabel;
class AiDataCardView : public QWidget {
  Q_OBJECT
 public:
  explicit AiDataCardView(AiCardPointer card, QWidget* parent = nullptr);
  void setCard(AiCardPointer card);
  const AiCardPointer& card() const { return m_card; }

 private:
  AiCardPointer m_card;
  QLabel* m_title;
};
