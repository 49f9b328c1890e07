#pragma once

#include <QColor>
#include <QToolButton>

// The round icon button of the app bars: a glyph on the bar's background, a round fill under the
// mouse and while pressed, and a round outline only while the keyboard drives the focus.
class IconButton : public QToolButton {
  Q_OBJECT
 public:
  IconButton(char16_t glyph, const QColor& color, const QString& tip, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};
