/*
 * Finds the running program's path and folder, lays out the engine project's UTF-8 paths under a
 * data folder, and reads the CompanyName, ProductName and FileVersion texts from a module's
 * version resource. ProgramVersion fills any text the resource lacks from the build's macros. Any
 * failure gives empty strings rather than an error, so callers check for emptiness.
 */
#include "engine_project.h"

#include "utf8_arguments.h"

#include <windows.h>

namespace quorvik::host {

namespace {

std::string PathToUtf8(const std::wstring& path) { return WideToUtf8(path.c_str()); }

// A missing resource, a missing name or a zero length all give an empty string.
std::string VersionString(const std::vector<unsigned char>& block, const wchar_t* name) {
  std::wstring query = L"\\StringFileInfo\\040904E4\\";
  query += name;
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || value == nullptr || length == 0) return {};
  // The length counts the terminating null.
  return WideToUtf8(std::wstring(static_cast<const wchar_t*>(value), length - 1).c_str());
}

}  // namespace

std::wstring ProgramPath() {
  // Paths longer than MAX_PATH are possible; grow until the whole path fits.
  std::wstring path(MAX_PATH, L'\0');
  // GetModuleFileNameW returns the buffer size when it truncates. The loop doubles the size: 260,
  // 520 and so on up to 33280, then gives up with an empty path.
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

std::wstring ProgramDirectory() {
  const std::wstring path = ProgramPath();
  // The path is cut at the last backslash or slash, so C:\App\quorvik.exe gives C:\App. A path
  // with neither gives an empty string.
  const size_t separator = path.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return {};
  return path.substr(0, separator);
}

EngineProject ProjectFromDataFolder(const std::wstring& dataFolder) {
  EngineProject project;
  project.assetsPath = PathToUtf8(dataFolder + L"\\assets");
  project.icuDataPath = PathToUtf8(dataFolder + L"\\icudtl.dat");
  project.appLibraryPath = PathToUtf8(dataFolder + L"\\app.so");
  return project;
}

HostVersion ReadHostVersion(const std::wstring& modulePath) {
  DWORD unused = 0;
  const DWORD size = GetFileVersionInfoSizeW(modulePath.c_str(), &unused);
  if (size == 0) return {};
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(modulePath.c_str(), 0, size, block.data())) return {};
  return {VersionString(block, L"CompanyName"), VersionString(block, L"ProductName"),
          VersionString(block, L"FileVersion")};
}

// Each field falls back on its own, so a resource that has only ProductName keeps it and takes the
// other two from the build.
HostVersion ProgramVersion() {
  HostVersion version = ReadHostVersion(ProgramPath());
  if (version.companyName.empty()) version.companyName = QUORVIK_COMPANY_NAME;
  if (version.productName.empty()) version.productName = QUORVIK_PRODUCT_NAME;
  if (version.versionText.empty()) version.versionText = QUORVIK_VERSION_TEXT;
  return version;
}

}  // namespace quorvik::host
