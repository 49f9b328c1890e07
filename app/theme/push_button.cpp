/*
 * Gives the theme's push buttons strong focus, a pointing cursor and focus-ring tracking, and
 * clicks them on Enter or Return through clickOnEnter, which other buttons share.
 */
#include "theme/push_button.h"

#include <QKeyEvent>
#include "theme/focus_ring.h"

PushButton::PushButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  FocusRing::follow(this);  // the theme's sheets outline it only for keyboard focus
}

bool clickOnEnter(QAbstractButton& button, QKeyEvent* event) {
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return false;
  // Keypad Enter carries KeypadModifier, so it counts; Shift+Enter and similar combinations go to
  // the base class.
  if (event->modifiers() != Qt::NoModifier && event->modifiers() != Qt::KeypadModifier) return false;
  if (!event->isAutoRepeat()) button.click();
  // Accepted even on auto-repeat, so a held key clicks once and never reaches the base handler.
  event->accept();
  return true;
}

void PushButton::keyPressEvent(QKeyEvent* event) {
  if (!clickOnEnter(*this, event)) QPushButton::keyPressEvent(event);
}
