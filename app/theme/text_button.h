#pragma once

#include "theme/push_button.h"

// The theme's text button: grey 14 px medium text without a fill (colours from the theme's style sheet).
class TextButton : public PushButton {
  Q_OBJECT
 public:
  explicit TextButton(const QString& text = {}, QWidget* parent = nullptr);
};
