#pragma once

#include "theme/push_button.h"

// The theme's filled button: full available width, 48 high, white with black 14 px semi-bold text,
// grey when disabled (colours and corners come from the theme's style sheet).
class FilledButton : public PushButton {
  Q_OBJECT
 public:
  explicit FilledButton(const QString& text = {}, QWidget* parent = nullptr);
};
