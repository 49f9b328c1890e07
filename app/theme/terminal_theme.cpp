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

QFont TerminalTheme::wideFont(int pixelSize, bool bold) {
  QStringList families = fontFamilies();
  // From the first CJK face on: the Latin faces before it draw no ideographs.
  const qsizetype cjk = families.indexOf(QStringLiteral("Noto Sans Mono CJK SC"));
  families = families.mid(cjk);
  families.insert(int(families.indexOf(QStringLiteral("Noto Color Emoji"))), QStringLiteral("Microsoft YaHei UI"));
  QFont f;
  f.setFamilies(families);
  f.setStyleHint(QFont::Monospace);
  f.setKerning(false);
  f.setPixelSize(qRound(pixelSize * wideScale));
  f.setWeight(bold ? QFont::Bold : QFont::Light);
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
