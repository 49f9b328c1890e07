#pragma once

#include <QAbstractButton>
#include <QRgb>

class QVariantAnimation;

// The theme's on/off switch, custom painted: on, a black thumb on a white track; off, a grey thumb on a
// dark track; no track outline. Toggles by click, Space, Enter and Return; `toggled` fires once per change.
class ToggleSwitch : public QAbstractButton {
  Q_OBJECT
 public:
  explicit ToggleSwitch(QWidget* parent = nullptr);

  // The track's colour while on (white by default).
  void setOnTrack(QRgb rgb);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void checkStateSet() override;
  void nextCheckState() override;

 private:
  void moveThumb(bool animated);

  QVariantAnimation* m_animation;
  qreal m_position = 0;  // 0 off, 1 on
  QRgb m_onTrack = 0xFFFFFFFF;
  bool m_hovered = false;
};
