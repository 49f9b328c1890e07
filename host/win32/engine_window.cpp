/*
 * Hosts the engine's view inside a Win32Window. OnCreated builds the view controller at the client
 * area's size, registers the native plug-ins, attaches the view and asks for a first frame, which
 * then shows the window. HandleMessage offers every message to the engine before the base window.
 * The controller is released on window destruction and in the destructor.
 */
#include "engine_window.h"

#include "engine_project_properties.h"

#include <utility>

// The secure-storage plug-in's registration function, exported by its native library. Its own header
// brings the app-side service interface, which this program has no use for.
extern "C" void registerSecureStoragePlugin(QuorvikEngine* engine);

namespace quorvik::host {

EngineWindow::EngineWindow(EngineProject project) : m_project(std::move(project)) {}

EngineWindow::~EngineWindow() { ReleaseController(); }

// A message the engine claims returns the engine's result and goes no further. Every other message
// reaches the base window.
LRESULT EngineWindow::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  if (m_controller != nullptr) {
    QuorvikEngineRef engine = QuorvikViewControllerGetEngine(m_controller);
    intptr_t result = 0;
    if (QuorvikEngineProcessExternalWindowMessage(engine, reinterpret_cast<QuorvikNativeWindow>(window), message,
                                                  wparam, lparam, &result)) {
      return result;
    }
    // A font change is passed on to the base handler after the engine reloads its fonts.
    if (message == WM_FONTCHANGE) QuorvikEngineReloadSystemFonts(engine);
  }
  return Win32Window::HandleMessage(window, message, wparam, lparam);
}

bool EngineWindow::OnCreated() {
  if (!Win32Window::OnCreated()) return false;

  const RECT area = ClientArea();
  // Ensures only one controller exists if the window is created again.
  ReleaseController();
  const EngineProjectProperties properties({m_project.assetsPath, m_project.icuDataPath, m_project.appLibraryPath,
                                            m_project.arguments, m_project.version.companyName.c_str(),
                                            m_project.version.productName.c_str(),
                                            m_project.version.versionText.c_str()});
  m_controller = QuorvikViewControllerCreate(area.right - area.left, area.bottom - area.top, properties.get());

  QuorvikEngineRef engine = m_controller != nullptr ? QuorvikViewControllerGetEngine(m_controller) : nullptr;
  QuorvikViewRef view = m_controller != nullptr ? QuorvikViewControllerGetView(m_controller) : nullptr;
  // On failure the controller is released and false is returned, so the window's creation fails.
  if (engine == nullptr || view == nullptr) {
    ReleaseController();
    return false;
  }
  RegisterNativePlugins(engine);
  AttachChildView(reinterpret_cast<HWND>(QuorvikViewGetNativeWindow(view)));
  // The window stays hidden until the engine draws its first frame; OnFirstFrame then shows it.
  QuorvikEngineSetNextFrameCallback(engine, &EngineWindow::OnFirstFrame, this);
  QuorvikViewControllerForceRedraw(m_controller);
  return true;
}

void EngineWindow::OnDestroyed() { ReleaseController(); }

void EngineWindow::OnFirstFrame(void* self) { static_cast<EngineWindow*>(self)->Show(); }

void EngineWindow::ReleaseController() {
  if (m_controller == nullptr) return;
  // m_controller is cleared before the destroy call, so a message handled while the controller is
  // being destroyed finds no controller and is not offered to the engine.
  QuorvikViewControllerRef controller = std::exchange(m_controller, nullptr);
  QuorvikViewControllerDestroy(controller);
}

void RegisterNativePlugins(QuorvikEngineRef engine) { registerSecureStoragePlugin(engine); }

}  // namespace quorvik::host
