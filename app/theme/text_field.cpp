#include "theme/text_field.h"

#include "theme/app_colors.h"
#include "theme/app_theme.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {
constexpr int kTextPx = 16;
constexpr int kFloatingLabelPx = 12;
// QLineEdit keeps 2 px of its own inside the text margins; the text starts at the padding like the label.
constexpr int kLineEditInnerMargin = 2;

QFont labelFont(int px) { return AppTheme::fontOf(px, QFont::Normal); }
}  // namespace

TextField::TextField(QWidget* parent) : TextField(QString(), parent) {}

TextField::TextField(const QString& label, QWidget* parent) : QLineEdit(parent), m_label(label) {
  setFrame(false);
  setAttribute(Qt::WA_MacShowFocusRect, false);
  setFont(AppTheme::fontOf(kTextPx));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  updateMargins();
}

void TextField::setLabel(const QString& label) {
  if (label == m_label) return;
  m_label = label;
  updateMargins();
}

void TextField::setHint(const QString& hint) {
  m_hint = hint;
  update();
}

int TextField::labelLineHeight() const {
  return m_label.isEmpty() ? 0 : QFontMetrics(labelFont(kFloatingLabelPx)).height();
}

int TextField::textLineHeight() const { return fontMetrics().height(); }

void TextField::updateMargins() {
  // The text sits below the floated label; QLineEdit centres it in what the margins leave.
  setTextMargins(AppTheme::fieldPaddingH - kLineEditInnerMargin, AppTheme::fieldPaddingV + labelLineHeight(),
                 AppTheme::fieldPaddingH - kLineEditInnerMargin, AppTheme::fieldPaddingV);
  updateGeometry();
  update();
}

QSize TextField::sizeHint() const {
  const int height = 2 * AppTheme::fieldPaddingV + labelLineHeight() + textLineHeight();
  return {QLineEdit::sizeHint().width(), height};
}

QSize TextField::minimumSizeHint() const { return {QLineEdit::minimumSizeHint().width(), sizeHint().height()}; }

void TextField::paintEvent(QPaintEvent* event) {
  const QRectF box = rect();
  QPainterPath shape;
  shape.addRoundedRect(box, AppTheme::cornerRadius, AppTheme::cornerRadius);
  const QColor grey = AppColors::color(isEnabled() ? AppColors::secondaryText : AppColors::disabledText);
  {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(shape, AppColors::color(AppColors::fill));

    const bool floating = hasFocus() || !text().isEmpty();
    const int left = AppTheme::fieldPaddingH;
    const int width = this->width() - 2 * AppTheme::fieldPaddingH;
    p.setPen(grey);
    if (!m_label.isEmpty()) {
      const QFont font = labelFont(floating ? kFloatingLabelPx : AppTheme::bodyPx);
      p.setFont(font);
      const QFontMetrics fm(font);
      const QRect labelRect = floating ? QRect(left, AppTheme::fieldPaddingV, width, fm.height())
                                       : QRect(left, 0, width, height());
      p.drawText(labelRect, Qt::AlignLeading | Qt::AlignVCenter, fm.elidedText(m_label, Qt::ElideRight, width));
    }
    if (!m_hint.isEmpty() && text().isEmpty() && (m_label.isEmpty() || floating)) {
      const QFont font = labelFont(AppTheme::bodyPx);
      p.setFont(font);
      const QMargins m = textMargins();
      QRect hintRect = rect().marginsRemoved(m).adjusted(kLineEditInnerMargin, 0, -kLineEditInnerMargin, 0);
      // A leading icon moves the text to the right: the hint starts where typed text would.
      hintRect.setLeft(std::max(hintRect.left(), cursorRect().center().x()));
      p.drawText(hintRect, Qt::AlignLeading | Qt::AlignVCenter,
                 QFontMetrics(font).elidedText(m_hint, Qt::ElideRight, hintRect.width()));
    }
  }
  QLineEdit::paintEvent(event);
  if (hasFocus()) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipPath(shape);
    p.fillRect(QRectF(0, box.height() - AppTheme::focusUnderline, box.width(), AppTheme::focusUnderline),
               AppColors::color(AppColors::secondaryText));
  }
}

void TextField::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  update();
}

void TextField::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  update();
}

void TextField::changeEvent(QEvent* event) {
  QLineEdit::changeEvent(event);
  if (event->type() == QEvent::FontChange) updateMargins();
}
