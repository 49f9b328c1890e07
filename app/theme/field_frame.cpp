/*
 * Paints the shared parts of a filled text field: the rounded fill, the label and the focus
 * underline. textMargins gives where the text may go. The label floats at 12 px above the text, or
 * sits at body size in the resting rectangle the caller passes; room for it is reserved only when
 * there is a label.
 */
#include "theme/field_frame.h"

#include "theme/app_colors.h"
#include "theme/app_theme.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kFloatingLabelPx = 12;

QPainterPath boxShape(const QRect& rect) {
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect), AppTheme::cornerRadius, AppTheme::cornerRadius);
  return shape;
}
}  // namespace

namespace FieldFrame {

// Spacing, capitalisation and italic are set explicitly so that floating and resting labels share
// one look.
QFont labelFont(int pixelSize) {
  QFont font = AppTheme::fontOf(pixelSize, QFont::Normal);
  font.setLetterSpacing(QFont::PercentageSpacing, 100);
  font.setWordSpacing(0);
  font.setCapitalization(QFont::MixedCase);
  font.setItalic(false);
  return font;
}

int floatingLabelHeight(const QString& label) {
  return label.isEmpty() ? 0 : QFontMetrics(labelFont(kFloatingLabelPx)).height();
}

// E.g. with a label and 24 px of trailing space: left 14, top 12 plus the label height, right 38,
// bottom 12.
QMargins textMargins(const QString& label, int trailingSpace) {
  return {AppTheme::fieldPaddingH, AppTheme::fieldPaddingV + floatingLabelHeight(label),
          AppTheme::fieldPaddingH + trailingSpace, AppTheme::fieldPaddingV};
}

void paintBox(QPainter& painter, const QRect& rect) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(boxShape(rect), AppColors::color(AppColors::fill));
  painter.restore();
}

void paintLabel(QPainter& painter, const QRect& rect, const QString& label, bool floating, bool enabled,
                int trailingSpace, const QRect& resting) {
  if (label.isEmpty()) return;
  painter.save();
  painter.setPen(AppColors::color(enabled ? AppColors::secondaryText : AppColors::disabledText));
  const QFont font = labelFont(floating ? kFloatingLabelPx : AppTheme::bodyPx);
  painter.setFont(font);
  const QFontMetrics metrics(font);
  const int left = rect.left() + AppTheme::fieldPaddingH;
  // The width excludes the padding on both sides and the trailing space, and the label is elided
  // on the right to fit it.
  const int width = rect.width() - 2 * AppTheme::fieldPaddingH - trailingSpace;
  const QRect place = floating ? QRect(left, rect.top() + AppTheme::fieldPaddingV, width, metrics.height())
                               : QRect(left, resting.top(), width, resting.height());
  painter.drawText(place, Qt::AlignLeading | Qt::AlignVCenter, metrics.elidedText(label, Qt::ElideRight, width));
  painter.restore();
}

void paintFocusUnderline(QPainter& painter, const QRect& rect) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Clipping to the rounded box makes the underline's ends follow the 12 px corners.
  painter.setClipPath(boxShape(rect));
  const QRectF box(rect);
  painter.fillRect(QRectF(box.left(), box.bottom() - AppTheme::focusUnderline, box.width(), AppTheme::focusUnderline),
                   AppColors::color(AppColors::secondaryText));
  painter.restore();
}

}  // namespace FieldFrame
