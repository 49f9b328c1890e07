#pragma once

#include <QFont>
#include <QPalette>
#include <QString>
#include <QStringList>

class QApplication;
class QWidget;

// The app's one dark theme: a palette, one style sheet and the base font. Built once per root view;
// the themed widgets in this folder read the same colours and sizes. Plain Qt widgets can take a role
// from the style sheet through the property "themeRole": "appBar" (black bar; a QWidget subclass also
// needs Qt::WA_StyledBackground) and "appBarTitle" (a QLabel: white, 18 px, weight 600).
struct AppTheme {
  QPalette palette;
  QString styleSheet;
  QFont font;

  // Sizes in logical pixels.
  static constexpr int cornerRadius = 12;       // text fields and filled buttons
  static constexpr int buttonHeight = 48;       // filled buttons
  static constexpr int bodyPx = 14;             // base text, labels, hints, buttons, transient bars
  static constexpr int appBarTitlePx = 18;      // weight 600
  static constexpr int navLabelPx = 11;         // bottom navigation and rail labels
  static constexpr int smallPx = 12;            // captions, notes and states beside the body text
  static constexpr qreal focusUnderline = 1.5;  // text field underline when focused
  static constexpr qreal dividerThickness = 0.5;
  static constexpr int dividerSpace = 1;
  static constexpr int fieldPaddingH = 14;
  static constexpr int fieldPaddingV = 12;

  // "Microsoft YaHei UI" first, then the CJK fallback present on Linux.
  static QStringList fontFamilies();
  // The theme's font at a pixel size and weight (400 regular, 500 medium, 600 semi-bold).
  static QFont fontOf(int pixelSize, QFont::Weight weight = QFont::Normal);

  // Fusion style, palette, font and style sheet for the whole application.
  void apply(QApplication& app) const;
  // Palette, font and style sheet for one widget tree (an embedded root or a test fixture).
  void apply(QWidget* widget) const;
};

AppTheme buildAppTheme();
