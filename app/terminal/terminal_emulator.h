#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

struct VTerm;
struct VTermScreen;

// A colour as the remote program chose it: the theme's default, one of the 256 palette entries, or RGB.
struct TerminalColor {
  enum class Kind : uint8_t { standard, indexed, rgb };
  Kind kind = Kind::standard;
  uint8_t index = 0;                     // indexed
  uint8_t red = 0, green = 0, blue = 0;  // rgb

  friend bool operator==(const TerminalColor&, const TerminalColor&) = default;
};

struct TerminalCellAttrs {
  bool bold : 1 = false;
  bool italic : 1 = false;
  bool underline : 1 = false;
  bool blink : 1 = false;
  bool reverse : 1 = false;
  bool strike : 1 = false;

  friend bool operator==(const TerminalCellAttrs&, const TerminalCellAttrs&) = default;
};

// One cell of the screen or the scrollback. A wide character fills its cell (width 2) and the next one
// (width 0, no text). `text` holds the base character and at most one combining mark; 0 ends it.
struct TerminalCell {
  char32_t text[2] = {0, 0};
  uint8_t width = 1;
  TerminalCellAttrs attrs;
  TerminalColor foreground;
  TerminalColor background;

  QString toString() const;
  friend bool operator==(const TerminalCell&, const TerminalCell&) = default;
};

// The colours a terminal theme gives cells, as ARGB values (the values are the theme's).
struct TerminalPalette {
  uint32_t cursor = 0;
  uint32_t selection = 0;
  uint32_t foreground = 0;
  uint32_t background = 0;
  std::array<uint32_t, 16> ansi{};

  // The ARGB value of a cell colour: the theme's default, the 16 theme colours, the 6x6x6 cube and grey
  // ramp of the 256-colour table, or the RGB value.
  uint32_t resolve(const TerminalColor& color, bool isForeground) const;
};

// Keys that have no text of their own.
enum class TerminalKey {
  enter,
  tab,
  backspace,
  escape,
  up,
  down,
  left,
  right,
  insert,
  remove,
  home,
  end,
  pageUp,
  pageDown,
  f1,
  f2,
  f3,
  f4,
  f5,
  f6,
  f7,
  f8,
  f9,
  f10,
  f11,
  f12,
};

enum TerminalModifier : unsigned { noModifier = 0, shiftModifier = 1, altModifier = 2, ctrlModifier = 4 };

// Rows of the screen changed since the last `takeDamage`, and how many lines went into the scrollback.
struct TerminalDamage {
  int firstRow = -1;  // -1: no screen row changed
  int lastRow = -1;   // inclusive
  int scrolledLines = 0;

  bool isEmpty() const { return firstRow < 0 && scrolledLines == 0; }
};

// The screen model of one remote terminal, without a display: fed with the remote program's output,
// it keeps the screen, a scrollback of at most `kScrollbackLines` lines and the cursor, turns keys into
// the bytes a terminal sends, and answers the remote program's queries through the input callback,
// synchronously inside `write`. Remote sequences with effects outside the terminal (window title,
// clipboard, links, bell) are ignored.
class TerminalEmulator : public QObject {
  Q_OBJECT
 public:
  static constexpr int kScrollbackLines = 5000;
  static constexpr int kMinColumns = 10, kMaxColumns = 400;
  static constexpr int kMinRows = 5, kMaxRows = 200;

  using InputHandler = std::function<void(const QString&)>;
  using SizeHandler = std::function<void(int columns, int rows)>;

  explicit TerminalEmulator(int columns = 80, int rows = 24, QObject* parent = nullptr);
  ~TerminalEmulator() override;

  // Input typed by the user and the emulator's replies to the remote program.
  void setInputHandler(InputHandler handler) { m_input = std::move(handler); }
  // Called after each size change with the new columns and rows.
  void setSizeHandler(SizeHandler handler) { m_size = std::move(handler); }

  // The remote program's output.
  void write(const QString& text);
  void write(QByteArrayView utf8);

  // The size is held to 10..400 columns and 5..200 rows, as the panel takes it. Screen content is kept
  // (lines scroll into the scrollback when rows go, and come back when rows are added).
  void resize(int columns, int rows);
  int columns() const { return m_columns; }
  int rows() const { return m_rows; }

  // Input from the keyboard, sent through the input handler.
  void sendKey(TerminalKey key, unsigned modifiers = noModifier);
  // Typed text; with Ctrl a single character becomes its control code, with Alt ESC goes in front.
  void sendText(const QString& text, unsigned modifiers = noModifier);
  // Pasted text: line ends sent as carriage returns, bracketed when the remote program asked for it.
  void paste(const QString& text);

  // The screen, row 0 at the top.
  TerminalCell cell(int row, int column) const;
  QString rowText(int row) const;  // trailing blanks cut
  int cursorRow() const { return m_cursorRow; }
  int cursorColumn() const { return m_cursorColumn; }
  bool cursorVisible() const { return m_cursorVisible; }
  bool isAlternateScreen() const { return m_altScreen; }

  // The scrollback, 0 the oldest line; each line up to its last visible cell (blank cells at its end,
  // default background, are not kept).
  int scrollbackCount() const { return m_scrollbackCount; }
  int scrollbackWidth(int index) const;
  // A blank cell beyond the line's width.
  TerminalCell scrollbackCell(int index, int column) const;
  QString scrollbackText(int index) const;  // trailing blanks cut

  // The damage collected since the last call, then cleared.
  TerminalDamage takeDamage();

 Q_SIGNALS:
  // After a write or resize that changed something visible.
  void updated();

 private:
  struct Callbacks;
  // A scrollback cell as the screen layer hands it over, copied without decoding (lines go into the
  // scrollback far more often than they are looked at).
  struct StoredCell {
    uint32_t chars[2];
    uint32_t width;
    uint32_t attrs;
    uint32_t foreground;
    uint32_t background;
  };

  void emitInput(const char* bytes, size_t length);
  void damageRows(int first, int endExclusive);
  void pushLine(int columns, const void* cells);
  bool popLine(int columns, void* cells);
  std::vector<StoredCell>& newestSlot();
  void finishWrite();

  VTerm* m_vt = nullptr;
  VTermScreen* m_screen = nullptr;
  InputHandler m_input;
  SizeHandler m_size;
  int m_columns = 0;
  int m_rows = 0;
  int m_cursorRow = 0;
  int m_cursorColumn = 0;
  bool m_cursorVisible = true;
  bool m_altScreen = false;
  TerminalDamage m_damage;
  bool m_notify = false;
  // Ring of scrollback lines; once it holds kScrollbackLines, the oldest slot is reused in place.
  std::vector<std::vector<StoredCell>> m_scrollback;
  int m_scrollbackStart = 0;  // index of the oldest line in m_scrollback
  int m_scrollbackCount = 0;
};
