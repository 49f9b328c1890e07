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

// How the readers reach a JSON library's values. A view names the value handle (`Ref`, null when a
// member is missing), the object as it is passed around (`ObjectRef`), a member look-up, the object
// that stands for "no object", and the objects' members in document order. This one is Boost.JSON's,
// which every reader of panel answers uses; statistics frames also come through simdjson's
// (core/json_read_simd.h).
struct BoostJsonView {
  using Value = boost::json::value;
  using Ref = const Value*;
  using Object = boost::json::object;
  using ObjectRef = const Object&;

  static Ref find(ObjectRef object, std::string_view key) {
    // Boost.JSON scans objects of up to 18 members itself; scanning inline saves a library call per
    // look-up, and a mapped frame makes hundreds of thousands of them.
    if (object.size() > 18) return object.if_contains(key);
    for (const auto& m : object) {
      const boost::json::string_view k = m.key();
      if (k.size() == key.size() && sameChars(k.data(), key.data(), key.size())) return &m.value();
    }
    return nullptr;
  }
  static ObjectRef emptyObject() {
    static const Object empty;
    return empty;
  }
  // Every member once (an object keeps the last value of a repeated name), in document order.
  static ObjectRef members(ObjectRef object) { return object; }
  // Every member as the document holds it, for one pass that keeps the last of a repeated name.
  static ObjectRef scan(ObjectRef object) { return object; }

  // Member names are short: comparing them inline beats a call to memcmp.
  static bool sameChars(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
};

// Lenient readers for the panel's JSON. Panels of different versions send the same value as a JSON
// number or as numeric text, flags as booleans, numbers or words, and times in seconds or
// milliseconds; these readers turn each value into what the client needs or into nothing, never
// failing. A member that is missing and a member holding JSON null read alike (as nothing); of a
// member name given twice, the last value counts.
//
// A non-finite number (the texts "nan" and "inf", or a JSON literal such as 1e999 that overflows)
// reads as nothing everywhere: it would poison every comparison and sum further on.
//
// Written once for any view (see BoostJsonView); JsonRead reads Boost.JSON values. The panel's
// notification inbox is read strictly and does not use these.
template <typename View>
class BasicJsonRead {
 public:
  BasicJsonRead() = delete;

  using Value = typename View::Value;
  using Ref = typename View::Ref;
  using Object = typename View::Object;
  using ObjectRef = typename View::ObjectRef;

  // Farthest instant any panel date may lie from 1970-01-01 UTC, in milliseconds.
  static constexpr qint64 maxEpochMillis = EpochRange::maxMillis;

  // The member's value, or null when it is missing or JSON null.
  static Ref member(ObjectRef object, std::string_view key) {
    const Ref v = View::find(object, key);
    return v && !v->is_null() ? v : Ref{};
  }
  // Walks a path of member names; every step but the last goes through dict().
  static Ref path(ObjectRef object, std::initializer_list<std::string_view> keys);

  // A JSON object as it is; anything else (missing included) reads as an empty object, so a path
  // through a missing member simply ends in missing values.
  static ObjectRef dict(Ref value) { return value && value->is_object() ? value->get_object() : View::emptyObject(); }
  static ObjectRef dict(ObjectRef object, std::string_view key) { return dict(member(object, key)); }

  // The object's members, each name once with its last value, in document order.
  static decltype(auto) members(ObjectRef object) { return View::members(object); }

  // Shares the equal texts of one document: each distinct text is decoded once and becomes one
  // QString, however often it occurs (interface names, mount points, tags across a fleet). Holds views
  // into the document, so it must not outlive it.
  class TextPool {
   public:
    QString text(std::string_view s);

   private:
    std::unordered_map<std::string_view, QString> m_texts;
  };

  // A text as it is (not trimmed); a number as its text (see numberText); anything else nothing.
  static std::optional<QString> str(Ref value, TextPool* pool = nullptr);
  static std::optional<QString> str(ObjectRef object, std::string_view key) { return str(member(object, key)); }
  // The member's text when it is a JSON text, as it is; `fallback` for anything else, numbers included
  // (for values the panel sends only as text, where a number is no reading of them).
  static QString textOr(ObjectRef object, std::string_view key, QString fallback = {});

  // The first of the values (or members) that is a text or a number whose text, trimmed, is not empty.
  static std::optional<QString> firstDisplay(std::initializer_list<Ref> values, TextPool* pool = nullptr);
  static std::optional<QString> firstDisplay(ObjectRef object, std::initializer_list<std::string_view> keys);

  // A JSON number, or a text holding a decimal number: surrounding ASCII white space, a sign ("+" or
  // "-"), a fraction and an exponent are allowed. Anything else, and anything non-finite, is nothing.
  static std::optional<double> optNum(Ref value);
  static std::optional<double> optNum(ObjectRef object, std::string_view key) { return optNum(member(object, key)); }
  // optNum with 0 in place of nothing.
  static double num(Ref value) { return optNum(value).value_or(0.0); }
  static double num(ObjectRef object, std::string_view key) { return num(member(object, key)); }

  // A JSON number truncated toward zero (saturating at the 64-bit limits), or a text holding a whole
  // number (with optional sign and surrounding white space; a fraction gives nothing).
  static std::optional<qint64> integer(Ref value);
  static std::optional<qint64> integer(ObjectRef object, std::string_view key) { return integer(member(object, key)); }

  // A JSON boolean as it is; a finite number: true unless 0; a text: true when its lower-case form is
  // exactly "1", "true" or "yes", otherwise false; anything else nothing.
  static std::optional<bool> flag(Ref value);
  static std::optional<bool> flag(ObjectRef object, std::string_view key) { return flag(member(object, key)); }
  // JSON true and nothing else, for the flags a panel sends only as booleans (1 or "true" is no
  // reading of them).
  static bool isTrue(Ref value) { return value && value->is_bool() && value->get_bool(); }
  static bool isTrue(ObjectRef object, std::string_view key) { return isTrue(member(object, key)); }

  // The text of a JSON number: a whole number's digits (2 gives "2"), otherwise the shortest decimal
  // form that reads back as the same double.
  static QString numberText(const Value& number);

  // An epoch time as milliseconds: values up to and including secondsUpTo count as seconds, larger ones
  // as milliseconds; truncated to whole milliseconds. Nothing when the value is not finite or the
  // instant lies beyond maxEpochMillis either side of 1970.
  static std::optional<qint64> epochMillis(double value, double secondsUpTo = 1e10);

  // A UTF-8 JSON text as a QString.
  static QString text(std::string_view s) { return JsonText::toQString(s); }

  static bool sameKey(std::string_view a, std::string_view b) {
    return a.size() == b.size() && BoostJsonView::sameChars(a.data(), b.data(), b.size());
  }
};

using JsonRead = BasicJsonRead<BoostJsonView>;
// Compiled once, in json_read.cpp; another view instantiates core/json_read_impl.h itself.
extern template class BasicJsonRead<BoostJsonView>;
