// Start-up benchmark: launches the bare window and the client alternately, each with a fresh HOME,
// and times process start to the first frame that shows content. Reports medians, the ratio and
// peak RSS. Run it under one X server and one session bus with an unlocked keyring, as on a desktop:
//   xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- bash scripts/with-keyring \
//     build/bench/bench_startup --launches 30
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// The bench's own environment, which freshEnvironment copies and then filters.
extern char** environ;

namespace {

// ok is set only when the mark held a time after the spawn and the process exited with 0;
// otherwise both numbers stay 0.
struct Launch {
  bool ok = false;
  double firstFrameMs = 0;
  double peakRssMiB = 0;
};

long long monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The same clock the bare window writes to its mark, so the mark minus the start time is the
  // interval; 1 s and 5 ns give 1000000005.
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The environment of a fresh user: a new HOME, nothing of the caller's own configuration.
std::vector<std::string> freshEnvironment(const std::filesystem::path& home, const std::filesystem::path& mark) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // rfind with position 0 is a starts-with test; matching entries are dropped so the values
    // pushed below appear exactly once.
    if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_CONFIG_HOME=", 0) == 0 ||
        entry.rfind("XDG_DATA_HOME=", 0) == 0 || entry.rfind("XDG_CACHE_HOME=", 0) == 0 ||
        entry.rfind("XDG_STATE_HOME=", 0) == 0 || entry.rfind("QUORVIK_FIRST_FRAME_MARK=", 0) == 0 ||
        entry.rfind("QT_QPA_PLATFORM=", 0) == 0) {
      continue;
    }
    env.push_back(entry);
  }
  // XDG_*_HOME are left unset, so by the XDG base-directory rules the defaults fall under the new
  // HOME.
  env.push_back("HOME=" + home.string());
  // Forces Qt's X11 backend, matching the X server the bench is run under.
  env.push_back("QT_QPA_PLATFORM=xcb");
  env.push_back("QUORVIK_FIRST_FRAME_MARK=" + mark.string());
  return env;
}

Launch launchOnce(const std::string& program) {
  Launch result;
  // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array; on failure the
  // run counts as failed.
  char pattern[] = "/tmp/quorvik-startup-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return result;
  const std::filesystem::path home = pattern;
  const std::filesystem::path mark = home / "first-frame";
  std::vector<std::string> env = freshEnvironment(home, mark);
  std::vector<char*> envp;
  // envp and argv point into env and arg0, which must outlive the posix_spawn call.
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string arg0 = program;
  char* argv[] = {arg0.data(), nullptr};

  // Taken just before the spawn, so the measured time includes process creation and library
  // loading.
  const long long started = monotonicNs();
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
    std::filesystem::remove_all(home);
    return result;
  }
  // A run that never shows its frame is stopped after 30 s and counted as failed.
  int status = 0;
  rusage usage{};
  const long long deadline = started + 30LL * 1000000000LL;
  for (;;) {
    // Polls with WNOHANG every millisecond; wait4 also fills in the child's resource usage.
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (monotonicNs() > deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed child so it does not stay behind as a zombie.
      wait4(pid, &status, 0, &usage);
      std::filesystem::remove_all(home);
      return result;
    }
    usleep(1000);
  }
  std::ifstream in(mark);
  long long frameNs = 0;
  // A missing or unreadable mark, or a time not after the start, leaves the run failed: started
  // 5.0e9 and a mark of 5.4e9 give 400 ms.
  if (in >> frameNs && frameNs > started) {
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.firstFrameMs = static_cast<double>(frameNs - started) / 1e6;
    // 204800 KiB gives 200 MiB.
    result.peakRssMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
  }
  std::filesystem::remove_all(home);
  return result;
}

// Sorts a copy: {3,1,2,4} sorts to 1 2 3 4, mid is 2, and the median is (2+3)/2 = 2.5; an empty
// list gives 0.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

struct Series {
  std::vector<double> frameMs;
  std::vector<double> rssMiB;
  int failures = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int launches = 20;
  // Default paths are relative to the bench binary: the bare window beside it, the client one
  // directory up.
  std::filesystem::path self = std::filesystem::canonical("/proc/self/exe").parent_path();
  std::string bare = (self / "startup_bare_window").string();
  std::string client = (self.parent_path() / "quorvik").string();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // atoi gives 0 for a non-number, which the max raises to 1.
    if (arg == "--launches" && i + 1 < argc) launches = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--bare" && i + 1 < argc) bare = argv[++i];
    else if (arg == "--client" && i + 1 < argc) client = argv[++i];
    else {
      // Any unknown option, or an option missing its value, ends with exit code 2.
      std::fprintf(stderr, "usage: %s [--launches N] [--bare PATH] [--client PATH]\n", argv[0]);
      return 2;
    }
  }
  // Both programs need an X display and a session bus, so the bench stops with code 2 without
  // them.
  if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    std::fprintf(stderr, "bench_startup: needs an X display and a session bus (see the head of the source)\n");
    return 2;
  }

  // One warm-up launch of each so that both start from a warm file cache.
  launchOnce(bare);
  // The warm-up results are discarded.
  launchOnce(client);
  Series bareSeries, clientSeries;
  for (int i = 0; i < launches; ++i) {
    // Each round launches bare, then client, so slow drift in the machine affects both series
    // alike.
    for (auto* pair : {&bareSeries, &clientSeries}) {
      const Launch run = launchOnce(pair == &bareSeries ? bare : client);
      if (!run.ok) {
        ++pair->failures;
        continue;
      }
      pair->frameMs.push_back(run.firstFrameMs);
      pair->rssMiB.push_back(run.peakRssMiB);
    }
  }
  const auto report = [](const char* name, const Series& s) {
    // With no successful run the maximum is reported as 0.
    const double maxRss = s.rssMiB.empty() ? 0 : *std::max_element(s.rssMiB.begin(), s.rssMiB.end());
    std::printf(
        "%-12s launches %3zu  failed %d  first content frame median %7.1f ms  peak RSS median %6.1f MiB (max %6.1f)\n",
        name, s.frameMs.size(), s.failures, median(s.frameMs), median(s.rssMiB), maxRss);
  };
  report("bare window", bareSeries);
  report("client", clientSeries);
  const double bareFrame = median(bareSeries.frameMs);
  const double bareRss = median(bareSeries.rssMiB);
  // The ratio is printed only when the bare medians are positive, which also avoids dividing by
  // zero.
  if (bareFrame > 0 && bareRss > 0) {
    std::printf("ratio        first content frame %.2f x   peak RSS %.2f x\n", median(clientSeries.frameMs) / bareFrame,
                median(clientSeries.rssMiB) / bareRss);
  }
  // Exits 0 only if no run failed and each series has at least one sample; otherwise 1.
  return bareSeries.failures == 0 && clientSeries.failures == 0 && !bareSeries.frameMs.empty() &&
                 !clientSeries.frameMs.empty()
             ? 0
             : 1;
}
