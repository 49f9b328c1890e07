#include "utf8_arguments.h"

// windows.h first: the other Windows headers need what it defines.
#include <windows.h>

#include <shellapi.h>

#include <cwchar>

namespace quorvik::host {

std::string WideToUtf8(const wchar_t* text) {
  if (text == nullptr) return {};
  const int units = static_cast<int>(wcsnlen(text, kMaxConvertedUnits));
  // Strict: an unpaired surrogate fails the whole text instead of turning into U+FFFD.
  const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, units, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string utf8(static_cast<size_t>(size), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, units, utf8.data(), size, nullptr, nullptr) == 0) {
    return {};
  }
  return utf8;
}

std::vector<std::string> CommandLineArgumentsUtf8() { return CommandLineArgumentsUtf8(GetCommandLineW()); }

std::vector<std::string> CommandLineArgumentsUtf8(const wchar_t* commandLine) {
  int count = 0;
  wchar_t** split = CommandLineToArgvW(commandLine, &count);
  if (split == nullptr) return {};
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(WideToUtf8(split[i]));
  LocalFree(split);
  return arguments;
}

}  // namespace quorvik::host
