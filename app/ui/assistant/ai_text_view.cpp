#include "ui/assistant/ai_text_view.h"

#include "theme/app_colors.h"
#include "theme/app_theme.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextDocument>
#include <QWheelEvent>

#include <cmath>
#include <memory>

AiTextView::AiTextView(Wrap wrap, QWidget* parent) : QTextEdit(parent), m_wrap(wrap) {
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setFocusPolicy(Qt::ClickFocus);  // Tab does not stop at every message
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // The widget's font is the document's default: set here, a later polish cannot change the layout.
  setFont(AppTheme::fontOf(AppTheme::bodyPx));
  QTextDocument* doc = document();
  doc->setUndoRedoEnabled(false);
  doc->setDocumentMargin(0);
  if (wrap == Wrap::none) {
    setLineWrapMode(QTextEdit::NoWrap);
  } else {
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  }
  QPalette p = palette();
  p.setColor(QPalette::Base, Qt::transparent);
  setPalette(p);
  viewport()->setAutoFillBackground(false);
}

int AiTextView::heightAt(int width) {
  width = std::max(1, width);
  QTextDocument* doc = document();
  if (m_wrap == Wrap::anywhere) {
    // A shown view lays its document out at its new width as it is resized; one not shown yet gets its
    // resize later, so the width is set here too (setting it again to the same width would lay it out anew).
    if (this->width() != width) resize(width, std::max(1, height()));
    if (doc->textWidth() != width) doc->setTextWidth(width);
    return int(std::ceil(doc->documentLayout()->documentSize().height()));
  }
  const bool wider = naturalWidth() > width;
  const Qt::ScrollBarPolicy policy = wider ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
  if (horizontalScrollBarPolicy() != policy) setHorizontalScrollBarPolicy(policy);
  const int bar = wider ? horizontalScrollBar()->sizeHint().height() : 0;
  return int(std::ceil(doc->documentLayout()->documentSize().height())) + bar;
}

// Measuring lays the text out at that width, the width the layout then gives the view.
int AiTextView::heightForWidth(int width) const { return const_cast<AiTextView*>(this)->heightAt(width); }

QSize AiTextView::sizeHint() const {
  const int width = this->width() > 1 ? this->width() : 320;
  return {width, heightForWidth(width)};
}

int AiTextView::naturalWidth() const {
  QTextDocument* doc = document();
  if (m_wrap == Wrap::none) return int(std::ceil(doc->idealWidth()));
  // Measured on a copy: the editor lays its own document out at the view's width again at once, so
  // unwrapping that would measure the text at whatever width the view has now.
  const std::unique_ptr<QTextDocument> copy(doc->clone());
  copy->setTextWidth(-1);
  return int(std::ceil(copy->idealWidth()));
}

// The page scrolls under a vertical wheel; only text wider than its view takes a sideways one. Ctrl+wheel
// would zoom a read-only text edit on its own.
void AiTextView::wheelEvent(QWheelEvent* event) {
  const QPoint delta = event->angleDelta();
  if (m_wrap == Wrap::none && std::abs(delta.x()) > std::abs(delta.y()) && horizontalScrollBar()->maximum() > 0) {
    QAbstractScrollArea::wheelEvent(event);
    return;
  }
  event->ignore();
}
