#pragma once

#include <QWidget>

// The full-width rounded dark panel around one child: every assistant card, and the tab's greeting,
// reasoning, tool steps and turn errors.
class AiCardSurface : public QWidget {
  Q_OBJECT

 public:
  explicit AiCardSurface(QWidget* child, QWidget* parent = nullptr);  // reparents and owns child
  QWidget* child() const { return m_child; }

  static constexpr int padding = 14;
  static constexpr int radius = 16;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* m_child;
};
