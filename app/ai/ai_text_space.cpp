/*
 * Implements the assistant's whitespace set as one ascending table of UTF-16 ranges. isSpace tests
 * a character against the table, and the trimming functions slice views by it. patternClass and
 * pattern render the same table as a regular-expression class, so trimming and patterns agree on
 * what a space is.
 */
#include "ai/ai_text_space.h"

#include <array>

namespace {

struct SpaceRange {
  char16_t from;
  char16_t to;
};

// The ranges must stay ascending and disjoint, because isSpace stops at the first range that
// starts above the character. Adding a range also means raising the array's size.
constexpr std::array<SpaceRange, 10> kSpaces{{
    {0x0009, 0x000D},
    {0x0020, 0x0020},
    {0x00A0, 0x00A0},
    {0x1680, 0x1680},
    {0x2000, 0x200A},
    {0x2028, 0x2029},
    {0x202F, 0x202F},
    {0x205F, 0x205F},
    {0x3000, 0x3000},
    {0xFEFF, 0xFEFF},
}};

}  // namespace

namespace AiTextSpace {

bool isSpace(char16_t c) {
  // Below 0x80 only the first two ranges can match, so ASCII characters skip the walk over the
  // table.
  if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  for (const SpaceRange& range : kSpaces) {
    if (c < range.from) return false;  // the ranges are ascending
    if (c <= range.to) return true;
  }
  return false;
}

QStringView leftTrimmed(QStringView text) {
  qsizetype start = 0;
  while (start < text.size() && isSpace(text[start].unicode())) ++start;
  // The result is a view into the caller's text, so that text must outlive it.
  return text.sliced(start);
}

QStringView trimmed(QStringView text) {
  text = leftTrimmed(text);
  qsizetype end = text.size();
  while (end > 0 && isSpace(text[end - 1].unicode())) --end;
  return text.first(end);
}

const QString& patternClass() {
  // Built once, on the first call, as a function-local static.
  static const QString cls = [] {
    QString out = QStringLiteral("[");
    // Each bound becomes a hexadecimal escape without padding: 0x0009 gives "\x{9}", and 0x2000
    // gives "\x{2000}".
    const auto code = [](char16_t c) { return QStringLiteral("\\x{%1}").arg(unsigned(c), 0, 16); };
    for (const SpaceRange& range : kSpaces) {
      out += code(range.from);
      if (range.to != range.from) out += u'-' + code(range.to);
    }
    return out + u']';
  }();
  return cls;
}

QString pattern(QStringView withBackslashS) {
  QString out;
  out.reserve(withBackslashS.size() + 8 * patternClass().size());
  for (qsizetype i = 0; i < withBackslashS.size(); ++i) {
    const QChar c = withBackslashS[i];
    // A backslash that ends the text has no next character, so the else branch copies it alone.
    if (c == u'\\' && i + 1 < withBackslashS.size()) {
      const QChar next = withBackslashS[i + 1];
      if (next == u's') {
        out += patternClass();
      } else {
        out += c;
        out += next;  // any other escape stays as written, "\\s" included
      }
      // The escaped character is consumed with its backslash, so in "\\s" the pair "\\" is copied
      // and the "s" stays literal.
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace AiTextSpace
