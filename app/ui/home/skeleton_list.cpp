/*
 * Paints a column of rounded placeholder blocks whose opacity is driven by one animation. The
 * animation runs only while the widget is shown and reverses direction each time it ends, so the
 * opacity swings back and forth between its start and end values.
 */
#include "ui/home/skeleton_list.h"

#include "theme/app_colors.h"

#include <QPainter>
#include <QVariantAnimation>

namespace home_page {

SkeletonList::SkeletonList(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("skeleton"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The height is all blocks plus a 10 px gap between each pair: 6 × 112 + 5 × 10 = 722 px.
  setFixedHeight(blocks * blockHeight + (blocks - 1) * 10);
  m_pulse = new QVariantAnimation(this);
  m_pulse->setStartValue(0.6);
  m_pulse->setEndValue(1.0);
  m_pulse->setDuration(900);
  connect(m_pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    m_opacity = v.toReal();
    update();
  });
  connect(m_pulse, &QVariantAnimation::finished, this, [this] {
    // When a run ends, its direction is flipped and it starts again, so it goes up and then back
    // down without a jump.
    m_pulse->setDirection(m_pulse->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                              : QAbstractAnimation::Forward);
    m_pulse->start();
  });
}

bool SkeletonList::isPulsing() const { return m_pulse->state() == QAbstractAnimation::Running; }

void SkeletonList::showEvent(QShowEvent*) {
  // Every show starts again going forward from the low opacity; the "pulsing" property mirrors
  // whether it runs.
  m_pulse->setDirection(QAbstractAnimation::Forward);
  m_pulse->start();
  setProperty("pulsing", true);
}

void SkeletonList::hideEvent(QHideEvent*) {
  m_pulse->stop();
  setProperty("pulsing", false);
}

void SkeletonList::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(m_opacity);
  p.setPen(Qt::NoPen);
  p.setBrush(AppColors::color(AppColors::card));
  // Block i starts at i × 122 px (112 plus the 10 px gap), matching the fixed height.
  for (int i = 0; i < blocks; ++i) p.drawRoundedRect(QRectF(0, i * (blockHeight + 10), width(), blockHeight), 16, 16);
}

}  // namespace home_page
