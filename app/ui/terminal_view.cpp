/*
 * Shows a TerminalEmulator's screen and scrollback in a scroll area, sends keys and pasted text to
 * it, and keeps a mouse selection over its lines. Every line has an absolute number:
 * m_droppedLines (lines that have left the scrollback ring) plus its index in scrollback followed
 * by screen, and m_offset counts how far the view is scrolled back from the bottom, so topLine()
 * turns view rows into lines. Each updated signal makes onUpdated take the emulator's damage, keep
 * a scrolled-back view on its lines, drop a selection whose text changed, and repaint only the
 * damaged rows. paintEvent paints the rows in the dirty rectangle; paintRow gathers printable
 * ASCII cells into runs drawn with one call and hands every other character to drawCharacter.
 * syncScrollBar mirrors m_offset onto the bar, and scrollContentsBy maps the bar's value back.
 */
#include "ui/terminal_view.h"

#include "terminal/terminal_emulator.h"
#include "theme/app_colors.h"
#include "ui/terminal_keys.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace {

using Kind = TerminalKeyAction::Kind;

// %1 the terminal's background, %2 the handle.
const char* const kScrollBarStyle = R"(
QScrollBar:vertical { background: %1; width: 8px; margin: 0px; }
QScrollBar::handle:vertical { background: %2; border-radius: 4px; min-height: 24px; }
QScrollBar::handle:vertical:disabled { background: transparent; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }
)";

// Text that a run of cells can be drawn as with one call: the monospaced face has these glyphs at the
// cell's advance, while other characters may come from fallback faces of another width.
bool drawsInRun(const TerminalCell& cell) {
  // A blank cell (no text) is drawn as a space; 'A' with no second code unit joins a run, while a
  // control character, a non-ASCII letter or a two-cell character does not.
  return cell.width == 1 && (cell.text[0] == 0 || (cell.text[0] >= 0x20 && cell.text[0] < 0x7F && cell.text[1] == 0));
}

}  // namespace

TerminalView::TerminalView(TerminalEmulator& emulator, QWidget* parent)
    : QAbstractScrollArea(parent), m_emulator(&emulator) {
  setObjectName(QStringLiteral("terminalView"));
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  // Input method events are turned off, so all typed text arrives through keyPressEvent and
  // terminalKeyAction.
  setAttribute(Qt::WA_InputMethodEnabled, false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Always shown, so lines reaching the scrollback never change the number of columns.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  verticalScrollBar()->setStyleSheet(
      QString::fromLatin1(kScrollBarStyle).arg(m_theme.background().name(), AppColors::css(AppColors::raised)));
  // The bar's value counts lines, so one step of the bar is one line.
  verticalScrollBar()->setSingleStep(1);
  viewport()->setCursor(Qt::IBeamCursor);
  // paintEvent fills its whole rectangle with the background itself, so Qt need not clear it
  // first; automatic filling is turned off below for the same reason.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  QPalette palette = viewport()->palette();
  palette.setColor(QPalette::Window, m_theme.background());
  palette.setColor(QPalette::Base, m_theme.background());
  viewport()->setPalette(palette);
  setPalette(palette);
  viewport()->setAutoFillBackground(false);

  applyFont(TerminalTheme::fontPixelSize(width()));
  // The baseline that onUpdated compares the scrollback against to count lines that fell out of
  // the ring.
  m_knownScrollback = emulator.scrollbackCount();
  emulator.takeDamage();  // everything is painted on the first show
  connect(&emulator, &TerminalEmulator::updated, this, &TerminalView::onUpdated);
  syncScrollBar();
}

// Room for 80 columns and 24 rows of the current cell size, plus the margins and the always-shown
// scroll bar.
QSize TerminalView::sizeHint() const {
  return {
      TerminalGeometry::columnX(80, m_metrics) + TerminalGeometry::marginX + verticalScrollBar()->sizeHint().width(),
      TerminalGeometry::rowY(24, m_metrics) + TerminalGeometry::marginY};
}

void TerminalView::applyFont(int pixelSize) {
  // Resizes that keep the same pixel size leave the fonts and metrics alone and trigger no
  // repaint.
  if (pixelSize == m_fontPixelSize) return;
  m_fontPixelSize = pixelSize;
  m_font = TerminalTheme::font(pixelSize);
  m_boldFont = m_font;
  m_boldFont.setBold(true);
  const QFontMetricsF metrics(m_font);
  m_metrics = {metrics.horizontalAdvance(QLatin1Char('M')), pixelSize * TerminalTheme::lineHeight};
  // The baseline of a glyph centred in its line.
  m_ascent = (m_metrics.height - (metrics.ascent() + metrics.descent())) / 2 + metrics.ascent();
  m_wideFont = TerminalTheme::wideFont(pixelSize, false);
  m_wideBoldFont = TerminalTheme::wideFont(pixelSize, true);
  // Ideographs sit on the baseline at different heights in different faces: centre their ink instead.
  const QRectF ink = QFontMetricsF(m_wideFont).tightBoundingRect(QStringLiteral("国"));
  // If the line is 20 high and the ideograph's ink centre lies 7 above its baseline (y = −7), the
  // wide baseline is 10 + 7 = 17, putting the ink's centre in the middle of the row.
  m_wideAscent = m_metrics.height / 2 - ink.center().y();
  viewport()->update();
}

void TerminalView::fitEmulator() {
  if (!m_emulator || !isVisible()) return;  // sizes before the first show are not the real ones
  const QSize cells = TerminalGeometry::fit(viewport()->size(), m_metrics);
  // A selection's columns no longer match the text once the number of columns changes, so it is
  // dropped.
  if (cells.width() != m_emulator->columns()) m_selection.reset();
  m_emulator->resize(cells.width(), cells.height());
}

void TerminalView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // The font comes first because fitEmulator derives the cell count from m_metrics, and the scroll
  // bar follows because its page step is the row count.
  applyFont(TerminalTheme::fontPixelSize(width()));
  fitEmulator();
  syncScrollBar();
}

void TerminalView::showEvent(QShowEvent* event) {
  QAbstractScrollArea::showEvent(event);
  applyFont(TerminalTheme::fontPixelSize(width()));
  fitEmulator();
  syncScrollBar();
  // Showing the view puts the keyboard on the terminal at once.
  setFocus(Qt::OtherFocusReason);
}

qint64 TerminalView::topLine() const {
  return m_droppedLines + (m_emulator ? m_emulator->scrollbackCount() : 0) - m_offset;
}

TerminalLines TerminalView::lines() const { return TerminalLines(*m_emulator, m_droppedLines); }

void TerminalView::onUpdated() {
  if (!m_emulator) return;
  const TerminalDamage damage = m_emulator->takeDamage();
  const int scrollback = m_emulator->scrollbackCount();
  const int pushed = damage.scrolledLines;
  // When the ring is full, 1000 known lines plus 5 pushed against 1000 remaining means 5 lines
  // dropped; with room left, 10 + 5 against 15 drops none.
  m_droppedLines += std::max(0, m_knownScrollback + pushed - scrollback);
  m_knownScrollback = scrollback;

  bool repaintAll = false;
  // An offset of 0 follows the bottom and needs no change; only a scrolled-back view moves up by
  // the pushed lines.
  if (m_offset > 0) {
    // Scrolled back: stay on the same lines while new ones arrive below.
    m_offset += pushed;
    if (m_offset > scrollback) {
      // The oldest lines left the ring: what is shown moves.
      m_offset = scrollback;
      repaintAll = true;
    }
  }

  if (m_selection) {
    // A selection goes when the text under it changes or leaves the scrollback.
    const qint64 firstScreenLine = m_droppedLines + scrollback;
    // A selection that begins in a dropped line has lost the text it starts in.
    bool touched = m_selection->start().line < m_droppedLines;
    if (damage.firstRow >= 0) {
      // Damaged screen rows become absolute lines so they can be compared with the selection's
      // ends for overlap.
      const qint64 first = firstScreenLine + damage.firstRow;
      const qint64 last = firstScreenLine + damage.lastRow;
      touched = touched || (m_selection->start().line <= last && m_selection->end().line >= first);
    }
    if (touched) {
      m_selection.reset();
      repaintAll = true;
    }
  }

  syncScrollBar();
  if (repaintAll) {
    viewport()->update();
  } else if (damage.firstRow >= 0) {
    const int rows = m_emulator->rows();
    // Damaged screen rows shift down by the offset into view rows and are clipped to the view:
    // damage on rows 0–2 while 2 lines back repaints view rows 2–4.
    const int first = std::max(0, damage.firstRow + m_offset);
    const int last = std::min(rows - 1, damage.lastRow + m_offset);
    if (first <= last) viewport()->update(TerminalGeometry::rowsRect(first, last, viewport()->width(), m_metrics));
  }
}

void TerminalView::syncScrollBar() {
  if (!m_emulator) return;
  const int scrollback = m_emulator->scrollbackCount();
  // The offset is clamped here since the scrollback can shrink, e.g. after a resize or a clear.
  m_offset = std::clamp(m_offset, 0, scrollback);
  // Setting the range and value makes Qt call scrollContentsBy; the flag stops that call from
  // writing the bar's value back into m_offset mid-update.
  m_syncingScrollBar = true;
  QScrollBar* bar = verticalScrollBar();
  bar->setRange(0, scrollback);
  bar->setPageStep(m_emulator->rows());
  // The bar's maximum is the bottom, so a view 3 lines back in 500 lines of scrollback puts the
  // handle at 497.
  bar->setValue(scrollback - m_offset);
  bar->setEnabled(scrollback > 0);  // no handle while there is nothing to scroll to
  m_syncingScrollBar = false;
}

// Called when the user moves the bar; the bar's value is turned back into lines scrolled back from
// the bottom.
void TerminalView::scrollContentsBy(int, int) {
  if (m_syncingScrollBar || !m_emulator) return;
  m_offset = std::clamp(m_emulator->scrollbackCount() - verticalScrollBar()->value(), 0, m_emulator->scrollbackCount());
  viewport()->update();
}

void TerminalView::scrollBy(int lines) {
  if (!m_emulator) return;
  // Positive counts go back into history; the result stays between the bottom and the oldest kept
  // line.
  const int offset = std::clamp(m_offset + lines, 0, m_emulator->scrollbackCount());
  if (offset == m_offset) return;
  m_offset = offset;
  syncScrollBar();
  viewport()->update();
}

void TerminalView::scrollToBottom() { scrollBy(-m_offset); }

void TerminalView::setSelection(std::optional<TerminalSelection> selection) {
  // A selection with no extent is stored as none, so copy and paint treat it as absent.
  if (selection && selection->isEmpty()) selection.reset();
  m_selection = selection;
  viewport()->update();
}

QString TerminalView::selectedText() const {
  if (!m_emulator || !m_selection) return {};
  return lines().text(*m_selection);
}

void TerminalView::copy() {
  const QString text = selectedText();
  if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void TerminalView::paste() {
  if (!m_emulator) return;
  const QString text = QGuiApplication::clipboard()->text();
  if (text.isEmpty()) return;
  // Pasted text lands at the prompt, so the view returns to the live screen first.
  scrollToBottom();
  m_emulator->paste(text);
}

bool TerminalView::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    // Keys the terminal uses are not shortcuts of the window (Esc, F5 and the like reach the shell).
    auto* key = static_cast<QKeyEvent*>(event);
    // Accepting the override delivers the key to keyPressEvent instead of letting the window fire
    // a shortcut for it.
    if (terminalKeyAction(key->key(), key->modifiers(), key->text()).kind != Kind::ignore) {
      key->accept();
      return true;
    }
  }
  return QAbstractScrollArea::event(event);
}

bool TerminalView::focusNextPrevChild(bool) { return false; }  // Tab and Shift+Tab belong to the shell

void TerminalView::keyPressEvent(QKeyEvent* event) {
  if (!m_emulator) return;
  const TerminalKeyAction action = terminalKeyAction(event->key(), event->modifiers(), event->text());
  // A page keeps one line of the previous view visible, and is at least one line on a one-row
  // terminal.
  const int page = std::max(1, m_emulator->rows() - 1);
  switch (action.kind) {
    case Kind::ignore: event->ignore(); return;
    case Kind::copy: copy(); break;
    case Kind::paste: paste(); break;
    case Kind::scrollPageUp: scrollBy(page); break;
    case Kind::scrollPageDown: scrollBy(-page); break;
    // Asking for the whole scrollback is enough to reach the top; scrollBy clamps any excess.
    case Kind::scrollTop: scrollBy(m_emulator->scrollbackCount()); break;
    case Kind::scrollBottom: scrollToBottom(); break;
    case Kind::key:
      scrollToBottom();
      m_emulator->sendKey(action.key, action.modifiers);
      break;
    case Kind::text:
      scrollToBottom();
      m_emulator->sendText(action.text, action.modifiers);
      break;
  }
  event->accept();
}

TerminalTextPoint TerminalView::pointAt(QPointF position) const {
  if (!m_emulator) return {};
  const auto [row, column] = TerminalGeometry::hit(position, m_metrics, m_emulator->columns(), m_emulator->rows());
  // Rows from the hit test are made absolute so a selection stays on its text while the view
  // scrolls.
  return {topLine() + row, column};
}

void TerminalView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  setFocus(Qt::MouseFocusReason);
  const TerminalTextPoint point = pointAt(event->position());
  // A press starts an empty selection at the point; a release without a drag clears it again.
  m_selection = TerminalSelection{point, point};
  m_selecting = true;
  viewport()->update();
}

void TerminalView::mouseMoveEvent(QMouseEvent* event) {
  if (!m_selecting || !m_selection) return;
  // Dragging past an edge moves through the scrollback.
  if (event->position().y() < 0) scrollBy(1);
  if (event->position().y() > viewport()->height()) scrollBy(-1);
  m_selection->head = pointAt(event->position());
  viewport()->update();
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  m_selecting = false;
  if (m_selection && m_selection->isEmpty()) {
    m_selection.reset();
    viewport()->update();
  }
}

void TerminalView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  updateCursorRow();
}

void TerminalView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  updateCursorRow();
}

// The cursor is drawn filled with focus and as an outline without it, so its row is repainted when
// focus changes; a cursor pushed below the view by scrolling needs nothing.
void TerminalView::updateCursorRow() {
  if (!m_emulator) return;
  const int row = m_emulator->cursorRow() + m_offset;
  if (row < m_emulator->rows())
    viewport()->update(TerminalGeometry::rowsRect(row, row, viewport()->width(), m_metrics));
}

void TerminalView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  painter.fillRect(event->rect(), m_theme.background());
  if (!m_emulator) return;
  const int rows = m_emulator->rows();
  const QRect area = event->rect();
  // With a line height of 20, a rectangle whose top is 45 below the margin starts at row floor(45
  // / 20) = 2.
  const int first = std::max(0, int(std::floor((area.top() - TerminalGeometry::marginY) / m_metrics.height)));
  const int last = std::min(rows - 1, int(std::floor((area.bottom() - TerminalGeometry::marginY) / m_metrics.height)));
  const qint64 top = topLine();
  for (int row = first; row <= last; ++row) paintRow(painter, row, top + row);
}

void TerminalView::paintRow(QPainter& painter, int viewRow, qint64 line) const {
  const TerminalEmulator& emulator = *m_emulator;
  const int columns = emulator.columns();
  const int scrollback = emulator.scrollbackCount();
  const qint64 index = line - m_droppedLines;
  // A line that has already left the ring has nothing to paint over the background.
  if (index < 0) return;
  const bool onScreen = index >= scrollback;
  const auto cellAt = [&](int column) {
    return onScreen ? emulator.cell(int(index - scrollback), column) : emulator.scrollbackCell(int(index), column);
  };
  const auto [selectedFrom, selectedTo] =
      m_selection ? lines().selectedCells(*m_selection, line) : std::pair<int, int>{0, 0};
  const bool hasCursor = onScreen && emulator.cursorVisible() && index - scrollback == emulator.cursorRow();
  // A cursor reported past the last column is drawn in the last one.
  const int cursorColumn = hasCursor ? std::min(emulator.cursorColumn(), columns - 1) : -1;
  const bool focused = hasFocus();
  const QColor defaultBackground = m_theme.background();
  const qreal baseline = TerminalGeometry::rowY(viewRow, m_metrics) + m_ascent;

  // A run of cells drawn with one call.
  int runStart = -1;
  QString runText;
  CellStyle runStyle;
  const auto flush = [&] {
    if (runStart < 0) return;
    qsizetype end = runText.size();
    while (end > 0 && runText.at(end - 1) == QLatin1Char(' ') && !runStyle.underline && !runStyle.strike) --end;
    if (end > 0) {
      QFont font = runStyle.bold ? m_boldFont : m_font;
      if (runStyle.italic) font.setItalic(true);
      painter.setFont(font);
      painter.setPen(runStyle.foreground);
      const QString text = runText.left(end);
      const qreal x = TerminalGeometry::columnX(runStart, m_metrics);
      painter.drawText(QPointF(x, baseline), text);
      // The decorations end where the trimmed text ends, one cell per character since run cells
      // are all one cell wide.
      const qreal right = TerminalGeometry::columnX(runStart + int(end), m_metrics);
      if (runStyle.underline) painter.drawLine(QPointF(x, baseline + 2), QPointF(right, baseline + 2));
      if (runStyle.strike) {
        const qreal y = baseline - m_metrics.height * 0.28;
        painter.drawLine(QPointF(x, y), QPointF(right, y));
      }
    }
    runStart = -1;
    runText.clear();
  };

  for (int column = 0; column < columns; ++column) {
    const TerminalCell cell = cellAt(column);
    // A cell of width 0 is the right half of a wide character, painted with its left half.
    if (cell.width == 0) continue;  // the right half of a wide character, painted with its left half
    // A wide character in the last column is clipped to the cells that remain.
    const int span = std::min<int>(cell.width, columns - column);
    QColor foreground = m_theme.color(cell.foreground, true);
    QColor background = m_theme.color(cell.background, false);
    if (cell.attrs.reverse) std::swap(foreground, background);
    if (column >= selectedFrom && column < selectedTo) background = m_theme.selection();
    // The cursor on the right half of a wide character belongs to the whole character.
    const bool cursorHere = column == cursorColumn || (cell.width == 2 && column + 1 == cursorColumn);
    if (cursorHere && focused) {
      background = m_theme.cursor();
      foreground = defaultBackground;
    }
    const QRect rect = TerminalGeometry::cellRect(viewRow, column, span, m_metrics);
    // The row was already filled with the default background in paintEvent, so only other colours
    // need a fill.
    if (background != defaultBackground) painter.fillRect(rect, background);
    if (cursorHere && !focused) {
      painter.setPen(m_theme.cursor());
      painter.drawRect(rect.adjusted(0, 0, -1, -1));
    }

    const CellStyle style{foreground, cell.attrs.bold, cell.attrs.italic, cell.attrs.underline, cell.attrs.strike};
    if (drawsInRun(cell)) {
      // A change of colour or attribute ends the run, since a run is drawn with one font and pen.
      if (runStart >= 0 && !(style == runStyle)) flush();
      if (runStart < 0) {
        runStart = column;
        runStyle = style;
      }
      // Blank cells join the run as spaces so the following characters keep their columns.
      runText += cell.text[0] ? QChar(char16_t(cell.text[0])) : QLatin1Char(' ');
      continue;
    }
    // The pending run is drawn before this character so its text and decorations are complete at
    // their own columns.
    flush();
    drawCharacter(painter, cell.toString(), style, column, span, baseline);
  }
  flush();
}

// One character in its cells, centred: a fallback face may draw it wider or narrower than the cells
// (a character of ambiguous width comes full-width from the CJK face).
void TerminalView::drawCharacter(QPainter& painter, const QString& text, const CellStyle& style, int column, int span,
                                 qreal baseline) const {
  // Spaces and empty text leave only the background already filled.
  if (text.isEmpty() || text == QLatin1String(" ")) return;
  const bool wide = span == 2;
  QFont font = wide ? (style.bold ? m_wideBoldFont : m_wideFont) : (style.bold ? m_boldFont : m_font);
  if (style.italic) font.setItalic(true);
  painter.setFont(font);
  painter.setPen(style.foreground);
  const qreal left = TerminalGeometry::columnX(column, m_metrics);
  const qreal right = TerminalGeometry::columnX(column + span, m_metrics);
  const qreal advance = QFontMetricsF(font).horizontalAdvance(text);
  // The row's top (baseline minus m_ascent) plus m_wideAscent centres an ideograph's ink in the
  // row whatever face supplies it.
  const qreal textBaseline = wide ? baseline - m_ascent + m_wideAscent : baseline;
  // Centred in its cells: cells from 0 to 20 and a glyph 18 wide start the glyph at 1.
  painter.drawText(QPointF(left + (right - left - advance) / 2, textBaseline), text);
  if (style.underline) painter.drawLine(QPointF(left, baseline + 2), QPointF(right, baseline + 2));
  if (style.strike) {
    const qreal y = baseline - m_metrics.height * 0.28;
    painter.drawLine(QPointF(left, y), QPointF(right, y));
  }
}
