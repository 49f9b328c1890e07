/*
 * Parses the texts the lenient readers accept as numbers and flags, and compiles the Boost.JSON
 * readers once. parseDecimal and parseWhole both trim ASCII white space, drop one leading plus,
 * then require std::from_chars to consume all that is left. isTrueWord matches three lower-case
 * words, ignoring ASCII case.
 */
#include "core/json_read_impl.h"

#include <charconv>

namespace {

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimAscii(std::string_view s) {
  while (!s.empty() && isAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A leading "+" is allowed, but only in front of the number itself ("+-1" is not a number).
bool dropPlus(std::string_view& s) {
  if (s.empty() || s.front() != '+') return true;
  s.remove_prefix(1);
  // After the plus, nothing or another sign fails: "+" and "++1" give false.
  return !s.empty() && s.front() != '-' && s.front() != '+';
}

bool equalsAsciiNoCase(std::string_view s, std::string_view lowerWord) {
  if (s.size() != lowerWord.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != lowerWord[i]) return false;
  }
  return true;
}

}  // namespace

namespace JsonReadDetail {

std::optional<double> parseDecimal(std::string_view s) {
  s = trimAscii(s);
  if (!dropPlus(s) || s.empty()) return std::nullopt;
  double out = 0;
  // from_chars takes a leading minus but no plus, hence dropPlus; it also reads "inf" and "nan",
  // which the finiteness check rejects.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::general);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(out)) return std::nullopt;
  return out;
}

std::optional<qint64> parseWhole(std::string_view s) {
  s = trimAscii(s);
  if (!dropPlus(s) || s.empty()) return std::nullopt;
  long long out = 0;
  // A fraction stops from_chars at the point, so the end check rejects "1.5"; out-of-range digits
  // set ec.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 10);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return qint64(out);
}

bool isTrueWord(std::string_view s) {
  return equalsAsciiNoCase(s, "1") || equalsAsciiNoCase(s, "true") || equalsAsciiNoCase(s, "yes");
}

}  // namespace JsonReadDetail

template class BasicJsonRead<BoostJsonView>;
