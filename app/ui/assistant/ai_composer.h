#pragma once

#include "theme/text_area.h"

// The assistant's question field: one line growing to four (then scrolling), wrapping anywhere inside a
// word wider than the field. Enter or the keypad's Enter sends (`submitted`, once per key press, never on
// auto-repeat) and inserts nothing; Shift+Enter inserts a line feed; while an input method is composing,
// Enter only confirms the composition.
class AiComposer : public TextArea {
  Q_OBJECT
 public:
  explicit AiComposer(QWidget* parent = nullptr);

  // An input method shows text that is not committed yet.
  bool composing() const { return m_composing; }

 Q_SIGNALS:
  void submitted();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  bool m_composing = false;
};
