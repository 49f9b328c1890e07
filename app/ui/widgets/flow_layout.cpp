/*
 * Implements a wrapping left-to-right layout on top of QLayout. The static positions function
 * decides each item's x and row from widths alone. arrange turns those positions into rectangles:
 * it only measures for heightForWidth, and also places the items for setGeometry. The layout
 * deletes the items it still holds when destroyed.
 */
#include "ui/widgets/flow_layout.h"

#include <QWidget>

#include <algorithm>

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent), m_spacing(spacing) {
  setContentsMargins(0, 0, 0, 0);
}

// Each taken item is deleted. takeAt returns null once the list is empty, which ends the loop.
FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

QList<std::pair<double, int>> FlowLayout::positions(const QList<double>& widths, double width, double gap) {
  QList<std::pair<double, int>> out;
  out.reserve(widths.size());
  double x = 0;
  int row = 0;
  for (const double w : widths) {
    // The x > 0 test keeps the first item of a row in place, so an item wider than the row gets
    // the row to itself. For widths 60, 60, 60 in a width of 150 with a gap of 10: x is 0 and 70
    // on row 0, then 140 + 60 > 150 sends the third item to row 1 at x 0.
    if (x > 0 && x + w > width) {
      x = 0;
      ++row;
    }
    out.append({x, row});
    x += w + gap;
  }
  return out;
}

void FlowLayout::addItem(QLayoutItem* item) { m_items.append(item); }

int FlowLayout::count() const { return int(m_items.size()); }

// value returns null for an out-of-range index, which is how QLayout callers detect the end of the
// items.
QLayoutItem* FlowLayout::itemAt(int index) const { return m_items.value(index); }

QLayoutItem* FlowLayout::takeAt(int index) {
  return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

Qt::Orientations FlowLayout::expandingDirections() const { return {}; }

bool FlowLayout::hasHeightForWidth() const { return true; }

int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

// The hint is the largest item minimum in each dimension; the real height comes from
// heightForWidth.
QSize FlowLayout::sizeHint() const { return minimumSize(); }

QSize FlowLayout::minimumSize() const {
  QSize size;
  for (const QLayoutItem* item : m_items) size = size.expandedTo(item->minimumSize());
  return size;
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
  QList<QLayoutItem*> shown;
  QList<QSize> sizes;
  QList<double> widths;
  for (QLayoutItem* item : m_items) {
    // Hidden items take no space and add no gap.
    if (item->isEmpty()) continue;
    // Each item is capped at the rect's width, so an item that is too wide shrinks to the row
    // instead of overflowing it.
    const QSize size = item->sizeHint().boundedTo(QSize(rect.width(), QWIDGETSIZE_MAX));
    shown.append(item);
    sizes.append(size);
    widths.append(size.width());
  }
  const QList<std::pair<double, int>> placed = positions(widths, rect.width(), m_spacing);
  int y = rect.y();
  int row = 0;
  int rowHeight = 0;
  for (qsizetype i = 0; i < shown.size(); ++i) {
    if (placed[i].second != row) {
      row = placed[i].second;
      // A new row starts below the tallest item of the previous row, plus the spacing.
      y += rowHeight + m_spacing;
      rowHeight = 0;
    }
    if (apply) shown[i]->setGeometry(QRect(QPoint(rect.x() + int(placed[i].first), y), sizes[i]));
    rowHeight = std::max(rowHeight, sizes[i].height());
  }
  // The height runs from the rect's top to the bottom of the last row; with no shown items it is
  // 0.
  return y + rowHeight - rect.y();
}
