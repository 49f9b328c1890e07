/*
 * Builds QLabels that never read markup and colours them through the WindowText palette role;
 * icon() reuses setColor() for its glyph.
 */
#include "ui/widgets/plain_label.h"

#include "theme/app_theme.h"
#include "ui/widgets/material_icon.h"

#include <QLabel>
#include <QPalette>

QLabel* PlainLabel::make(const QString& text, int px, QFont::Weight weight, QRgb rgb, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Text from outside, such as "<b>", is shown literally rather than as markup.
  label->setTextFormat(Qt::PlainText);
  label->setFont(AppTheme::fontOf(px, weight));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor::fromRgba(rgb));
  label->setPalette(palette);
  return label;
}

void PlainLabel::setColor(QWidget* widget, QRgb rgb) {
  QPalette palette = widget->palette();
  // Skips setPalette when the colour already matches, so nothing changes needlessly.
  if (palette.color(QPalette::WindowText) == QColor::fromRgba(rgb)) return;
  palette.setColor(QPalette::WindowText, QColor::fromRgba(rgb));
  widget->setPalette(palette);
}

QLabel* PlainLabel::icon(char16_t glyph, int px, QRgb rgb, QWidget* parent) {
  auto* label = new QLabel(MaterialIcon::glyph(glyph), parent);
  label->setTextFormat(Qt::PlainText);
  // Uses the icon font, not the theme font, so the code point draws as the icon.
  label->setFont(MaterialIcon::font(px));
  label->setAlignment(Qt::AlignCenter);
  setColor(label, rgb);
  return label;
}
