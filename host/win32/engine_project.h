// What the engine is started with: the "data" folder beside the program, the arguments, and the names and
// version the program's own version resource carries.
#pragma once

#include <string>
#include <vector>

namespace quorvik::host {

// The version resource's texts the app reads (its version; its storage folder Company\Product).
struct HostVersion {
  std::string companyName;
  std::string productName;
  std::string versionText;
};

struct EngineProject {
  std::string assetsPath;  // UTF-8, like every path the engine takes
  std::string icuDataPath;
  std::string appLibraryPath;
  std::vector<std::string> arguments;
  HostVersion version;
};

// The folder of the running program (wide, without a trailing separator); empty when it cannot be found.
std::wstring ProgramDirectory();

// The project from a "data" folder: its assets folder, "icudtl.dat" and "app.so".
EngineProject ProjectFromDataFolder(const std::wstring& dataFolder);

// The texts of a module's version resource (US English, code page 1252); empty texts when absent.
HostVersion ReadHostVersion(const std::wstring& modulePath);

// The running program's own module path.
std::wstring ProgramPath();

// The running program's version texts; a text its resource lacks is the one the build put there.
HostVersion ProgramVersion();

}  // namespace quorvik::host
