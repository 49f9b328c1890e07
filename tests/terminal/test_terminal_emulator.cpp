/*
 * Drives TerminalEmulator through its public calls: text or bytes go in with write, and the tests
 * read back the grid, the cursor, the damage and the scrollback. Whatever the emulator sends back
 * arrives through the callbacks set with setInputHandler and setSizeHandler. A replaced global
 * operator new counts every allocation, so one test can show that writing into a full scrollback
 * allocates nothing. Each test builds its own emulator, so the counter is the only state the tests
 * share. The input test is data driven: each row gives a key or text, the modifiers and the cursor
 * mode, and the exact bytes expected.
 */
#include "terminal/terminal_emulator.h"
#include "theme/terminal_theme.h"

#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <cstdlib>
#include <new>

// Counts every allocation of the program, to show what a write allocates.
static std::atomic<long> allocations{0};
// Replacing the global operator new counts allocations made by Qt and the standard library as
// well, not only by the emulator. The scrollback test reads the counter only around a single
// write, so allocations elsewhere do not matter. A zero size is turned into one byte because
// malloc(0) may return null, which would otherwise throw bad_alloc on a valid request.
void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Memory from the replaced new comes from malloc, so both the plain and the sized delete must hand
// it to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

QString lines(int from, int to) {
  QString text;
  for (int i = from; i < to; ++i) text += QStringLiteral("line %1\r\n").arg(i);
  return text;
}

}  // namespace

class TerminalEmulatorTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void startsAt80By24AndWritesText() {
    TerminalEmulator emulator;
    QCOMPARE(emulator.columns(), 80);
    QCOMPARE(emulator.rows(), 24);
    QSignalSpy updated(&emulator, &TerminalEmulator::updated);
    emulator.write(QStringLiteral("hello\r\nworld"));
    // A single write emits one updated signal, however many characters it holds.
    QCOMPARE(updated.size(), 1);
    QCOMPARE(emulator.rowText(0), QStringLiteral("hello"));
    QCOMPARE(emulator.rowText(1), QStringLiteral("world"));
    QCOMPARE(emulator.cursorRow(), 1);
    QCOMPARE(emulator.cursorColumn(), 5);
    // The damage spans only the rows written, 0 and 1. Taking it clears it, so the next call
    // returns nothing.
    const TerminalDamage damage = emulator.takeDamage();
    QCOMPARE(damage.firstRow, 0);
    QCOMPARE(damage.lastRow, 1);
    QVERIFY(emulator.takeDamage().isEmpty());
  }

  void wideCharactersTakeTwoCells() {
    TerminalEmulator emulator;
    emulator.write(QStringLiteral("中a"));
    // The wide character fills cell 0 with width 2 and leaves cell 1 as a width 0 placeholder. 'a'
    // therefore lands in column 2 and the cursor in column 3, and rowText skips the placeholder.
    const TerminalCell first = emulator.cell(0, 0);
    QCOMPARE(first.width, 2);
    QCOMPARE(first.toString(), QStringLiteral("中"));
    QCOMPARE(emulator.cell(0, 1).width, 0);
    QCOMPARE(emulator.cell(0, 2).toString(), QStringLiteral("a"));
    QCOMPARE(emulator.cursorColumn(), 3);
    QCOMPARE(emulator.rowText(0), QStringLiteral("中a"));
  }

  // The cells name their colours; the theme's palette turns them into the colours painted.
  void attributesAndColours() {
    const TerminalPalette& palette = TerminalTheme::standardPalette();
    TerminalEmulator emulator;
    // SGR 1;4;31;42 sets bold, underline, foreground index 1 and background index 2. 38;5;200
    // picks index 200 of the 256-colour table, and 48;2;1;2;3 gives a direct RGB background, which
    // resolves to the same components with full alpha. After the reset, C keeps the default
    // colours of kind standard. Every resolve call here passes true for a foreground and false for
    // a background.
    emulator.write(QStringLiteral("\x1b[1;4;31;42mA\x1b[0m\x1b[38;5;200;48;2;1;2;3mB\x1b[0mC"));
    const TerminalCell a = emulator.cell(0, 0);
    QVERIFY(a.attrs.bold);
    QVERIFY(a.attrs.underline);
    QVERIFY(!a.attrs.italic);
    QCOMPARE(a.foreground, (TerminalColor{TerminalColor::Kind::indexed, 1}));
    QCOMPARE(palette.resolve(a.foreground, true), 0xFFCD3131u);
    QCOMPARE(palette.resolve(a.background, false), 0xFF0DBC79u);
    const TerminalCell b = emulator.cell(0, 1);
    QCOMPARE(b.foreground, (TerminalColor{TerminalColor::Kind::indexed, 200}));
    QCOMPARE(palette.resolve(b.foreground, true), 0xFFFF00D7u);
    QCOMPARE(palette.resolve(b.background, false), 0xFF010203u);
    const TerminalCell c = emulator.cell(0, 2);
    QCOMPARE(c.foreground.kind, TerminalColor::Kind::standard);
    QCOMPARE(palette.resolve(c.foreground, true), 0xFFE0E0E0u);
    QCOMPARE(palette.resolve(c.background, false), 0xFF000000u);
  }

  // The emulator's answers to the remote program go out through the input callback while the output
  // is still being written.
  void repliesToQueriesThroughTheInputCallback() {
    TerminalEmulator emulator;
    QStringList sent;
    bool insideWrite = false;
    bool repliedInside = false;
    emulator.setInputHandler([&](const QString& text) {
      sent << text;
      repliedInside = insideWrite;
    });
    // After "ab\r\ncd" the cursor is on the second row, third column, one based. The cursor
    // position report asked for by ESC[6n therefore answers ESC[2;3R.
    emulator.write(QStringLiteral("ab\r\ncd"));
    insideWrite = true;
    emulator.write(QStringLiteral("\x1b[6n"));
    insideWrite = false;
    QCOMPARE(sent, QStringList{QStringLiteral("\x1b[2;3R")});
    QVERIFY(repliedInside);
    sent.clear();
    // The status report ESC[5n answers ESC[0n.
    emulator.write(QStringLiteral("\x1b[5n"));
    QCOMPARE(sent, QStringList{QStringLiteral("\x1b[0n")});
  }

  void scrollbackKeepsTheLast5000Lines() {
    TerminalEmulator emulator;
    emulator.write(lines(0, 30));
    // 30 lines and the empty one the cursor stands on: 7 went up.
    QCOMPARE(emulator.scrollbackCount(), 7);
    QCOMPARE(emulator.scrollbackText(0), QStringLiteral("line 0"));
    QCOMPARE(emulator.takeDamage().scrolledLines, 7);

    emulator.write(lines(30, 6000));
    QCOMPARE(emulator.scrollbackCount(), TerminalEmulator::kScrollbackLines);
    QCOMPARE(emulator.scrollbackText(0), QStringLiteral("line 977"));
    QCOMPARE(emulator.scrollbackText(4999), QStringLiteral("line 5976"));
    QCOMPARE(emulator.rowText(0), QStringLiteral("line 5977"));

    // Full: a new line takes the storage of the oldest one; scrolling allocates nothing.
    const QByteArray more = lines(6000, 6400).toUtf8();
    // The UTF-8 bytes are built before the counter is read, so only the allocations made by write
    // itself are counted. The 400 new lines shift the kept range to 1377 through 6376.
    const long before = allocations.load();
    emulator.write(QByteArrayView(more));
    QCOMPARE(allocations.load() - before, 0L);
    QCOMPARE(emulator.scrollbackCount(), TerminalEmulator::kScrollbackLines);
    QCOMPARE(emulator.scrollbackText(0), QStringLiteral("line 1377"));
    QCOMPARE(emulator.scrollbackText(4999), QStringLiteral("line 6376"));
  }

  void scrollbackKeepsCellsAndComesBackWhenRowsGrow() {
    TerminalEmulator emulator(80, 5);
    emulator.write(QStringLiteral("\x1b[31m中x\x1b[0m\r\n") + lines(1, 5));
    // With 5 rows, five lines plus the cursor row make six, so one line went up. Its width of 3
    // covers the wide character (2 cells) and 'x'. Cell 3 lies past that and compares equal to a
    // default TerminalCell.
    QCOMPARE(emulator.scrollbackCount(), 1);
    QCOMPARE(emulator.scrollbackWidth(0), 3);  // up to the last visible cell
    QCOMPARE(emulator.scrollbackCell(0, 0).width, 2);
    QCOMPARE(emulator.scrollbackCell(0, 0).toString(), QStringLiteral("中"));
    QCOMPARE(emulator.scrollbackCell(0, 1).width, 0);
    QCOMPARE(emulator.scrollbackCell(0, 2).foreground, (TerminalColor{TerminalColor::Kind::indexed, 1}));
    QCOMPARE(emulator.scrollbackCell(0, 3), TerminalCell{});

    QList<std::pair<int, int>> sizes;
    emulator.setSizeHandler([&](int c, int r) { sizes.append({c, r}); });
    // Growing from 5 to 7 rows pulls the scrolled line back onto the screen with its width and
    // colour, which empties the scrollback. The size handler is called once, with the new size.
    emulator.resize(80, 7);
    QCOMPARE(sizes, (QList<std::pair<int, int>>{{80, 7}}));
    QCOMPARE(emulator.scrollbackCount(), 0);
    QCOMPARE(emulator.rowText(0), QStringLiteral("中x"));
    QCOMPARE(emulator.cell(0, 0).width, 2);
    QCOMPARE(emulator.cell(0, 2).foreground, (TerminalColor{TerminalColor::Kind::indexed, 1}));
    QCOMPARE(emulator.rowText(4), QStringLiteral("line 4"));
  }

  void resizeKeepsContentAndHoldsTheLimits() {
    TerminalEmulator emulator;
    emulator.write(QStringLiteral("top\r\n") + lines(1, 23) + QStringLiteral("last"));
    QList<std::pair<int, int>> sizes;
    emulator.setSizeHandler([&](int c, int r) { sizes.append({c, r}); });
    emulator.resize(100, 10);
    QCOMPARE(emulator.columns(), 100);
    QCOMPARE(emulator.rows(), 10);
    // Rows that go leave at the top, into the scrollback; the cursor line stays.
    QCOMPARE(emulator.rowText(9), QStringLiteral("last"));
    QCOMPARE(emulator.scrollbackText(0), QStringLiteral("top"));
    // The requested size is clamped: 3 columns rise to 10 and 1000 rows fall to 200. The handler
    // receives the clamped size.
    emulator.resize(3, 1000);
    QCOMPARE(emulator.columns(), 10);
    QCOMPARE(emulator.rows(), 200);
    emulator.resize(10, 200);  // no change, no callback
    QCOMPARE(sizes, (QList<std::pair<int, int>>{{100, 10}, {10, 200}}));
  }

  void alternateScreenLeavesScrollbackAlone() {
    TerminalEmulator emulator(80, 5);
    emulator.write(QStringLiteral("shell\r\n"));
    // Mode 1049 switches to the alternate screen. Lines that scroll off it never enter the
    // scrollback, and leaving it brings back the main screen as it was.
    emulator.write(QStringLiteral("\x1b[?1049h"));
    QVERIFY(emulator.isAlternateScreen());
    emulator.write(lines(0, 20));
    QCOMPARE(emulator.scrollbackCount(), 0);
    emulator.write(QStringLiteral("\x1b[?1049l"));
    QVERIFY(!emulator.isAlternateScreen());
    QCOMPARE(emulator.rowText(0), QStringLiteral("shell"));
  }

  // A key of −1 means the row goes through sendText instead of sendKey. Modifiers are an unsigned
  // bitmask. Ctrl with a character gives its control code (c gives 0x03, [ gives ESC), Alt
  // prefixes ESC, and Ctrl+Right carries the modifier code 5 in ESC[1;5C. Application cursor mode
  // turns ESC[A into ESC O A.
  void keysAndTextBecomeTerminalInput_data() {
    QTest::addColumn<int>("key");  // -1: text
    QTest::addColumn<QString>("text");
    QTest::addColumn<unsigned>("modifiers");
    QTest::addColumn<bool>("applicationCursor");
    QTest::addColumn<QString>("expected");
    QTest::newRow("enter") << int(TerminalKey::enter) << "" << 0u << false << "\r";
    QTest::newRow("backspace") << int(TerminalKey::backspace) << "" << 0u << false << "\x7f";
    QTest::newRow("tab") << int(TerminalKey::tab) << "" << 0u << false << "\t";
    QTest::newRow("shift tab") << int(TerminalKey::tab) << "" << unsigned(shiftModifier) << false << "\x1b[Z";
    QTest::newRow("up") << int(TerminalKey::up) << "" << 0u << false << "\x1b[A";
    QTest::newRow("up in application mode") << int(TerminalKey::up) << "" << 0u << true << "\x1bOA";
    QTest::newRow("ctrl right") << int(TerminalKey::right) << "" << unsigned(ctrlModifier) << false << "\x1b[1;5C";
    QTest::newRow("delete") << int(TerminalKey::remove) << "" << 0u << false << "\x1b[3~";
    QTest::newRow("f1") << int(TerminalKey::f1) << "" << 0u << false << "\x1bOP";
    QTest::newRow("f5") << int(TerminalKey::f5) << "" << 0u << false << "\x1b[15~";
    QTest::newRow("text") << -1 << "ls" << 0u << false << "ls";
    QTest::newRow("ctrl c") << -1 << "c" << unsigned(ctrlModifier) << false << "\x03";
    QTest::newRow("ctrl [") << -1 << "[" << unsigned(ctrlModifier) << false << "\x1b";
    // The expected value is split into two literals because "\x1bb" would be read as one hex
    // escape, \x1bb.
    QTest::newRow("alt b") << -1 << "b" << unsigned(altModifier) << false
                           << "\x1b"
                              "b";
  }
  void keysAndTextBecomeTerminalInput() {
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(unsigned, modifiers);
    QFETCH(bool, applicationCursor);
    QFETCH(QString, expected);
    TerminalEmulator emulator;
    QString sent;
    emulator.setInputHandler([&](const QString& t) { sent += t; });
    // Cursor mode is emulator state set by the remote side, so it has to be written before the key
    // is sent.
    if (applicationCursor) emulator.write(QStringLiteral("\x1b[?1h"));
    if (key < 0) {
      emulator.sendText(text, modifiers);
    } else {
      emulator.sendKey(TerminalKey(key), modifiers);
    }
    QCOMPARE(sent, expected);
  }

  void pasteSendsCarriageReturnsAndBracketsWhenAsked() {
    TerminalEmulator emulator;
    QString sent;
    emulator.setInputHandler([&](const QString& t) { sent += t; });
    // A paste turns both LF and CR LF into a single CR. Once bracketed paste mode 2004 is on, the
    // text is also wrapped in ESC[200~ and ESC[201~.
    emulator.paste(QStringLiteral("a\nb\r\nc"));
    QCOMPARE(sent, QStringLiteral("a\rb\rc"));
    sent.clear();
    emulator.write(QStringLiteral("\x1b[?2004h"));
    emulator.paste(QStringLiteral("x"));
    QCOMPARE(sent, QStringLiteral("\x1b[200~x\x1b[201~"));
  }

  // Sequences that would act outside the terminal are swallowed without trace on the screen.
  void sequencesWithLocalEffectsAreIgnored() {
    TerminalEmulator emulator;
    QString sent;
    emulator.setInputHandler([&](const QString& t) { sent += t; });
    // OSC 0 (window title), OSC 52 (clipboard), OSC 8 (hyperlink) and BEL are all consumed. Only
    // the link's own text and "ok" reach the screen, and nothing is sent back.
    emulator.write(
        QStringLiteral("\x1b]0;evil title\x07"
                       "\x1b]52;c;aGVsbG8=\x07"
                       "\x1b]8;;https://example.com\x07link\x1b]8;;\x07"
                       "\x07ok"));
    QCOMPARE(emulator.rowText(0), QStringLiteral("linkok"));
    QVERIFY(sent.isEmpty());
  }

  void cursorVisibility() {
    TerminalEmulator emulator;
    QVERIFY(emulator.cursorVisible());
    // ?25l hides the cursor and ?25h shows it again. CUP 3;7H is one based, so the cursor lands on
    // row 2, column 6.
    emulator.write(QStringLiteral("\x1b[?25l"));
    QVERIFY(!emulator.cursorVisible());
    emulator.write(QStringLiteral("\x1b[?25h\x1b[3;7H"));
    QVERIFY(emulator.cursorVisible());
    QCOMPARE(emulator.cursorRow(), 2);
    QCOMPARE(emulator.cursorColumn(), 6);
  }
};

// Builds a main with a console application object, so the tests run without a display.
QTEST_GUILESS_MAIN(TerminalEmulatorTest)
#include "test_terminal_emulator.moc"
