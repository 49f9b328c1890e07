#pragma once

#include <QString>
#include <QStringView>

// The one whitespace set of assistant text: ASCII whitespace (tab, line feed, vertical tab, form feed,
// carriage return, blank), U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and
// U+FEFF. It stands for "\s" in the assistant's text patterns and for "blank after trimming", so an
// ideographic space or a byte-order mark counts the same everywhere. Qt's own notions differ (PCRE's "\s"
// is ASCII only, QString::trimmed keeps U+FEFF), hence a set of our own.
namespace AiTextSpace {

bool isSpace(char16_t c);
QStringView trimmed(QStringView text);
QStringView leftTrimmed(QStringView text);
inline bool isBlank(QStringView text) { return trimmed(text).isEmpty(); }
// The set as a regular-expression character class, "[...]".
const QString& patternClass();
// A pattern written with "\s" (outside character classes) made to use the set in its place.
QString pattern(QStringView withBackslashS);

}  // namespace AiTextSpace
