/*
 * Builds the app's single dark theme from AppColors and applies it. buildAppTheme combines the
 * palette from darkPalette, the style-sheet text and the base font at bodyPx. The two apply
 * overloads push that same trio either to the whole application, where Fusion is also set, or to
 * one widget tree.
 */
#include "theme/app_theme.h"

#include "theme/app_colors.h"

#include <QApplication>
#include <QStyleFactory>
#include <QWidget>

namespace {

QPalette darkPalette() {
  const QColor page = AppColors::color(AppColors::page);
  const QColor card = AppColors::color(AppColors::card);
  const QColor fill = AppColors::color(AppColors::fill);
  const QColor white = AppColors::color(AppColors::onSurface);
  const QColor grey = AppColors::color(AppColors::secondaryText);
  const QColor disabled = AppColors::color(AppColors::disabledText);

  QPalette p;
  // Each role gets the same colour in all three groups, so an inactive window looks like an active
  // one; the Disabled group is then overridden below.
  for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    p.setColor(group, QPalette::Window, page);
    p.setColor(group, QPalette::WindowText, white);
    p.setColor(group, QPalette::Base, card);
    p.setColor(group, QPalette::AlternateBase, fill);
    p.setColor(group, QPalette::Text, white);
    p.setColor(group, QPalette::Button, fill);
    p.setColor(group, QPalette::ButtonText, white);
    p.setColor(group, QPalette::BrightText, white);
    p.setColor(group, QPalette::Highlight, AppColors::color(AppColors::primary));
    p.setColor(group, QPalette::HighlightedText, AppColors::color(AppColors::onPrimary));
    p.setColor(group, QPalette::PlaceholderText, grey);
    p.setColor(group, QPalette::ToolTipBase, fill);
    p.setColor(group, QPalette::ToolTipText, white);
    p.setColor(group, QPalette::Link, white);
    p.setColor(group, QPalette::LinkVisited, grey);
    // Fusion draws bevels and frames from these.
    p.setColor(group, QPalette::Light, QColor(0xFF48484A));
    p.setColor(group, QPalette::Midlight, QColor(0xFF3A3A3C));
    p.setColor(group, QPalette::Mid, fill);
    p.setColor(group, QPalette::Dark, card);
    p.setColor(group, QPalette::Shadow, page);
  }
  // Disabled text of every kind becomes white at 38 %, and a disabled highlight drops to the fill
  // colour instead of full white.
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText})
    p.setColor(QPalette::Disabled, role, disabled);
  p.setColor(QPalette::Disabled, QPalette::Highlight, fill);
  return p;
}

// Colours and shapes of the themed widgets; their fonts are set in code so callers can still change them.
const char* const kStyleSheet = R"(
FilledButton {
  background-color: #FFFFFF; color: #000000;
  border: 2px solid transparent; border-radius: 12px; padding: 0px 16px; outline: none;
}
FilledButton:hover { background-color: #EBEBEB; }
FilledButton:pressed { background-color: #E0E0E0; }
FilledButton[focusRing="true"] { border-color: #8E8E93; }
FilledButton:disabled { background-color: #2C2C2E; color: rgba(255, 255, 255, 97); border-color: transparent; }

TextButton {
  background-color: transparent; color: #8E8E93;
  border: 2px solid transparent; border-radius: 12px; padding: 0px 10px; outline: none;
}
TextButton:hover { background-color: rgba(142, 142, 147, 20); }
TextButton:pressed { background-color: rgba(142, 142, 147, 31); }
TextButton[focusRing="true"] { border-color: #8E8E93; }
TextButton:disabled { color: rgba(142, 142, 147, 97); }

TextField {
  background: transparent; border: none; padding: 0px;
  lineedit-password-character: 8226;
  selection-background-color: #FFFFFF; selection-color: #000000;
}

QScrollBar:vertical { background: transparent; width: 8px; margin: 0px; border: none; }
QScrollBar:horizontal { background: transparent; height: 8px; margin: 0px; border: none; }
QScrollBar::handle { background-color: #3A3A3C; border: none; border-radius: 4px; }
QScrollBar::handle:vertical { min-height: 32px; }
QScrollBar::handle:horizontal { min-width: 32px; }
QScrollBar::handle:hover { background-color: #48484A; }
QScrollBar::handle:disabled { background: transparent; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }

QMenu { background-color: #2C2C2E; color: #FFFFFF; border: 1px solid #3A3A3C; padding: 6px 0px; }
QMenu::item { padding: 7px 24px 7px 16px; background: transparent; }
QMenu::item:selected { background-color: #3A3A3C; }
QMenu::item:disabled { color: rgba(255, 255, 255, 97); }
QMenu::separator { height: 1px; background: #3A3A3C; margin: 4px 12px; }

QToolTip { background-color: #2C2C2E; color: #FFFFFF; border: none; padding: 6px 8px; }

*[themeRole="appBar"] { background-color: #000000; color: #FFFFFF; }
QLabel[themeRole="appBarTitle"] { color: #FFFFFF; font-size: 18px; font-weight: 600; }
)";

}  // namespace

// The first family available is used, and the second is the fallback.
QStringList AppTheme::fontFamilies() {
  return {QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Noto Sans CJK SC")};
}

// The size is set in pixels, matching the other sizes in AppTheme, which are logical pixels.
QFont AppTheme::fontOf(int pixelSize, QFont::Weight weight) {
  QFont f;
  f.setFamilies(fontFamilies());
  f.setPixelSize(pixelSize);
  f.setWeight(weight);
  return f;
}

// Fusion is set only if the style factory can create it. The style sheet is applied after the
// palette, and its rules take precedence for the widgets it names.
void AppTheme::apply(QApplication& app) const {
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);
  app.setPalette(palette);
  app.setFont(font);
  app.setStyleSheet(styleSheet);
}

// A null widget is ignored. The widget-level palette, font and sheet affect only that widget and
// its children.
void AppTheme::apply(QWidget* widget) const {
  if (widget == nullptr) return;
  widget->setPalette(palette);
  widget->setFont(font);
  widget->setStyleSheet(styleSheet);
}

AppTheme buildAppTheme() {
  AppTheme theme;
  theme.palette = darkPalette();
  // The sheet contains only ASCII text, so Latin-1 decoding keeps it intact.
  theme.styleSheet = QString::fromLatin1(kStyleSheet);
  theme.font = AppTheme::fontOf(AppTheme::bodyPx);
  return theme;
}
