#pragma once

#include "core/json_read.h"

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <string_view>
#include <tuple>

// The members of one object that a mapping reads, gathered in one pass over the object. A mapped node
// is read through some 120 member look-ups; scanning each object once and sorting its members into
// slots by key length takes a fraction of repeated searches.
//
//     constexpr JsonKeySet kKeys("name", "status");
//     const JsonPicked<kKeys> m(object);
//     m["name"]  // the member's value or null; a key outside the set does not compile
template <size_t N>
struct JsonKeySet {
  static constexpr size_t longest = 24;  // longer keys share the last length slot
  std::array<std::string_view, N> names{};
  std::array<uint32_t, longest + 1> byLength{};  // bit i set: names[i] has this length

  template <typename... Names>
  consteval explicit JsonKeySet(Names... keys) : names{std::string_view(keys)...} {
    static_assert(N <= 32);
    for (size_t i = 0; i < N; ++i) byLength[std::min(names[i].size(), longest)] |= 1u << i;
  }
  consteval size_t indexOf(std::string_view key) const {
    for (size_t i = 0; i < N; ++i) {
      if (names[i] == key) return i;
    }
    throw "key not in the set";  // a compile-time error
  }
};
template <typename... Names>
JsonKeySet(Names...) -> JsonKeySet<sizeof...(Names)>;

// Written for any view of core/json_read.h; of a member name given twice the last value counts, as
// for every reader.
template <const auto& Keys, typename View = BoostJsonView>
class JsonPicked {
 public:
  using Ref = typename View::Ref;
  using ObjectRef = typename View::ObjectRef;

  // A key of the set, checked when compiling.
  struct Key {
    size_t index;
    consteval Key(const char* name) : index(Keys.indexOf(name)) {}
  };

  explicit JsonPicked(ObjectRef object) {
    for (const auto& member : View::scan(object)) {
      const std::string_view key(member.key().data(), member.key().size());
      uint32_t candidates = Keys.byLength[std::min(key.size(), Keys.longest)];
      while (candidates) {
        const int i = std::countr_zero(candidates);
        candidates &= candidates - 1;
        if (BasicJsonRead<View>::sameKey(key, Keys.names[size_t(i)])) {
          m_values[size_t(i)] = member.value().is_null() ? Ref{} : Ref(&member.value());
          break;
        }
      }
    }
  }
  explicit JsonPicked(Ref value) : JsonPicked(BasicJsonRead<View>::dict(value)) {}

  // The member's value; null when missing or JSON null.
  Ref operator[](Key key) const { return m_values[key.index]; }
  ObjectRef dict(Key key) const { return BasicJsonRead<View>::dict(m_values[key.index]); }

 private:
  std::array<Ref, std::tuple_size_v<decltype(Keys.names)>> m_values{};
};
