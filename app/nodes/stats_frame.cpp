#include "nodes/stats_frame.h"

#include "nodes/stats_mapper.h"

#include <boost/json.hpp>

#include <memory>

namespace {

// The arena's first block, kept by each decoding thread between frames: frames of one fleet are alike
// in size, and reusing warm memory saves mapping fresh pages for every frame.
struct ArenaBuffer {
  std::unique_ptr<unsigned char[]> bytes;
  size_t size = 0;

  unsigned char* reserve(size_t wanted) {
    // Grown to fit; given back when a far smaller fleet follows a large one.
    if (size < wanted || size > wanted * 4) {
      bytes.reset(new unsigned char[wanted]);
      size = wanted;
    }
    return bytes.get();
  }
};

}  // namespace

std::optional<QList<NodeSnapshot>> decodeStatsFrame(QByteArrayView utf8, const QDateTime& now) {
  thread_local ArenaBuffer buffer;
  // A parsed document takes somewhat more than its text.
  const size_t wanted = size_t(utf8.size()) * 3 / 2 + 4096;
  boost::json::monotonic_resource arena(buffer.reserve(wanted), wanted);
  boost::json::error_code ec;
  // Strings must be valid UTF-8 (the parser's default), which makes this the strict decoding a binary
  // message needs; invalid bytes outside strings are a syntax error anyway.
  const boost::json::value document =
      boost::json::parse(boost::json::string_view(utf8.data(), size_t(utf8.size())), ec, &arena);
  if (ec || !document.is_object()) return std::nullopt;
  return StatsMapper::mapFrame(document.get_object(), now);
}
