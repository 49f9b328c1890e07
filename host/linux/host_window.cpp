/*
 * Builds the engine project from a data folder beside the program and opens a top-level window
 * through the engine's window layer, scaled to the monitor's DPI. HostWindow owns the native
 * window. It calls the virtual onCreated right after creation and onDestroyed before each
 * teardown; EngineWindow uses these two hooks to create and release its view controller. The
 * window becomes visible only from the engine's next-frame callback, once the first frame is
 * drawn. runHost starts the toolkit, creates the window, marks it to quit the loop on close, and
 * then runs the loop.
 */
#include "host_window.h"

#include "engine_project_properties.h"

#ifdef QUORVIK_HAVE_SECURE_STORAGE_PLUGIN
#include "secure_storage_plugin.h"
#endif

#include <cstdio>
#include <filesystem>

namespace quorvik::host {

namespace {
// Counts HostWindow objects alive, not native windows. It rises in the constructor and falls in
// the destructor whether or not create succeeded.
int g_liveWindows = 0;
constexpr const char* kTitle = "Quorvik";
constexpr Point kOrigin{10, 10};
constexpr Size kSize{1280, 820};
}  // namespace

EngineProject projectFromDataFolder(const std::string& dataFolder, std::vector<std::string> arguments) {
  const std::filesystem::path data(dataFolder);
  EngineProject project;
  project.assetsPath = (data / "assets").string();
  project.icuDataPath = (data / "icudtl.dat").string();
  project.appLibraryPath = (data / "app.so").string();
  project.arguments = std::move(arguments);
  return project;
}

// Example: 1280 logical pixels at 144 DPI give 1280 * 144 / 96 = 1920. 10 at 120 DPI give 12.5,
// which is cut to 12.
int scaleToDpi(int logical, unsigned dpi) { return static_cast<int>(static_cast<double>(logical) * dpi / 96.0); }

HostWindow::HostWindow() { ++g_liveWindows; }

// At this point virtual dispatch reaches only HostWindow::onDestroyed. That is why EngineWindow's
// destructor calls destroy() itself before the base destructor runs.
HostWindow::~HostWindow() {
  --g_liveWindows;
  destroy();
}

int HostWindow::liveCount() { return g_liveWindows; }

bool HostWindow::create(const std::string& title, Point origin, Size size) {
  destroy();
  // The DPI comes from the monitor at the unscaled origin. Every coordinate is then scaled by it;
  // at 120 DPI, the origin (10, 10) becomes (12, 12).
  const unsigned dpi = QuorvikGetDpiForMonitorAt(origin.x, origin.y);
  m_window = QuorvikHostWindowCreate(title.c_str(), scaleToDpi(origin.x, dpi), scaleToDpi(origin.y, dpi),
                                     scaleToDpi(size.width, dpi), scaleToDpi(size.height, dpi));
  if (m_window == nullptr) return false;
  QuorvikHostWindowSetCloseCallback(m_window, &HostWindow::closeRequested, this);
  return onCreated();
}

void HostWindow::show() {
  if (m_window != nullptr) QuorvikHostWindowShow(m_window);
}

// onDestroyed runs first, even when no native window exists, so a subclass frees what lives inside
// the window before the window itself goes.
void HostWindow::destroy() {
  onDestroyed();
  if (m_window != nullptr) {
    QuorvikHostWindowDestroy(m_window);
    m_window = nullptr;
    m_child = 0;
  }
}

void HostWindow::attachChildView(QuorvikNativeWindow view) {
  m_child = view;
  QuorvikHostWindowAttachView(m_window, view);
}

Size HostWindow::clientArea() const {
  Size size;
  if (m_window != nullptr) QuorvikHostWindowGetClientSize(m_window, &size.width, &size.height);
  return size;
}

// The flag is read before destroy(), and the quit is posted only after the window and its
// controller are gone.
void HostWindow::closeRequested(void* self) {
  auto* window = static_cast<HostWindow*>(self);
  const bool quit = window->m_quitOnDestroy;
  window->destroy();
  if (quit) QuorvikQuit(0);
}

EngineWindow::EngineWindow(EngineProject project) : m_project(std::move(project)) {}

// The destructor runs destroy() while the object is still an EngineWindow, so onDestroyed here
// releases the controller. The later releaseController catches any controller left when no window
// existed.
EngineWindow::~EngineWindow() {
  destroy();
  releaseController();
}

bool EngineWindow::onCreated() {
  if (!HostWindow::onCreated()) return false;
  const Size area = clientArea();
  releaseController();

  // Stand-in for the Windows version resource.
  const EngineProjectProperties properties({m_project.assetsPath, m_project.icuDataPath, m_project.appLibraryPath,
                                            m_project.arguments, QUORVIK_COMPANY_NAME, QUORVIK_PRODUCT_NAME,
                                            QUORVIK_VERSION_TEXT});
  // The properties object and its pointers live only until onCreated returns.
  m_controller = QuorvikViewControllerCreate(area.width, area.height, properties.get());
  QuorvikEngineRef engine = QuorvikViewControllerGetEngine(m_controller);
  QuorvikViewRef view = QuorvikViewControllerGetView(m_controller);
  if (engine == nullptr || view == nullptr) {
    m_failure = QuorvikLastError();
    if (m_failure.empty()) m_failure = "the engine or its view could not be created";
    releaseController();
    return false;
  }
  registerNativePlugins(engine);
  attachChildView(QuorvikViewGetNativeWindow(view));
  // The window stays hidden until the engine has drawn once. firstFrame then shows it, and the
  // forced redraw makes that first frame happen.
  QuorvikEngineSetNextFrameCallback(engine, &EngineWindow::firstFrame, this);
  QuorvikViewControllerForceRedraw(m_controller);
  return true;
}

void EngineWindow::onDestroyed() { releaseController(); }

void EngineWindow::firstFrame(void* self) { static_cast<EngineWindow*>(self)->show(); }

void EngineWindow::releaseController() {
  if (m_controller != nullptr) {
    QuorvikViewControllerDestroy(m_controller);
    m_controller = nullptr;
  }
}

void registerNativePlugins(QuorvikEngineRef engine) {
#ifdef QUORVIK_HAVE_SECURE_STORAGE_PLUGIN
  registerSecureStoragePlugin(engine);
#else
  (void)engine;
#endif
}

int runHost(const std::string& programPath, std::vector<std::string> arguments) {
  // The data folder lies beside the program itself, whatever the working directory.
  std::error_code error;
  // canonical resolves symbolic links. If that fails, the path is made absolute against the
  // working directory. For example, /opt/q/bin/quorvik gives the data folder /opt/q/bin/data.
  std::filesystem::path program = std::filesystem::canonical(programPath, error);
  if (error) program = std::filesystem::absolute(programPath);
  const std::string data = (program.parent_path() / "data").string();

  std::vector<const char*> argv;
  for (const auto& argument : arguments) argv.push_back(argument.c_str());
  // The toolkit must be running before the window and engine are created.
  if (!QuorvikEnsureToolkit(static_cast<int>(argv.size()), argv.data())) {
    std::fprintf(stderr, "quorvik: the user-interface toolkit could not be started\n");
    return 1;
  }
  EngineWindow window(projectFromDataFolder(data, std::move(arguments)));
  if (!window.create(kTitle, kOrigin, kSize)) {
    std::fprintf(stderr, "quorvik: %s\n",
                 window.failure().empty() ? "the window could not be created" : window.failure().c_str());
    return 1;
  }
  // Quit-on-close is set only after create succeeds.
  window.setQuitOnDestroy(true);
  const int code = QuorvikRunLoop();
  (void)code;
  return 0;
}

}  // namespace quorvik::host
