#include "ui/detail/detail_style.h"

#include "theme/app_colors.h"
#include "theme/app_theme.h"

#include <QLabel>

namespace node_detail {

QColor rgb(QRgb argb) { return AppColors::color(argb); }

QString colorName(QRgb argb) { return rgb(argb).name(QColor::HexRgb); }

QLabel* plainLabel(const QString& text, int px, QFont::Weight weight, QRgb color, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(AppTheme::fontOf(px, weight));
  label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colorName(color)));
  return label;
}

void setLabelColor(QLabel* label, const QColor& color) {
  label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name(QColor::HexArgb)));
}

}  // namespace node_detail
