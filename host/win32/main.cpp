// The Windows program: console, COM, the engine project from the "data" folder beside the program, the
// main window and the message loop.
#include "console.h"
#include "engine_project.h"
#include "engine_window.h"
#include "utf8_arguments.h"

// windows.h first: the other Windows headers need what it defines.
#include <windows.h>

#include <objbase.h>

using namespace quorvik::host;

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
  // Started from a console: write there. Under a debugger without one: open our own.
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) OpenDebugConsole();

  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  // Beside the program, never relative to the working directory: the app library is code we run.
  const std::wstring programDirectory = ProgramDirectory();
  if (programDirectory.empty()) return 1;
  EngineProject project = ProjectFromDataFolder(programDirectory + L"\\data");
  project.arguments = CommandLineArgumentsUtf8();
  project.version = ProgramVersion();

  EngineWindow window(std::move(project));
  if (!window.Create(L"Quorvik", Point{10, 10}, Size{1280, 820})) return 1;
  window.SetQuitOnDestroy(true);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }

  CoUninitialize();
  return 0;
}
