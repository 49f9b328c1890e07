#pragma once

// simdjson's DOM as a view for the lenient readers (core/json_read.h), so statistics frames parsed by
// simdjson map through the same readers and rules as Boost.JSON documents. Only the statistics frame
// path includes this.
//
// Where the two libraries differ, values read as Boost.JSON gives them: a member name given twice
// reads as one member at its first place with its last value (a simdjson object keeps both).

#include "core/json_read.h"

#include <QVarLengthArray>

#include <simdjson.h>

#include <functional>
#include <string_view>
#include <vector>

class SimdJsonObject;
class SimdJsonArray;

// One value of a document, with the members of a Boost.JSON value that the readers use.
class SimdJsonValue {
 public:
  SimdJsonValue() = default;
  explicit SimdJsonValue(simdjson::dom::element e) : m_e(e) {}

  boost::json::kind kind() const {
    using T = simdjson::dom::element_type;
    switch (m_e.type()) {
      case T::ARRAY: return boost::json::kind::array;
      case T::OBJECT: return boost::json::kind::object;
      case T::INT64: return boost::json::kind::int64;
      case T::UINT64: return boost::json::kind::uint64;
      case T::DOUBLE: return boost::json::kind::double_;
      case T::STRING: return boost::json::kind::string;
      case T::BOOL: return boost::json::kind::bool_;
      case T::NULL_VALUE: break;
    }
    return boost::json::kind::null;
  }
  bool is_null() const { return is(simdjson::dom::element_type::NULL_VALUE); }
  bool is_string() const { return is(simdjson::dom::element_type::STRING); }
  bool is_object() const { return is(simdjson::dom::element_type::OBJECT); }
  bool is_array() const { return is(simdjson::dom::element_type::ARRAY); }
  bool is_double() const { return is(simdjson::dom::element_type::DOUBLE); }
  bool is_number() const {
    const auto t = m_e.type();
    return t == simdjson::dom::element_type::INT64 || t == simdjson::dom::element_type::UINT64 ||
           t == simdjson::dom::element_type::DOUBLE;
  }

  // Each only for a value of its kind.
  std::string_view get_string() const { return m_e.get_string().value_unsafe(); }
  int64_t get_int64() const { return m_e.get_int64().value_unsafe(); }
  uint64_t get_uint64() const { return m_e.get_uint64().value_unsafe(); }
  double get_double() const { return m_e.get_double().value_unsafe(); }
  bool get_bool() const { return m_e.get_bool().value_unsafe(); }
  inline SimdJsonObject get_object() const;
  inline SimdJsonArray get_array() const;

 private:
  bool is(simdjson::dom::element_type t) const { return m_e.type() == t; }

  simdjson::dom::element m_e;
};

// A value or nothing, used as Boost.JSON's `const value*` is.
class SimdJsonRef {
 public:
  SimdJsonRef() = default;
  SimdJsonRef(std::nullptr_t) {}
  SimdJsonRef(const SimdJsonValue* value) : m_present(value != nullptr) {
    if (value) m_value = *value;
  }

  explicit operator bool() const { return m_present; }
  const SimdJsonValue* operator->() const { return &m_value; }
  const SimdJsonValue& operator*() const { return m_value; }

 private:
  SimdJsonValue m_value;
  bool m_present = false;
};

// An iterator over simdjson's that hands out the readers' types, each made by `Read` from simdjson's.
template <typename Base, auto Read>
class SimdJsonIterator {
 public:
  explicit SimdJsonIterator(Base it) : m_it(it) {}
  auto operator*() const { return Read(m_it); }
  SimdJsonIterator& operator++() {
    ++m_it;
    return *this;
  }
  bool operator!=(const SimdJsonIterator& other) const { return m_it != other.m_it; }

 private:
  Base m_it;
};

class SimdJsonArray {
 public:
  explicit SimdJsonArray(simdjson::dom::array a) : m_a(a) {}

  using iterator = SimdJsonIterator<simdjson::dom::array::iterator,
                                    [](const simdjson::dom::array::iterator& it) { return SimdJsonValue(*it); }>;

  iterator begin() const { return iterator(m_a.begin()); }
  iterator end() const { return iterator(m_a.end()); }
  size_t size() const { return m_a.size(); }
  bool empty() const { return !(begin() != end()); }

 private:
  simdjson::dom::array m_a;
};

struct SimdJsonMember {
  std::string_view name;
  SimdJsonValue content;

  std::string_view key() const { return name; }
  const SimdJsonValue& value() const { return content; }
};

// An object; iterating it visits its members as the document holds them, repeats included.
class SimdJsonObject {
 public:
  explicit SimdJsonObject(simdjson::dom::object o) : m_o(o) {}

  using iterator = SimdJsonIterator<simdjson::dom::object::iterator, [](const simdjson::dom::object::iterator& it) {
    return SimdJsonMember{it.key(), SimdJsonValue(it.value())};
  }>;

  iterator begin() const { return iterator(m_o.begin()); }
  iterator end() const { return iterator(m_o.end()); }
  size_t size() const { return m_o.size(); }

 private:
  simdjson::dom::object m_o;
};

SimdJsonObject SimdJsonValue::get_object() const { return SimdJsonObject(m_e.get_object().value_unsafe()); }
SimdJsonArray SimdJsonValue::get_array() const { return SimdJsonArray(m_e.get_array().value_unsafe()); }

// An object's members with every name once, at its first place and with its last value, as a
// Boost.JSON object holds them.
class SimdJsonMembers {
 public:
  explicit SimdJsonMembers(const SimdJsonObject& object) {
    m_list.reserve(qsizetype(object.size()));
    for (const SimdJsonMember& m : object) m_list.append(m);
    if (m_list.size() > 1) dropRepeats();
  }
  const SimdJsonMember* begin() const { return m_list.cbegin(); }
  const SimdJsonMember* end() const { return m_list.cend(); }
  qsizetype size() const { return m_list.size(); }

 private:
  void dropRepeats() {
    const qsizetype n = m_list.size();
    QVarLengthArray<bool, 16> repeat(n, false);
    bool any = false;
    const auto take = [&](qsizetype first, qsizetype later) {
      m_list[first].content = m_list[later].content;
      repeat[later] = any = true;
    };
    if (n <= 16) {
      for (qsizetype i = 1; i < n; ++i) {
        for (qsizetype j = 0; j < i; ++j) {
          if (!repeat[j] && m_list[j].name == m_list[i].name) {
            take(j, i);
            break;
          }
        }
      }
    } else {
      // Open addressing over the first members of each name.
      size_t slots = 32;
      while (slots < size_t(n) * 2) slots *= 2;
      std::vector<qsizetype> table(slots, -1);
      const std::hash<std::string_view> hash;
      for (qsizetype i = 0; i < n; ++i) {
        for (size_t s = hash(m_list[i].name) & (slots - 1);; s = (s + 1) & (slots - 1)) {
          if (table[s] < 0) {
            table[s] = i;
            break;
          }
          if (m_list[table[s]].name == m_list[i].name) {
            take(table[s], i);
            break;
          }
        }
      }
    }
    if (!any) return;
    qsizetype kept = 0;
    for (qsizetype i = 0; i < n; ++i) {
      if (!repeat[i]) m_list[kept++] = m_list[i];
    }
    m_list.resize(kept);
  }

  QVarLengthArray<SimdJsonMember, 8> m_list;
};

struct SimdJsonView {
  using Value = SimdJsonValue;
  using Ref = SimdJsonRef;
  using Object = SimdJsonObject;
  using ObjectRef = SimdJsonObject;

  // The last member of the name: a Boost.JSON object keeps the last of a repeated name.
  static Ref find(const Object& object, std::string_view key) {
    Ref found;
    for (const SimdJsonMember& m : object) {
      if (m.name.size() == key.size() && BoostJsonView::sameChars(m.name.data(), key.data(), key.size()))
        found = &m.content;
    }
    return found;
  }
  static Object emptyObject() {
    // One empty document for the whole run, only ever read.
    static const simdjson::dom::object empty = [] {
      static simdjson::dom::parser parser;
      return parser.parse("{}", 2).get_object().value_unsafe();
    }();
    return Object(empty);
  }
  static SimdJsonMembers members(const Object& object) { return SimdJsonMembers(object); }
  static const Object& scan(const Object& object) { return object; }
};
