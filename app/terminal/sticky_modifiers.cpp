/*
 * Applies one-shot Ctrl and Alt to typed input: the text is split into units, each passes through
 * terminalModifiedInput with the armed modifiers, and a modifier in state once is released after
 * the first unit.
 */
#include "terminal/sticky_modifiers.h"

#include "terminal/terminal_protocol.h"

#include <QStringList>

namespace {

QStringList inputUnits(const QString& text) {
  if (text.startsWith(QChar(0x1B))) return {text};
  QStringList units;
  for (qsizetype i = 0; i < text.size();) {
    // A surrogate pair stays one unit; a lone surrogate is a unit of its own.
    const qsizetype length =
        text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2 : 1;
    units.append(text.mid(i, length));
    i += length;
  }
  return units;
}

}  // namespace

QString StickyModifiers::apply(const QString& text) {
  if (text.isEmpty() || isIdle()) return text;
  QString out;
  for (const QString& unit : inputUnits(text)) {
    out += terminalModifiedInput(unit, alt != State::off, ctrl != State::off);
    if (ctrl == State::once) ctrl = State::off;
    if (alt == State::once) alt = State::off;
  }
  return out;
}
