#pragma once

// What a list of message entries shows, checked the way a reader sees it: every entry below the one before
// it, every text view inside its entry, as tall as its laid-out text and laid out at the width it is shown
// at, every line inside its view and its entry, and no line wider than a view that cannot scroll sideways.
// Each fault is one line naming the entry; no faults, no lines.

#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QScrollBar>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QWidget>

#include <utility>

namespace visible_text {

// The lines of a text view in its entry's coordinates.
inline QList<QRectF> linesOf(const QTextEdit* view, const QWidget* entry) {
  QList<QRectF> lines;
  const QPointF offset(-view->horizontalScrollBar()->value(), -view->verticalScrollBar()->value());
  const QPointF origin = QPointF(view->viewport()->mapTo(entry, QPoint(0, 0))) + offset;
  for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
    const QTextLayout* layout = block.layout();
    if (!layout) continue;
    for (int i = 0; i < layout->lineCount(); ++i)
      lines.append(layout->lineAt(i).rect().translated(layout->position() + origin));
  }
  return lines;
}

inline void viewFaults(const QString& key, QWidget* entry, QStringList& faults) {
  const QRect inside = entry->rect();
  for (QTextEdit* view : entry->findChildren<QTextEdit*>()) {
    if (!view->isVisibleTo(entry)) continue;
    const QRect box(view->mapTo(entry, QPoint(0, 0)), view->size());
    if (!inside.contains(box)) {
      faults << QStringLiteral("%1: a text view at %2..%3 reaches out of its entry (height %4)")
                    .arg(key)
                    .arg(box.top())
                    .arg(box.bottom() + 1)
                    .arg(inside.height());
      continue;
    }
    QTextDocument* doc = view->document();
    const int viewportHeight = view->viewport()->height();
    const qreal docHeight = doc->documentLayout()->documentSize().height();
    if (docHeight > viewportHeight + 1)
      faults << QStringLiteral("%1: text %2 px tall in a view %3 px tall").arg(key).arg(docHeight).arg(viewportHeight);
    const bool wraps = view->lineWrapMode() != QTextEdit::NoWrap;
    if (wraps && doc->textWidth() >= 0 && qAbs(doc->textWidth() - view->viewport()->width()) > 0.5)
      faults << QStringLiteral("%1: text laid out %2 px wide in a view %3 px wide")
                    .arg(key)
                    .arg(doc->textWidth())
                    .arg(view->viewport()->width());
    const QRect port(view->viewport()->mapTo(entry, QPoint(0, 0)), view->viewport()->size());
    for (const QRectF& line : linesOf(view, entry)) {
      if (line.top() < port.top() - 0.5 || line.bottom() > port.bottom() + 1.5) {
        faults << QStringLiteral("%1: a line at %2..%3 outside its view %4..%5")
                      .arg(key)
                      .arg(line.top())
                      .arg(line.bottom())
                      .arg(port.top())
                      .arg(port.bottom() + 1);
        break;
      }
      if (view->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff && line.width() > port.width() + 1) {
        faults << QStringLiteral("%1: a line %2 px wide in a view %3 px wide that cannot scroll")
                      .arg(key)
                      .arg(line.width())
                      .arg(port.width());
        break;
      }
    }
  }
  for (QLabel* label : entry->findChildren<QLabel*>()) {
    if (!label->isVisibleTo(entry) || !label->wordWrap() || label->text().isEmpty()) continue;
    const QFontMetrics metrics(label->font());
    const QRect needed = metrics.boundingRect(QRect(0, 0, label->width(), 1 << 24), Qt::TextWordWrap, label->text());
    if (needed.width() > label->width() + 1 || needed.height() > label->height() + 1)
      faults << QStringLiteral("%1: a label needs %2 × %3 and has %4 × %5")
                    .arg(key)
                    .arg(needed.width())
                    .arg(needed.height())
                    .arg(label->width())
                    .arg(label->height());
  }
}

// `entries` in the order the list shows them, each with its key.
inline QStringList faults(const QList<std::pair<QString, QWidget*>>& entries) {
  QStringList found;
  const std::pair<QString, QWidget*>* previous = nullptr;
  for (const auto& entry : entries) {
    QWidget* widget = entry.second;
    if (!widget || !widget->isVisibleTo(widget->parentWidget())) continue;
    if (widget->height() <= 0) found << entry.first + QStringLiteral(": no height");
    if (previous && previous->second->geometry().bottom() >= widget->geometry().top())
      found << QStringLiteral("%1 (to %2) overlaps %3 (from %4)")
                   .arg(previous->first)
                   .arg(previous->second->geometry().bottom())
                   .arg(entry.first)
                   .arg(widget->geometry().top());
    viewFaults(entry.first, widget, found);
    previous = &entry;
  }
  return found;
}

}  // namespace visible_text
