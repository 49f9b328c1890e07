#pragma once

#include "core/epoch_range.h"
#include "core/json_text.h"

#include <QString>
#include <QtGlobal>

#include <boost/json.hpp>

#include <initializer_list>
#include <optional>
#include <string_view>
#include <unordered_map>

// Lenient readers for the panel's JSON. Panels of different versions send the same value as a JSON
// number or as numeric text, flags as booleans, numbers or words, and times in seconds or
// milliseconds; these readers turn each value into what the client needs or into nothing, never
// failing. A member that is missing and a member holding JSON null read alike (as nothing).
//
// A non-finite number (the texts "nan" and "inf", or a JSON literal such as 1e999 that overflows)
// reads as nothing everywhere: it would poison every comparison and sum further on.
//
// The panel's notification inbox is read strictly and does not use these.
class JsonRead {
 public:
  JsonRead() = delete;

  using Value = boost::json::value;
  using Object = boost::json::object;

  // Farthest instant any panel date may lie from 1970-01-01 UTC, in milliseconds.
  static constexpr qint64 maxEpochMillis = EpochRange::maxMillis;

  // The member's value, or null when it is missing or JSON null.
  static const Value* member(const Object& object, std::string_view key) {
    // Boost.JSON scans objects of up to 18 members itself; scanning inline saves a library call per
    // look-up, and a mapped frame makes hundreds of thousands of them.
    const Value* v = nullptr;
    if (object.size() <= 18) {
      for (const auto& m : object) {
        if (sameKey(m.key(), key)) {
          v = &m.value();
          break;
        }
      }
    } else {
      v = object.if_contains(key);
    }
    return v && !v->is_null() ? v : nullptr;
  }
  // Walks a path of member names; every step but the last goes through dict().
  static const Value* path(const Object& object, std::initializer_list<std::string_view> keys);

  // A JSON object as it is; anything else (missing included) reads as an empty object, so a path
  // through a missing member simply ends in missing values.
  static const Object& dict(const Value* value);
  static const Object& dict(const Object& object, std::string_view key) { return dict(member(object, key)); }

  // Shares the equal texts of one document: each distinct text is decoded once and becomes one
  // QString, however often it occurs (interface names, mount points, tags across a fleet). Holds views
  // into the document, so it must not outlive it.
  class TextPool {
   public:
    QString text(boost::json::string_view s);

   private:
    std::unordered_map<std::string_view, QString> m_texts;
  };

  // A text as it is (not trimmed); a number as its text (see numberText); anything else nothing.
  static std::optional<QString> str(const Value* value, TextPool* pool = nullptr);
  static std::optional<QString> str(const Object& object, std::string_view key) { return str(member(object, key)); }

  // The first of the values (or members) that is a text or a number whose text, trimmed, is not empty.
  static std::optional<QString> firstDisplay(std::initializer_list<const Value*> values, TextPool* pool = nullptr);
  static std::optional<QString> firstDisplay(const Object& object, std::initializer_list<std::string_view> keys);

  // A JSON number, or a text holding a decimal number: surrounding ASCII white space, a sign ("+" or
  // "-"), a fraction and an exponent are allowed. Anything else, and anything non-finite, is nothing.
  static std::optional<double> optNum(const Value* value);
  static std::optional<double> optNum(const Object& object, std::string_view key) {
    return optNum(member(object, key));
  }
  // optNum with 0 in place of nothing.
  static double num(const Value* value) { return optNum(value).value_or(0.0); }
  static double num(const Object& object, std::string_view key) { return num(member(object, key)); }

  // A JSON number truncated toward zero (saturating at the 64-bit limits), or a text holding a whole
  // number (with optional sign and surrounding white space; a fraction gives nothing).
  static std::optional<qint64> integer(const Value* value);
  static std::optional<qint64> integer(const Object& object, std::string_view key) {
    return integer(member(object, key));
  }

  // A JSON boolean as it is; a finite number: true unless 0; a text: true when its lower-case form is
  // exactly "1", "true" or "yes", otherwise false; anything else nothing.
  static std::optional<bool> flag(const Value* value);
  static std::optional<bool> flag(const Object& object, std::string_view key) { return flag(member(object, key)); }

  // The text of a JSON number: a whole number's digits (2 gives "2"), otherwise the shortest decimal
  // form that reads back as the same double.
  static QString numberText(const Value& number);

  // An epoch time as milliseconds: values up to and including secondsUpTo count as seconds, larger ones
  // as milliseconds; truncated to whole milliseconds. Nothing when the value is not finite or the
  // instant lies beyond maxEpochMillis either side of 1970.
  static std::optional<qint64> epochMillis(double value, double secondsUpTo = 1e10);

  // A UTF-8 JSON text as a QString.
  static QString text(boost::json::string_view s) { return JsonText::toQString(s); }

  // Member names are short: comparing them inline beats a call to memcmp.
  static bool sameKey(boost::json::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < b.size(); ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
};
