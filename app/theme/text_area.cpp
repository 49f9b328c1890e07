#include "theme/text_area.h"

#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/field_frame.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QTextBlock>
#include <QTextLayout>

#include <cmath>

TextArea::TextArea(const QString& label, QWidget* parent) : QPlainTextEdit(parent), m_label(label) {
  setFrameShape(QFrame::NoFrame);
  setAttribute(Qt::WA_MacShowFocusRect, false);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAccessibleName(label);
  document()->setDocumentMargin(0);
  // The text area is see-through: the box and the resting label, painted in paintFrame, show behind it.
  QPalette palette = viewport()->palette();
  palette.setColor(QPalette::Base, Qt::transparent);
  viewport()->setPalette(palette);
  viewport()->setAutoFillBackground(false);
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    fitHeight();
    update();  // the label floats once there is text
  });
  updateMargins();
}

void TextArea::setTrailingSpace(int pixels) {
  if (pixels == m_trailingSpace) return;
  m_trailingSpace = std::max(0, pixels);
  updateMargins();
}

void TextArea::setLineRange(int fewest, int most) {
  m_fewestLines = std::max(1, fewest);
  m_mostLines = std::max(m_fewestLines, most);
  fitHeight();
}

void TextArea::updateMargins() {
  setViewportMargins(FieldFrame::textMargins(m_label, m_trailingSpace));
  fitHeight();
  update();
}

// The height of one line as the editor lays it out: Chinese text comes from a taller face than the
// font's own metrics tell, so a line holding both is measured.
int TextArea::lineHeight() const {
  QTextLayout layout(QStringLiteral("国Ag"), font());
  layout.beginLayout();
  const QTextLine line = layout.createLine();
  layout.endLayout();
  return int(std::ceil(std::max<qreal>(line.height(), QFontMetricsF(font()).lineSpacing())));
}

void TextArea::fitHeight() {
  // Wrapped lines count: the layout's line count of every block. The editor leaves some changes (a paste)
  // to be laid out when they are painted, so a block without lines is laid out here first; counting stops
  // at the most lines shown, so a long paste is not laid out whole for it.
  const auto* layout = qobject_cast<QPlainTextDocumentLayout*>(document()->documentLayout());
  int lines = 0;
  for (QTextBlock block = document()->begin(); block.isValid() && lines < m_mostLines; block = block.next()) {
    if (layout) layout->ensureBlockLayout(block);
    lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
  }
  lines = std::clamp(lines, m_fewestLines, m_mostLines);
  const QMargins m = viewportMargins();
  // The editor counts a line as shown when it ends a pixel above the bottom.
  setFixedHeight(m.top() + m.bottom() + lines * lineHeight() + 1);
}

bool TextArea::event(QEvent* event) {
  // The scroll area paints itself without a virtual call; the box and the label are painted here.
  if (event->type() == QEvent::Paint) {
    paintFrame();
    return true;
  }
  const bool handled = QPlainTextEdit::event(event);
  if (event->type() == QEvent::Resize) fitHeight();
  return handled;
}

void TextArea::paintFrame() {
  QPainter p(this);
  FieldFrame::paintBox(p, rect());
  const bool floating = hasFocus() || !document()->isEmpty();
  const QRect firstLine(0, viewportMargins().top(), width(), fontMetrics().lineSpacing());
  FieldFrame::paintLabel(p, rect(), m_label, floating, isEnabled(), m_trailingSpace, firstLine);
  if (hasFocus()) FieldFrame::paintFocusUnderline(p, rect());
}

void TextArea::changeEvent(QEvent* event) {
  QPlainTextEdit::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::EnabledChange) {
    fitHeight();
    update();
  }
}

void TextArea::focusInEvent(QFocusEvent* event) {
  QPlainTextEdit::focusInEvent(event);
  update();
}

void TextArea::focusOutEvent(QFocusEvent* event) {
  QPlainTextEdit::focusOutEvent(event);
  update();
}
