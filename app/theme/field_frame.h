#pragma once

#include <QFont>
#include <QMargins>
#include <QRect>
#include <QString>

class QPainter;

// What the theme's text fields share: a box filled 0xFF2C2C2E with corners rounded 12, the text kept
// 14 px from the sides and 12 px from top and bottom, a label that rests inside and floats above the
// text while the field has the focus or holds text, room at the trailing edge for a button, and the
// 1.5 px grey underline while focused.
namespace FieldFrame {

// The label's font. Every property is set, so none comes from the field's own font (a code field's
// letter spacing, say) when it is painted.
QFont labelFont(int pixelSize);
// Height of the floated label's line; 0 without a label.
int floatingLabelHeight(const QString& label);
// Room between the field's edges and its text: the padding, the floated label above the text and the
// trailing room.
QMargins textMargins(const QString& label, int trailingSpace);

void paintBox(QPainter& painter, const QRect& rect);
// `resting` is where the label sits while it does not float (it is centred in it vertically).
void paintLabel(QPainter& painter, const QRect& rect, const QString& label, bool floating, bool enabled,
                int trailingSpace, const QRect& resting);
void paintFocusUnderline(QPainter& painter, const QRect& rect);

}  // namespace FieldFrame
