#pragma once

#include <QColor>
#include <QRgb>
#include <QString>

#include <array>

// The theme's colours (ARGB), named for what they are used for. Every colour a screen shows comes from
// here (or from the theme's other files); screens name the role, never the value.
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

  static constexpr QRgb page = 0xFF000000;         // page and app bar background
  static constexpr QRgb card = 0xFF1C1C1E;         // card surfaces, unselected segments
  static constexpr QRgb fill = 0xFF2C2C2E;         // text fields, tracks, dividers, transient bars
  static constexpr QRgb raised = 0xFF3A3A3C;       // menu outlines and separators, a highlighted or pressed row
  static constexpr QRgb outline = 0xFF48484A;      // outlined buttons, a sheet's drag handle, a handle under the mouse
  static constexpr QRgb cardHover = 0xFF242426;    // a card or round button under the mouse
  static constexpr QRgb cardPressed = 0xFF2A2A2D;  // a node card pressed
  static constexpr QRgb toggleHover = 0xFF262628;  // the card's expand arrow under the mouse
  static constexpr QRgb secondaryText = 0xFF8E8E93;  // labels, hints, text buttons, notes
  static constexpr QRgb missingText = 0xFF6E6E73;    // missing values, tertiary text
  static constexpr QRgb hoverText = 0xFFC7C7CC;      // an unselected chip's label under the mouse
  static constexpr QRgb bodyText = 0xFFE5E5EA;       // long selectable text
  static constexpr QRgb disabledText = 0x61FFFFFF;   // white at 38 %
  static constexpr QRgb success = 0xFF30D158;        // healthy, available, ready
  static constexpr QRgb warning = 0xFFFF9F0A;        // a value past its first threshold (past the second: error)
  static constexpr QRgb offline = 0xFF636366;        // a node that is offline
  static constexpr QRgb folder = 0xFF64A8FF;         // folders in the file browser
  static constexpr QRgb hoverFill = 0x14FFFFFF;      // white at 8 %: a control without a fill under the mouse
  static constexpr QRgb pressedFill = 0x24FFFFFF;    // white at 14 %: pressed, on the page background
  static constexpr QRgb rowHover = 0x188E8E93;       // a row without a surface of its own under the mouse
  static constexpr QRgb backdrop = 0x96000000;       // the window dimmed behind a dialog or sheet
  // Washes of the meaning colours behind their own text: badges, notices, the alert banner.
  static constexpr QRgb warningTint = 0x26FF9F0A;
  static constexpr QRgb noticeFill = 0x1AFF9F0A;
  static constexpr QRgb noticeBorder = 0x5AFF9F0A;
  static constexpr QRgb alertFill = 0x26FF453A;
  static constexpr QRgb alertBorder = 0x66FF453A;

  // The cost structure's slices by position (the first four, then grey for the rest).
  static constexpr std::array<QRgb, 5> slices{0xFFAC8A40, 0xFFC4749E, 0xFF6595D6, 0xFF3FA684, 0xFF6E6E73};

  static QColor color(QRgb argb) { return QColor::fromRgba(argb); }
  // The colour as a style sheet writes it: "#rrggbb" when opaque, else "rgba(r, g, b, a)".
  static QString css(QRgb argb) {
    if (qAlpha(argb) == 255) return QColor::fromRgba(argb).name(QColor::HexRgb);
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(qRed(argb)).arg(qGreen(argb)).arg(qBlue(argb)).arg(qAlpha(argb));
  }
};
