#include "host_window.h"

#include <unistd.h>
#include <climits>
#include <string>
#include <vector>

namespace {
// The program's own path; argv[0] may be relative to a directory we are no longer in.
std::string programPath(const char* argv0) {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (length > 0) return std::string(buffer, static_cast<size_t>(length));
  return argv0 != nullptr ? argv0 : "quorvik";
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return quorvik::host::runHost(programPath(argc > 0 ? argv[0] : nullptr), std::move(arguments));
}
