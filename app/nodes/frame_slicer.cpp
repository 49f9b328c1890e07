#include "nodes/frame_slicer.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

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

}  // namespace

std::optional<FrameLayout> layOutFrame(std::string_view text, int slices) {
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
      // Where to cut: evenly by length over what the rest of the frame can hold.
      std::vector<size_t> targets, commas;
      const size_t span = text.size() - open;
      for (int k = 1; k < slices; ++k) targets.push_back(open + span * size_t(k) / size_t(slices));
      const std::optional<std::string_view> data = top.value(targets, &commas);
      if (!data) return std::nullopt;
      size_t from = open + 1;
      for (const size_t comma : commas) {
        layout.slices.push_back(text.substr(from, comma - from));
        from = comma + 1;
      }
      layout.slices.push_back(text.substr(from, open + data->size() - 1 - from));
      hasData = true;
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
