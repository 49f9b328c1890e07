#pragma once

#include <QWidget>

class QVariantAnimation;

namespace home_page {

// Six placeholder blocks pulsing between 0.6 and 1.0 opacity (900 ms each way) while shown.
class SkeletonList : public QWidget {
 public:
  static constexpr int blocks = 6;
  static constexpr int blockHeight = 112;

  explicit SkeletonList(QWidget* parent);
  bool isPulsing() const;
  qreal opacity() const { return m_opacity; }

 protected:
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  QVariantAnimation* m_pulse;
  qreal m_opacity = 0.6;
};

}  // namespace home_page
