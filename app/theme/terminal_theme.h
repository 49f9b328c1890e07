#pragma once

#include "terminal/terminal_emulator.h"
#include "terminal/terminal_session.h"

#include <QColor>
#include <QFont>
#include <QStringList>

// How terminals look: the colours of the emulator's palette as the view paints them, the monospaced
// font with its CJK, emoji and symbol fallbacks, and the colour of each connection state.
class TerminalTheme {
 public:
  explicit TerminalTheme(const TerminalPalette& palette = TerminalPalette::standard()) : m_palette(&palette) {}

  QColor cursor() const { return QColor::fromRgba(m_palette->cursor); }
  QColor selection() const { return QColor::fromRgba(m_palette->selection); }
  QColor foreground() const { return QColor::fromRgba(m_palette->foreground); }
  QColor background() const { return QColor::fromRgba(m_palette->background); }
  QColor color(const TerminalColor& color, bool isForeground) const {
    return QColor::fromRgba(m_palette->resolve(color, isForeground));
  }

  // Line height over the font's pixel size.
  static constexpr qreal lineHeight = 1.2;
  // 14 px from 700 px of available width, 13 below.
  static int fontPixelSize(int availableWidth) { return availableWidth >= 700 ? 14 : 13; }
  // "Consolas" first, then what other systems have, the CJK monospaced faces, emoji and symbols.
  static QStringList fontFamilies();
  static QFont font(int pixelSize);

  // Grey connecting, green connected, orange reconnecting, dark grey disconnected, red failed.
  static QColor stateColor(TerminalSessionState state);

 private:
  const TerminalPalette* m_palette;
};
