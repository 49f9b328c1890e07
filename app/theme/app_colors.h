#pragma once

#include <QColor>
#include <QRgb>

// The theme's colours (ARGB). Screens take meaning colours from here instead of repeating literals.
struct AppColors {
  AppColors() = delete;

  // Colour scheme: primary white on black, surface black, background 0xFF121212.
  static constexpr QRgb primary = 0xFFFFFFFF;
  static constexpr QRgb onPrimary = 0xFF000000;
  static constexpr QRgb secondary = 0xFF8E8E93;
  static constexpr QRgb onSecondary = 0xFF000000;
  static constexpr QRgb error = 0xFFFF453A;
  static constexpr QRgb onError = 0xFF000000;
  static constexpr QRgb surface = 0xFF000000;
  static constexpr QRgb onSurface = 0xFFFFFFFF;
  static constexpr QRgb background = 0xFF121212;
  static constexpr QRgb onBackground = 0xFFFFFFFF;

  static constexpr QRgb page = 0xFF000000;           // page and app bar background
  static constexpr QRgb card = 0xFF1C1C1E;           // card surfaces, unselected segments
  static constexpr QRgb fill = 0xFF2C2C2E;           // text fields, tracks, dividers, transient bars
  static constexpr QRgb secondaryText = 0xFF8E8E93;  // labels, hints, text buttons, notes
  static constexpr QRgb missingText = 0xFF6E6E73;    // missing values
  static constexpr QRgb disabledText = 0x61FFFFFF;   // white at 38 %
  static constexpr QRgb warning = 0xFFFF9F0A;        // a value past its first threshold (past the second: error)
  static constexpr QRgb hoverFill = 0x14FFFFFF;      // white at 8 %: under the mouse, on the page background
  static constexpr QRgb pressedFill = 0x24FFFFFF;    // white at 14 %: pressed, on the page background

  static QColor color(QRgb argb) { return QColor::fromRgba(argb); }
};
