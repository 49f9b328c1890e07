#pragma once

#include <QColor>
#include <QWidget>

// A filled circle of one colour, `margin` pixels clear of the widget's edges on every side.
class StatusDot : public QWidget {
 public:
  StatusDot(int diameter, QColor color, QWidget* parent = nullptr, int margin = 0);

  void setColor(const QColor& color);
  QColor color() const { return m_color; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor m_color;
  int m_margin;
};
