#include "core/json_text.h"

namespace JsonText {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape starting at `at` (the backslash), or -1.
int escapedUnit(QByteArrayView bytes, qsizetype at) {
  if (at + 6 > bytes.size() || bytes[at] != '\\' || bytes[at + 1] != 'u') return -1;
  int unit = 0;
  for (qsizetype i = at + 2; i < at + 6; ++i) {
    const int digit = hexDigit(bytes[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool isLeading(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isTrailing(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The text with every surrogate escape that is not half of a pair replaced by "\uFFFD". A panel that
// cuts a name inside an emoji sends such a half; the JSON is otherwise valid.
// Nothing when there is none.
std::optional<QByteArray> replaceLoneSurrogates(QByteArrayView bytes) {
  bool replaced = false;
  QByteArray out;
  out.reserve(bytes.size());
  qsizetype i = 0;
  while (i < bytes.size()) {
    if (bytes[i] != '\\' || i + 1 >= bytes.size()) {
      out.append(bytes[i++]);
      continue;
    }
    const int unit = escapedUnit(bytes, i);
    if (isLeading(unit) && isTrailing(escapedUnit(bytes, i + 6))) {
      out.append(bytes.sliced(i, 12));
      i += 12;
    } else if (isLeading(unit) || isTrailing(unit)) {
      out.append("\\uFFFD");
      i += 6;
      replaced = true;
    } else {
      out.append(bytes.sliced(i, 2));  // any other escape, "\\" included, stays as it is
      i += 2;
    }
  }
  if (!replaced) return std::nullopt;
  return out;
}

std::optional<boost::json::value> parseOnce(QByteArrayView bytes, std::size_t maxDepth,
                                            boost::json::error_code& error) {
  boost::json::parse_options options;
  options.max_depth = maxDepth;
  boost::json::value value =
      boost::json::parse(boost::json::string_view(bytes.data(), std::size_t(bytes.size())), error, {}, options);
  if (error) return std::nullopt;
  return value;
}

}  // namespace

std::optional<boost::json::value> parse(QByteArrayView bytes, std::size_t maxDepth) {
  boost::json::error_code error;
  if (std::optional<boost::json::value> value = parseOnce(bytes, maxDepth, error)) return value;
  // Only a refused surrogate escape is worth a second pass.
  const std::optional<QByteArray> repaired = replaceLoneSurrogates(bytes);
  if (!repaired) return std::nullopt;
  return parseOnce(*repaired, maxDepth, error);
}

std::optional<boost::json::object> parseObject(QByteArrayView bytes, std::size_t maxDepth) {
  std::optional<boost::json::value> value = parse(bytes, maxDepth);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(value->get_object());
}

}  // namespace JsonText
