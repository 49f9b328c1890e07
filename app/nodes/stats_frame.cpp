#include "nodes/stats_frame.h"

#include "nodes/stats_mapper.h"
#include "nodes/stats_mapper_simd.h"

#include <simdjson.h>
#include <boost/json.hpp>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// The arena's first block, kept by each decoding thread between frames, and the arena's source of any
// further blocks. Frames of one fleet are alike in size, so the block grows to what the last frame
// needed: a frame that fits in it costs no allocation for its document and touches only warm pages.
class ArenaBuffer : public boost::json::memory_resource {
 public:
  unsigned char* reserve(size_t wanted) {
    wanted = std::max(wanted, m_needed);
    // Given back when a far smaller fleet follows a large one.
    if (m_size < wanted || m_size > wanted * 4) {
      m_bytes.reset(new unsigned char[wanted]);
      m_size = wanted;
    }
    m_needed = 0;
    m_overflow = 0;
    return m_bytes.get();
  }
  size_t size() const { return m_size; }
  // After a frame: what its document took beyond the block, so the next one needs no more blocks.
  void learn() { m_needed = m_overflow ? m_size + m_overflow : 0; }

 private:
  void* do_allocate(size_t n, size_t align) override {
    m_overflow += n;
    return ::operator new(n, std::align_val_t(align));
  }
  void do_deallocate(void* p, size_t, size_t align) override { ::operator delete(p, std::align_val_t(align)); }
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }

  std::unique_ptr<unsigned char[]> m_bytes;
  size_t m_size = 0;
  size_t m_needed = 0;
  size_t m_overflow = 0;
};

// Boost.JSON's limit, in simdjson's count (which counts the document itself as a level): whatever
// simdjson accepts, Boost.JSON accepts too.
constexpr size_t kSimdjsonDepth = 33;

// The frame's text with the padding simdjson reads past its end. It keeps the size of the last
// frame, and is given back when a far smaller fleet follows a large one.
class PaddedText {
 public:
  const char* copy(QByteArrayView text) {
    const size_t size = size_t(text.size());
    const size_t wanted = size + simdjson::SIMDJSON_PADDING;
    if (m_size < wanted || m_size > wanted * 4) {
      m_bytes.reset(new char[wanted]);
      m_size = wanted;
    }
    if (size > 0) std::memcpy(m_bytes.get(), text.data(), size);
    std::memset(m_bytes.get() + size, 0, simdjson::SIMDJSON_PADDING);
    return m_bytes.get();
  }

 private:
  std::unique_ptr<char[]> m_bytes;
  size_t m_size = 0;
};

// Per decoding thread. The Boost.JSON parser keeps its working stack between frames (a frame's
// thousand nodes sit on it before they become the frame's object); simdjson's parser keeps its
// document and working buffers.
struct FrameParser {
  ArenaBuffer buffer;
  boost::json::parser parser;
  simdjson::dom::parser simd;
  PaddedText text;
  bool simdReady = false;
};

FrameParser& frameParser() {
  thread_local FrameParser state;
  if (!state.simdReady) {
    // The depth stays with the parser when it grows for a larger frame.
    state.simdReady = state.simd.allocate(simdjson::SIMDJSON_PADDING, kSimdjsonDepth) == simdjson::SUCCESS;
  }
  return state;
}

// Nothing when simdjson refuses the document; a refused document may still be JSON to Boost.JSON.
std::optional<std::optional<QList<NodeSnapshot>>> decodeSimdjson(QByteArrayView utf8, const QDateTime& now,
                                                                 const QHash<QString, NetworkQuality>& quality,
                                                                 const QList<NodeSnapshot>& previous) {
  FrameParser& state = frameParser();
  if (!state.simdReady) return std::nullopt;
  const char* text = state.text.copy(utf8);
  simdjson::dom::element document;
  if (state.simd.parse(text, size_t(utf8.size()), false).get(document) != simdjson::SUCCESS) return std::nullopt;
  simdjson::dom::object frame;
  if (document.get(frame) != simdjson::SUCCESS) return std::optional<QList<NodeSnapshot>>();
  return mapStatsFrame(frame, now, quality, previous);
}

}  // namespace

std::optional<QList<NodeSnapshot>> decodeStatsFrame(QByteArrayView utf8, const QDateTime& now,
                                                    const QHash<QString, NetworkQuality>& quality,
                                                    const QList<NodeSnapshot>& previous) {
  if (auto nodes = decodeSimdjson(utf8, now, quality, previous)) return std::move(*nodes);
  return decodeStatsFrameWithBoost(utf8, now, quality, previous);
}

std::optional<QList<NodeSnapshot>> decodeStatsFrameWithSimdjson(QByteArrayView utf8, const QDateTime& now,
                                                                const QHash<QString, NetworkQuality>& quality,
                                                                const QList<NodeSnapshot>& previous) {
  if (auto nodes = decodeSimdjson(utf8, now, quality, previous)) return std::move(*nodes);
  return std::nullopt;
}

std::optional<QList<NodeSnapshot>> decodeStatsFrameWithBoost(QByteArrayView utf8, const QDateTime& now,
                                                             const QHash<QString, NetworkQuality>& quality,
                                                             const QList<NodeSnapshot>& previous) {
  FrameParser& state = frameParser();
  // A parsed document takes about three times its text (numbers and short keys grow the most).
  const size_t wanted = size_t(utf8.size()) * 3 + 4096;
  unsigned char* first = state.buffer.reserve(wanted);
  boost::json::monotonic_resource arena(first, state.buffer.size(), &state.buffer);
  state.parser.reset(&arena);
  boost::json::error_code ec;
  // Strings must be valid UTF-8 (the parser's default), which makes this the strict decoding a binary
  // message needs; invalid bytes outside strings are a syntax error anyway.
  state.parser.write(utf8.data(), size_t(utf8.size()), ec);
  const boost::json::value document = ec ? boost::json::value() : state.parser.release();
  // Leaves nothing of this frame in the parser once the arena is gone.
  state.parser.reset();
  state.buffer.learn();
  if (ec || !document.is_object()) return std::nullopt;
  return StatsMapper::mapFrame(document.get_object(), now, quality, previous);
}
