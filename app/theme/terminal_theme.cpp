/*
 * Supplies the terminal's fixed palette, its font family list, two fonts built on that list and
 * the colour of each session state. font uses the whole list for ordinary cells. wideFont keeps
 * the list from the first CJK face on, adds one face before the emoji face, and scales and weights
 * the font for full-width cells.
 */
#include "theme/terminal_theme.h"

#include "theme/app_colors.h"

const TerminalPalette& TerminalTheme::standardPalette() {
  // Built once, on first use, and returned by reference, so a TerminalTheme can keep a pointer to
  // it.
  static const TerminalPalette palette{
      AppColors::primary,
      AppColors::fill,
      0xFFE0E0E0,
      AppColors::page,
      {0xFF000000, 0xFFCD3131, 0xFF0DBC79, 0xFFE5E510, 0xFF2472C8, 0xFFBC3FBC, 0xFF11A8CD, 0xFFE5E5E5, 0xFF666666,
       0xFFF14C4C, 0xFF23D18B, 0xFFF5F543, 0xFF3B8EEA, 0xFFD670D6, 0xFF29B8DB, 0xFFFFFFFF}};
  return palette;
}

QStringList TerminalTheme::fontFamilies() {
  return {QStringLiteral("Consolas"),
          QStringLiteral("Menlo"),
          QStringLiteral("Monaco"),
          QStringLiteral("Consolas"),
          QStringLiteral("Liberation Mono"),
          QStringLiteral("Courier New"),
          QStringLiteral("Noto Sans Mono CJK SC"),
          QStringLiteral("Noto Sans Mono CJK TC"),
          QStringLiteral("Noto Sans Mono CJK KR"),
          QStringLiteral("Noto Sans Mono CJK JP"),
          QStringLiteral("Noto Sans Mono CJK HK"),
          QStringLiteral("Noto Color Emoji"),
          QStringLiteral("Noto Sans Symbols"),
          QStringLiteral("monospace"),
          QStringLiteral("sans-serif")};
}

QFont TerminalTheme::font(int pixelSize) {
  QFont f;
  f.setFamilies(fontFamilies());
  f.setStyleHint(QFont::Monospace);
  // With fixed pitch and kerning off, each cell gets the same advance.
  f.setFixedPitch(true);
  f.setKerning(false);
  f.setPixelSize(pixelSize);
  return f;
}

QFont TerminalTheme::wideFont(int pixelSize, bool bold) {
  QStringList families = fontFamilies();
  // From the first CJK face on: the Latin faces before it draw no ideographs.
  const qsizetype cjk = families.indexOf(QStringLiteral("Noto Sans Mono CJK SC"));
  // Keeps "Noto Sans Mono CJK SC" and everything after it: the CJK faces, emoji, symbols and the
  // generic families.
  families = families.mid(cjk);
  // Inserted right before "Noto Color Emoji", after the last CJK face.
  families.insert(int(families.indexOf(QStringLiteral("Noto Color Emoji"))), QStringLiteral("Microsoft YaHei UI"));
  QFont f;
  f.setFamilies(families);
  f.setStyleHint(QFont::Monospace);
  f.setKerning(false);
  // At 14 px, 14 × 0.92 = 12.88, which rounds to 13 px.
  f.setPixelSize(qRound(pixelSize * wideScale));
  f.setWeight(bold ? QFont::Bold : QFont::Light);
  return f;
}

QColor TerminalTheme::stateColor(TerminalSessionState state) {
  switch (state) {
    case TerminalSessionState::connecting: return AppColors::color(AppColors::secondaryText);
    case TerminalSessionState::connected: return AppColors::color(AppColors::success);
    case TerminalSessionState::reconnecting: return AppColors::color(AppColors::warning);
    case TerminalSessionState::disconnected: return AppColors::color(AppColors::offline);
    case TerminalSessionState::failed: break;
  }
  // failed, and any value outside the enum, gets the error colour.
  return AppColors::color(AppColors::error);
}
