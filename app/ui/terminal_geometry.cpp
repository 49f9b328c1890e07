/*
 * Maps terminal cells to pixels and pixels back to cells, and turns a selection over the
 * emulator's lines into covered cells and copied text. TerminalSelection::cellsOn gives the raw
 * column range one line takes. TerminalLines widens that range over wide characters and walks the
 * lines to build the text. Line ids are absolute: TerminalLines subtracts its offset to get an
 * index into the scrollback followed by the screen, and cellOf picks the source by that index.
 * Every pixel edge is rounded on its own from the cell size, so neighbouring cells share their
 * edges.
 */
#include "ui/terminal_geometry.h"

#include "terminal/terminal_emulator.h"

#include <algorithm>
#include <cmath>

std::pair<int, int> TerminalSelection::cellsOn(qint64 line, int columns) const {
  const TerminalTextPoint from = start();
  const TerminalTextPoint to = end();
  if (isEmpty() || line < from.line || line > to.line) return {0, 0};
  // The clamps keep a column recorded at a wider width inside the line when the terminal has since
  // narrowed.
  const int first = std::clamp(line == from.line ? from.column : 0, 0, columns);
  const int second = std::clamp(line == to.line ? to.column : columns, 0, columns);
  // An end at column 0 leaves nothing on its line, so that line gets the empty pair and not [0,
  // 0).
  return first < second ? std::pair{first, second} : std::pair{0, 0};
}

namespace TerminalGeometry {

QSize fit(QSize area, TerminalCellMetrics metrics) {
  const auto count = [](int length, int margin, qreal cell) {
    // The margin on both sides comes off first. For example, width 656 with cells 8 wide gives
    // (656 - 16) / 8 = 80 columns. A cell size of zero or less, or an area smaller than the
    // margins, still gives 1.
    return cell > 0 ? std::max(1, int(std::floor((length - 2 * margin) / cell))) : 1;
  };
  return {count(area.width(), marginX, metrics.width), count(area.height(), marginY, metrics.height)};
}

// The edge is rounded from the product, not by adding rounded widths, so no error builds up. With
// 7.5 px cells, column 2 starts at 8 + 15 = 23 and column 3 at 8 + lround(22.5) = 31.
int columnX(int column, TerminalCellMetrics metrics) { return marginX + int(std::lround(column * metrics.width)); }

int rowY(int row, TerminalCellMetrics metrics) { return marginY + int(std::lround(row * metrics.height)); }

QRect cellRect(int row, int column, int width, TerminalCellMetrics metrics) {
  // The far corner is one pixel short of the next cell's edge, because QRect's two-point form
  // includes both corners, so neighbouring cells do not overlap.
  return QRect(QPoint(columnX(column, metrics), rowY(row, metrics)),
               QPoint(columnX(column + width, metrics) - 1, rowY(row + 1, metrics) - 1));
}

QRect rowsRect(int first, int last, int areaWidth, TerminalCellMetrics metrics) {
  const int top = rowY(first, metrics);
  return QRect(0, top, areaWidth, rowY(last + 1, metrics) - top);
}

std::pair<int, int> hit(QPointF point, TerminalCellMetrics metrics, int columns, int rows) {
  // The row is floored, but the column is rounded to the nearest boundary, so a press in a cell's
  // right half lands after that cell. An offset of 13 px with 8 px cells gives column 2.
  const int row = int(std::floor((point.y() - marginY) / metrics.height));
  const int column = int(std::lround((point.x() - marginX) / metrics.width));
  // A point below the last row takes the last row, and one left of the margin takes row 0 or
  // column 0.
  return {std::clamp(row, 0, std::max(0, rows - 1)), std::clamp(column, 0, columns)};
}

}  // namespace TerminalGeometry

namespace {

// Indexes below the scrollback count read the scrollback, and the rest read screen rows counted
// from 0.
TerminalCell cellOf(const TerminalEmulator& emulator, qint64 index, int column) {
  const int scrollback = emulator.scrollbackCount();
  if (index < scrollback) return emulator.scrollbackCell(int(index), column);
  return emulator.cell(int(index - scrollback), column);
}

}  // namespace

qint64 TerminalLines::endLine() const { return m_offset + m_emulator.scrollbackCount() + m_emulator.rows(); }

int TerminalLines::columns() const { return m_emulator.columns(); }

bool TerminalLines::isFull(qint64 line) const {
  const qint64 index = line - m_offset;
  // A scrollback line is full when its stored width reaches the current column count.
  if (index < m_emulator.scrollbackCount()) return m_emulator.scrollbackWidth(int(index)) >= columns();
  const TerminalCell last = cellOf(m_emulator, index, columns() - 1);
  // A screen line is full when its last cell holds text, or is the second half of a wide character
  // (width 0).
  return last.width == 0 || last.text[0] != 0;
}

std::pair<int, int> TerminalLines::selectedCells(const TerminalSelection& selection, qint64 line) const {
  auto [first, second] = selection.cellsOn(line, columns());
  // Lines already dropped from the scrollback, or not yet shown, have no cells to select.
  if (first >= second || line < m_offset || line >= endLine()) return {0, 0};
  const qint64 index = line - m_offset;
  // A boundary inside a wide character moves outward, so the character is taken whole.
  if (first > 0 && cellOf(m_emulator, index, first).width == 0) --first;
  if (second < columns() && cellOf(m_emulator, index, second).width == 0) ++second;
  return {first, second};
}

QString TerminalLines::text(const TerminalSelection& selection) const {
  QString out;
  if (selection.isEmpty()) return out;
  // The range is cut to the lines the emulator still holds, so the loop never indexes outside
  // them.
  const qint64 first = std::max(selection.start().line, m_offset);
  const qint64 last = std::min(selection.end().line, endLine() - 1);
  for (qint64 line = first; line <= last; ++line) {
    const auto [from, to] = selectedCells(selection, line);
    QString piece;
    for (int column = from; column < to; ++column) {
      const TerminalCell cell = cellOf(m_emulator, line - m_offset, column);
      // The wide character was already added from its first cell.
      if (cell.width == 0) continue;
      // An empty cell counts as a blank, so gaps inside a line survive.
      piece += cell.text[0] == 0 ? QStringLiteral(" ") : cell.toString();
    }
    // Trailing blanks are dropped only where the selection runs to the line's end, so blanks
    // chosen in the middle of a line stay.
    if (to >= columns()) {
      qsizetype end = piece.size();
      while (end > 0 && piece.at(end - 1) == QLatin1Char(' ')) --end;
      piece.truncate(end);
    }
    out += piece;
    // No break follows the last line, or a full line, which the remote is taken to have wrapped.
    if (line < last && !isFull(line)) out += QLatin1Char('\n');
  }
  return out;
}
