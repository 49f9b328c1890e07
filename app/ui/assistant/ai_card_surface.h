// Stand-in until the card views land; replaced by them.
#pragma once
#include <QWidget>
class AiCardSurface : public QWidget {
  Q_OBJECT
 public:
  explicit AiCardSurface(QWidget* child, QWidget* parent = nullptr);
  QWidget* child() const { return m_child; }

 private:
  QWidget* m_child;
};
