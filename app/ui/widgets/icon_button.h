#pragma once

#include <QColor>
#include <QToolButton>

// The round icon button of the app bars (and of the icons over a field or a row): a glyph on the
// background, a round fill under the mouse and while pressed, and a round outline only while the
// keyboard drives the focus. 40 by 40 with a 22 px glyph unless the owner sets other sizes.
class IconButton : public QToolButton {
  Q_OBJECT
 public:
  IconButton(char16_t glyph, const QColor& color, const QString& tip, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};
