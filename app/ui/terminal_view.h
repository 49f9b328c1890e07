#pragma once

#include "theme/terminal_theme.h"
#include "ui/terminal_geometry.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QFont>
#include <QPointer>

#include <optional>

class QPainter;
class TerminalEmulator;

// Draws a terminal emulator's screen and scrollback and feeds it the keyboard: a monospaced font with
// CJK fallback (14 px from 700 px of width, 13 below; line height 1.2), wide characters over two cells,
// a block cursor, the theme's colours. It fits the emulator's columns and rows to its size (the
// emulator reports each change onward), reads the hardware keyboard directly (no input method), keeps a
// selection that survives scrolling, copies it with Ctrl+Shift+C and pastes with Ctrl+Shift+V (bracketed
// when the remote program asked for it). The wheel, the scroll bar and Shift+PageUp/PageDown/Home/End
// move through the scrollback; any other key returns to the live screen. Only rows the emulator
// reports changed are repainted.
class TerminalView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit TerminalView(TerminalEmulator& emulator, QWidget* parent = nullptr);

  int fontPixelSize() const { return m_fontPixelSize; }
  TerminalCellMetrics metrics() const { return m_metrics; }
  // Lines scrolled back from the live screen (0 = live).
  int scrollOffset() const { return m_offset; }
  void scrollBy(int lines);  // positive goes back in time
  void scrollToBottom();

  const std::optional<TerminalSelection>& selection() const { return m_selection; }
  void setSelection(std::optional<TerminalSelection> selection);
  QString selectedText() const;
  // The first line id on screen: ids count every line the terminal showed.
  qint64 topLine() const;
  // Copies the selection to the clipboard (nothing without one).
  void copy();
  // Sends the clipboard's text as pasted input.
  void paste();

  QSize sizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void applyFont(int pixelSize);
  void fitEmulator();
  void onUpdated();
  void syncScrollBar();
  void updateCursorRow();
  TerminalLines lines() const;
  TerminalTextPoint pointAt(QPointF position) const;
  // How a run of cells is drawn.
  struct CellStyle {
    QColor foreground;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;

    bool operator==(const CellStyle&) const = default;
  };
  void paintRow(QPainter& painter, int viewRow, qint64 line) const;
  void drawCharacter(QPainter& painter, const QString& text, const CellStyle& style, int column, int span,
                     qreal baseline) const;

  QPointer<TerminalEmulator> m_emulator;
  TerminalTheme m_theme;
  QFont m_font;
  QFont m_boldFont;
  QFont m_wideFont;  // wide characters, their own face and size
  QFont m_wideBoldFont;
  qreal m_wideAscent = 0;  // a wide character's baseline below its row's top: its ink centred in the row
  int m_fontPixelSize = 0;
  TerminalCellMetrics m_metrics;
  qreal m_ascent = 0;
  int m_offset = 0;
  int m_knownScrollback = 0;
  qint64 m_droppedLines = 0;  // lines that fell out of the scrollback ring
  std::optional<TerminalSelection> m_selection;
  bool m_selecting = false;
  bool m_syncingScrollBar = false;
};
