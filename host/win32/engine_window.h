// The main window: the engine's view fills its client area, the engine sees every message first, and the
// window is shown only once the engine has drawn its first frame.
#pragma once

#include "engine_project.h"
#include "quorvik_engine.h"
#include "win32_window.h"

namespace quorvik::host {

class EngineWindow : public Win32Window {
 public:
  explicit EngineWindow(EngineProject project);
  ~EngineWindow() override;

  QuorvikViewControllerRef Controller() const { return m_controller; }

 protected:
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept override;
  bool OnCreated() override;
  void OnDestroyed() override;

 private:
  static void OnFirstFrame(void* self);
  void ReleaseController();

  EngineProject m_project;
  QuorvikViewControllerRef m_controller = nullptr;
};

// Registers the native plug-ins with a new engine: the secure-storage plug-in only.
void RegisterNativePlugins(QuorvikEngineRef engine);

}  // namespace quorvik::host
