#include "theme/text_field.h"

#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/field_frame.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace {
constexpr int kTextPx = 16;
// QLineEdit keeps 2 px of its own inside the text margins; the text starts at the padding like the label.
constexpr int kLineEditInnerMargin = 2;
}  // namespace

TextField::TextField(QWidget* parent) : TextField(QString(), parent) {}

TextField::TextField(const QString& label, QWidget* parent) : QLineEdit(parent), m_label(label) {
  setFrame(false);
  setAttribute(Qt::WA_MacShowFocusRect, false);
  setFont(AppTheme::fontOf(kTextPx));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // QLineEdit read the mask character while it was still a plain QLineEdit, which the theme's style
  // sheet rule for TextField does not match.
  takeMaskFromStyle();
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

void TextField::setTrailingSpace(int pixels) {
  if (pixels == m_trailingSpace) return;
  m_trailingSpace = std::max(0, pixels);
  updateMargins();
}

int TextField::textLineHeight() const { return fontMetrics().height(); }

void TextField::updateMargins() {
  // The text sits below the floated label; QLineEdit centres it in what the margins leave.
  const QMargins m = FieldFrame::textMargins(m_label, m_trailingSpace);
  setTextMargins(m.left() - kLineEditInnerMargin, m.top(), m.right() - kLineEditInnerMargin, m.bottom());
  updateGeometry();
  update();
}

void TextField::takeMaskFromStyle() {
  // QLineEdit takes the character anew on a style change.
  QEvent styleChange(QEvent::StyleChange);
  QLineEdit::changeEvent(&styleChange);
}

QSize TextField::sizeHint() const {
  const int height = 2 * AppTheme::fieldPaddingV + FieldFrame::floatingLabelHeight(m_label) + textLineHeight();
  return {QLineEdit::sizeHint().width(), height};
}

QSize TextField::minimumSizeHint() const { return {QLineEdit::minimumSizeHint().width(), sizeHint().height()}; }

bool TextField::event(QEvent* event) {
  const bool handled = QLineEdit::event(event);
  // A style sheet set after construction is applied when the field is polished.
  if (event->type() == QEvent::Polish) takeMaskFromStyle();
  return handled;
}

void TextField::paintEvent(QPaintEvent* event) {
  const bool floating = hasFocus() || !text().isEmpty();
  {
    QPainter p(this);
    FieldFrame::paintBox(p, rect());
    FieldFrame::paintLabel(p, rect(), m_label, floating, isEnabled(), m_trailingSpace, rect());
    if (!m_hint.isEmpty() && text().isEmpty() && (m_label.isEmpty() || floating)) {
      const QFont font = FieldFrame::labelFont(AppTheme::bodyPx);
      p.setFont(font);
      p.setPen(AppColors::color(isEnabled() ? AppColors::secondaryText : AppColors::disabledText));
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
    FieldFrame::paintFocusUnderline(p, rect());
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
