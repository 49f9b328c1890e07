/*
 * Collects test cases and child modes that other files register during static initialisation.
 * wmain runs every case in registration order and counts a case as failed when any check inside it
 * called Fail. Fail prints the file's base name, the line, every open Scope label from outermost
 * to innermost, and the message. Show renders values for those messages, escaping bytes outside
 * printable ASCII. With "--child <name>", the program runs the matching child mode instead and
 * exits with its result.
 */
#include "harness.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace harness {

namespace {

struct Case {
  const char* name;
  void (*body)();
};

// Function-local statics, so registrations from other files' static initialisers find the list
// already constructed, whatever the order of initialisation.
std::vector<Case>& Cases() {
  static std::vector<Case> cases;
  return cases;
}

std::vector<std::pair<std::wstring, int (*)()>>& Children() {
  static std::vector<std::pair<std::wstring, int (*)()>> children;
  return children;
}

std::vector<std::string>& Scopes() {
  static std::vector<std::string> scopes;
  return scopes;
}

int g_failures = 0;

// For example, a 40000-byte input keeps its opening quote plus 199 escaped characters, then
// "...(40000 bytes)" and the closing quote.
std::string Escaped(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof(hex), "\\x%02X", c);
      out += hex;
    }
  }
  if (out.size() > 200) out = out.substr(0, 200) + "...(" + std::to_string(text.size()) + " bytes)";
  return out + "\"";
}

}  // namespace

void Register(const char* name, void (*body)()) { Cases().push_back({name, body}); }

void RegisterChild(const char* name, int (*body)()) {
  std::wstring wide;
  // Each byte becomes one wide unit, so only an ASCII name compares equal to the same name in
  // argv[2].
  for (const char* c = name; *c != 0; ++c) wide += static_cast<wchar_t>(*c);
  Children().emplace_back(wide, body);
}

void Fail(const char* file, int line, const std::string& message) {
  ++g_failures;
  std::string where;
  for (const std::string& scope : Scopes()) where += "[" + scope + "] ";
  // Only '/' is searched, so a path written with backslashes is printed whole.
  const char* base = std::strrchr(file, '/');
  std::printf("  %s:%d: %s%s\n", base != nullptr ? base + 1 : file, line, where.c_str(), message.c_str());
}

Scope::Scope(std::string what) { Scopes().push_back(std::move(what)); }
Scope::~Scope() { Scopes().pop_back(); }

std::string Show(const std::string& text) { return Escaped(text); }
std::string Show(const char* text) { return text != nullptr ? Escaped(text) : "null"; }

std::string Show(const std::wstring& text) {
  std::string out = "L\"";
  for (wchar_t c : text) {
    char unit[12];
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(unit, sizeof(unit), "\\u%04X", static_cast<unsigned>(c));
      out += unit;
    }
  }
  return out + "\"";
}

std::string Show(const std::vector<std::string>& list) {
  std::string out = "{";
  for (size_t i = 0; i < list.size(); ++i) out += (i > 0 ? ", " : "") + Escaped(list[i]);
  return out + "}";
}

}  // namespace harness

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wcscmp(argv[1], L"--child") == 0) {
    for (const auto& [name, body] : harness::Children()) {
      if (name == argv[2]) return body();
    }
    // No child mode has that name.
    return 125;
  }
  int passed = 0;
  int failed = 0;
  for (const auto& testCase : harness::Cases()) {
    // A check never stops the body; the case fails when the shared failure count grew while the
    // body ran.
    const int before = harness::g_failures;
    testCase.body();
    const bool ok = harness::g_failures == before;
    std::printf("%s %s\n", ok ? "PASS" : "FAIL", testCase.name);
    std::fflush(stdout);
    (ok ? passed : failed) += 1;
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
