#pragma once

#include <QPointF>
#include <QRect>
#include <QSize>
#include <QString>

#include <compare>
#include <utility>

class TerminalEmulator;

// The size of one character cell, from the font.
struct TerminalCellMetrics {
  qreal width = 8;
  qreal height = 16;
};

// A place between two cells of a line: `line` counts every line the terminal ever showed (so it stays
// put while lines scroll into the scrollback and drop out of it), `column` is the boundary before a
// cell (0 = left of the first cell, columns = right of the last).
struct TerminalTextPoint {
  qint64 line = 0;
  int column = 0;

  friend auto operator<=>(const TerminalTextPoint&, const TerminalTextPoint&) = default;
};

// A run of text from the anchor (where the drag began) to the head (where it is now), in either order.
struct TerminalSelection {
  TerminalTextPoint anchor;
  TerminalTextPoint head;

  bool isEmpty() const { return anchor == head; }
  TerminalTextPoint start() const { return std::min(anchor, head); }
  TerminalTextPoint end() const { return std::max(anchor, head); }
  // The cells [first, second) of a line of `columns` cells that the selection covers; an empty pair
  // when none.
  std::pair<int, int> cellsOn(qint64 line, int columns) const;
};

// The view's layout: an inner margin, then rows of cells whose edges fall on whole pixels.
namespace TerminalGeometry {

inline constexpr int marginX = 8;
inline constexpr int marginY = 4;

// Columns and rows that fit in an area (at least one of each).
QSize fit(QSize area, TerminalCellMetrics metrics);
// The left edge of a cell column and the top edge of a row.
int columnX(int column, TerminalCellMetrics metrics);
int rowY(int row, TerminalCellMetrics metrics);
// A cell's rectangle, `width` cells wide.
QRect cellRect(int row, int column, int width, TerminalCellMetrics metrics);
// The rows [first, last] across the whole width.
QRect rowsRect(int first, int last, int areaWidth, TerminalCellMetrics metrics);
// The row under a point (clamped to the rows shown) and the cell boundary nearest to it.
std::pair<int, int> hit(QPointF point, TerminalCellMetrics metrics, int columns, int rows);

}  // namespace TerminalGeometry

// The emulator's lines in one sequence: the scrollback (oldest first), then the screen. `lineOffset`
// is the number of lines that dropped out of the scrollback, so line ids map to indexes by subtracting
// it.
class TerminalLines {
 public:
  TerminalLines(const TerminalEmulator& emulator, qint64 lineOffset) : m_emulator(emulator), m_offset(lineOffset) {}

  qint64 firstLine() const { return m_offset; }
  qint64 endLine() const;  // one past the last screen row
  // The selected text: lines joined by "\n", trailing blanks cut where a line's selection runs to its
  // end. A line filled to its last column is taken to continue on the next line (the remote wrapped
  // it), so no line break goes between them.
  QString text(const TerminalSelection& selection) const;
  // `selection.cellsOn` widened so that a wide character is covered whole or not at all.
  std::pair<int, int> selectedCells(const TerminalSelection& selection, qint64 line) const;

 private:
  int columns() const;
  bool isFull(qint64 line) const;

  const TerminalEmulator& m_emulator;
  qint64 m_offset;
};
