/*
 * Paints a search glyph over the left padding of a TextField, and widens the left text margin so
 * that the text and the hint start after it.
 */
#include "ui/widgets/search_field.h"

#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "ui/widgets/material_icon.h"

#include <QEvent>
#include <QPainter>

SearchField::SearchField(QWidget* parent) : TextField(parent) { indent(); }

void SearchField::changeEvent(QEvent* event) {
  TextField::changeEvent(event);
  // The field sets its margins again on a font change; the icon's room goes on top.
  if (event->type() == QEvent::FontChange) indent();
}

void SearchField::paintEvent(QPaintEvent* event) {
  TextField::paintEvent(event);
  QPainter p(this);
  p.setFont(MaterialIcon::font(18));
  p.setPen(AppColors::color(AppColors::secondaryText));
  // The glyph's box starts 2 px inside the field's horizontal padding. It is kIconRoom (26 px)
  // wide, the same amount that indent() adds to the left margin.
  p.drawText(QRect(AppTheme::fieldPaddingH - 2, 0, kIconRoom, height()), Qt::AlignVCenter | Qt::AlignLeft,
             MaterialIcon::glyph(MaterialIcon::search));
}

// Adds kIconRoom to whatever left margin the field has at the moment of the call.
void SearchField::indent() {
  QMargins m = textMargins();
  m.setLeft(m.left() + kIconRoom);
  setTextMargins(m);
}
