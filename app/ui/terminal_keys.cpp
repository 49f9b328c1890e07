/*
 * Turns one Qt key press into a TerminalKeyAction by checks in a fixed order. The order is: the
 * view's own shortcuts (Ctrl+Shift+C/V, Shift with the paging keys), then special keys with their
 * allowed modifiers, then Ctrl combinations read from the key code, and last plain printable text.
 * Because the shortcuts come first, Shift+PageUp scrolls the view instead of reaching the emulator
 * as a shifted PageUp. Whatever matches none of these is ignored.
 */
#include "ui/terminal_keys.h"

#include <optional>

namespace {

using Kind = TerminalKeyAction::Kind;

std::optional<TerminalKey> specialKey(int key) {
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return TerminalKey::enter;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return TerminalKey::tab;
    case Qt::Key_Backspace: return TerminalKey::backspace;
    case Qt::Key_Escape: return TerminalKey::escape;
    case Qt::Key_Up: return TerminalKey::up;
    case Qt::Key_Down: return TerminalKey::down;
    case Qt::Key_Left: return TerminalKey::left;
    case Qt::Key_Right: return TerminalKey::right;
    case Qt::Key_Insert: return TerminalKey::insert;
    case Qt::Key_Delete: return TerminalKey::remove;
    case Qt::Key_Home: return TerminalKey::home;
    case Qt::Key_End: return TerminalKey::end;
    case Qt::Key_PageUp: return TerminalKey::pageUp;
    case Qt::Key_PageDown: return TerminalKey::pageDown;
    default: break;
  }
  // This relies on TerminalKey's f1…f12 lying in a row, as Qt's do: Key_F5 gives f1 + 4.
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return TerminalKey(int(TerminalKey::f1) + (key - Qt::Key_F1));
  return std::nullopt;
}

// Rejects empty text and any C0 control character or DEL, which a layout reports for Ctrl and
// similar combinations.
bool isPrintable(const QString& text) {
  if (text.isEmpty()) return false;
  for (const QChar c : text) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
  }
  return true;
}

// The key field is only filler for kinds other than key. A fixed value keeps two equal actions
// equal under the defaulted operator==.
TerminalKeyAction action(Kind kind) { return {kind, TerminalKey::enter, {}, noModifier}; }

}  // namespace

TerminalKeyAction terminalKeyAction(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
  const bool shift = modifiers & Qt::ShiftModifier;
  const bool ctrl = modifiers & Qt::ControlModifier;
  const bool alt = modifiers & Qt::AltModifier;

  if (ctrl && shift && !alt) {
    if (key == Qt::Key_C) return action(Kind::copy);
    if (key == Qt::Key_V) return action(Kind::paste);
  }
  if (shift && !ctrl && !alt) {
    switch (key) {
      case Qt::Key_PageUp: return action(Kind::scrollPageUp);
      case Qt::Key_PageDown: return action(Kind::scrollPageDown);
      case Qt::Key_Home: return action(Kind::scrollTop);
      case Qt::Key_End: return action(Kind::scrollBottom);
      default: break;
    }
  }

  if (const std::optional<TerminalKey> special = specialKey(key)) {
    unsigned mods = (shift ? shiftModifier : 0u) | (alt ? altModifier : 0u) | (ctrl ? ctrlModifier : 0u);
    switch (*special) {
      case TerminalKey::tab:
        // Ctrl is dropped from Tab, and Backtab counts as Shift even when Qt reports no Shift with
        // it.
        mods = (alt ? altModifier : 0u) | (key == Qt::Key_Backtab || shift ? shiftModifier : 0u);
        break;
      case TerminalKey::enter:
      case TerminalKey::backspace:
      // Only Alt survives on these keys, so Ctrl+Enter sends a plain Enter.
      case TerminalKey::escape: mods &= altModifier; break;
      default: break;
    }
    return {Kind::key, *special, {}, mods};
  }

  if (ctrl) {
    // AltGr on Windows: the layout's character, typed as it is.
    if (alt && isPrintable(text)) return {Kind::text, TerminalKey::enter, text, noModifier};
    // Printable ASCII key codes are their own characters. Qt reports letters as capitals, so they
    // are lowered: Ctrl+A becomes "a" with ctrlModifier.
    if (key >= 0x20 && key <= 0x7E) {
      QChar c = QChar(char16_t(key));
      if (c.isLetter()) c = c.toLower();
      return {Kind::text, TerminalKey::enter, QString(c), ctrlModifier | (alt ? altModifier : 0u)};
    }
    // Ctrl with any other key (for example, a digit-row symbol outside ASCII) has no terminal
    // meaning here.
    return action(Kind::ignore);
  }
  // Alt with printable text travels as altModifier on the text, for the emulator to encode.
  if (isPrintable(text)) return {Kind::text, TerminalKey::enter, text, alt ? altModifier : noModifier};
  return action(Kind::ignore);
}
