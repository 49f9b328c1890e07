/*
 * Draws a two-state switch on top of the button's checkable state. The button keeps the checked
 * flag, and m_position, from 0 to 1, is where the thumb is drawn along the track. State changes
 * made in code arrive through checkStateSet, and clicks and keys arrive through nextCheckState;
 * both hand off to moveThumb. moveThumb either sets m_position at once or has the one shared
 * animation drive it. paintEvent then reads m_position and the down, hover and enabled flags to
 * draw the focus ring, track, halo and thumb.
 */
#include "theme/toggle_switch.h"

#include "theme/app_colors.h"
#include "theme/focus_ring.h"
#include "theme/push_button.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace {
constexpr int kTrackWidth = 52;
constexpr int kTrackHeight = 32;
constexpr int kRing = 3;  // room around the track for the focus ring
// Thumb diameters in pixels; paintEvent uses the pressed size over both others, whatever the
// checked state.
constexpr qreal kThumbOn = 24;
constexpr qreal kThumbOff = 16;
constexpr qreal kThumbPressed = 28;
}  // namespace

// Each animation value is copied into m_position and schedules a repaint; this connection is the
// only path by which the animation moves the thumb.
ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent), m_animation(new QVariantAnimation(this)) {
  setCheckable(true);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  m_animation->setDuration(150);
  m_animation->setEasingCurve(QEasingCurve::OutCubic);
  connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    m_position = v.toReal();
    update();
  });
}

// Every change of the state moves the thumb, also one made with the signals blocked.
void ToggleSwitch::checkStateSet() {
  QAbstractButton::checkStateSet();
  // A hidden switch jumps straight to its end position, so a switch set up before it is shown does
  // not animate.
  moveThumb(isVisible());
}

void ToggleSwitch::nextCheckState() {
  QAbstractButton::nextCheckState();
  moveThumb(isVisible());
}

void ToggleSwitch::setOnTrack(QRgb rgb) {
  m_onTrack = rgb;
  update();
}

// The track plus kRing on each side: 58 by 38 pixels.
QSize ToggleSwitch::sizeHint() const { return {kTrackWidth + 2 * kRing, kTrackHeight + 2 * kRing}; }

QSize ToggleSwitch::minimumSizeHint() const { return sizeHint(); }

void ToggleSwitch::moveThumb(bool animated) {
  const qreal target = isChecked() ? 1 : 0;
  // A repeated request toward the target that the running animation already heads for is ignored,
  // so the thumb keeps moving instead of restarting.
  if (m_animation->state() == QAbstractAnimation::Running && m_animation->endValue().toReal() == target) return;
  m_animation->stop();
  if (!animated) {
    m_position = target;
    update();
    return;
  }
  // Starting from the current m_position lets a reversal turn back from wherever the thumb is.
  m_animation->setStartValue(m_position);
  m_animation->setEndValue(target);
  m_animation->start();
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) p.setOpacity(0.38);

  const QRectF track((width() - kTrackWidth) / 2.0, (height() - kTrackHeight) / 2.0, kTrackWidth, kTrackHeight);
  const qreal radius = kTrackHeight / 2.0;
  const bool on = isChecked();

  if (FocusRing::visible(this)) {
    p.setPen(QPen(AppColors::color(AppColors::secondaryText), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(track.adjusted(-2, -2, 2, 2), radius + 2, radius + 2);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(AppColors::color(on ? m_onTrack : AppColors::fill));
  p.drawRoundedRect(track, radius, radius);

  const qreal diameter = isDown() ? kThumbPressed : (on ? kThumbOn : kThumbOff);
  // The thumb's centre travels between the centres of the two round ends.
  const qreal left = track.left() + radius;
  // At the hinted size the track spans x 3 to 55, so the centre runs from 19 to 39, and an
  // m_position of 0.5 puts it at 29.
  const qreal right = track.right() - radius;
  const QPointF centre(left + (right - left) * m_position, track.center().y());
  if (m_hovered && isEnabled()) {
    p.setBrush(QColor::fromRgba(on ? 0x1F000000 : 0x1FFFFFFF));
    // The halo is drawn first, 6 px wider in radius, so only a ring of it shows around the thumb.
    p.drawEllipse(centre, diameter / 2 + 6, diameter / 2 + 6);
  }
  p.setBrush(AppColors::color(on ? AppColors::onPrimary : AppColors::secondaryText));
  p.drawEllipse(centre, diameter / 2, diameter / 2);
}

void ToggleSwitch::keyPressEvent(QKeyEvent* event) {
  if (!clickOnEnter(*this, event)) QAbstractButton::keyPressEvent(event);
}

void ToggleSwitch::enterEvent(QEnterEvent* event) {
  m_hovered = true;
  update();
  QAbstractButton::enterEvent(event);
}

void ToggleSwitch::leaveEvent(QEvent* event) {
  m_hovered = false;
  update();
  QAbstractButton::leaveEvent(event);
}
