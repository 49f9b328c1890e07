// A small test harness for the Windows programs (Qt Test does not exist for this target): named cases,
// CHECK and CHECK_EQ with the values shown on failure, and a "N passed, N failed" summary.
#pragma once

#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace harness {

void Register(const char* name, void (*body)());
// A mode a test starts this program in ("<program> --child <name>"); its result is the exit code.
void RegisterChild(const char* name, int (*body)());
void Fail(const char* file, int line, const std::string& message);

// Names the table row or step that the following checks belong to, for as long as it lives.
class Scope {
 public:
  explicit Scope(std::string what);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

std::string Show(const std::string& text);
std::string Show(const char* text);
std::string Show(const std::wstring& text);
std::string Show(const std::vector<std::string>& list);
template <typename T>
std::string Show(const T& value);
template <typename T>
std::string Show(const std::vector<T>& list) {
  std::string out = "{";
  for (size_t i = 0; i < list.size(); ++i) out += (i > 0 ? ", " : "") + Show(list[i]);
  return out + "}";
}
template <typename T>
std::string Show(const T& value) {
  std::ostringstream out;
  if constexpr (std::is_pointer_v<T>) {
    out << static_cast<const void*>(value);
  } else {
    out << value;
  }
  return out.str();
}

}  // namespace harness

#define TEST_CASE(name)                                                          \
  static void name();                                                            \
  static const bool name##_registered = (harness::Register(#name, &name), true); \
  static void name()

#define CHECK(condition)                                                          \
  do {                                                                            \
    if (!(condition)) harness::Fail(__FILE__, __LINE__, "CHECK(" #condition ")"); \
  } while (0)

#define CHECK_EQ(actual, expected)                                                                                \
  do {                                                                                                            \
    const auto& actual_ = (actual);                                                                               \
    const auto& expected_ = (expected);                                                                           \
    if (!(actual_ == expected_)) {                                                                                \
      harness::Fail(                                                                                              \
          __FILE__, __LINE__,                                                                                     \
          #actual " == " #expected ": got " + harness::Show(actual_) + ", expected " + harness::Show(expected_)); \
    }                                                                                                             \
  } while (0)
