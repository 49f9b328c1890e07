#pragma once

#include <QWidget>

// The theme's divider: a 0.5 px line in 0xFF2C2C2E taking 1 px of space, horizontal or vertical, with an
// optional indent at both ends.
class Divider : public QWidget {
  Q_OBJECT
 public:
  explicit Divider(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

  void setIndent(int start, int end);
  Qt::Orientation orientation() const { return m_orientation; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Qt::Orientation m_orientation;
  int m_indentStart = 0;
  int m_indentEnd = 0;
};
