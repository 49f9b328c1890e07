#include "core/utf8_validator.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Past the ASCII bytes at p, a block at a time while whole blocks are ASCII.
const std::uint8_t* skipAsciiBlocks(const std::uint8_t* p, const std::uint8_t* end) {
#if defined(__SSE2__)
  while (end - p >= 64) {
    const auto* v = reinterpret_cast<const __m128i*>(p);
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                     _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
    if (_mm_movemask_epi8(any)) break;
    p += 64;
  }
#endif
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if (word & kHighBits) break;
    p += 8;
  }
  return p;
}

}  // namespace

bool Utf8Validator::feed(QByteArrayView bytes) {
  if (m_failed) return false;
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::uint8_t* const end = p + bytes.size();
  while (p < end) {
    if (m_pending == 0) {
      // Text is mostly ASCII (JSON keys, numbers): skip it in blocks.
      p = skipAsciiBlocks(p, end);
      while (p < end && *p < 0x80) ++p;
      if (p == end) break;
      const std::uint8_t lead = *p++;
      m_low = 0x80;
      m_high = 0xBF;
      if (lead >= 0xC2 && lead <= 0xDF) {
        m_pending = 1;
      } else if (lead >= 0xE0 && lead <= 0xEF) {
        m_pending = 2;
        if (lead == 0xE0) m_low = 0xA0;        // overlong below U+0800
        else if (lead == 0xED) m_high = 0x9F;  // surrogates U+D800..U+DFFF
      } else if (lead >= 0xF0 && lead <= 0xF4) {
        m_pending = 3;
        if (lead == 0xF0) m_low = 0x90;        // overlong below U+10000
        else if (lead == 0xF4) m_high = 0x8F;  // above U+10FFFF
      } else {
        // A stray continuation byte, C0/C1 (always overlong) or F5..FF.
        m_failed = true;
        return false;
      }
      continue;
    }
    const std::uint8_t next = *p++;
    if (next < m_low || next > m_high) {
      m_failed = true;
      return false;
    }
    m_low = 0x80;
    m_high = 0xBF;
    --m_pending;
  }
  return true;
}

bool Utf8Validator::isValid(QByteArrayView bytes) {
  Utf8Validator validator;
  return validator.feed(bytes) && validator.isComplete();
}
