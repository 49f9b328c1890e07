#pragma once

#include "theme/app_colors.h"

#include <QColor>
#include <QTimer>
#include <QWidget>

// An indeterminate spinning ring, shown in place of a busy button's label.
class ProgressRing : public QWidget {
  Q_OBJECT
 public:
  explicit ProgressRing(int diameter = 18, QColor color = AppColors::color(AppColors::primary),
                        QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  int m_diameter;
  QColor m_color;
  int m_angle = 0;
  QTimer m_timer;
};
