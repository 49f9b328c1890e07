// The user-interface engine's C interface. The host program only speaks this interface; the engine runs
// the app library inside the view it makes. Implemented over Qt Widgets.
#ifndef QUORVIK_ENGINE_H
#define QUORVIK_ENGINE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(QUORVIK_ENGINE_BUILDING)
#define QUORVIK_ENGINE_EXPORT __declspec(dllexport)
#else
#define QUORVIK_ENGINE_EXPORT __declspec(dllimport)
#endif
#elif defined(QUORVIK_ENGINE_BUILDING)
#define QUORVIK_ENGINE_EXPORT __attribute__((visibility("default")))
#else
#define QUORVIK_ENGINE_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QuorvikEngine* QuorvikEngineRef;
typedef struct QuorvikView* QuorvikViewRef;
typedef struct QuorvikViewController* QuorvikViewControllerRef;
typedef struct QuorvikPluginRegistrar* QuorvikPluginRegistrarRef;
typedef struct QuorvikHostWindow* QuorvikHostWindowRef;
// The native window of a view (on Windows an HWND; here the engine's own widget handle).
typedef uintptr_t QuorvikNativeWindow;

// What the engine needs to start: the folder layout of "data" and what the host's version resource says.
typedef struct {
  size_t struct_size;
  const char* assets_path;       // the assets folder
  const char* icu_data_path;     // the ICU data file (kept for the layout; Qt brings its own)
  const char* app_library_path;  // the app library ("app.so")
  int entrypoint_argc;
  const char* const* entrypoint_argv;
  // Host version resource: the app reads its version and names its storage folders after these.
  const char* company_name;
  const char* product_name;
  const char* version_text;
} QuorvikProjectProperties;

// The app library's entry point, looked up by name in the app library.
#define QUORVIK_APP_ENTRY_POINT "quorvik_app_main"
typedef struct {
  size_t struct_size;
  void* root_widget;  // QWidget*: the view the app draws into
  int argc;
  const char* const* argv;
  // Native plug-in services registered by the host, looked up by name; null when absent.
  void* (*lookup_plugin_service)(const char* name);
} QuorvikAppContext;
typedef int (*QuorvikAppEntryPoint)(const QuorvikAppContext* context);

// 1. Engine and view controller of a size in physical pixels. Null on failure; the reason is in
//    QuorvikLastError().
QUORVIK_ENGINE_EXPORT QuorvikViewControllerRef QuorvikViewControllerCreate(int width, int height,
                                                                           const QuorvikProjectProperties* project);
QUORVIK_ENGINE_EXPORT QuorvikEngineRef QuorvikViewControllerGetEngine(QuorvikViewControllerRef controller);
QUORVIK_ENGINE_EXPORT QuorvikViewRef QuorvikViewControllerGetView(QuorvikViewControllerRef controller);
// 10. Destroys the view controller; the engine ends with it.
QUORVIK_ENGINE_EXPORT void QuorvikViewControllerDestroy(QuorvikViewControllerRef controller);
// 5. Forces the view to draw.
QUORVIK_ENGINE_EXPORT void QuorvikViewControllerForceRedraw(QuorvikViewControllerRef controller);
// 2. The native window of the view.
QUORVIK_ENGINE_EXPORT QuorvikNativeWindow QuorvikViewGetNativeWindow(QuorvikViewRef view);

// 3. A registrar for a plug-in name; a plug-in publishes its service through it.
QUORVIK_ENGINE_EXPORT QuorvikPluginRegistrarRef QuorvikEngineGetRegistrarForPlugin(QuorvikEngineRef engine,
                                                                                   const char* plugin_name);
QUORVIK_ENGINE_EXPORT void QuorvikPluginRegistrarPublish(QuorvikPluginRegistrarRef registrar, void* service);
// The service a plug-in published under its name, or null.
QUORVIK_ENGINE_EXPORT void* QuorvikEngineLookupPlugin(QuorvikEngineRef engine, const char* plugin_name);

// 4. Called once after the engine has drawn its next frame.
typedef void (*QuorvikVoidCallback)(void* user_data);
QUORVIK_ENGINE_EXPORT void QuorvikEngineSetNextFrameCallback(QuorvikEngineRef engine, QuorvikVoidCallback callback,
                                                             void* user_data);

// 6. Offers a top-level window message to the engine first (Windows only: always unhandled here).
QUORVIK_ENGINE_EXPORT bool QuorvikEngineProcessExternalWindowMessage(QuorvikEngineRef engine,
                                                                     QuorvikNativeWindow window, unsigned message,
                                                                     uintptr_t wparam, intptr_t lparam,
                                                                     intptr_t* result);
// 7. Reloads the system fonts.
QUORVIK_ENGINE_EXPORT void QuorvikEngineReloadSystemFonts(QuorvikEngineRef engine);
// 8. The DPI of the monitor nearest to a point (96 at 100 % scaling).
QUORVIK_ENGINE_EXPORT unsigned QuorvikGetDpiForMonitorAt(int x, int y);
// 9. Resynchronises the engine's output streams after the program redirected its own.
QUORVIK_ENGINE_EXPORT void QuorvikEngineResyncOutputStreams(void);

// What a Linux host needs in place of the Windows window and message-loop services.
QUORVIK_ENGINE_EXPORT QuorvikHostWindowRef QuorvikHostWindowCreate(const char* title, int x, int y, int width,
                                                                   int height);
QUORVIK_ENGINE_EXPORT void QuorvikHostWindowAttachView(QuorvikHostWindowRef window, QuorvikNativeWindow view);
QUORVIK_ENGINE_EXPORT void QuorvikHostWindowShow(QuorvikHostWindowRef window);
QUORVIK_ENGINE_EXPORT bool QuorvikHostWindowIsVisible(QuorvikHostWindowRef window);
QUORVIK_ENGINE_EXPORT void QuorvikHostWindowGetGeometry(QuorvikHostWindowRef window, int* x, int* y, int* width,
                                                        int* height);
QUORVIK_ENGINE_EXPORT void QuorvikHostWindowGetClientSize(QuorvikHostWindowRef window, int* width, int* height);
// Called when the user closes the window (before it is destroyed).
QUORVIK_ENGINE_EXPORT void QuorvikHostWindowSetCloseCallback(QuorvikHostWindowRef window, QuorvikVoidCallback callback,
                                                             void* user_data);
QUORVIK_ENGINE_EXPORT void QuorvikHostWindowClose(QuorvikHostWindowRef window);
QUORVIK_ENGINE_EXPORT void QuorvikHostWindowDestroy(QuorvikHostWindowRef window);
// Runs the event loop until QuorvikQuit; gives the code passed to it.
QUORVIK_ENGINE_EXPORT int QuorvikRunLoop(void);
QUORVIK_ENGINE_EXPORT void QuorvikQuit(int code);
// Makes sure the toolkit runs (the first engine call that needs it does this too).
QUORVIK_ENGINE_EXPORT bool QuorvikEnsureToolkit(int argc, const char* const* argv);

// One-line reason of the last failure of this thread's engine calls ("" when none).
QUORVIK_ENGINE_EXPORT const char* QuorvikLastError(void);

#ifdef __cplusplus
}
#endif

#endif
