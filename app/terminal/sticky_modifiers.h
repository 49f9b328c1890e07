#pragma once

#include <QString>

// Ctrl and Alt armed for the next input unit only, then released.
struct StickyModifiers {
  enum class State { off, once };

  State ctrl = State::off;
  State alt = State::off;

  bool isIdle() const { return ctrl == State::off && alt == State::off; }
  // The input with the armed modifiers applied to its first unit (an escape sequence is one unit,
  // other text one unit per character); the rest passes unchanged. Unchanged when nothing is armed.
  QString apply(const QString& text);
};
