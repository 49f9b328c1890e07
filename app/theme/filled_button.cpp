/*
 * Gives the filled button the theme's semi-bold body font and fixed height, and lets it stretch
 * only across the width.
 */
#include "theme/filled_button.h"

#include "theme/app_theme.h"

FilledButton::FilledButton(const QString& text, QWidget* parent) : PushButton(text, parent) {
  setFont(AppTheme::fontOf(AppTheme::bodyPx, QFont::DemiBold));
  setFixedHeight(AppTheme::buttonHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}
