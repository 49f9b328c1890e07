// The Linux host's window: the same steps as the Windows program, over the engine's window layer.
#pragma once

#include "quorvik_engine.h"

#include <string>
#include <vector>

namespace quorvik::host {

struct Point {
  int x = 0;
  int y = 0;
};
struct Size {
  int width = 0;
  int height = 0;
};

// The engine project: the "data" folder's layout and the entry-point arguments.
struct EngineProject {
  std::string assetsPath;
  std::string icuDataPath;
  std::string appLibraryPath;
  std::vector<std::string> arguments;
};

EngineProject projectFromDataFolder(const std::string& dataFolder, std::vector<std::string> arguments);

// Physical pixels of a logical point or size at a DPI (96 is 100 %), cut toward zero.
int scaleToDpi(int logical, unsigned dpi);

class HostWindow {
 public:
  HostWindow();
  virtual ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  bool create(const std::string& title, Point origin, Size size);
  void show();
  void destroy();
  void attachChildView(QuorvikNativeWindow view);
  Size clientArea() const;
  void setQuitOnDestroy(bool quit) { m_quitOnDestroy = quit; }
  QuorvikHostWindowRef window() const { return m_window; }

  static int liveCount();

 protected:
  virtual bool onCreated() { return true; }
  virtual void onDestroyed() {}

 private:
  static void closeRequested(void* self);

  QuorvikHostWindowRef m_window = nullptr;
  QuorvikNativeWindow m_child = 0;
  bool m_quitOnDestroy = false;
};

class EngineWindow : public HostWindow {
 public:
  explicit EngineWindow(EngineProject project);
  ~EngineWindow() override;

  // Why the engine could not start, for the one-line report.
  const std::string& failure() const { return m_failure; }
  QuorvikViewControllerRef controller() const { return m_controller; }

 protected:
  bool onCreated() override;
  void onDestroyed() override;

 private:
  static void firstFrame(void* self);
  void releaseController();

  EngineProject m_project;
  QuorvikViewControllerRef m_controller = nullptr;
  std::string m_failure;
};

// Registers the native plug-ins the app expects with a new engine.
void registerNativePlugins(QuorvikEngineRef engine);

// The whole program: start-up, window, loop. Gives the process exit code.
int runHost(const std::string& programPath, std::vector<std::string> arguments);

}  // namespace quorvik::host
