#include "nodes/frame_slicer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The characters of one 64-byte block that matter for finding structure, a bit per byte.
struct Block {
  uint64_t quote = 0;
  uint64_t backslash = 0;
  uint64_t open = 0;   // { and [
  uint64_t close = 0;  // } and ]
};

Block classify(const char* p) {
  Block b;
#if defined(__SSE2__)
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    // '[' and ']' differ from '{' and '}' only in the bit 0x20.
    const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
    const auto bits = [&](__m128i x, char c) {
      return uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(c))))) << (16 * k);
    };
    b.quote |= bits(v, '"');
    b.backslash |= bits(v, '\\');
    b.open |= bits(folded, '{');
    b.close |= bits(folded, '}');
  }
#else
  for (int i = 0; i < 64; ++i) {
    const uint64_t bit = uint64_t(1) << i;
    switch (p[i]) {
      case '"': b.quote |= bit; break;
      case '\\': b.backslash |= bit; break;
      case '{':
      case '[': b.open |= bit; break;
      case '}':
      case ']': b.close |= bit; break;
      default: break;
    }
  }
#endif
  return b;
}

uint64_t commas(const char* p) {
  uint64_t mask = 0;
#if defined(__SSE2__)
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    mask |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(','))))) << (16 * k);
  }
#else
  for (int i = 0; i < 64; ++i) mask |= uint64_t(p[i] == ',') << i;
#endif
  return mask;
}

uint64_t prefixXor(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// Tells strings apart block by block: a quote is escaped when an odd run of backslashes precedes it,
// whether or not the run is inside a string, which is how a JSON parser's structural pass reads it.
class StringScanner {
 public:
  // The bits of the block that lie inside strings (an opening quote counts as inside).
  uint64_t inStrings(const Block& b) {
    // Most blocks hold no backslash, and many no quote.
    const uint64_t quotes = b.backslash | m_escapeCarry ? b.quote & ~escaped(b.backslash) : b.quote;
    if (!quotes) return m_inString;
    const uint64_t inside = prefixXor(quotes) ^ m_inString;
    m_inString = uint64_t(int64_t(inside) >> 63);
    return inside;
  }

 private:
  uint64_t escaped(uint64_t backslash) {
    backslash &= ~m_escapeCarry;
    const uint64_t follows = backslash << 1 | m_escapeCarry;
    constexpr uint64_t even = 0x5555555555555555ULL;
    const uint64_t oddStarts = backslash & ~even & ~follows;
    uint64_t evenStarts = 0;
    m_escapeCarry = __builtin_add_overflow(oddStarts, backslash, &evenStarts) ? 1 : 0;
    return (even ^ (evenStarts << 1)) & follows;
  }

  uint64_t m_escapeCarry = 0;
  uint64_t m_inString = 0;
};

constexpr size_t npos = std::string_view::npos;

// From the container opening at text[start] to the offset of its close, or npos. Each of `targets`
// (ascending) is answered with the first comma between the container's own members at or after it,
// in `commas`; a target past the last such comma gets none.
// Inlined twice: once for any processor, once with the population count instruction.
[[gnu::always_inline]] inline size_t matchContainerBody(std::string_view text, size_t start,
                                                        const std::vector<size_t>& targets,
                                                        std::vector<size_t>& found) {
  StringScanner strings;
  size_t nextTarget = 0;
  long depth = 0;
  std::array<char, 64> tail{};
  for (size_t at = start; at < text.size(); at += 64) {
    const char* p = text.data() + at;
    if (text.size() - at < 64) {
      // Blanks after the end: they match nothing.
      tail.fill(' ');
      std::memcpy(tail.data(), p, text.size() - at);
      p = tail.data();
    }
    const Block b = classify(p);
    const uint64_t outside = ~strings.inStrings(b);
    const uint64_t open = b.open & outside, close = b.close & outside;
    const bool wantComma = nextTarget < targets.size() && targets[nextTarget] < at + 64;
    if (!wantComma && std::popcount(close) < depth) {
      depth += std::popcount(open) - std::popcount(close);
      continue;
    }
    // The block holds the close, or a comma wanted: its marks one by one.
    for (uint64_t marks = open | close | (wantComma ? commas(p) & outside : 0); marks; marks &= marks - 1) {
      const int i = std::countr_zero(marks);
      const uint64_t bit = uint64_t(1) << i;
      const size_t pos = at + size_t(i);
      if (open & bit) {
        ++depth;
      } else if (close & bit) {
        if (--depth == 0) return pos;
      } else if (depth == 1 && nextTarget < targets.size() && pos >= targets[nextTarget]) {
        found.push_back(pos);
        while (nextTarget < targets.size() && targets[nextTarget] <= pos) ++nextTarget;
      }
    }
  }
  return npos;
}

size_t matchContainerAnywhere(std::string_view text, size_t start, const std::vector<size_t>& targets,
                              std::vector<size_t>& found) {
  return matchContainerBody(text, start, targets, found);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("popcnt")]] size_t matchContainerPopcnt(std::string_view text, size_t start,
                                                      const std::vector<size_t>& targets, std::vector<size_t>& found) {
  return matchContainerBody(text, start, targets, found);
}
#endif

size_t matchContainer(std::string_view text, size_t start, const std::vector<size_t>& targets,
                      std::vector<size_t>& found) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  static const bool popcnt = __builtin_cpu_supports("popcnt");
  if (popcnt) return matchContainerPopcnt(text, start, targets, found);
#endif
  return matchContainerAnywhere(text, start, targets, found);
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class TopLevel {
 public:
  explicit TopLevel(std::string_view text) : m_text(text) {}

  void skipBlanks() {
    while (m_at < m_text.size() && isBlank(m_text[m_at])) ++m_at;
  }
  bool take(char c) {
    skipBlanks();
    if (m_at >= m_text.size() || m_text[m_at] != c) return false;
    ++m_at;
    return true;
  }
  bool atEnd() {
    skipBlanks();
    return m_at == m_text.size();
  }
  // A member name without escapes or bytes beyond printable ASCII; any other is left to the parser.
  std::optional<std::string_view> name() {
    if (!take('"')) return std::nullopt;
    const size_t from = m_at;
    while (m_at < m_text.size() && m_text[m_at] != '"') {
      const unsigned char c = static_cast<unsigned char>(m_text[m_at]);
      if (c < 0x20 || c > 0x7e || c == '\\') return std::nullopt;
      ++m_at;
    }
    if (m_at >= m_text.size()) return std::nullopt;
    return m_text.substr(from, m_at++ - from);
  }
  // The value from here as written, found by its end alone.
  std::optional<std::string_view> value(const std::vector<size_t>& targets = {},
                                        std::vector<size_t>* commas = nullptr) {
    skipBlanks();
    if (m_at >= m_text.size()) return std::nullopt;
    const size_t from = m_at;
    const char c = m_text[m_at];
    if (c == '{' || c == '[') {
      std::vector<size_t> unused;
      const size_t close = matchContainer(m_text, m_at, targets, commas ? *commas : unused);
      if (close == npos) return std::nullopt;
      m_at = close + 1;
    } else if (c == '"') {
      for (++m_at; m_at < m_text.size() && m_text[m_at] != '"'; ++m_at) {
        if (m_text[m_at] == '\\') ++m_at;
      }
      if (m_at >= m_text.size()) return std::nullopt;
      ++m_at;
    } else {
      while (m_at < m_text.size() && !isBlank(m_text[m_at]) && m_text[m_at] != ',' && m_text[m_at] != '}') ++m_at;
    }
    return m_text.substr(from, m_at - from);
  }
  size_t at() const { return m_at; }

 private:
  std::string_view m_text;
  size_t m_at = 0;
};

bool isTokenChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' || c == '.';
}

// Where "data", opening at `open`, closes, read back from the frame's end over the members that
// follow it: only names without escapes, and values that are texts, numbers or literals, whose texts
// go to `values` to be checked. Nothing for anything else.
size_t closeBeforeTrailing(std::string_view text, size_t open, std::vector<std::string_view>& values) {
  size_t at = text.size();
  const auto skip = [&] {
    while (at > open + 1 && isBlank(text[at - 1])) --at;
  };
  const auto take = [&](char c) {
    skip();
    if (at <= open + 1 || text[at - 1] != c) return false;
    --at;
    return true;
  };
  if (!take('}')) return npos;  // the frame's own
  for (;;) {
    skip();
    if (at <= open + 1) return npos;
    if (text[at - 1] == '}') return at - 1;
    const size_t end = at;
    size_t begin = at;
    if (text[at - 1] == '"') {
      // The opening quote: the first one back that no odd run of backslashes escapes.
      for (size_t quote = at - 1;;) {
        quote = text.rfind('"', quote - 1);
        if (quote == npos || quote <= open) return npos;
        size_t run = 0;
        while (text[quote - 1 - run] == '\\') ++run;
        if (run % 2 == 0) {
          begin = quote;
          break;
        }
      }
    } else {
      while (begin > open + 1 && isTokenChar(text[begin - 1])) --begin;
      if (begin == end) return npos;
    }
    values.push_back(text.substr(begin, end - begin));
    at = begin;
    if (!take(':') || !take('"')) return npos;
    const size_t nameEnd = at;
    while (at > open + 1 && text[at - 1] != '"') {
      const unsigned char c = static_cast<unsigned char>(text[at - 1]);
      if (c < 0x20 || c > 0x7e || c == '\\') return npos;
      --at;
    }
    const std::string_view name = text.substr(at, nameEnd - at);
    if (at <= open + 1 || name == "type" || name == "data") return npos;
    --at;
    if (!take(',')) return npos;
  }
}

// Where the cut before hinted name k is searched: near its earlier place within "data" (from `open`
// to `close`), not before `from`.
struct HintWindow {
  size_t begin = 0;
  size_t end = 0;
  size_t expected = 0;  // where the cut lies if this frame is like the last
};
HintWindow hintWindow(size_t open, size_t close, const SliceHints& hints, size_t k, size_t from) {
  const size_t span = close - open;
  const size_t reach = span / (2 * (hints.names.size() + 1)) + 4096;
  const size_t expected = open + size_t(hints.places[k] * double(span));
  // The name's quote and comma before it, its quote and colon after it.
  return {std::max(from, expected > reach ? expected - reach : 0) + 2,
          std::min(close, expected + reach + hints.names[k].size() + 4), expected};
}

// The first name in the compact form a panel writes (`,"name":`) at `at` or after, ending by `end`:
// where its comma is, or npos. Reads nothing of the text from `end` on.
size_t firstCut(std::string_view text, size_t at, size_t end, const std::string& name) {
  const std::boyer_moore_horspool_searcher search(name.begin(), name.end());
  while (at + name.size() + 2 <= end) {
    const char* hit = std::search(text.data() + at, text.data() + end, search);
    if (hit == text.data() + end) break;
    const size_t pos = size_t(hit - text.data());
    if (pos + name.size() + 2 <= end && text[pos - 2] == ',' && text[pos - 1] == '"' &&
        text[pos + name.size()] == '"' && text[pos + name.size() + 1] == ':')
      return pos - 2;
    at = pos + 1;
  }
  return npos;
}

// The cut before the name in the window: the first from a little before where it is expected (a
// frame like the last has it there, and most of the window is not read), else the first before
// that; npos when there is none. Reads nothing of the text past the window's end.
size_t findHintedCut(std::string_view text, HintWindow window, const std::string& name) {
  constexpr size_t kNear = 4096;
  const size_t near = std::clamp(window.expected > kNear ? window.expected - kNear : 0, window.begin, window.end);
  const size_t cut = firstCut(text, near, window.end, name);
  if (cut != npos || near == window.begin) return cut;
  return firstCut(text, window.begin, std::min(window.end, near + name.size() + 4), name);
}

// The cuts before the hinted names, each searched near its earlier place; nothing when one is not
// found.
std::optional<std::vector<size_t>> hintedCuts(std::string_view text, size_t open, size_t close,
                                              const SliceHints& hints) {
  std::vector<size_t> cuts;
  size_t from = open + 1;
  for (size_t k = 0; k < hints.names.size(); ++k) {
    const size_t cut = findHintedCut(text, hintWindow(open, close, hints, k, from), hints.names[k]);
    if (cut == npos) return std::nullopt;
    cuts.push_back(cut);
    from = cut + 1;
  }
  return cuts;
}

// The names right after the cuts, for the next frame; none unless every one is written compactly.
void learnHints(std::string_view text, size_t open, size_t close, const std::vector<size_t>& cuts, SliceHints& hints) {
  hints = {};
  SliceHints learnt;
  for (const size_t cut : cuts) {
    if (cut + 1 >= close || text[cut + 1] != '"') return;
    size_t end = cut + 2;
    while (end < close && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    if (end + 1 >= close || text[end + 1] != ':') return;
    learnt.names.emplace_back(text.substr(cut + 2, end - cut - 2));
    learnt.places.push_back(double(cut - open) / double(close - open));
  }
  hints = std::move(learnt);
}

}  // namespace

std::optional<FrameLayout> layOutFrame(std::string_view text, int slices, SliceHints* hints) {
  TopLevel top(text);
  if (!top.take('{')) return std::nullopt;
  FrameLayout layout;
  bool typed = false, hasData = false;
  top.skipBlanks();
  if (top.take('}')) return std::nullopt;  // no "type"
  do {
    const std::optional<std::string_view> name = top.name();
    if (!name || !top.take(':')) return std::nullopt;
    if (*name == "data") {
      top.skipBlanks();
      if (hasData || top.at() >= text.size() || text[top.at()] != '{') return std::nullopt;
      const size_t open = top.at();
      std::vector<size_t> cuts;
      size_t close = npos;
      // Cut before the names the last frame was cut before, when "type" came before "data".
      if (hints && typed && !hints->names.empty() && hints->names.size() + 1 == size_t(slices)) {
        std::vector<std::string_view> trailing;
        close = closeBeforeTrailing(text, open, trailing);
        if (close != npos) {
          if (std::optional<std::vector<size_t>> found = hintedCuts(text, open, close, *hints)) {
            cuts = std::move(*found);
            layout.hinted = true;
            layout.others.insert(layout.others.end(), trailing.begin(), trailing.end());
          }
        }
      }
      if (!layout.hinted) {
        // Where to cut: evenly by length over what the rest of the frame can hold.
        std::vector<size_t> targets;
        const size_t span = text.size() - open;
        for (int k = 1; k < slices; ++k) targets.push_back(open + span * size_t(k) / size_t(slices));
        const std::optional<std::string_view> data = top.value(targets, &cuts);
        if (!data) return std::nullopt;
        close = open + data->size() - 1;
        if (hints) learnHints(text, open, close, cuts, *hints);
      }
      size_t from = open + 1;
      for (const size_t cut : cuts) {
        layout.slices.push_back(text.substr(from, cut - from));
        from = cut + 1;
      }
      layout.slices.push_back(text.substr(from, close - from));
      hasData = true;
      // What follows "data" was read back from the end.
      if (layout.hinted) return layout;
    } else {
      const std::optional<std::string_view> value = top.value();
      if (!value) return std::nullopt;
      if (*name == "type") {
        if (typed) return std::nullopt;
        layout.type = *value;
        typed = true;
      } else {
        layout.others.push_back(*value);
      }
    }
  } while (top.take(','));
  if (!top.take('}') || !top.atEnd() || !typed || !hasData) return std::nullopt;
  return layout;
}

namespace {
// The members before "data" of a frame laid out while it arrives lie within this many bytes.
constexpr size_t kArrivingHeadBytes = 4096;
}  // namespace

ArrivingLayout::ArrivingLayout(size_t size, const SliceHints& hints)
    : m_size(size), m_hints(hints), m_needed(std::min(size, kArrivingHeadBytes)), m_failed(hints.names.empty()) {}

bool ArrivingLayout::advance(std::string_view filled) {
  if (m_failed) return false;
  if (m_open == 0 && !advanceHead(filled.substr(0, std::min(filled.size(), m_needed)))) m_failed = true;
  if (!m_failed && m_open != 0 && !advanceCuts(filled)) m_failed = true;
  return !m_failed;
}

// As layOutFrame reads a frame up to "data", "type" first.
bool ArrivingLayout::advanceHead(std::string_view filled) {
  TopLevel top(filled);
  if (!top.take('{')) return false;
  bool typed = false;
  do {
    const std::optional<std::string_view> name = top.name();
    if (!name || !top.take(':')) return false;
    if (*name == "data") {
      top.skipBlanks();
      if (!typed || top.at() >= filled.size() || filled[top.at()] != '{') return false;
      m_open = top.at();
      m_from = m_open + 1;
      return true;
    }
    const std::optional<std::string_view> value = top.value();
    if (!value) return false;
    if (*name == "type") {
      if (typed) return false;
      m_type = *value;
      typed = true;
    } else {
      m_others.push_back(*value);
    }
  } while (top.take(','));
  return false;
}

bool ArrivingLayout::advanceCuts(std::string_view filled) {
  // Where "data" closes is known only at the end: the windows are placed as if it closed with the
  // text, a few bytes off, well within their reach.
  const size_t close = m_size - 1;
  while (m_slices.size() < m_hints.names.size()) {
    const size_t k = m_slices.size();
    const HintWindow window = hintWindow(m_open, close, m_hints, k, m_from);
    if (filled.size() < window.end) {
      m_needed = window.end;
      return true;
    }
    const size_t cut = findHintedCut(filled, window, m_hints.names[k]);
    if (cut == npos) return false;
    m_slices.push_back(filled.substr(m_from, cut - m_from));
    m_from = cut + 1;
  }
  m_needed = m_size;
  return true;
}

std::optional<FrameLayout> ArrivingLayout::finish(std::string_view text) {
  if (m_needed < m_size && !advance(text)) return std::nullopt;
  if (m_failed || text.size() != m_size) return std::nullopt;
  std::vector<std::string_view> trailing;
  const size_t close = closeBeforeTrailing(text, m_open, trailing);
  if (close == npos || m_from > close) return std::nullopt;
  FrameLayout layout;
  layout.type = m_type;
  layout.others = m_others;
  layout.others.insert(layout.others.end(), trailing.begin(), trailing.end());
  layout.slices = m_slices;
  layout.slices.push_back(text.substr(m_from, close - m_from));
  layout.hinted = true;
  return layout;
}
