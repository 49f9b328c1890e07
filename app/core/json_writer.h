#pragma once

#include <boost/json.hpp>

#include <QByteArray>

// Writes JSON text where its form matters (stored files, request bodies, the simulated panel's
// answers): members in insertion order, a double always with a fractional part ("1.0", never "1";
// exponent forms "1.0e+21", "1.5e-7" outside 1e-6 <= |x| < 1e21), integers as written, strings
// UTF-8 with only quote, backslash and control characters escaped. Bytes that are not UTF-8 are
// written as U+FFFD; a non-finite double, which JSON cannot hold, as null. No blanks between tokens.
class JsonWriter {
 public:
  static QByteArray write(const boost::json::value& value);
  // The same, without first copying the container into a value.
  static QByteArray write(const boost::json::object& object);
  static QByteArray write(const boost::json::array& array);
  static void append(QByteArray& out, const boost::json::value& value);
  // The text form of one double, as `write` gives it.
  static QByteArray number(double value);
};
