#include "nodes/stats_frame.h"

#include "nodes/stats_mapper.h"

#include <boost/json.hpp>

std::optional<QList<NodeSnapshot>> decodeStatsFrame(QByteArrayView utf8, const QDateTime& now) {
  // A parsed document takes somewhat more than its text; one first block of that size is usually all.
  boost::json::monotonic_resource arena(size_t(utf8.size()) * 2 + 1024);
  boost::json::error_code ec;
  // Strings must be valid UTF-8 (the parser's default), which makes this the strict decoding a binary
  // message needs; invalid bytes outside strings are a syntax error anyway.
  const boost::json::value document =
      boost::json::parse(boost::json::string_view(utf8.data(), size_t(utf8.size())), ec, &arena);
  if (ec || !document.is_object()) return std::nullopt;
  return StatsMapper::mapFrame(document.get_object(), now);
}
