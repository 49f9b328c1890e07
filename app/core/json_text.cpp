#include "core/json_text.h"

namespace JsonText {

std::optional<boost::json::value> parse(QByteArrayView bytes, std::size_t maxDepth) {
  boost::json::error_code error;
  boost::json::parse_options options;
  options.max_depth = maxDepth;
  boost::json::value value =
      boost::json::parse(boost::json::string_view(bytes.data(), std::size_t(bytes.size())), error, {}, options);
  if (error) return std::nullopt;
  return value;
}

std::optional<boost::json::object> parseObject(QByteArrayView bytes, std::size_t maxDepth) {
  std::optional<boost::json::value> value = parse(bytes, maxDepth);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(value->get_object());
}

}  // namespace JsonText
