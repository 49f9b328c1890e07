// A stand-in for the user-interface engine: the same C interface, with a plain child window as the view.
// It reports a chosen DPI, draws its "frame" from a posted message and records what the host asked of it.
//
// Environment, for a started program: QUORVIK_STANDIN_DPI (a number), QUORVIK_STANDIN_FAIL ("controller"
// or "view"), QUORVIK_STANDIN_CLOSE_AFTER_FRAME (close the window after the first frame) and
// QUORVIK_STANDIN_REPORT (a file that receives one "key=value" line per fact seen).
#include "quorvik_engine.h"
#include "standin_engine_control.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

// Holds the name it was requested under and the service last published for it; an engine keeps one
// per distinct name.
struct QuorvikPluginRegistrar {
  std::string name;
  void* service = nullptr;
};

// nextFrame and nextFrameData form the single pending frame callback, taken and cleared when the
// view draws.
struct QuorvikEngine {
  std::map<std::string, QuorvikPluginRegistrar> registrars;
  QuorvikVoidCallback nextFrame = nullptr;
  void* nextFrameData = nullptr;
};

struct QuorvikView {
  HWND window = nullptr;
};

// Owns its engine and view by value, so the pointers handed out by the getters stay valid until
// Destroy; hasView false models a controller that made no view.
struct QuorvikViewController {
  QuorvikEngine engine;
  QuorvikView view;
  bool hasView = true;
};

namespace {

// Private message posted to the view by ForceRedraw; ViewProcedure treats each one as drawing one
// frame.
constexpr UINT kDrawFrameMessage = WM_APP + 0x51;
constexpr wchar_t kViewClassName[] = L"QuorvikStandInView";

// Process-wide settings and counters shared by the C interface and the test controls; g_live
// tracks only the controller created last.
unsigned g_dpi = 96;
int g_failure = kStandInNoFailure;
std::map<unsigned, intptr_t> g_claimed;
std::map<unsigned, int> g_offers;
StandInStats g_stats{};
QuorvikViewController* g_live = nullptr;
bool g_environmentRead = false;
bool g_closeAfterFrame = false;
std::string g_reportPath;

void ResetStats() {
  g_stats = StandInStats{};
  g_stats.topLevelVisibleAtFirstFrame = -1;
}

// Runs at most once per process, on the first controller creation or DPI query; a StandInReset
// made before that point keeps it from ever running, so the test's settings stay.
void ReadEnvironment() {
  if (g_environmentRead) return;
  g_environmentRead = true;
  ResetStats();
  // atoi gives 0 for text that is not a number, and a negative number wraps when cast to unsigned.
  if (const char* dpi = std::getenv("QUORVIK_STANDIN_DPI")) g_dpi = static_cast<unsigned>(std::atoi(dpi));
  if (const char* fail = std::getenv("QUORVIK_STANDIN_FAIL")) {
    const std::string mode = fail;
    // Any other value leaves the failure setting unchanged.
    if (mode == "controller") g_failure = kStandInNoController;
    if (mode == "view") g_failure = kStandInNoView;
  }
  g_closeAfterFrame = std::getenv("QUORVIK_STANDIN_CLOSE_AFTER_FRAME") != nullptr;
  if (const char* report = std::getenv("QUORVIK_STANDIN_REPORT")) g_reportPath = report;
}

// The file is reopened in append mode for every line and closed again, so each line is on disk
// before the next fact; with no report path nothing is written.
void Report(const std::string& key, const std::string& value) {
  if (g_reportPath.empty()) return;
  if (FILE* file = std::fopen(g_reportPath.c_str(), "ab")) {
    std::fprintf(file, "%s=%s\n", key.c_str(), value.c_str());
    std::fclose(file);
  }
}

LRESULT CALLBACK ViewProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Only a draw message for the live controller's view counts; other windows of this class, or a
  // view whose controller is no longer live, get default handling.
  if (message == kDrawFrameMessage && g_live != nullptr && g_live->view.window == window) {
    ++g_stats.framesDrawn;
    HWND topLevel = GetAncestor(window, GA_ROOT);
    // The top-level window's visibility is sampled once, at the first frame and before the
    // callback runs, which tells whether the host showed its window too early.
    if (g_stats.topLevelVisibleAtFirstFrame < 0) {
      g_stats.topLevelVisibleAtFirstFrame = IsWindowVisible(topLevel) ? 1 : 0;
      Report("visible_before_first_frame", std::to_string(g_stats.topLevelVisibleAtFirstFrame));
    }
    QuorvikEngine& engine = g_live->engine;
    // The callback is copied and cleared before it is called, so a callback that sets a new one
    // keeps it for the next frame instead of having it erased.
    QuorvikVoidCallback callback = engine.nextFrame;
    void* data = engine.nextFrameData;
    engine.nextFrame = nullptr;  // once
    engine.nextFrameData = nullptr;
    if (callback != nullptr) callback(data);
    // Reported after the callback on every frame, so a host that shows its window from the
    // callback reports 1.
    Report("visible_after_first_frame", IsWindowVisible(topLevel) ? "1" : "0");
    // Posted rather than sent, so the close is handled by the message loop after this frame
    // returns.
    if (g_closeAfterFrame) PostMessageW(topLevel, WM_CLOSE, 0, 0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

bool RegisterViewClass() {
  WNDCLASSW viewClass{};
  // The class is shared by all controllers and never unregistered; an already registered class
  // counts as success.
  if (GetClassInfoW(GetModuleHandleW(nullptr), kViewClassName, &viewClass)) return true;
  viewClass.lpfnWndProc = ViewProcedure;
  viewClass.hInstance = GetModuleHandleW(nullptr);
  viewClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  viewClass.lpszClassName = kViewClassName;
  return RegisterClassW(&viewClass) != 0;
}

}  // namespace

extern "C" {

QuorvikViewControllerRef QuorvikViewControllerCreate(int width, int height, const QuorvikProjectProperties* project) {
  ReadEnvironment();
  ++g_stats.controllersCreated;
  g_stats.createdWidth = width;
  g_stats.createdHeight = height;
  Report("controller_size", std::to_string(width) + "x" + std::to_string(height));
  if (project != nullptr) {
    Report("assets", project->assets_path ? project->assets_path : "");
    Report("icu_data", project->icu_data_path ? project->icu_data_path : "");
    Report("app_library", project->app_library_path ? project->app_library_path : "");
    for (int i = 0; i < project->entrypoint_argc; ++i) Report("argument", project->entrypoint_argv[i]);
    Report("company", project->company_name ? project->company_name : "");
    Report("product", project->product_name ? project->product_name : "");
    Report("version", project->version_text ? project->version_text : "");
  }
  // Creation fails before anything is allocated, but the size, the project facts and the
  // statistics above are still recorded.
  if (g_failure == kStandInNoController || !RegisterViewClass()) {
    Report("create", "failed");
    return nullptr;
  }
  auto* controller = new QuorvikViewController;
  // With view failure the controller still exists and counts as live, but GetView returns null for
  // it.
  if (g_failure == kStandInNoView) {
    controller->hasView = false;
  } else {
    // Like a real engine's view: a child window waiting under the message-only parent until attached.
    controller->view.window = CreateWindowExW(0, kViewClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, width, height,
                                              HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  ++g_stats.controllersLive;
  // A newer controller replaces the previous one as live without destroying it.
  g_live = controller;
  return controller;
}

QuorvikEngineRef QuorvikViewControllerGetEngine(QuorvikViewControllerRef controller) {
  return controller != nullptr ? &controller->engine : nullptr;
}

QuorvikViewRef QuorvikViewControllerGetView(QuorvikViewControllerRef controller) {
  // Null when no view was made or CreateWindowExW failed.
  return controller != nullptr && controller->hasView && controller->view.window != nullptr ? &controller->view
                                                                                            : nullptr;
}

void QuorvikViewControllerDestroy(QuorvikViewControllerRef controller) {
  if (controller == nullptr) return;
  if (controller->view.window != nullptr) DestroyWindow(controller->view.window);
  // controllersLive falls even for a controller that is not the live one.
  if (g_live == controller) g_live = nullptr;
  --g_stats.controllersLive;
  Report("controller", "destroyed");
  delete controller;
}

void QuorvikViewControllerForceRedraw(QuorvikViewControllerRef controller) {
  // The request is counted even for a null controller; the frame is drawn only once the posted
  // message is dispatched.
  ++g_stats.redrawsForced;
  if (controller != nullptr && controller->view.window != nullptr) {
    PostMessageW(controller->view.window, kDrawFrameMessage, 0, 0);
  }
}

QuorvikNativeWindow QuorvikViewGetNativeWindow(QuorvikViewRef view) {
  return view != nullptr ? reinterpret_cast<QuorvikNativeWindow>(view->window) : 0;
}

QuorvikPluginRegistrarRef QuorvikEngineGetRegistrarForPlugin(QuorvikEngineRef engine, const char* plugin_name) {
  if (engine == nullptr || plugin_name == nullptr) return nullptr;
  // operator[] creates the entry on first request, so any name gets a registrar, and a later
  // request returns the same object.
  QuorvikPluginRegistrar& registrar = engine->registrars[plugin_name];
  registrar.name = plugin_name;
  return &registrar;
}

void QuorvikPluginRegistrarPublish(QuorvikPluginRegistrarRef registrar, void* service) {
  if (registrar != nullptr) registrar->service = service;
}

void* QuorvikEngineLookupPlugin(QuorvikEngineRef engine, const char* plugin_name) {
  if (engine == nullptr || plugin_name == nullptr) return nullptr;
  // find does not insert; a name that was requested but never published gives null.
  const auto found = engine->registrars.find(plugin_name);
  return found != engine->registrars.end() ? found->second.service : nullptr;
}

void QuorvikEngineSetNextFrameCallback(QuorvikEngineRef engine, QuorvikVoidCallback callback, void* user_data) {
  if (engine == nullptr) return;
  // Replaces any pending callback; passing null clears it.
  engine->nextFrame = callback;
  engine->nextFrameData = user_data;
}

bool QuorvikEngineProcessExternalWindowMessage(QuorvikEngineRef engine, QuorvikNativeWindow window, unsigned message,
                                               uintptr_t wparam, intptr_t lparam, intptr_t* result) {
  // Every offer is counted per message id, whatever the engine and window are; only messages
  // claimed through StandInClaimMessage count as handled, and an unclaimed one leaves result
  // untouched.
  ++g_stats.messagesOffered;
  ++g_offers[message];
  const auto claimed = g_claimed.find(message);
  if (claimed == g_claimed.end()) return false;
  if (result != nullptr) *result = claimed->second;
  return true;
}

void QuorvikEngineReloadSystemFonts(QuorvikEngineRef engine) { ++g_stats.fontReloads; }

unsigned QuorvikGetDpiForMonitorAt(int x, int y) {
  ReadEnvironment();
  return g_dpi;
}

void QuorvikEngineResyncOutputStreams(void) { ++g_stats.outputResyncs; }

const char* QuorvikLastError(void) { return ""; }

void StandInReset(void) {
  g_environmentRead = true;  // the test's settings win over the environment
  g_dpi = 96;
  g_failure = kStandInNoFailure;
  g_claimed.clear();
  g_offers.clear();
  ResetStats();
  // A live controller survives the reset, so the live count is set to match it instead of zero.
  g_stats.controllersLive = g_live != nullptr ? 1 : 0;
}

void StandInSetDpi(unsigned dpi) { g_dpi = dpi; }
void StandInSetFailure(int failure) { g_failure = failure; }
void StandInClaimMessage(unsigned message, intptr_t result) { g_claimed[message] = result; }
StandInStats StandInGetStats(void) { return g_stats; }

int StandInOfferCount(unsigned message) {
  const auto found = g_offers.find(message);
  return found != g_offers.end() ? found->second : 0;
}

// Null when there is no live controller, or when it made no view window.
HWND StandInViewWindow(void) { return g_live != nullptr ? g_live->view.window : nullptr; }

}  // extern "C"
