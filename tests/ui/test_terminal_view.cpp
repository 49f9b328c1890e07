// The terminal view: layout from given cell metrics, selection text across wrapped, wide and scrolled
// lines, the key mapping down to the bytes sent, paste, scrollback and repaints limited to damage.

#include "terminal/terminal_emulator.h"
#include "ui/terminal_geometry.h"
#include "ui/terminal_keys.h"
#include "ui/terminal_view.h"

#include <QApplication>
#include <QClipboard>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTest>

namespace {

using Kind = TerminalKeyAction::Kind;

// Everything the emulator hands out as input, one entry per call.
struct InputLog {
  // Each call of the input handler adds one entry; the tests join the entries before comparing, so
  // how the emulator splits one key or paste into calls does not change the result.
  QStringList sent;
  void attach(TerminalEmulator& emulator) {
    // The handler captures this, so the log must stay alive for as long as the emulator can still
    // send input through it.
    emulator.setInputHandler([this](const QString& text) { sent.append(text); });
  }
};

// The regions the view's viewport was painted with.
class PaintLog : public QObject {
 public:
  // Paint regions in the order the viewport received them, one per paint event.
  QList<QRegion> regions;

 protected:
  // Returning false lets every event, paints included, go on to the viewport: the filter only
  // records and never changes what is drawn.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) regions.append(static_cast<QPaintEvent*>(event)->region());
    return false;
  }
};

// Turns each control character (below 0x20, and DEL) into \xNN with two hex digits, so a failed
// comparison prints readable text: ESC [ A becomes "\x1b[A", and NUL becomes "\x00" instead of
// vanishing.
QString escaped(const QString& text) {
  QString out;
  for (const QChar c : text) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7F)
      out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    else out += c;
  }
  return out;
}

}  // namespace

class TerminalViewTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void fitsCellsInsideTheMargins_data() {
    QTest::addColumn<QSize>("area");
    QTest::addColumn<qreal>("cellWidth");
    QTest::addColumn<qreal>("cellHeight");
    QTest::addColumn<QSize>("cells");
    // 8 px left and right, 4 px top and bottom count against the room.
    QTest::newRow("exact fit") << QSize(656, 412) << 8.0 << 16.8 << QSize(80, 24);
    // Worked: the room is 655 − 16 = 639 px by 411 − 8 = 403 px; 639 / 8 = 79.9 and 403 / 16.8 =
    // 23.99, each rounded down, give 79 × 23, where one more pixel each way gives 80 × 24.
    QTest::newRow("one pixel short") << QSize(655, 411) << 8.0 << 16.8 << QSize(79, 23);
    // Worked: (1000 − 16) / 7.7 = 127.8 and (600 − 8) / 15.6 = 37.9, rounded down to 127 × 37.
    QTest::newRow("fractional width") << QSize(1000, 600) << 7.7 << 15.6 << QSize(127, 37);
    // The room here is negative (10 − 16 px wide), yet fit still returns at least one column and
    // one row.
    QTest::newRow("nothing fits still gives one") << QSize(10, 5) << 8.0 << 16.8 << QSize(1, 1);
  }
  void fitsCellsInsideTheMargins() {
    QFETCH(QSize, area);
    QFETCH(qreal, cellWidth);
    QFETCH(qreal, cellHeight);
    QFETCH(QSize, cells);
    QCOMPARE(TerminalGeometry::fit(area, {cellWidth, cellHeight}), cells);
  }

  void cellsMeetOnWholePixelsAndHitsFindTheNearestBoundary() {
    // A fractional cell width of 7.5 px makes the rounding of cell edges matter: odd and even
    // columns fall on different fractions.
    const TerminalCellMetrics m{7.5, 16.8};
    // Neighbouring cells and rows share their edges: nothing is painted twice or left out.
    for (int column = 0; column < 30; ++column) {
      // QRect::right() is inclusive, so right() + 1 must be exactly where the next cell's left
      // edge starts.
      QCOMPARE(TerminalGeometry::cellRect(0, column, 1, m).right() + 1,
               TerminalGeometry::cellRect(0, column + 1, 1, m).left());
    }
    for (int row = 0; row < 30; ++row) {
      QCOMPARE(TerminalGeometry::cellRect(row, 0, 1, m).bottom() + 1,
               TerminalGeometry::cellRect(row + 1, 0, 1, m).top());
    }
    // Worked for row 2, column 3, two cells wide: left 3 × 7.5 = 22.5 → 23, right edge 5 × 7.5 =
    // 37.5 → 38, top 2 × 16.8 = 33.6 → 34, bottom 3 × 16.8 = 50.4 → 50, each offset by the 8 px
    // and 4 px margins and minus one for QRect's inclusive end.
    QCOMPARE(TerminalGeometry::cellRect(2, 3, 2, m), QRect(QPoint(8 + 23, 4 + 34), QPoint(8 + 38 - 1, 4 + 50 - 1)));

    struct Case {
      QPointF point;
      // Expected result of hit: the row index, then the column boundary from 0 to 80, not the cell
      // index.
      std::pair<int, int> rowAndBoundary;
    };
    // Rows are found by rounding down, boundaries by the nearest edge: half of a 7.5 px cell is
    // 3.75, so 3.7 gives boundary 0 and 3.8 gives 1; 75 px is exactly 10 cells; 16.7 is still in
    // row 0 and 16.9 in row 1.
    const QList<Case> cases{
        {{8, 4}, {0, 0}},        // the first cell's top left corner
        {{8 + 3.7, 4}, {0, 0}},  // left half of the first cell
        {{8 + 3.8, 4}, {0, 1}},  // right half: the boundary after it
        {{8 + 75, 4 + 16.7}, {0, 10}},
        {{8 + 75, 4 + 16.9}, {1, 10}},
        {{-50, -50}, {0, 0}},      // outside: held to the first row and boundary
        {{5000, 5000}, {23, 80}},  // and to the last
    };
    // hit gets the grid's 80 columns and 24 rows so points outside can be held to them.
    for (const Case& c : cases) QCOMPARE(TerminalGeometry::hit(c.point, m, 80, 24), c.rowAndBoundary);
  }

  void selectionTextFollowsWrappedWideAndScrolledLines() {
    // Ten columns and five rows, so a line of more than ten characters wraps and a sixth line
    // pushes one into the scrollback.
    TerminalEmulator emulator(10, 5);
    // Row 0 is filled to its last column and wraps into row 1; row 2 is a line of its own.
    emulator.write(QStringLiteral("0123456789abcde\r\nxyz  \r\n中文ab"));
    // Points are written as {line, column boundary}.
    const TerminalLines lines(emulator, 0);
    const auto text = [&](TerminalTextPoint a, TerminalTextPoint b) { return lines.text({a, b}); };
    // Rows 0 and 1 are one wrapped line, so "56789" and "abcde" join without a newline; the
    // newline comes only at the real line end before "xy".
    QCOMPARE(text({0, 5}, {2, 2}), QStringLiteral("56789abcde\nxy"));
    // The same text comes back whichever end of the selection comes first.
    QCOMPARE(text({2, 2}, {0, 5}), QStringLiteral("56789abcde\nxy"));  // dragged upwards
    // Boundary 10 lies past "xyz  ", yet the two trailing blanks are not returned.
    QCOMPARE(text({1, 0}, {2, 10}), QStringLiteral("abcde\nxyz"));     // trailing blanks cut at line ends
    QCOMPARE(text({2, 0}, {2, 3}), QStringLiteral("xyz"));
    // Equal ends select nothing and give an empty string.
    QCOMPARE(text({2, 1}, {2, 1}), QString());
    // A boundary inside a wide character takes the whole character.
    QCOMPARE(text({3, 1}, {3, 3}), QStringLiteral("中文"));
    QCOMPARE(text({3, 3}, {3, 10}), QStringLiteral("文ab"));
    QCOMPARE(lines.selectedCells({{3, 1}, {3, 3}}, 3), (std::pair{0, 4}));

    // Lines that went into the scrollback keep their ids; a selection spans scrollback and screen.
    emulator.write(QStringLiteral("\r\nl5\r\nl6\r\nl7\r\nl8"));
    QCOMPARE(emulator.scrollbackCount(), 3);
    const TerminalLines scrolled(emulator, 0);
    QCOMPARE(scrolled.text({{1, 0}, {4, 10}}), QStringLiteral("abcde\nxyz\n中文ab\nl5"));
    // With lines dropped out of the ring the ids move on; dropped lines are left out.
    const TerminalLines later(emulator, 2);
    QCOMPARE(later.text({{0, 0}, {3, 10}}), QStringLiteral("0123456789abcde"));
  }

  void keysMapToTheBytesSent_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("sent");
    // QTest data columns hold plain ints, so keys and modifiers are passed as int and cast back in
    // the test.
    const int none = Qt::NoModifier, shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier, alt = Qt::AltModifier;
    QTest::newRow("letter") << int(Qt::Key_A) << none << "a"
                            << "a";
    QTest::newRow("shifted letter") << int(Qt::Key_A) << shift << "A"
                                    << "A";
    // Key code 0 with text: the committed text is sent unchanged, as happens with input-method
    // input.
    QTest::newRow("Chinese text") << int(0) << none << "你好"
                                  << "你好";
    QTest::newRow("ctrl c from the key code") << int(Qt::Key_C) << ctrl << "\x03"
                                              << "\x03";
    // With no text the control code comes from the key: C gives 0x03.
    QTest::newRow("ctrl c without text") << int(Qt::Key_C) << ctrl << ""
                                         << "\x03";
    // Shift adds nothing to a Ctrl letter: Ctrl+Shift+A still sends 0x01.
    QTest::newRow("ctrl shift a is ctrl a") << int(Qt::Key_A) << (ctrl | shift) << "\x01"
                                            << "\x01";
    QTest::newRow("ctrl [") << int(Qt::Key_BracketLeft) << ctrl << ""
                            << "\x1b";
    // A literal "\x00" would make an empty QString, so NUL is built from QChar(0).
    QTest::newRow("ctrl space") << int(Qt::Key_Space) << ctrl << "" << QString(QChar(0));
    QTest::newRow("ctrl ?") << int(Qt::Key_Question) << (ctrl | shift) << ""
                            << "\x7f";
    // Digits have no control code, so Ctrl+1 sends the digit itself.
    QTest::newRow("ctrl 1 stays") << int(Qt::Key_1) << ctrl << ""
                                  << "1";
    // Alt sends ESC in front of what the key would send on its own.
    QTest::newRow("alt x") << int(Qt::Key_X) << alt << "x"
                           << "\x1bx";
    QTest::newRow("ctrl alt c") << int(Qt::Key_C) << (ctrl | alt) << "\x03"
                                << "\x1b\x03";
    // Ctrl+Alt with printable text is taken as AltGr and sends the text alone, unlike Ctrl+Alt+C,
    // whose text is a control code.
    QTest::newRow("altgr on windows types the character") << int(Qt::Key_Q) << (ctrl | alt) << "@"
                                                          << "@";
    QTest::newRow("enter") << int(Qt::Key_Return) << none << "\r"
                           << "\r";
    QTest::newRow("keypad enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << "\r"
                                  << "\r";
    QTest::newRow("shift enter stays enter") << int(Qt::Key_Return) << shift << "\r"
                                             << "\r";
    // Backspace sends DEL (0x7F), not the \b the key event carries.
    QTest::newRow("backspace") << int(Qt::Key_Backspace) << none << "\b"
                               << "\x7f";
    QTest::newRow("ctrl backspace stays backspace") << int(Qt::Key_Backspace) << ctrl << ""
                                                    << "\x7f";
    QTest::newRow("alt backspace") << int(Qt::Key_Backspace) << alt << ""
                                   << "\x1b\x7f";
    QTest::newRow("tab") << int(Qt::Key_Tab) << none << "\t"
                         << "\t";
    QTest::newRow("back tab") << int(Qt::Key_Backtab) << shift << ""
                              << "\x1b[Z";
    QTest::newRow("escape") << int(Qt::Key_Escape) << none << "\x1b"
                            << "\x1b";
    QTest::newRow("up") << int(Qt::Key_Up) << none << ""
                        << "\x1b[A";
    // The ";5" parameter carries the Ctrl modifier in the cursor key sequence.
    QTest::newRow("ctrl right") << int(Qt::Key_Right) << ctrl << ""
                                << "\x1b[1;5C";
    QTest::newRow("delete") << int(Qt::Key_Delete) << none << ""
                            << "\x1b[3~";
    QTest::newRow("page up") << int(Qt::Key_PageUp) << none << ""
                             << "\x1b[5~";
    // F1 sends an SS3 sequence (ESC O P), while F12 sends a CSI sequence with a number.
    QTest::newRow("f1") << int(Qt::Key_F1) << none << ""
                        << "\x1bOP";
    QTest::newRow("f12") << int(Qt::Key_F12) << none << ""
                         << "\x1b[24~";
  }
  void keysMapToTheBytesSent() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    QFETCH(QString, sent);
    TerminalEmulator emulator;
    InputLog log;
    log.attach(emulator);
    TerminalView view(emulator);
    // The event is built by hand so the view gets exactly these key, modifier and text values,
    // with no platform keymap in between.
    QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), text);
    QApplication::sendEvent(&view, &press);
    QCOMPARE(escaped(log.sent.join(QString())), escaped(sent));
    // The view must accept every key it maps, so the key does not reach a parent widget as well.
    QVERIFY(press.isAccepted());
  }

  void keysThatAreNotSent_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("kind");
    QTest::newRow("shift alone") << int(Qt::Key_Shift) << int(Qt::ShiftModifier) << int(Kind::ignore);
    QTest::newRow("ctrl alone") << int(Qt::Key_Control) << int(Qt::ControlModifier) << int(Kind::ignore);
    QTest::newRow("copy") << int(Qt::Key_C) << int(Qt::ControlModifier | Qt::ShiftModifier) << int(Kind::copy);
    QTest::newRow("paste") << int(Qt::Key_V) << int(Qt::ControlModifier | Qt::ShiftModifier) << int(Kind::paste);
    QTest::newRow("shift page up") << int(Qt::Key_PageUp) << int(Qt::ShiftModifier) << int(Kind::scrollPageUp);
    QTest::newRow("shift page down") << int(Qt::Key_PageDown) << int(Qt::ShiftModifier) << int(Kind::scrollPageDown);
    QTest::newRow("shift home") << int(Qt::Key_Home) << int(Qt::ShiftModifier) << int(Kind::scrollTop);
    QTest::newRow("shift end") << int(Qt::Key_End) << int(Qt::ShiftModifier) << int(Kind::scrollBottom);
  }
  void keysThatAreNotSent() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, kind);
    // terminalKeyAction is called with empty text; only the kind it returns is compared, none of
    // its bytes.
    QCOMPARE(int(terminalKeyAction(key, Qt::KeyboardModifiers(modifiers), QString()).kind), kind);
  }

  void copyAndPasteThroughTheClipboard() {
    TerminalEmulator emulator(20, 5);
    InputLog log;
    log.attach(emulator);
    TerminalView view(emulator);
    view.resize(400, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Drops whatever reached the input handler while the view was being shown, so only the pastes
    // are compared.
    log.sent.clear();

    // Plain paste: line ends become carriage returns, no brackets.
    QGuiApplication::clipboard()->setText(QStringLiteral("ls -l\necho 好\r\n"));
    QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(escaped(log.sent.join(QString())), escaped(QStringLiteral("ls -l\recho 好\r")));

    // The remote program asks for bracketed paste.
    log.sent.clear();
    // Written as output, the way the remote side sends it: from here on the paste is wrapped in
    // ESC[200~ … ESC[201~.
    emulator.write(QStringLiteral("\x1b[?2004h"));
    QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(escaped(log.sent.join(QString())), escaped(QStringLiteral("\x1b[200~ls -l\recho 好\r\x1b[201~")));

    // Copy takes the selection; the shortcut also fires on key repeat.
    emulator.write(QStringLiteral("hello world"));
    // "world" spans boundaries 6 to 11 of "hello world" on the top line.
    view.setSelection(TerminalSelection{{view.topLine(), 6}, {view.topLine(), 11}});
    // With the clipboard cleared, the comparison below can only pass if the copy wrote it.
    QGuiApplication::clipboard()->clear();
    // The last argument marks the press as an autorepeat.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, QString(), true);
    QApplication::sendEvent(&view, &repeat);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("world"));

    // A drag with the mouse selects, and copy takes exactly that.
    const TerminalCellMetrics m = view.metrics();
    // A pixel right and two down from a cell's corner lie in its left half, so hit picks boundary
    // 0 here and boundary 5 below.
    const QPoint from(TerminalGeometry::columnX(0, m) + 1, TerminalGeometry::rowY(0, m) + 2);
    const QPoint to(TerminalGeometry::columnX(5, m) + 1, TerminalGeometry::rowY(0, m) + 2);
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(view.viewport(), to);
    // This move carries the left button in buttons(), so the view sees it as a drag with the
    // button held.
    QMouseEvent move(QEvent::MouseMove, to, view.viewport()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(view.viewport(), &move);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, to);
    QCOMPARE(view.selectedText(), QStringLiteral("hello"));
  }

  void fontAndColumnsFollowTheWidth() {
    TerminalEmulator emulator;
    QList<QSize> reported;
    // Records every size the view passes to the emulator, in order.
    emulator.setSizeHandler([&](int columns, int rows) { reported.append(QSize(columns, rows)); });
    TerminalView view(emulator);
    view.resize(699, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // At 699 px wide the font is 13 px, and at 700 px it is 14 px; the cell height is 1.25 times
    // the pixel size.
    QCOMPARE(view.fontPixelSize(), 13);
    QCOMPARE(view.metrics().height, 13 * 1.25);
    const QSize narrow = TerminalGeometry::fit(view.viewport()->size(), view.metrics());
    QCOMPARE(QSize(emulator.columns(), emulator.rows()), narrow);

    // Reports from the first show are dropped, so only the resize to 700 px counts.
    reported.clear();
    view.resize(700, 400);
    // Resizing a shown widget delivers its resize event at once, so the new font size is read
    // without waiting.
    QCOMPARE(view.fontPixelSize(), 14);
    const QSize wide = TerminalGeometry::fit(view.viewport()->size(), view.metrics());
    QVERIFY(wide != narrow);
    QCOMPARE(reported, QList<QSize>{wide});  // one size change reaches the emulator's listener
  }

  // Stacked lines of Chinese text keep a clear gap: each line's ink sits in the middle of its own row,
  // at least 4 px from the next line's (at 14 px).
  void wideCharactersSitInTheirRows() {
    TerminalEmulator emulator(20, 4);
    TerminalView view(emulator);
    view.resize(720, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The 4 px gap asked for above holds at this 14 px font, which 720 px of width gives.
    QCOMPARE(view.fontPixelSize(), 14);
    // Each line is five wide characters, ten columns, ending at the boundary checked below.
    emulator.write(QStringLiteral("\x1b[?25l\x1b[H汉字国语测\r\n汉字国语测\r\n"));  // no cursor
    // Without a selection no highlight adds pixels to the rows being measured.
    view.setSelection(std::nullopt);
    const TerminalCellMetrics m = view.metrics();
    // The grab is in device pixels, so every logical position below is multiplied by the device
    // pixel ratio.
    const QImage image = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = image.devicePixelRatio();
    const int left = int(TerminalGeometry::columnX(0, m) * ratio);
    const int right = int(TerminalGeometry::columnX(10, m) * ratio);
    QList<int> inked;  // the pixel rows with ink in the wide characters' cells
    // Scans only the pixel rows above row 3 and only columns 0 to 10, noting each pixel row that
    // has any pixel brighter than gray 96.
    for (int y = 0; y < int(TerminalGeometry::rowY(3, m) * ratio); ++y) {
      for (int x = left; x < right; ++x) {
        if (qGray(image.pixel(x, y)) > 96) {
          inked.append(y);
          break;
        }
      }
    }
    QVERIFY(!inked.isEmpty());
    // Merges runs of consecutive inked pixel rows into bands; the first band is seeded with the
    // first inked row, which the loop below meets again.
    QList<std::pair<int, int>> bands{{inked.first(), inked.first()}};
    for (int y : inked) {
      if (y == bands.last().second + 1 || y == bands.last().second) bands.last().second = y;
      else bands.append({y, y});
    }
    // Exactly two bands: one for each line of characters, with the empty row 2 adding none.
    QCOMPARE(bands.size(), 2);
    for (int row = 0; row < 2; ++row) {
      const qreal top = TerminalGeometry::rowY(row, m) * ratio;
      const qreal bottom = TerminalGeometry::rowY(row + 1, m) * ratio;
      // Each band lies strictly inside its own row and leaves at least one pixel free above the
      // row's bottom edge.
      QVERIFY2(bands[row].first > top && bands[row].second < bottom - 1, qPrintable(QStringLiteral("row %1").arg(row)));
      // The band's end is inclusive, hence the + 1 in its midpoint.
      const qreal middle = (bands[row].first + bands[row].second + 1) / 2.0;
      QVERIFY(qAbs(middle - (top + bottom) / 2) <= 1.5 * ratio);
    }
    // The pixel rows strictly between the two bands must be at least 4 logical pixels.
    QVERIFY(bands[1].first - bands[0].second - 1 >= 4 * ratio);
  }

  void scrollbackStaysPutWhileOutputArrivesAndKeysReturnToTheEnd() {
    TerminalEmulator emulator(20, 5);
    InputLog log;
    log.attach(emulator);
    TerminalView view(emulator);
    // Thirty line feeds on a five-row screen leave 31 lines, 26 of them in the scrollback.
    for (int i = 0; i < 30; ++i) emulator.write(QStringLiteral("line %1\r\n").arg(i));
    QCOMPARE(emulator.scrollbackCount(), 26);
    QCOMPARE(view.scrollOffset(), 0);
    // Offset 0 is the live screen, and the scroll bar's range runs up to the whole scrollback.
    QCOMPARE(view.verticalScrollBar()->maximum(), 26);

    view.scrollBy(10);
    const qint64 top = view.topLine();
    emulator.write(QStringLiteral("more\r\nand more\r\n"));
    // The two new line feeds push two more lines into the scrollback, so the offset grows from 10
    // to 12 to keep the same lines in view.
    QCOMPARE(view.scrollOffset(), 12);
    QCOMPARE(view.topLine(), top);  // the same lines stay in view
    // The offset is held to the scrollback's size, however far the scroll asks to go.
    view.scrollBy(1000);
    QCOMPARE(view.scrollOffset(), emulator.scrollbackCount());

    QTest::keyClick(&view, Qt::Key_PageUp, Qt::ShiftModifier);  // moves within the scrollback only
    QVERIFY(log.sent.isEmpty());
    QTest::keyClick(&view, Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(view.scrollOffset(), 0);
    view.scrollBy(3);
    // A key that is sent to the remote side returns the view to the live screen.
    QTest::keyClick(&view, Qt::Key_X);
    QCOMPARE(view.scrollOffset(), 0);
    QCOMPARE(log.sent, QStringList{"x"});
  }

  void repaintsOnlyTheDamagedRows() {
    TerminalEmulator emulator(40, 10);
    TerminalView view(emulator);
    view.resize(500, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    PaintLog paints;
    // The filter goes on the viewport, which is what receives the paint events.
    view.viewport()->installEventFilter(&paints);
    const TerminalCellMetrics m = view.metrics();
    const int width = view.viewport()->width();
    // A full-width region for rows first to last, as rowsRect gives it.
    const auto rows = [&](int first, int last) { return QRegion(TerminalGeometry::rowsRect(first, last, width, m)); };

    emulator.write(QStringLiteral("\x1b[4;1H"));  // the cursor to row 3
    // The cursor move causes a repaint of its own; it is waited for and dropped before the write
    // being measured.
    QTRY_VERIFY(!paints.regions.isEmpty());
    paints.regions.clear();
    emulator.write(QStringLiteral("abc"));
    // Text and cursor are both on row 3, so exactly one paint event follows, limited to that row.
    QTRY_COMPARE(paints.regions.size(), 1);
    QCOMPARE(paints.regions.first(), rows(3, 3));

    paints.regions.clear();
    emulator.write(QStringLiteral("\x1b[7;5Hz"));  // text and cursor from row 3 to row 6
    QTRY_COMPARE(paints.regions.size(), 1);
    // Only the bounding box is checked, so the region may be any mix of rows 3 to 6, as long as no
    // other row is touched.
    QVERIFY(rows(3, 6).contains(paints.regions.first().boundingRect()));
    QVERIFY(!paints.regions.first().intersects(rows(0, 2)));
    QVERIFY(!paints.regions.first().intersects(rows(7, 9)));

    // Scrolled back by a whole screen, output on the live screen repaints nothing that is shown.
    paints.regions.clear();
    // Row 99 is held to the last row; rows + 3 line feeds from there push at least a full screen
    // into the scrollback, so the scroll below can reach a whole screen.
    emulator.write(QStringLiteral("\x1b[99;1H") + QStringLiteral("\r\n").repeated(emulator.rows() + 3));
    // Scrolled back by exactly the number of rows, no row of the live screen is left in view.
    view.scrollBy(emulator.rows());
    QCOMPARE(view.scrollOffset(), emulator.rows());
    QTRY_VERIFY(!paints.regions.isEmpty());  // the scroll's own repaint
    paints.regions.clear();
    emulator.write(QStringLiteral("\x1b[3;1Hbelow"));
    // Gives any repaint the write might cause 50 ms to arrive before checking that none came.
    QTest::qWait(50);
    QVERIFY(paints.regions.isEmpty());
  }
};

// QTEST_MAIN creates the application object and runs every private slot of the test class in
// order.
QTEST_MAIN(TerminalViewTest)
#include "test_terminal_view.moc"
