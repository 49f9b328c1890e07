#include "ui/detail/detail_style.h"

#include "theme/app_colors.h"
#include "theme/app_theme.h"

#include <QLabel>

namespace node_detail {

QColor rgb(QRgb argb) { return AppColors::color(argb); }

QLabel* plainLabel(const QString& text, int px, QFont::Weight weight, QRgb color, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(AppTheme::fontOf(px, weight));
  label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(AppColors::css(color)));
  return label;
}

// The style sheet is set only when the colour changes: setting one again polishes the label anew.
void setLabelColor(QLabel* label, const QColor& color) {
  const QString sheet = QStringLiteral("color: %1; background: transparent;").arg(color.name(QColor::HexArgb));
  if (label->styleSheet() != sheet) label->setStyleSheet(sheet);
}

}  // namespace node_detail
