/*
 * Serializes Boost.JSON values into compact JSON text by recursive descent. appendValue switches
 * on the kind and hands arrays and objects to appendArray and appendObject, which call it back for
 * each element. Strings and doubles go to their own formatters. Every piece is appended to one
 * caller-owned QByteArray, so nested writes need no buffers of their own. The JsonWriter entry
 * points differ only in where the recursion starts.
 */
#include "core/json_writer.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace {

void appendDouble(QByteArray& out, double value) {
  // NaN and the infinities have no JSON token, so they become null.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Zero skips the digit layout below; signbit keeps negative zero apart, giving "-0.0".
  if (value == 0.0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // Shortest digits that read back to the same double, then laid out as a script engine would.
  char buffer[64];
  // Shortest round-trip digits in scientific form, e.g. 1234.5 gives "1.2345e+03" and 1e21 gives
  // "1e+21".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view sci(buffer, std::size_t(result.ptr - buffer));
  bool negative = false;
  if (!sci.empty() && sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  const auto ePos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, ePos)) {
    if (c != '.') digits += c;
  }
  const int exponent = std::stoi(std::string(sci.substr(ePos + 1)));
  const int k = int(digits.size());
  // For "1.2345e+03": digits "12345", k = 5, exponent 3, n = 4.
  const int n = exponent + 1;  // position of the decimal point after the first digit

  if (negative) out += '-';
  // Whole numbers up to 21 digits are padded with zeros, e.g. 100.0 has digits "1", k = 1, n = 3,
  // written "100.0".
  if (k <= n && n <= 21) {
    out += QByteArray::fromStdString(digits);
    out += QByteArray(n - k, '0');
    out += ".0";
  } else if (0 < n && n <= 21) {
    out += QByteArray::fromStdString(digits.substr(0, std::size_t(n)));
    out += '.';
    out += QByteArray::fromStdString(digits.substr(std::size_t(n)));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out += QByteArray(-n, '0');
    out += QByteArray::fromStdString(digits);
  } else {
    out += digits[0];
    out += '.';
    out += k > 1 ? QByteArray::fromStdString(digits.substr(1)) : QByteArray("0");
    out += 'e';
    out += n - 1 >= 0 ? '+' : '-';
    out += QByteArray::number(std::abs(n - 1));
  }
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is not one.
int utf8SequenceLength(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(s[at]); };
  const unsigned char c = byte(i);
  int length;
  unsigned int min;
  unsigned int code;
  // Bytes below 0x80 are always one-byte sequences; a stray continuation byte or a 0xF8 and higher
  // lead byte falls to the final else and returns 0.
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) {
    length = 2, min = 0x80, code = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    length = 3, min = 0x800, code = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    length = 4, min = 0x10000, code = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is not well formed.
  if (i + std::size_t(length) > s.size()) return 0;
  for (int j = 1; j < length; ++j) {
    const unsigned char cc = byte(i + std::size_t(j));
    if ((cc & 0xC0) != 0x80) return 0;
    code = (code << 6) | (cc & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below min 0x80), code points past U+10FFFF and the
  // UTF-16 surrogate range.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

void appendString(QByteArray& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
          } else {
            out += char(c);
          }
      }
      ++i;
      continue;
    }
    const int length = utf8SequenceLength(s, i);
    if (length == 0) {
      out += "\\ufffd";
      ++i;
    } else {
      // A valid multi-byte sequence is copied raw; only ASCII is ever escaped.
      out.append(s.data() + i, length);
      i += std::size_t(length);
    }
  }
  out += '"';
}

void appendValue(QByteArray& out, const boost::json::value& value);

void appendArray(QByteArray& out, const boost::json::array& array) {
  out += '[';
  bool first = true;
  for (const auto& element : array) {
    // A comma goes before every element but the first, so no trailing comma.
    if (!first) out += ',';
    first = false;
    appendValue(out, element);
  }
  out += ']';
}

void appendObject(QByteArray& out, const boost::json::object& object) {
  out += '{';
  bool first = true;
  for (const auto& member : object) {
    if (!first) out += ',';
    first = false;
    // Keys go through the same string writer as values, so bad UTF-8 in a key also becomes U+FFFD.
    appendString(out, std::string_view(member.key().data(), member.key().size()));
    out += ':';
    appendValue(out, member.value());
  }
  out += '}';
}

void appendValue(QByteArray& out, const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null: out += "null"; break;
    case boost::json::kind::bool_: out += value.get_bool() ? "true" : "false"; break;
    // Integers keep their own kind: written without a fraction, and uint64 separately so values
    // above the int64 range stay exact.
    case boost::json::kind::int64: out += QByteArray::number(qlonglong(value.get_int64())); break;
    case boost::json::kind::uint64: out += QByteArray::number(qulonglong(value.get_uint64())); break;
    case boost::json::kind::double_: appendDouble(out, value.get_double()); break;
    case boost::json::kind::string: {
      const auto& s = value.get_string();
      appendString(out, std::string_view(s.data(), s.size()));
      break;
    }
    case boost::json::kind::array: appendArray(out, value.get_array()); break;
    case boost::json::kind::object: appendObject(out, value.get_object()); break;
  }
}

}  // namespace

// Appends to whatever out already holds; nothing is cleared.
void JsonWriter::append(QByteArray& out, const boost::json::value& value) { appendValue(out, value); }

QByteArray JsonWriter::write(const boost::json::value& value) {
  QByteArray out;
  appendValue(out, value);
  return out;
}

QByteArray JsonWriter::write(const boost::json::object& object) {
  QByteArray out;
  appendObject(out, object);
  return out;
}

QByteArray JsonWriter::write(const boost::json::array& array) {
  QByteArray out;
  appendArray(out, array);
  return out;
}

QByteArray JsonWriter::number(double value) {
  QByteArray out;
  appendDouble(out, value);
  return out;
}
