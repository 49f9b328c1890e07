// The real client at fleet scale, on an X display: starts a loopback fleet panel of N nodes (frames
// every 2 s), launches the client with a fresh home, signs in by typing into the connect screen as a
// user would, and reports
//   - the client's UI-thread CPU (per 2-s frame, over the whole phase and over its worst 10 s), the
//     longest stretch it ran without going idle, and its RSS: right after sign-in, then on the servers page as it
//     stays, then on the terminal tab;
//   - with --clicks: from sign-in on, how long a click on the navigation takes until the other tab is
//     on screen (every 1.5 s, or --click-every MS; alternating between the servers page and the
//     terminal tab);
//   - with --frames N: the UI-thread CPU of one statistics frame on the servers page: once the sign-in's
//     own work is over, N times 1.25 s with a frame pushed and 1.25 s without; a frame's cost is the
//     first less the mean of the second (what runs anyway: the banner, timers). The 2.5-s cycle moves
//     against the banner's 4 s, so both kinds of window get their share of its work. Also the CPU the
//     client's decoding thread takes per frame (reading and decoding it), against simdjson's DOM parse
//     of the same bytes here;
//   - with --billing N: once the sign-in's own work is over, N times how long a click on the servers
//     page's billing button takes until the billing page is on screen (then Esc goes back).
// --compact sends node objects with only the members the client reads, under short names.
// --nodes 0 enters the demonstration mode instead (the servers page idle over the phase, then each of
// the other tabs).
// Run it under one X server and session bus with a keyring, as a desktop has (one line):
//   xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- bash scripts/with-keyring
//     build/bench/fleet_probe --nodes 1000 --seconds 60
#include "fleet/fleet_panel.h"

#include <QCoreApplication>

#include <simdjson.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// The X test extension, loaded at run time (its library ships with every X client install).
struct XTest {
  int (*key)(Display*, unsigned, Bool, unsigned long) = nullptr;
  int (*button)(Display*, unsigned, Bool, unsigned long) = nullptr;
  int (*motion)(Display*, int, int, int, unsigned long) = nullptr;
  bool load() {
    void* lib = dlopen("libXtst.so.6", RTLD_NOW);
    if (!lib) return false;
    key = reinterpret_cast<decltype(key)>(dlsym(lib, "XTestFakeKeyEvent"));
    button = reinterpret_cast<decltype(button)>(dlsym(lib, "XTestFakeButtonEvent"));
    motion = reinterpret_cast<decltype(motion)>(dlsym(lib, "XTestFakeMotionEvent"));
    return key && button && motion;
  }
};

double nowMs() { return double(FleetPanel::steadyNs()) / 1e6; }
void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Where the client's main window is and what it shows.
class ClientWindow {
 public:
  bool open() {
    m_display = XOpenDisplay(nullptr);
    return m_display && m_test.load();
  }
  ~ClientWindow() {
    if (m_display) XCloseDisplay(m_display);
  }

  // The first mapped top-level window of at least 1000 x 700 (the client's 1280 x 820 main window).
  bool findWindow(double timeoutMs) {
    const double until = nowMs() + timeoutMs;
    while (nowMs() < until) {
      Window root = DefaultRootWindow(m_display), parent = 0, *children = nullptr;
      unsigned count = 0;
      if (XQueryTree(m_display, root, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
          XWindowAttributes a{};
          if (XGetWindowAttributes(m_display, children[i], &a) && a.map_state == IsViewable && a.width >= 1000 &&
              a.height >= 700) {
            m_x = a.x;
            m_y = a.y;
            m_width = a.width;
            m_height = a.height;
            XFree(children);
            return true;
          }
        }
        if (children) XFree(children);
      }
      sleepMs(50);
    }
    return false;
  }

  // A pixel of the window as it is on screen.
  unsigned long pixel(int x, int y) {
    XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), m_x + x, m_y + y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    const unsigned long value = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return value;
  }
  // The bytes of a rectangle of the window.
  std::string region(int x, int y, int w, int h) {
    XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), m_x + x, m_y + y, unsigned(w), unsigned(h),
                              AllPlanes, ZPixmap);
    if (!image) return {};
    std::string bytes(image->data, size_t(image->bytes_per_line) * size_t(h));
    XDestroyImage(image);
    return bytes;
  }

  void click(int x, int y) {
    m_test.motion(m_display, DefaultScreen(m_display), m_x + x, m_y + y, CurrentTime);
    m_test.button(m_display, 1, True, CurrentTime);
    m_test.button(m_display, 1, False, CurrentTime);
    XSync(m_display, False);
  }
  void key(KeySym sym, bool shift = false) {
    const unsigned shiftCode = XKeysymToKeycode(m_display, XK_Shift_L);
    const unsigned code = XKeysymToKeycode(m_display, sym);
    if (shift) m_test.key(m_display, shiftCode, True, CurrentTime);
    m_test.key(m_display, code, True, CurrentTime);
    m_test.key(m_display, code, False, CurrentTime);
    if (shift) m_test.key(m_display, shiftCode, False, CurrentTime);
    XSync(m_display, False);
  }
  // ASCII text as typed on a US keyboard.
  void type(const std::string& text) {
    for (const char ch : text) {
      if (ch == ':') key(XK_colon, true);
      else if (ch == '/') key(XK_slash);
      else if (ch == '.') key(XK_period);
      else key(XStringToKeysym(std::string(1, ch).c_str()), ch >= 'A' && ch <= 'Z');
      sleepMs(5);
    }
  }

  int width() const { return m_width; }

 private:
  Display* m_display = nullptr;
  XTest m_test;
  int m_x = 0, m_y = 0, m_width = 0, m_height = 0;
};

// The CPU a thread of the client has used, in ns (its scheduler statistics).
double threadCpuMs(pid_t pid, pid_t tid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat");
  double ns = 0;
  in >> ns;
  return ns / 1e6;
}
// The client's thread of that name; 0 when it has none.
pid_t threadNamed(pid_t pid, const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream in(task.path() / "comm");
    std::string comm;
    std::getline(in, comm);
    if (comm == name) return pid_t(std::stoi(task.path().filename().string()));
  }
  return 0;
}

// simdjson's DOM parse of the text, best of several, in ms of this thread's CPU.
double simdjsonMs(const QByteArray& text) {
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(text.constData(), size_t(text.size()));
  double best = 1e9;
  for (int i = 0; i < 15; ++i) {
    timespec start{}, end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    auto doc = parser.parse(padded);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    if (doc.error()) return 0;
    best = std::min(best, double(end.tv_sec - start.tv_sec) * 1e3 + double(end.tv_nsec - start.tv_nsec) / 1e6);
  }
  return best;
}

double processCpuMs(pid_t pid) {
  double total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
    total += threadCpuMs(pid, pid_t(std::stoi(task.path().filename().string())));
  return total;
}
double rssMiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024;
  }
  return 0;
}

// Positions in the main window (logical pixels at scale 1): the side rail's destinations, and on the
// connect screen the address and password fields and the demonstration entry.
constexpr int kRailX = 44;
int railY(int tab) { return 12 + 31 + 70 * tab; }
// Beside the servers tab's icon on its pill, grey on the black rail once that tab is selected.
constexpr int kPillX = 24, kPillY = 34;
constexpr unsigned long kPillColour = 0x2C2C2E;
// The connect screen's address and password fields and its demonstration entry.
constexpr int kConnectX = 640, kAddressY = 315, kPasswordY = 468, kDemoY = 668;
// The servers page's billing button, at the right of its header.
constexpr int kBillingX = 1240, kBillingY = 49;
// The page title, which differs between the servers page and the terminal tab.
constexpr int kTitleX = 100, kTitleY = 30, kTitleW = 180, kTitleH = 60;

struct Options {
  int nodes = 1000;
  int seconds = 60;
  bool clicks = false;
  int clickEveryMs = 1500;
  int frames = 0;
  bool compact = false;
  int billing = 0;
  std::string client;
};

pid_t launch(const std::string& program, const std::filesystem::path& home) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_CONFIG_HOME=", 0) == 0 ||
        entry.rfind("QT_QPA_PLATFORM=", 0) == 0)
      continue;
    env.push_back(entry);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("QT_QPA_PLATFORM=xcb");
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string arg0 = program;
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return 0;
  return pid;
}

struct Sample {
  double atMs;
  double uiMs;
  double allMs;
};

// The longest stretch the UI thread ran without going idle: its scheduler state read every
// millisecond; the stretch goes on while it is running or waiting to run, and ends when it sleeps.
struct BusyStretch {
  double startedAt = -1, lastAt = 0, longest = 0;
  void read(double at, bool running) {
    if (running && startedAt < 0) startedAt = at;
    if (!running && startedAt >= 0) {
      longest = std::max(longest, at - startedAt);
      startedAt = -1;
    }
    lastAt = at;
  }
  double longestMs() const { return std::max(longest, startedAt >= 0 ? lastAt - startedAt : 0); }
};

// Whether the thread is running or runnable now (state R in its stat).
bool threadRunning(pid_t pid, pid_t tid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'R';
}

// UI-thread CPU over a phase, sampled every second, and its longest busy stretch.
std::vector<Sample> sample(pid_t pid, int seconds, BusyStretch* stretch = nullptr) {
  std::vector<Sample> samples;
  const double start = nowMs();
  for (int s = 0; s <= seconds; ++s) {
    while (nowMs() < start + 1000.0 * s) {
      if (stretch) stretch->read(nowMs(), threadRunning(pid, pid));
      sleepMs(stretch ? 1 : 5);
    }
    samples.push_back({nowMs(), threadCpuMs(pid, pid), processCpuMs(pid)});
  }
  return samples;
}

void reportPhase(const char* name, const std::vector<Sample>& s, pid_t pid, const FleetPanel* panel,
                 const BusyStretch& stretch) {
  const double wall = s.back().atMs - s.front().atMs;
  const double ui = s.back().uiMs - s.front().uiMs;
  const double all = s.back().allMs - s.front().allMs;
  double worst = 0;
  for (size_t i = 10; i < s.size(); ++i) worst = std::max(worst, (s[i].uiMs - s[i - 10].uiMs) / 10000 * 100);
  const double frames = wall / 2000;
  std::printf(
      "%-9s %5.0f s  UI thread %5.1f %% of a core (%6.1f ms per 2-s frame; worst 10 s %5.1f %%)  "
      "longest busy stretch %4.0f ms  all threads %5.1f %%  RSS %6.1f MiB  readiness checks answered %d\n",
      name, wall / 1000, ui / wall * 100, ui / frames, worst, stretch.longestMs(), all / wall * 100, rssMiB(pid),
      panel ? panel->hintsAnswered() : 0);
}

// The sign-in's own work (a readiness check of every online node) is over once no check is answered
// for three seconds.
void waitForSignInWork(const FleetPanel& panel) {
  int answered = -1;
  for (int quiet = 0, waited = 0; quiet < 3 && waited < 180; ++waited) {
    sleepMs(1000);
    const int now = panel.hintsAnswered();
    quiet = now == answered ? quiet + 1 : 0;
    answered = now;
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void measureFrames(pid_t pid, FleetPanel& panel, int count) {
  waitForSignInWork(panel);
  const pid_t decoder = threadNamed(pid, "stats-decoder");
  std::vector<double> with, without, decoding;
  for (int i = 0; i < count; ++i) {
    double before = threadCpuMs(pid, pid);
    const double decoderBefore = decoder ? threadCpuMs(pid, decoder) : 0;
    panel.pushNow();
    sleepMs(1250);
    double after = threadCpuMs(pid, pid);
    with.push_back(after - before);
    if (decoder) decoding.push_back(threadCpuMs(pid, decoder) - decoderBefore);
    before = after;
    sleepMs(1250);
    without.push_back(threadCpuMs(pid, pid) - before);
  }
  const auto mean = [](const std::vector<double>& v) {
    double sum = 0;
    for (const double x : v) sum += x;
    return v.empty() ? 0 : sum / double(v.size());
  };
  const double idle = mean(without);
  std::vector<double> costs;
  for (const double w : with) costs.push_back(w - idle);
  std::sort(costs.begin(), costs.end());
  std::printf(
      "frames %d  UI thread per frame: median %.1f ms  p95 %.1f ms  mean %.1f ms  (windows with a frame %.1f ms, "
      "without %.1f ms, means)  RSS %.1f MiB\n",
      count, median(costs), costs[std::min(costs.size() - 1, costs.size() * 95 / 100)], mean(with) - idle, mean(with),
      idle, rssMiB(pid));
  double parse = 0;
  const QList<QByteArray> frames = panel.frames();
  for (const QByteArray& frame : frames) parse += simdjsonMs(frame) / double(frames.size());
  if (decoder && parse > 0)
    std::printf(
        "decoding thread per frame: median %.1f ms; simdjson's DOM parse of a frame %.1f ms (%.0f KiB): %.2f x\n",
        median(decoding), parse, double(frames.first().size()) / 1024, median(decoding) / parse);
}

// How long the title region takes to differ from `before` after `act`; -1 after 10 s.
template <typename Act>
double untilTitleChanges(ClientWindow& screen, const std::string& before, Act act) {
  const double at = nowMs();
  act();
  while (nowMs() < at + 10000) {
    if (screen.region(kTitleX, kTitleY, kTitleW, kTitleH) != before) return nowMs() - at;
    sleepMs(1);
  }
  return -1;
}

// Opens the billing page `count` times and goes back; returns the times to the page on screen.
std::vector<double> openBilling(ClientWindow& screen, int count, const char* phase) {
  std::vector<double> opens;
  for (int i = 0; i < count; ++i) {
    const std::string servers = screen.region(kTitleX, kTitleY, kTitleW, kTitleH);
    const double open = untilTitleChanges(screen, servers, [&] { screen.click(kBillingX, kBillingY); });
    std::printf("  billing open %d %s: on screen after %.0f ms\n", i + 1, phase, open);
    opens.push_back(open < 0 ? 10000 : open);
    sleepMs(1500);  // its loads end
    const std::string billing = screen.region(kTitleX, kTitleY, kTitleW, kTitleH);
    untilTitleChanges(screen, billing, [&] { screen.key(XK_Escape); });
    sleepMs(1000);
  }
  std::sort(opens.begin(), opens.end());
  std::printf("billing opens %s %zu  click to page on screen: median %.0f ms  max %.0f ms\n", phase, opens.size(),
              median(opens), opens.back());
  return opens;
}

// While the sign-in's readiness checks run, then once they are over.
void measureBilling(ClientWindow& screen, const FleetPanel& panel, int count) {
  sleepMs(2000);  // the first frame is in
  openBilling(screen, count, "during checks");
  waitForSignInWork(panel);
  openBilling(screen, count, "after checks");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  Options o;
  o.client = (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "quorvik").string();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--nodes" && i + 1 < argc) o.nodes = std::max(0, std::atoi(argv[++i]));
    else if (arg == "--seconds" && i + 1 < argc) o.seconds = std::max(2, std::atoi(argv[++i]));
    else if (arg == "--clicks") o.clicks = true;
    else if (arg == "--click-every" && i + 1 < argc) o.clickEveryMs = std::max(100, std::atoi(argv[++i]));
    else if (arg == "--frames" && i + 1 < argc) o.frames = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--compact") o.compact = true;
    else if (arg == "--billing" && i + 1 < argc) o.billing = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--client" && i + 1 < argc) o.client = argv[++i];
    else {
      std::fprintf(
          stderr,
          "usage: %s [--nodes N] [--compact] [--seconds S] [--clicks [--click-every MS] | --frames N | --billing N] "
          "[--client PATH]\n",
          argv[0]);
      return 2;
    }
  }
  ClientWindow screen;
  if (!std::getenv("DISPLAY") || !screen.open()) {
    std::fprintf(stderr, "fleet_probe: needs an X display with the test extension (see the head of the source)\n");
    return 2;
  }
  std::optional<FleetPanel> panel;
  if (o.nodes > 0) {
    FleetPanel::Options options{.nodes = o.nodes, .compact = o.compact};
    if (o.frames > 0) options.pushInterval = std::chrono::milliseconds(0);  // frames only when pushed
    panel.emplace(options);
  }
  if (panel && panel->port() == 0) {
    std::fprintf(stderr, "fleet_probe: the panel cannot listen\n");
    return 1;
  }

  char pattern[] = "/tmp/quorvik-fleet-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::filesystem::path home = pattern;
  const pid_t pid = launch(o.client, home);
  int rc = 1;
  if (pid > 0 && screen.findWindow(30000)) {
    sleepMs(1500);  // the connect screen settles
    if (panel) {
      screen.click(kConnectX, kAddressY);
      screen.type(panel->baseUrl().toString().toStdString());
      screen.click(kConnectX, kPasswordY);
      screen.type("fleet");
      screen.key(XK_Return);
    } else {
      screen.click(kConnectX, kDemoY);
    }
    // Signed in once the servers tab is selected on the rail.
    const double asked = nowMs();
    while (nowMs() < asked + 30000 && screen.pixel(kPillX, kPillY) != kPillColour) sleepMs(10);
    const double signedIn = nowMs();
    if (screen.pixel(kPillX, kPillY) != kPillColour) {
      std::fprintf(stderr, "fleet_probe: not signed in within 30 s\n");
    } else {
      std::printf("nodes %d  signed in %.0f ms after asking  RSS %.1f MiB\n", o.nodes, signedIn - asked, rssMiB(pid));
      if (o.frames > 0 && panel) {
        measureFrames(pid, *panel, o.frames);
      } else if (o.billing > 0 && panel) {
        measureBilling(screen, *panel, o.billing);
      } else if (o.clicks) {
        // A click every 1.5 s (--click-every MS), alternating between the terminal tab and the servers
        // page, from sign-in on.
        std::vector<double> latencies;
        int tab = 1;
        while (nowMs() < signedIn + 1000.0 * o.seconds) {
          const std::string before = screen.region(kTitleX, kTitleY, kTitleW, kTitleH);
          const double at = nowMs();
          screen.click(kRailX, railY(tab));
          double shown = -1;
          while (nowMs() < at + 10000) {
            if (screen.region(kTitleX, kTitleY, kTitleW, kTitleH) != before) {
              shown = nowMs() - at;
              break;
            }
            sleepMs(1);
          }
          latencies.push_back(shown < 0 ? 10000 : shown);
          std::printf("  click at %5.1f s: %s shown after %.0f ms\n", (at - signedIn) / 1000,
                      tab == 1 ? "terminal tab" : "servers page", shown < 0 ? 10000.0 : shown);
          tab = 1 - tab;
          while (nowMs() < at + o.clickEveryMs) sleepMs(5);
        }
        std::sort(latencies.begin(), latencies.end());
        std::printf("clicks %zu  median %.0f ms  p95 %.0f ms  max %.0f ms  RSS %.1f MiB\n", latencies.size(),
                    latencies[latencies.size() / 2],
                    latencies[std::min(latencies.size() - 1, latencies.size() * 95 / 100)], latencies.back(),
                    rssMiB(pid));
      } else {
        // The first phase holds the sign-in's own work (the readiness checks of every online node);
        // the second is the servers page as it stays.
        BusyStretch signIn, servers, terminal;
        auto signInSamples = sample(pid, o.seconds, &signIn);
        reportPhase("sign-in", signInSamples, pid, panel ? &*panel : nullptr, signIn);
        auto serverSamples = sample(pid, o.seconds, &servers);
        reportPhase("servers", serverSamples, pid, panel ? &*panel : nullptr, servers);
        if (panel) {
          screen.click(kRailX, railY(1));
          auto terminalSamples = sample(pid, o.seconds, &terminal);
          reportPhase("terminal", terminalSamples, pid, &*panel, terminal);
        } else {
          // The demonstration's other tabs, each as it stays.
          const char* const names[] = {"terminal", "assistant", "inbox", "settings"};
          for (int tab = 1; tab <= 4; ++tab) {
            screen.click(kRailX, railY(tab));
            BusyStretch stretch;
            auto tabSamples = sample(pid, o.seconds, &stretch);
            reportPhase(names[tab - 1], tabSamples, pid, nullptr, stretch);
          }
        }
      }
      rc = 0;
    }
  }
  if (pid > 0) {
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) sleepMs(50);
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
  std::filesystem::remove_all(home);
  return rc;
}
