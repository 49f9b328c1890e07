#include "theme/terminal_theme.h"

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
  f.setFixedPitch(true);
  f.setKerning(false);
  f.setPixelSize(pixelSize);
  return f;
}

QColor TerminalTheme::stateColor(TerminalSessionState state) {
  switch (state) {
    case TerminalSessionState::connecting: return QColor::fromRgba(0xFF8E8E93);
    case TerminalSessionState::connected: return QColor::fromRgba(0xFF30D158);
    case TerminalSessionState::reconnecting: return QColor::fromRgba(0xFFFF9F0A);
    case TerminalSessionState::disconnected: return QColor::fromRgba(0xFF636366);
    case TerminalSessionState::failed: break;
  }
  return QColor::fromRgba(0xFFFF453A);
}
