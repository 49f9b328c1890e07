/*
 * Medium body font, at least 36 px high, and no wider than its size hint.
 */
#include "theme/text_button.h"

#include "theme/app_theme.h"

TextButton::TextButton(const QString& text, QWidget* parent) : PushButton(text, parent) {
  setFont(AppTheme::fontOf(AppTheme::bodyPx, QFont::Medium));
  setMinimumHeight(36);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}
