/*
 * Draws plain text wrapped to the widget's width in at most m_maxLines lines and elides the last
 * one. lines() does all the wrapping: heightForWidth counts its lines and paintEvent draws them,
 * so the reported height matches what is painted. Each setter returns early when the value is
 * unchanged. Text and weight changes request a new layout, since they can change the height.
 */
#include "ui/widgets/clamped_text.h"

#include "theme/app_theme.h"

#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

ClampedText::ClampedText(int maxLines, int px, QFont::Weight weight, QWidget* parent)
    : QWidget(parent), m_maxLines(maxLines) {
  setFont(AppTheme::fontOf(px, weight));
  // Ignored horizontally, so the 200 px width hint does not push the layout. Fixed vertically at
  // the height the layout gets from heightForWidth.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ClampedText::setText(const QString& text) {
  if (text == m_text) return;
  m_text = text;
  // Each new text drops any tooltip, so a caller that wants one sets it after setText.
  setToolTip(QString());
  updateGeometry();
  update();
}

void ClampedText::setColor(QColor c) {
  if (c == m_color) return;
  m_color = c;
  update();
}

void ClampedText::setWeight(QFont::Weight weight) {
  if (font().weight() == weight) return;
  QFont f = font();
  f.setWeight(weight);
  setFont(f);
  updateGeometry();
}

// The height is whole lines: three lines at a line spacing of 20 give 60. Empty text or a zero
// width gives 0.
int ClampedText::heightForWidth(int width) const { return int(lines(width).size()) * fontMetrics().lineSpacing(); }

// Before the widget has a width, the hint assumes 200 px.
QSize ClampedText::sizeHint() const { return {200, heightForWidth(width() > 0 ? width() : 200)}; }

QSize ClampedText::minimumSizeHint() const { return {0, fontMetrics().lineSpacing()}; }

// A new width can change the line count, so the layout is asked to recompute the height.
void ClampedText::resizeEvent(QResizeEvent*) { updateGeometry(); }

void ClampedText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(m_color);
  p.setFont(font());
  const int spacing = fontMetrics().lineSpacing();
  int y = 0;
  for (const QString& line : lines(width())) {
    p.drawText(QRect(0, y, width(), spacing), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
    y += spacing;
  }
}

QStringList ClampedText::lines(int width) const {
  QStringList out;
  if (m_text.isEmpty() || width <= 0) return out;
  QTextLayout layout(m_text, font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // When this line is the last one allowed, the rest of the text from its start is elided into
    // it, so longer text ends in an ellipsis. A maxLines of 0 or less never matches, and the text
    // is then not clamped.
    if (out.size() + 1 == m_maxLines) {
      const QString rest = m_text.mid(line.textStart());
      out.append(fontMetrics().elidedText(rest, Qt::ElideRight, width));
      break;
    }
    out.append(m_text.mid(line.textStart(), line.textLength()));
  }
  layout.endLayout();
  return out;
}
