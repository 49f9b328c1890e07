#include "nodes/stats_frame.h"

#include "core/arriving_message.h"
#include "nodes/frame_slicer.h"
#include "nodes/slice_workers.h"
#include "nodes/stats_mapper.h"
#include "nodes/stats_mapper_simd.h"

#include <simdjson.h>
#include <boost/json.hpp>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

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

// Per decoding thread. The Boost.JSON parser keeps its working stack between frames (a frame's
// thousand nodes sit on it before they become the frame's object); simdjson's parser keeps its
// document, working buffers and the padded copy of the text.
struct FrameParser {
  ArenaBuffer buffer;
  boost::json::parser parser;
  simdjson::dom::parser simd;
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

// From this size on a frame is parsed in slices side by side (a real node takes some kilobytes); each
// slice is this long at least.
constexpr qsizetype kSlicedFrameBytes = 64 * 1024;
constexpr qsizetype kSliceBytes = 16 * 1024;
// Slices per thread at most: small enough that threads which start late take fewer.
constexpr int kSlicesPerThread = 4;

// Per thread, for sliced frames: the parser of one slice or one other member of the frame, which sits a
// level below the frame's own top, and the slice's members as an object of their own.
struct SliceParser {
  simdjson::dom::parser parser;
  std::vector<char> text;
  bool ready = false;
};

SliceParser& sliceParser() {
  thread_local SliceParser state;
  if (!state.ready)
    state.ready = state.parser.allocate(simdjson::SIMDJSON_PADDING, kSimdjsonDepth - 1) == simdjson::SUCCESS;
  return state;
}

// A value lying in the frame's text, parsed where it lies: the text's own rest and padding follow it.
bool parseInPlace(SliceParser& own, std::string_view raw, simdjson::dom::element& value) {
  return own.ready && own.parser.parse(raw.data(), raw.size(), false).get(value) == simdjson::SUCCESS;
}

struct Slice {
  QList<NodeSnapshot> nodes;
  std::vector<size_t> names;  // hashes of its member names, for finding a sid in two slices
  bool parsed = false;
};

void decodeSlice(std::string_view members, qint64 nowMs, const QHash<QString, NetworkQuality>& quality, Slice& out) {
  SliceParser& own = sliceParser();
  if (!own.ready) return;
  const size_t length = members.size() + 2;
  own.text.resize(length + simdjson::SIMDJSON_PADDING);
  own.text[0] = '{';
  std::memcpy(own.text.data() + 1, members.data(), members.size());
  own.text[length - 1] = '}';
  simdjson::dom::object part;
  // A slice without members would hide a comma too many.
  if (own.parser.parse(own.text.data(), length, false).get(part) != simdjson::SUCCESS || part.size() == 0) return;
  out.names.reserve(part.size());
  for (const auto member : part) out.names.push_back(std::hash<std::string_view>{}(member.key));
  std::sort(out.names.begin(), out.names.end());
  out.names.erase(std::unique(out.names.begin(), out.names.end()), out.names.end());
  mapStatsFramePart(part, nowMs, quality, out.nodes);
  out.parsed = true;
}

// The frame's "type" is "stats" and its other members parse.
bool membersFit(const FrameLayout& layout) {
  SliceParser& own = sliceParser();
  simdjson::dom::element value;
  std::string_view type;
  if (!parseInPlace(own, layout.type, value) || value.get_string().get(type) != simdjson::SUCCESS || type != "stats")
    return false;
  for (const std::string_view other : layout.others) {
    if (!parseInPlace(own, other, value)) return false;
  }
  return true;
}

// The slices' nodes in the frame's order; nothing when one did not parse or a sid may stand in two.
std::optional<QList<NodeSnapshot>> joinSlices(std::vector<Slice>& slices) {
  std::vector<size_t> names;
  qsizetype count = 0;
  for (const Slice& slice : slices) {
    if (!slice.parsed) return std::nullopt;
    names.insert(names.end(), slice.names.begin(), slice.names.end());
    count += slice.nodes.size();
  }
  std::sort(names.begin(), names.end());
  if (std::adjacent_find(names.begin(), names.end()) != names.end()) return std::nullopt;
  QList<NodeSnapshot> out;
  out.reserve(count);
  for (Slice& slice : slices) out.append(std::move(slice.nodes));
  return out;
}

// A large frame: its nodes are found by their place in the text, and slices of them parsed and mapped
// side by side, then joined in the frame's order. Nothing for a frame of another shape, a part that does
// not parse, or a sid that may stand in two slices (a sid given twice is read at its first place with
// its last value): the whole-document parse then decides.
std::optional<QList<NodeSnapshot>> decodeLaidOut(const std::optional<FrameLayout>& layout, const QDateTime& now,
                                                 const QHash<QString, NetworkQuality>& quality) {
  if (!layout || !membersFit(*layout)) return std::nullopt;
  const qint64 nowMs = now.toMSecsSinceEpoch();
  std::vector<Slice> slices(layout->slices.size());
  SliceWorkers::run(int(slices.size()),
                    [&](int i) { decodeSlice(layout->slices[size_t(i)], nowMs, quality, slices[size_t(i)]); });
  return joinSlices(slices);
}

// Where this thread cut its last frame.
SliceHints& sliceHints() {
  thread_local SliceHints hints;
  return hints;
}

int slicesWanted(qsizetype size) {
  return int(std::clamp<qsizetype>(size / kSliceBytes, 1, SliceWorkers::maxSlices() * kSlicesPerThread));
}

// Cut where the last frame of this thread was cut, when that still fits; a wrong guess only fails to
// parse, and the frame is then cut after a pass over its text.
std::optional<QList<NodeSnapshot>> decodeSliced(const char* text, qsizetype size, const QDateTime& now,
                                                const QHash<QString, NetworkQuality>& quality) {
  SliceHints& hints = sliceHints();
  const std::string_view whole(text, size_t(size));
  const int wanted = slicesWanted(size);
  std::optional<FrameLayout> layout = layOutFrame(whole, wanted, &hints);
  std::optional<QList<NodeSnapshot>> nodes = decodeLaidOut(layout, now, quality);
  if (!nodes && layout && layout->hinted) {
    hints = {};
    nodes = decodeLaidOut(layOutFrame(whole, wanted, &hints), now, quality);
  }
  return nodes;
}

bool hasPadding(const QByteArray& bytes) {
  // Capacity past the end: capacity() also counts room freed at the front.
  return const_cast<QByteArray&>(bytes).data_ptr().freeSpaceAtEnd() >= statsFramePadding;
}

// A large frame cut where the last frame was, slice by slice as its text arrives; each slice is
// parsed and mapped while the rest comes, the members around "data" are checked once it is all in.
// Nothing when the hints do not fit or any part fails (`dropped` tells whether the message went
// before it was complete).
std::optional<QList<NodeSnapshot>> decodeArriving(ArrivingMessage& message, const QDateTime& now,
                                                  const QHash<QString, NetworkQuality>& quality, bool& dropped) {
  const SliceHints& hints = sliceHints();
  const size_t size = size_t(message.size());
  const int wanted = slicesWanted(qsizetype(size));
  if (hints.names.size() + 1 != size_t(wanted)) return std::nullopt;
  ArrivingLayout arriving(size, hints);
  const qint64 nowMs = now.toMSecsSinceEpoch();
  std::vector<std::string_view> texts(static_cast<size_t>(wanted));
  std::vector<Slice> slices(static_cast<size_t>(wanted));
  const auto work = [&](int i) { decodeSlice(texts[size_t(i)], nowMs, quality, slices[size_t(i)]); };
  SliceWorkers::Batch<decltype(work)> batch(wanted, work);
  // Woken now, so that they are up when the first slices are known.
  batch.help(wanted - 1);
  int known = 0;
  bool fits = true;
  while (fits && arriving.needed() < size) {
    const qsizetype filled = message.waitFor(qsizetype(arriving.needed()));
    if (filled < 0) break;
    fits = arriving.advance(std::string_view(message.data(), size_t(filled)));
    for (; known < int(arriving.slices().size()); ++known) texts[size_t(known)] = arriving.slices()[size_t(known)];
    batch.add(known);
  }
  dropped = message.waitFor(qsizetype(size)) < 0;
  std::optional<FrameLayout> layout;
  if (fits && !dropped) layout = arriving.finish(std::string_view(message.data(), size));
  if (layout && layout->slices.size() == size_t(wanted)) {
    for (; known < wanted; ++known) texts[size_t(known)] = layout->slices[size_t(known)];
  } else {
    layout.reset();
  }
  batch.finish(known);
  if (!layout || !membersFit(*layout)) return std::nullopt;
  return joinSlices(slices);
}

// Nothing when simdjson refuses the document; a refused document may still be JSON to Boost.JSON.
std::optional<std::optional<QList<NodeSnapshot>>> decodeSimdjson(const char* data, qsizetype size, bool padded,
                                                                 const QDateTime& now,
                                                                 const QHash<QString, NetworkQuality>& quality) {
  if (padded && size >= kSlicedFrameBytes) {
    if (auto nodes = decodeSliced(data, size, now, quality)) return nodes;
  }
  FrameParser& state = frameParser();
  if (!state.simdReady) return std::nullopt;
  simdjson::dom::element document;
  if (state.simd.parse(data, size_t(size), !padded).get(document) != simdjson::SUCCESS) return std::nullopt;
  simdjson::dom::object frame;
  if (document.get(frame) != simdjson::SUCCESS) return std::optional<QList<NodeSnapshot>>();
  return mapStatsFrame(frame, now, quality);
}

}  // namespace

const qsizetype statsFramePadding = qsizetype(simdjson::SIMDJSON_PADDING);
// Below this a frame is in before its decoding could get going: handing it over costs more than it
// saves.
const qsizetype statsFrameArrivingBytes = 1024 * 1024;
// Above this the receive takes longer than the decoding, which then ends no sooner alongside it,
// while the UI thread's apply of the result came out about 3 ms slower at 10,000 nodes (29 MB).
const qsizetype statsFrameArrivingMaxBytes = 8 * 1024 * 1024;

std::optional<QList<NodeSnapshot>> decodeStatsFrame(const QByteArray& utf8, const QDateTime& now,
                                                    const QHash<QString, NetworkQuality>& quality) {
  if (auto nodes = decodeSimdjson(utf8.constData(), utf8.size(), hasPadding(utf8), now, quality))
    return std::move(*nodes);
  return decodeStatsFrameWithBoost(utf8, now, quality);
}

std::optional<QList<NodeSnapshot>> decodeStatsFrame(QByteArrayView utf8, const QDateTime& now,
                                                    const QHash<QString, NetworkQuality>& quality) {
  if (auto nodes = decodeSimdjson(utf8.data(), utf8.size(), false, now, quality)) return std::move(*nodes);
  return decodeStatsFrameWithBoost(utf8, now, quality);
}

std::optional<QList<NodeSnapshot>> decodeStatsFrameWithSimdjson(QByteArrayView utf8, const QDateTime& now,
                                                                const QHash<QString, NetworkQuality>& quality) {
  if (auto nodes = decodeSimdjson(utf8.data(), utf8.size(), false, now, quality)) return std::move(*nodes);
  return std::nullopt;
}

std::optional<QList<NodeSnapshot>> decodeStatsFrameInSlices(QByteArrayView utf8, const QDateTime& now,
                                                            const QHash<QString, NetworkQuality>& quality) {
  if (utf8.size() < kSlicedFrameBytes) return std::nullopt;
  QByteArray padded;
  padded.reserve(utf8.size() + statsFramePadding);
  padded.append(utf8);
  return decodeSliced(padded.constData(), padded.size(), now, quality);
}

std::optional<QList<NodeSnapshot>> decodeStatsFrameWithBoost(QByteArrayView utf8, const QDateTime& now,
                                                             const QHash<QString, NetworkQuality>& quality) {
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
  return StatsMapper::mapFrame(document.get_object(), now, quality);
}

std::optional<std::optional<QList<NodeSnapshot>>> decodeArrivingStatsFrame(
    ArrivingMessage& message, const QDateTime& now, const QHash<QString, NetworkQuality>& quality) {
  bool dropped = false;
  // The members around "data" are parsed where they lie, which reads past the last of them.
  if (message.size() >= kSlicedFrameBytes && hasPadding(message.bytes())) {
    if (auto nodes = decodeArriving(message, now, quality, dropped)) return nodes;
  }
  if (dropped || message.waitFor(message.size()) < 0) return std::nullopt;
  return decodeStatsFrame(message.bytes(), now, quality);
}
