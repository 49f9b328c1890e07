#pragma once

#include <QFont>
#include <QRgb>
#include <QString>

class QLabel;
class QWidget;

// Labels that show their text as plain text (panel texts never render as markup), in the theme's font.
namespace PlainLabel {

// A label of `text` at `px` and `weight` in the colour `rgb`.
QLabel* make(const QString& text, int px, QFont::Weight weight, QRgb rgb, QWidget* parent);
// A label of one Material icon glyph, centred.
QLabel* icon(char16_t glyph, int px, QRgb rgb, QWidget* parent);
// Sets a widget's text colour; nothing happens when it has that colour already.
void setColor(QWidget* widget, QRgb rgb);

}  // namespace PlainLabel
