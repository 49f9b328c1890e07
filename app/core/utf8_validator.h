#pragma once

#include <QByteArrayView>

#include <cstdint>

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF), checked piece by piece:
// a character may be cut between two pieces, as the fragments of one WebSocket text message may.
class Utf8Validator {
 public:
  // Takes the next bytes; false once the bytes so far can no longer be the start of valid text
  // (and from then on).
  bool feed(QByteArrayView bytes);
  // Whether everything fed is valid and ends on a whole character.
  bool isComplete() const { return !m_failed && m_pending == 0; }
  void reset() { *this = Utf8Validator(); }

  // A whole text at once.
  static bool isValid(QByteArrayView bytes);

 private:
  int m_pending = 0;          // continuation bytes the current character still needs
  std::uint8_t m_low = 0x80;  // the range of the next continuation byte
  std::uint8_t m_high = 0xBF;
  bool m_failed = false;
};
