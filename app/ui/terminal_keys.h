#pragma once

#include "terminal/terminal_emulator.h"

#include <QString>
#include <Qt>

// What one key press means to the terminal view.
struct TerminalKeyAction {
  enum class Kind {
    ignore,          // not the terminal's (a lone modifier, a key with no terminal meaning)
    key,             // a special key for the emulator
    text,            // typed text, with Ctrl and Alt as held
    copy,            // Ctrl+Shift+C
    paste,           // Ctrl+Shift+V
    scrollPageUp,    // Shift+PageUp, through the scrollback
    scrollPageDown,  // Shift+PageDown
    scrollTop,       // Shift+Home
    scrollBottom,    // Shift+End
  };

  Kind kind = Kind::ignore;
  TerminalKey key = TerminalKey::enter;
  QString text;
  unsigned modifiers = noModifier;

  friend bool operator==(const TerminalKeyAction&, const TerminalKeyAction&) = default;
};

// Maps a hardware key press (Qt's key code, the modifiers held and the text the keyboard layout made).
// Ctrl with a character is taken from the key code, since layouts report a control code or nothing as
// its text. Ctrl+Alt with a printable text is AltGr on Windows and types that text. Shift and Ctrl
// are left off Enter, Backspace, Escape and Tab (the emulator would send sequences shells do not read);
// Shift+Tab is the back-tab sequence.
TerminalKeyAction terminalKeyAction(int key, Qt::KeyboardModifiers modifiers, const QString& text);
