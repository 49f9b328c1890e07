#include "core/json_read.h"

#include <QLocale>

#include <charconv>
#include <cmath>
#include <limits>

namespace {

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimAscii(std::string_view s) {
  while (!s.empty() && isAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A leading "+" is allowed, but only in front of the number itself ("+-1" is not a number).
bool dropPlus(std::string_view& s) {
  if (s.empty() || s.front() != '+') return true;
  s.remove_prefix(1);
  return !s.empty() && s.front() != '-' && s.front() != '+';
}

std::optional<double> parseDecimal(std::string_view s) {
  s = trimAscii(s);
  if (!dropPlus(s) || s.empty()) return std::nullopt;
  double out = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::general);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(out)) return std::nullopt;
  return out;
}

std::optional<qint64> parseWhole(std::string_view s) {
  s = trimAscii(s);
  if (!dropPlus(s) || s.empty()) return std::nullopt;
  long long out = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 10);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return qint64(out);
}

bool equalsAsciiNoCase(std::string_view s, std::string_view lowerWord) {
  if (s.size() != lowerWord.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != lowerWord[i]) return false;
  }
  return true;
}

// A JSON number that overflowed while parsing (1e999) is no number at all.
bool isFiniteNumber(const boost::json::value& v) {
  return v.is_number() && (!v.is_double() || std::isfinite(v.get_double()));
}

qint64 saturate(double d) {
  constexpr double limit = 9223372036854775808.0;  // 2^63
  if (d >= limit) return std::numeric_limits<qint64>::max();
  if (d < -limit) return std::numeric_limits<qint64>::min();
  return qint64(d);
}

}  // namespace

const JsonRead::Value* JsonRead::path(const Object& object, std::initializer_list<std::string_view> keys) {
  const Object* at = &object;
  const Value* v = nullptr;
  for (auto it = keys.begin(); it != keys.end(); ++it) {
    if (it != keys.begin()) at = &dict(v);
    v = member(*at, *it);
    if (!v) return nullptr;
  }
  return v;
}

const JsonRead::Object& JsonRead::dict(const Value* value) {
  static const Object empty;
  return value && value->is_object() ? value->get_object() : empty;
}

QString JsonRead::TextPool::text(boost::json::string_view s) {
  const std::string_view key(s.data(), s.size());
  auto it = m_texts.find(key);
  if (it == m_texts.end()) it = m_texts.emplace(key, JsonRead::text(s)).first;
  return it->second;
}

std::optional<QString> JsonRead::str(const Value* value, TextPool* pool) {
  if (!value) return std::nullopt;
  if (value->is_string()) return pool ? pool->text(value->get_string()) : text(value->get_string());
  if (isFiniteNumber(*value)) return numberText(*value);
  return std::nullopt;
}

std::optional<QString> JsonRead::firstDisplay(std::initializer_list<const Value*> values, TextPool* pool) {
  for (const Value* v : values) {
    if (!v || !(v->is_string() || isFiniteNumber(*v))) continue;
    QString s = *str(v, pool);
    if (v->is_string()) s = std::move(s).trimmed();
    if (!s.isEmpty()) return s;
  }
  return std::nullopt;
}

std::optional<QString> JsonRead::firstDisplay(const Object& object, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (auto s = firstDisplay({member(object, key)})) return s;
  }
  return std::nullopt;
}

std::optional<double> JsonRead::optNum(const Value* value) {
  if (!value) return std::nullopt;
  switch (value->kind()) {
    case boost::json::kind::int64: return double(value->get_int64());
    case boost::json::kind::uint64: return double(value->get_uint64());
    case boost::json::kind::double_: {
      const double d = value->get_double();
      return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    case boost::json::kind::string: {
      const auto& s = value->get_string();
      return parseDecimal(std::string_view(s.data(), s.size()));
    }
    default: return std::nullopt;
  }
}

std::optional<qint64> JsonRead::integer(const Value* value) {
  if (!value) return std::nullopt;
  switch (value->kind()) {
    case boost::json::kind::int64: return qint64(value->get_int64());
    case boost::json::kind::uint64: {
      const auto u = value->get_uint64();
      return u > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(u);
    }
    case boost::json::kind::double_: {
      const double d = value->get_double();
      return std::isfinite(d) ? std::optional<qint64>(saturate(std::trunc(d))) : std::nullopt;
    }
    case boost::json::kind::string: {
      const auto& s = value->get_string();
      return parseWhole(std::string_view(s.data(), s.size()));
    }
    default: return std::nullopt;
  }
}

std::optional<bool> JsonRead::flag(const Value* value) {
  if (!value) return std::nullopt;
  switch (value->kind()) {
    case boost::json::kind::bool_: return value->get_bool();
    case boost::json::kind::int64: return value->get_int64() != 0;
    case boost::json::kind::uint64: return value->get_uint64() != 0;
    case boost::json::kind::double_: {
      const double d = value->get_double();
      return std::isfinite(d) ? std::optional<bool>(d != 0) : std::nullopt;
    }
    case boost::json::kind::string: {
      const auto& s = value->get_string();
      const std::string_view v(s.data(), s.size());
      return equalsAsciiNoCase(v, "1") || equalsAsciiNoCase(v, "true") || equalsAsciiNoCase(v, "yes");
    }
    default: return std::nullopt;
  }
}

QString JsonRead::numberText(const Value& number) {
  switch (number.kind()) {
    case boost::json::kind::int64: return QString::number(number.get_int64());
    case boost::json::kind::uint64: return QString::number(number.get_uint64());
    case boost::json::kind::double_: return QString::number(number.get_double(), 'g', QLocale::FloatingPointShortest);
    default: return QString();
  }
}

std::optional<qint64> JsonRead::epochMillis(double value, double secondsUpTo) {
  if (!std::isfinite(value)) return std::nullopt;
  const double ms = std::trunc(value <= secondsUpTo ? value * 1000.0 : value);
  if (!EpochRange::contains(ms)) return std::nullopt;
  return qint64(ms);
}
