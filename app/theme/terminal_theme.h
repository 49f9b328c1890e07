#pragma once

#include "terminal/terminal_emulator.h"
#include "terminal/terminal_session.h"

#include <QColor>
#include <QFont>
#include <QStringList>

// How terminals look: the colours of the cells as the view paints them, the monospaced
// font with its CJK, emoji and symbol fallbacks, and the colour of each connection state.
class TerminalTheme {
 public:
  explicit TerminalTheme(const TerminalPalette& palette = standardPalette()) : m_palette(&palette) {}

  // The terminal's fixed dark theme: white cursor, grey selection, light grey text on black and the
  // 16 ANSI colours.
  static const TerminalPalette& standardPalette();

  QColor cursor() const { return QColor::fromRgba(m_palette->cursor); }
  QColor selection() const { return QColor::fromRgba(m_palette->selection); }
  QColor foreground() const { return QColor::fromRgba(m_palette->foreground); }
  QColor background() const { return QColor::fromRgba(m_palette->background); }
  QColor color(const TerminalColor& color, bool isForeground) const {
    return QColor::fromRgba(m_palette->resolve(color, isForeground));
  }

  // Line height over the font's pixel size: room for a line of CJK text between two others.
  static constexpr qreal lineHeight = 1.25;
  // A wide (CJK) character's size over the font's: full-width glyphs fill their em, so at the Latin
  // face's size they look heavier than the text around them and reach the lines next to them.
  static constexpr qreal wideScale = 0.92;
  // 14 px from 700 px of available width, 13 below.
  static int fontPixelSize(int availableWidth) { return availableWidth >= 700 ? 14 : 13; }
  // "Consolas" first, then what other systems have, the CJK monospaced faces, emoji and symbols.
  static QStringList fontFamilies();
  static QFont font(int pixelSize);
  // The face of wide characters: the CJK faces of the list first, at `wideScale` of `pixelSize`, in
  // a light weight where the face has one (the regular one otherwise), bold for bold cells.
  static QFont wideFont(int pixelSize, bool bold);

  // Grey connecting, green connected, orange reconnecting, dark grey disconnected, red failed.
  static QColor stateColor(TerminalSessionState state);

 private:
  const TerminalPalette* m_palette;
};
