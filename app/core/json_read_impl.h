/*
 * Defines BasicJsonRead's members through the view's Ref and the values' kind(), is_* and get_*
 * calls, so one body serves any view whose values answer them. Text parsing lives in json_read.cpp
 * behind JsonReadDetail. Readers that turn a number into a result screen out non-finite doubles:
 * isFiniteNumber in str and firstDisplay, std::isfinite in optNum, integer, flag and epochMillis.
 */
#pragma once

// The readers' definitions, for the translation units that instantiate BasicJsonRead with a view.

#include "core/json_read.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace JsonReadDetail {

// A decimal number's text (see BasicJsonRead::optNum), or nothing.
std::optional<double> parseDecimal(std::string_view s);
// A whole number's text (see BasicJsonRead::integer), or nothing.
std::optional<qint64> parseWhole(std::string_view s);
// "1", "true" or "yes" in any case.
bool isTrueWord(std::string_view s);

inline qint64 saturate(double d) {
  // 2^63 is exact as a double and just past qint64's maximum, while -2^63 fits, hence >= at the
  // top and < at the bottom; casting an out-of-range double is undefined, so both ends are caught
  // first.
  constexpr double limit = 9223372036854775808.0;  // 2^63
  if (d >= limit) return std::numeric_limits<qint64>::max();
  if (d < -limit) return std::numeric_limits<qint64>::min();
  return qint64(d);
}

template <typename S>
std::string_view chars(const S& s) {
  return std::string_view(s.data(), s.size());
}

// A JSON number that overflowed while parsing (1e999) is no number at all.
template <typename Value>
bool isFiniteNumber(const Value& v) {
  // Only a double can be non-finite; int64 and uint64 values always pass.
  return v.is_number() && (!v.is_double() || std::isfinite(v.get_double()));
}

}  // namespace JsonReadDetail

template <typename View>
typename BasicJsonRead<View>::Ref BasicJsonRead<View>::path(ObjectRef object,
                                                            std::initializer_list<std::string_view> keys) {
  Ref v{};
  for (auto it = keys.begin(); it != keys.end(); ++it) {
    // The first key looks in the object, each later one in dict() of the previous value; with
    // {"a","b"} and a number under "a", dict gives the empty object and "b" reads null.
    v = member(it == keys.begin() ? object : dict(v), *it);
    if (!v) return Ref{};
  }
  return v;
}

template <typename View>
QString BasicJsonRead<View>::TextPool::text(std::string_view s) {
  auto it = m_texts.find(s);
  // Keys are views into the document; a repeated text returns a copy of the stored QString, which
  // Qt shares rather than duplicating.
  if (it == m_texts.end()) it = m_texts.emplace(s, BasicJsonRead::text(s)).first;
  return it->second;
}

template <typename View>
std::optional<QString> BasicJsonRead<View>::str(Ref value, TextPool* pool) {
  if (!value) return std::nullopt;
  if (value->is_string()) {
    const std::string_view s = JsonReadDetail::chars(value->get_string());
    return pool ? pool->text(s) : text(s);
  }
  // Numbers always go through numberText; only texts are pooled.
  if (JsonReadDetail::isFiniteNumber(*value)) return numberText(*value);
  return std::nullopt;
}

template <typename View>
QString BasicJsonRead<View>::textOr(ObjectRef object, std::string_view key, QString fallback) {
  const Ref v = member(object, key);
  return v && v->is_string() ? text(JsonReadDetail::chars(v->get_string())) : fallback;
}

template <typename View>
std::optional<QString> BasicJsonRead<View>::firstDisplay(std::initializer_list<Ref> values, TextPool* pool) {
  for (const Ref& v : values) {
    if (!v || !(v->is_string() || JsonReadDetail::isFiniteNumber(*v))) continue;
    // The filter above makes dereferencing sound: str always returns a value for a text or a
    // finite number. With {"  ", 0}, the blank text trims to empty and is skipped, and 0 gives
    // "0".
    QString s = *str(v, pool);
    if (v->is_string()) s = std::move(s).trimmed();
    if (!s.isEmpty()) return s;
  }
  return std::nullopt;
}

template <typename View>
std::optional<QString> BasicJsonRead<View>::firstDisplay(ObjectRef object,
                                                         std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    // Each key is tried alone, without a pool; a blank text falls through to the next key.
    if (auto s = firstDisplay({member(object, key)})) return s;
  }
  return std::nullopt;
}

template <typename View>
std::optional<double> BasicJsonRead<View>::optNum(Ref value) {
  if (!value) return std::nullopt;
  switch (value->kind()) {
    case boost::json::kind::int64: return double(value->get_int64());
    case boost::json::kind::uint64: return double(value->get_uint64());
    case boost::json::kind::double_: {
      const double d = value->get_double();
      return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    case boost::json::kind::string: return JsonReadDetail::parseDecimal(JsonReadDetail::chars(value->get_string()));
    default: return std::nullopt;
  }
}

template <typename View>
std::optional<qint64> BasicJsonRead<View>::integer(Ref value) {
  if (!value) return std::nullopt;
  switch (value->kind()) {
    case boost::json::kind::int64: return qint64(value->get_int64());
    case boost::json::kind::uint64: {
      const auto u = value->get_uint64();
      // A uint64 above qint64's maximum saturates to it, as saturate does for doubles.
      return u > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(u);
    }
    case boost::json::kind::double_: {
      const double d = value->get_double();
      // Truncated toward zero first: -2.7 gives -2, and 1e19 saturates to the maximum.
      return std::isfinite(d) ? std::optional<qint64>(JsonReadDetail::saturate(std::trunc(d))) : std::nullopt;
    }
    case boost::json::kind::string: return JsonReadDetail::parseWhole(JsonReadDetail::chars(value->get_string()));
    default: return std::nullopt;
  }
}

template <typename View>
std::optional<bool> BasicJsonRead<View>::flag(Ref value) {
  if (!value) return std::nullopt;
  switch (value->kind()) {
    case boost::json::kind::bool_: return value->get_bool();
    case boost::json::kind::int64: return value->get_int64() != 0;
    case boost::json::kind::uint64: return value->get_uint64() != 0;
    case boost::json::kind::double_: {
      const double d = value->get_double();
      return std::isfinite(d) ? std::optional<bool>(d != 0) : std::nullopt;
    }
    // Any text gives a flag, never nothing: "YES" gives true, "no" or "" false.
    case boost::json::kind::string: return JsonReadDetail::isTrueWord(JsonReadDetail::chars(value->get_string()));
    default: return std::nullopt;
  }
}

template <typename View>
QString BasicJsonRead<View>::numberText(const Value& number) {
  switch (number.kind()) {
    case boost::json::kind::int64: return QString::number(number.get_int64());
    case boost::json::kind::uint64: return QString::number(number.get_uint64());
    // The shortest digits that read back as the same double, so 0.1 gives "0.1".
    case boost::json::kind::double_: return QString::number(number.get_double(), 'g', QLocale::FloatingPointShortest);
    default: return QString();
  }
}

template <typename View>
std::optional<qint64> BasicJsonRead<View>::epochMillis(double value, double secondsUpTo) {
  if (!std::isfinite(value)) return std::nullopt;
  // 1.7e9 is at most 1e10, so it counts as seconds and becomes 1.7e12 ms; 1.7e12 is above it and
  // stays milliseconds. Scaling comes before truncation, so 1.5 gives 1500.
  const double ms = std::trunc(value <= secondsUpTo ? value * 1000.0 : value);
  // Checked on the double, so the cast below sees only values EpochRange accepts.
  if (!EpochRange::contains(ms)) return std::nullopt;
  return qint64(ms);
}
