/*
 * Wraps libvterm as a terminal screen. write feeds UTF-8 to the parser, libvterm reports changes
 * through the C callbacks in Callbacks, and finishWrite then flushes the held damage, reads the
 * cursor and emits updated once if anything changed. Damage is a row range plus a count of lines
 * scrolled into scrollback, handed over and reset by takeDamage. Lines leaving the top are packed
 * into a ring of kScrollbackLines vectors and unpacked when libvterm asks for them back. Key
 * output and the text of sendText and paste reach the remote side only through the m_input
 * callback.
 */
#include "terminal/terminal_emulator.h"

#include "terminal/terminal_protocol.h"

#include <vterm.h>

#include <algorithm>
#include <cstring>
#include <span>

namespace {

// libvterm puts this value in chars[0] of the cell to the right of a double-width character.
constexpr uint32_t kContinuation = 0xFFFFFFFFu;

// A default colour stays standard (the TerminalColor default) so the palette's own foreground or
// background applies; which default flag to test depends on the side, hence isForeground.
TerminalColor fromVterm(const VTermColor& color, bool isForeground) {
  TerminalColor result;
  if (isForeground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color)) return result;
  if (VTERM_COLOR_IS_INDEXED(&color)) {
    result.kind = TerminalColor::Kind::indexed;
    result.index = color.indexed.idx;
  } else {
    result.kind = TerminalColor::Kind::rgb;
    result.red = color.rgb.red;
    result.green = color.rgb.green;
    result.blue = color.rgb.blue;
  }
  return result;
}

// A continuation cell becomes width 0 with no text; otherwise at most two code points are kept,
// the second only after a real first one, and any width other than 2 counts as 1.
TerminalCell fromVterm(const VTermScreenCell& source) {
  TerminalCell cell;
  if (source.chars[0] == kContinuation) {
    cell.width = 0;
  } else {
    cell.text[0] = source.chars[0];
    cell.text[1] = source.chars[0] ? source.chars[1] : 0;
    cell.width = uint8_t(source.width == 2 ? 2 : 1);
  }
  cell.attrs.bold = source.attrs.bold;
  cell.attrs.italic = source.attrs.italic;
  // libvterm's underline holds a style number; any nonzero style counts as underlined.
  cell.attrs.underline = source.attrs.underline != 0;
  cell.attrs.blink = source.attrs.blink;
  cell.attrs.reverse = source.attrs.reverse;
  cell.attrs.strike = source.attrs.strike;
  cell.foreground = fromVterm(source.fg, true);
  cell.background = fromVterm(source.bg, false);
  return cell;
}

// rawBits and fromBits copy these structs as one 32-bit word each, which holds only while both are
// four bytes; the build fails otherwise.
static_assert(sizeof(VTermScreenCellAttrs) == 4 && sizeof(VTermColor) == 4);

template <typename T>
uint32_t rawBits(const T& value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

template <typename T>
T fromBits(uint32_t bits) {
  T value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// A stored scrollback cell back in the screen layer's form.
template <typename Stored>
void unpack(const Stored& stored, VTermScreenCell& cell) {
  cell.chars[0] = stored.chars[0];
  cell.chars[1] = stored.chars[1];
  cell.width = char(stored.width);
  cell.attrs = fromBits<VTermScreenCellAttrs>(stored.attrs);
  cell.fg = fromBits<VTermColor>(stored.foreground);
  cell.bg = fromBits<VTermColor>(stored.background);
}

// Blank for trimming means no character and nothing that shows in an empty cell: reverse,
// underline, strike or a non-default background would still be visible, bold or a foreground
// colour would not.
bool isBlank(const VTermScreenCell& cell) {
  return cell.chars[0] == 0 && !cell.attrs.reverse && !cell.attrs.underline && !cell.attrs.strike &&
         VTERM_COLOR_IS_DEFAULT_BG(&cell.bg);
}

// Continuation cells add nothing, so a double-width character takes one position in the text; an
// empty cell adds a space.
void appendCell(QString& text, const TerminalCell& cell) {
  if (cell.width == 0) return;
  if (cell.text[0] == 0) {
    text += QLatin1Char(' ');
    return;
  }
  for (char32_t c : cell.text) {
    if (!c) break;
    text += QStringView(QChar::fromUcs4(c));
  }
}

// Trailing spaces are cut whether they came from empty cells or from typed spaces.
QString lineText(std::span<const TerminalCell> cells) {
  QString text;
  text.reserve(qsizetype(cells.size()));
  for (const TerminalCell& cell : cells) appendCell(text, cell);
  qsizetype end = text.size();
  while (end > 0 && text.at(end - 1) == QLatin1Char(' ')) --end;
  text.truncate(end);
  return text;
}

// Opaque colour as 0xAARRGGBB; e.g. (255, 128, 0) gives 0xFFFF8000.
uint32_t argb(uint8_t r, uint8_t g, uint8_t b) { return (0xFFu << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b; }

VTermModifier toVterm(unsigned modifiers) {
  int mod = VTERM_MOD_NONE;
  if (modifiers & shiftModifier) mod |= VTERM_MOD_SHIFT;
  if (modifiers & altModifier) mod |= VTERM_MOD_ALT;
  if (modifiers & ctrlModifier) mod |= VTERM_MOD_CTRL;
  return VTermModifier(mod);
}

VTermKey toVterm(TerminalKey key) {
  switch (key) {
    case TerminalKey::enter: return VTERM_KEY_ENTER;
    case TerminalKey::tab: return VTERM_KEY_TAB;
    case TerminalKey::backspace: return VTERM_KEY_BACKSPACE;
    case TerminalKey::escape: return VTERM_KEY_ESCAPE;
    case TerminalKey::up: return VTERM_KEY_UP;
    case TerminalKey::down: return VTERM_KEY_DOWN;
    case TerminalKey::left: return VTERM_KEY_LEFT;
    case TerminalKey::right: return VTERM_KEY_RIGHT;
    case TerminalKey::insert: return VTERM_KEY_INS;
    case TerminalKey::remove: return VTERM_KEY_DEL;
    case TerminalKey::home: return VTERM_KEY_HOME;
    case TerminalKey::end: return VTERM_KEY_END;
    case TerminalKey::pageUp: return VTERM_KEY_PAGEUP;
    case TerminalKey::pageDown: return VTERM_KEY_PAGEDOWN;
    // Other keys map by their distance from f1, so f1 gives VTERM_KEY_FUNCTION(1).
    default: return VTermKey(VTERM_KEY_FUNCTION(int(key) - int(TerminalKey::f1) + 1));
  }
}

}  // namespace

// Empty for continuation and empty cells, whereas appendCell gives a space for an empty cell.
QString TerminalCell::toString() const {
  QString out;
  if (width == 0 || text[0] == 0) return out;
  appendCell(out, *this);
  return out;
}

uint32_t TerminalPalette::resolve(const TerminalColor& color, bool isForeground) const {
  switch (color.kind) {
    case TerminalColor::Kind::standard: return isForeground ? foreground : background;
    case TerminalColor::Kind::rgb: return argb(color.red, color.green, color.blue);
    case TerminalColor::Kind::indexed: break;
  }
  const int i = color.index;
  // Indices below 16 come from the palette's own ansi table.
  if (i < 16) return ansi[size_t(i)];
  // 16 to 231 form a 6×6×6 cube: n = i − 16 picks red n/36, green (n/6)%6, blue n%6; e.g. 196
  // gives n = 180, levels 5, 0, 0, so (255, 0, 0).
  if (i < 232) {
    static constexpr uint8_t levels[6] = {0, 95, 135, 175, 215, 255};
    const int n = i - 16;
    return argb(levels[n / 36], levels[(n / 6) % 6], levels[n % 6]);
  }
  // The remaining indices are a grey ramp in steps of 10: 232 gives 8, 255 gives 238.
  const auto grey = uint8_t(8 + 10 * (i - 232));
  return argb(grey, grey, grey);
}

// libvterm's C callbacks, forwarding to the emulator.
struct TerminalEmulator::Callbacks {
  static TerminalEmulator* self(void* user) { return static_cast<TerminalEmulator*>(user); }

  static void output(const char* bytes, size_t length, void* user) { self(user)->emitInput(bytes, length); }

  // Returning 1 tells libvterm the event was handled.
  static int damage(VTermRect rect, void* user) {
    self(user)->damageRows(rect.start_row, rect.end_row);
    return 1;
  }
  static int moverect(VTermRect dest, VTermRect, void* user) {
    self(user)->damageRows(dest.start_row, dest.end_row);
    return 1;
  }
  static int settermprop(VTermProp prop, VTermValue* value, void* user) {
    TerminalEmulator* e = self(user);
    switch (prop) {
      case VTERM_PROP_CURSORVISIBLE:
        // The cursor's row is redrawn when its visibility changes, even though no cell changed.
        e->m_cursorVisible = value->boolean;
        e->damageRows(e->m_cursorRow, e->m_cursorRow + 1);
        break;
      case VTERM_PROP_ALTSCREEN: e->m_altScreen = value->boolean; break;
      default:  // the title, icon name, cursor shape and mouse modes stay with the remote program
        break;
    }
    return 1;
  }
  static int bell(void*) { return 1; }
  static int resize(int, int, void*) { return 1; }
  static int pushline(int columns, const VTermScreenCell* cells, void* user) {
    self(user)->pushLine(columns, cells);
    return 1;
  }
  // Returning 0 when the scrollback is empty leaves libvterm to fill the row itself.
  static int popline(int columns, VTermScreenCell* cells, void* user) {
    return self(user)->popLine(columns, cells) ? 1 : 0;
  }

  static const VTermScreenCallbacks screen;
};

const VTermScreenCallbacks TerminalEmulator::Callbacks::screen = {
    // No cursor callback: it would run for every character; the cursor is read once per write instead.
    &Callbacks::damage,   &Callbacks::moverect, nullptr, &Callbacks::settermprop, &Callbacks::bell, &Callbacks::resize,
    &Callbacks::pushline, &Callbacks::popline,
};

// Sizes are clamped before libvterm sees them, so a zero or negative size from a layout still
// gives a valid screen.
TerminalEmulator::TerminalEmulator(int columns, int rows, QObject* parent)
    : QObject(parent),
      m_columns(std::clamp(columns, kMinColumns, kMaxColumns)),
      m_rows(std::clamp(rows, kMinRows, kMaxRows)) {
  m_vt = vterm_new(m_rows, m_columns);
  vterm_set_utf8(m_vt, 1);
  vterm_output_set_callback(m_vt, &Callbacks::output, this);
  m_screen = vterm_obtain_screen(m_vt);
  vterm_screen_set_callbacks(m_screen, &Callbacks::screen, this);
  // With this merge mode libvterm holds damage until finishWrite flushes it and reports scrolls as
  // moved rectangles.
  vterm_screen_set_damage_merge(m_screen, VTERM_DAMAGE_SCROLL);
  vterm_screen_enable_altscreen(m_screen, 1);
  // Cells keep their colours as named (default, index or RGB); the view's theme gives them values.
  vterm_screen_reset(m_screen, 1);
  m_scrollback.reserve(kScrollbackLines);
  // Damage reported by the reset is discarded, so the first takeDamage covers only later writes.
  m_damage = {};
}

TerminalEmulator::~TerminalEmulator() {
  m_input = {};
  m_size = {};
  vterm_free(m_vt);
}

void TerminalEmulator::write(const QString& text) { write(QByteArrayView(text.toUtf8())); }

void TerminalEmulator::write(QByteArrayView utf8) {
  if (utf8.isEmpty()) return;
  vterm_input_write(m_vt, utf8.data(), size_t(utf8.size()));
  finishWrite();
}

// Flushing first makes the held damage callbacks run now; a cursor move then damages both the old
// and the new cursor row, so one is cleared and the other drawn.
void TerminalEmulator::finishWrite() {
  vterm_screen_flush_damage(m_screen);
  VTermPos cursor;
  vterm_state_get_cursorpos(vterm_obtain_state(m_vt), &cursor);
  if (cursor.row != m_cursorRow || cursor.col != m_cursorColumn) {
    damageRows(m_cursorRow, m_cursorRow + 1);
    m_cursorRow = cursor.row;
    m_cursorColumn = cursor.col;
    damageRows(m_cursorRow, m_cursorRow + 1);
  }
  // updated goes out once per write, however many callbacks ran, and only when something was
  // damaged or scrolled.
  if (m_notify) {
    m_notify = false;
    Q_EMIT updated();
  }
}

// A size that clamps to the current one does nothing, not even the size callback; otherwise the
// whole screen is damaged and m_size gets the clamped size, which can differ from the one asked
// for.
void TerminalEmulator::resize(int columns, int rows) {
  columns = std::clamp(columns, kMinColumns, kMaxColumns);
  rows = std::clamp(rows, kMinRows, kMaxRows);
  if (columns == m_columns && rows == m_rows) return;
  vterm_set_size(m_vt, rows, columns);
  m_columns = columns;
  m_rows = rows;
  damageRows(0, rows);
  finishWrite();
  if (m_size) m_size(columns, rows);
}

void TerminalEmulator::sendKey(TerminalKey key, unsigned modifiers) {
  vterm_keyboard_key(m_vt, toVterm(key), toVterm(modifiers));
}

void TerminalEmulator::sendText(const QString& text, unsigned modifiers) {
  if (text.isEmpty() || !m_input) return;
  // libvterm would send Ctrl combinations as CSI u sequences, which shells do not read.
  m_input(terminalModifiedInput(text, modifiers & altModifier, modifiers & ctrlModifier));
}

// Line ends become carriage returns: "a\r\nb\nc" becomes "a\rb\rc"; replacing \r\n first keeps it
// from turning into two returns. The paste markers come out through the output callback around the
// text.
void TerminalEmulator::paste(const QString& text) {
  if (text.isEmpty() || !m_input) return;
  QString normalized = text;
  normalized.replace(QLatin1String("\r\n"), QLatin1String("\r"));
  normalized.replace(QLatin1Char('\n'), QLatin1Char('\r'));
  vterm_keyboard_start_paste(m_vt);
  m_input(normalized);
  vterm_keyboard_end_paste(m_vt);
}

void TerminalEmulator::emitInput(const char* bytes, size_t length) {
  if (m_input && length > 0) m_input(QString::fromUtf8(bytes, qsizetype(length)));
}

// Rows are clipped to the screen and merged into one inclusive range; e.g. damageRows(2, 5) then
// damageRows(7, 9) gives firstRow 2 and lastRow 8, rows 5 and 6 included.
void TerminalEmulator::damageRows(int first, int endExclusive) {
  first = std::max(first, 0);
  endExclusive = std::min(endExclusive, m_rows);
  if (first >= endExclusive) return;
  m_damage.firstRow = m_damage.firstRow < 0 ? first : std::min(m_damage.firstRow, first);
  m_damage.lastRow = std::max(m_damage.lastRow, endExclusive - 1);
  m_notify = true;
}

TerminalDamage TerminalEmulator::takeDamage() { return std::exchange(m_damage, TerminalDamage{}); }

// While the ring is not full the next slot is appended or, after pops, reused; once full the
// oldest slot is overwritten and the start moves on, so the count stays at kScrollbackLines.
std::vector<TerminalEmulator::StoredCell>& TerminalEmulator::newestSlot() {
  if (m_scrollbackCount < kScrollbackLines) {
    const int index = (m_scrollbackStart + m_scrollbackCount) % kScrollbackLines;
    if (index >= int(m_scrollback.size())) {
      // Room for a full line from the start, so reusing the slot later never allocates.
      m_scrollback.emplace_back().reserve(size_t(m_columns));
    }
    ++m_scrollbackCount;
    return m_scrollback[size_t(index)];
  }
  // Full: the oldest line's storage takes the new line.
  std::vector<StoredCell>& slot = m_scrollback[size_t(m_scrollbackStart)];
  m_scrollbackStart = (m_scrollbackStart + 1) % kScrollbackLines;
  return slot;
}

// E.g. an 80-column row holding only "ls" is stored as 2 cells.
void TerminalEmulator::pushLine(int columns, const void* cells) {
  const auto* source = static_cast<const VTermScreenCell*>(cells);
  // Blank cells at the end are not kept; a line is as long as its last visible cell.
  int used = columns;
  while (used > 0 && isBlank(source[used - 1])) --used;
  std::vector<StoredCell>& line = newestSlot();
  line.resize(size_t(used));
  StoredCell* out = line.data();
  for (int i = 0; i < used; ++i) {
    const VTermScreenCell& cell = source[i];
    // The second character is kept only after a real first one, so a continuation cell keeps just
    // its marker.
    out[i] = StoredCell{{cell.chars[0], cell.chars[0] && cell.chars[0] != kContinuation ? cell.chars[1] : 0},
                        uint32_t(cell.width),
                        rawBits(cell.attrs),
                        rawBits(cell.fg),
                        rawBits(cell.bg)};
  }
  // Each pushed line is counted so takeDamage can tell how far the scrollback moved.
  ++m_damage.scrolledLines;
  m_notify = true;
}

// Takes back the newest line; cells past its stored width become blank cells in the state's
// current default colours, flagged as defaults so they resolve through the palette like fresh
// cells.
bool TerminalEmulator::popLine(int columns, void* cells) {
  if (m_scrollbackCount == 0) return false;
  const int index = (m_scrollbackStart + m_scrollbackCount - 1) % kScrollbackLines;
  const std::vector<StoredCell>& line = m_scrollback[size_t(index)];
  auto* target = static_cast<VTermScreenCell*>(cells);
  VTermColor defaultFg, defaultBg;
  vterm_state_get_default_colors(vterm_obtain_state(m_vt), &defaultFg, &defaultBg);
  defaultFg.type |= VTERM_COLOR_DEFAULT_FG;
  defaultBg.type |= VTERM_COLOR_DEFAULT_BG;
  for (int i = 0; i < columns; ++i) {
    VTermScreenCell& cell = target[i];
    cell = VTermScreenCell{};
    if (size_t(i) >= line.size()) {
      cell.width = 1;
      cell.fg = defaultFg;
      cell.bg = defaultBg;
      continue;
    }
    unpack(line[size_t(i)], cell);
  }
  --m_scrollbackCount;
  // A pop cancels one pushed line in the damage count.
  --m_damage.scrolledLines;
  m_notify = true;
  return true;
}

// Positions off the screen, or cells libvterm cannot give, come back as a default cell.
TerminalCell TerminalEmulator::cell(int row, int column) const {
  if (row < 0 || row >= m_rows || column < 0 || column >= m_columns) return {};
  VTermScreenCell source;
  if (!vterm_screen_get_cell(m_screen, VTermPos{row, column}, &source)) return {};
  return fromVterm(source);
}

QString TerminalEmulator::rowText(int row) const {
  std::vector<TerminalCell> cells;
  cells.reserve(size_t(m_columns));
  for (int column = 0; column < m_columns; ++column) cells.push_back(cell(row, column));
  return lineText(cells);
}

// Index 0 is the oldest stored line; the ring offset is applied here.
int TerminalEmulator::scrollbackWidth(int index) const {
  if (index < 0 || index >= m_scrollbackCount) return 0;
  return int(m_scrollback[size_t((m_scrollbackStart + index) % kScrollbackLines)].size());
}

// Columns past the stored width, the trimmed blank cells, come back as default cells.
TerminalCell TerminalEmulator::scrollbackCell(int index, int column) const {
  if (index < 0 || index >= m_scrollbackCount || column < 0) return {};
  const std::vector<StoredCell>& line = m_scrollback[size_t((m_scrollbackStart + index) % kScrollbackLines)];
  if (size_t(column) >= line.size()) return {};
  VTermScreenCell cell{};
  unpack(line[size_t(column)], cell);
  return fromVterm(cell);
}

QString TerminalEmulator::scrollbackText(int index) const {
  std::vector<TerminalCell> cells;
  const int width = scrollbackWidth(index);
  cells.reserve(size_t(width));
  for (int column = 0; column < width; ++column) cells.push_back(scrollbackCell(index, column));
  return lineText(cells);
}
