/*
 * Embeds an app shared library in a Qt Widgets view behind a C interface, and supplies plain host
 * windows to show it in. The host makes sure a QApplication exists and creates a view controller,
 * which loads the library, resolves its entry point and calls it on the next event-loop turn with
 * the root widget, the arguments and a plug-in lookup. Plug-ins are published by name on the
 * engine's registrars, and the app reaches them through the one current engine. Sizes and
 * positions from the host are physical pixels, divided by the screen's device pixel ratio before
 * they reach Qt. Creation failures leave their text in a per-thread last-error string.
 */
#include "quorvik_engine.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLibrary>
#include <QPalette>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

// Per thread, so each thread reads the error of its own calls; QuorvikLastError hands out a
// pointer into it that stays valid until the next setError on that thread.
thread_local std::string g_lastError;

void setError(std::string text) { g_lastError = std::move(text); }

// QApplication keeps references to argc/argv for its whole life.
struct ToolkitArgs {
  // QApplication holds argc by reference and argv by pointer, so these live in a function-local
  // static rather than on the caller's stack.
  int argc = 0;
  std::vector<std::string> storage;
  std::vector<char*> argv;
};
ToolkitArgs& toolkitArgs() {
  static ToolkitArgs args;
  return args;
}

// If an application object already exists, none is created and the result is true only when it is
// a QApplication; a QCoreApplication or QGuiApplication cannot host widgets and yields false.
bool ensureToolkit(int argc, const char* const* argv) {
  if (QCoreApplication::instance() != nullptr) {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
  }
  auto& args = toolkitArgs();
  args.storage.clear();
  // "quorvik" is put in front as the program name: argc 2 with {"-a","b"} gives storage
  // {"quorvik","-a","b"} and args.argc 3.
  args.storage.emplace_back("quorvik");
  for (int i = 0; i < argc; ++i) args.storage.emplace_back(argv[i] ? argv[i] : "");
  args.argv.clear();
  // Pointers are taken only after storage is complete, since a later emplace_back could reallocate
  // and leave them dangling.
  for (auto& s : args.storage) args.argv.push_back(s.data());
  args.argv.push_back(nullptr);
  args.argc = static_cast<int>(args.storage.size());
  new QApplication(args.argc, args.argv.data());  // lives until the process ends
  return true;
}

// Uses the screen under the point, else the primary screen, else a ratio of 1.0 when no screen is
// known.
qreal devicePixelRatioAt(const QPoint& physical) {
  QScreen* screen = QGuiApplication::screenAt(physical);
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->devicePixelRatio() : 1.0;
}

// Reports the first paint after a frame was asked for, once, from the event loop.
class FrameWatcher : public QObject {
 public:
  QuorvikVoidCallback callback = nullptr;
  void* userData = nullptr;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && callback != nullptr) {
      // The callback is cleared before it is posted, so later paints do nothing until
      // QuorvikEngineSetNextFrameCallback arms it again; the zero-delay timer runs it after the
      // paint has been handled.
      auto cb = callback;
      auto data = userData;
      callback = nullptr;
      userData = nullptr;
      QTimer::singleShot(0, this, [cb, data] { cb(data); });
    }
    // The paint event is never swallowed; it goes on to the widget.
    return QObject::eventFilter(watched, event);
  }
};

class HostWindowWidget : public QWidget {
 public:
  QuorvikVoidCallback onClose = nullptr;
  void* onCloseData = nullptr;
  // QPointer turns null if the view is destroyed elsewhere, so the event handlers below skip it.
  QPointer<QWidget> child;

 protected:
  void closeEvent(QCloseEvent* event) override {
    // The close is accepted; because QuorvikHostWindowCreate turns WA_DeleteOnClose off, the
    // window is only hidden and its ref stays usable.
    event->accept();
    if (onClose != nullptr) onClose(onCloseData);
  }
  void resizeEvent(QResizeEvent*) override {
    if (child) child->setGeometry(rect());
  }
  void focusInEvent(QFocusEvent*) override {
    if (child) child->setFocus();
  }
};

}  // namespace

// Owns the registrar objects in registrars (freed in QuorvikViewControllerDestroy) and the loaded
// library; frames is installed as the view widget's event filter.
struct QuorvikEngine {
  std::map<std::string, QuorvikPluginRegistrar*> registrars;
  FrameWatcher frames;
  QLibrary library;
  QuorvikAppEntryPoint entry = nullptr;
  std::vector<std::string> argStorage;
  std::vector<const char*> argv;
  // Back pointer used by QuorvikEngineReloadSystemFonts to reach the view.
  QuorvikViewController* controller = nullptr;
};

struct QuorvikPluginRegistrar {
  std::string name;
  void* service = nullptr;
};

struct QuorvikView {
  QPointer<QWidget> widget;
};

// The engine is held by value, so an engine ref stays valid exactly as long as its controller.
struct QuorvikViewController {
  QuorvikEngine engine;
  QuorvikView view;
};

namespace {
// The app looks plug-ins up by name through its entry-point context; one engine runs at a time.
QuorvikEngine* g_currentEngine = nullptr;

// Returns null once the current engine is cleared by QuorvikViewControllerDestroy.
void* lookupForApp(const char* name) {
  return g_currentEngine != nullptr ? QuorvikEngineLookupPlugin(g_currentEngine, name) : nullptr;
}
}  // namespace

extern "C" {

const char* QuorvikLastError(void) { return g_lastError.c_str(); }

bool QuorvikEnsureToolkit(int argc, const char* const* argv) { return ensureToolkit(argc, argv); }

QuorvikViewControllerRef QuorvikViewControllerCreate(int width, int height, const QuorvikProjectProperties* project) {
  // Cleared first so a successful call leaves an empty error text.
  setError({});
  if (project == nullptr || project->app_library_path == nullptr) {
    setError("no app library was given");
    return nullptr;
  }
  if (!ensureToolkit(project->entrypoint_argc, project->entrypoint_argv)) {
    setError("the toolkit could not be started");
    return nullptr;
  }
  // Each of the three names is optional and left unchanged when null.
  if (project->company_name) QCoreApplication::setOrganizationName(QString::fromUtf8(project->company_name));
  if (project->product_name) QCoreApplication::setApplicationName(QString::fromUtf8(project->product_name));
  if (project->version_text) QCoreApplication::setApplicationVersion(QString::fromUtf8(project->version_text));

  // Allocated before the library checks, so each failure path below deletes it again.
  auto* controller = new QuorvikViewController;
  QuorvikEngine& engine = controller->engine;
  engine.controller = controller;
  const QString libraryPath = QString::fromUtf8(project->app_library_path);
  if (!QFileInfo::exists(libraryPath)) {
    setError("app library not found: " + libraryPath.toStdString());
    delete controller;
    return nullptr;
  }
  engine.library.setFileName(libraryPath);
  // The app's objects (and their vtables) may outlive the controller on the event loop: never unload.
  engine.library.setLoadHints(QLibrary::PreventUnloadHint);
  if (!engine.library.load()) {
    setError("app library could not be loaded: " + engine.library.errorString().toStdString());
    delete controller;
    return nullptr;
  }
  // resolve yields null when the library does not export the symbol.
  engine.entry = reinterpret_cast<QuorvikAppEntryPoint>(engine.library.resolve(QUORVIK_APP_ENTRY_POINT));
  if (engine.entry == nullptr) {
    setError("app library has no entry point " QUORVIK_APP_ENTRY_POINT);
    delete controller;
    return nullptr;
  }
  for (int i = 0; i < project->entrypoint_argc; ++i) {
    // The arguments are copied so the app's argv does not depend on the caller's; null entries
    // become empty strings.
    engine.argStorage.emplace_back(project->entrypoint_argv[i] ? project->entrypoint_argv[i] : "");
  }
  // Pointers are taken only after argStorage is complete, and argStorage is not changed
  // afterwards.
  for (auto& s : engine.argStorage) engine.argv.push_back(s.c_str());

  // width and height are physical pixels: 2560 x 1640 at a ratio of 2 gives a 1280 x 820 widget,
  // and each side is kept at least 1.
  const qreal ratio = devicePixelRatioAt(QPoint(0, 0));
  auto* widget = new QWidget;
  widget->setAttribute(Qt::WA_DontShowOnScreen, false);
  widget->resize(std::max(1, int(width / ratio)), std::max(1, int(height / ratio)));
  // Lets the frame watcher see this widget's paint events.
  widget->installEventFilter(&engine.frames);
  controller->view.widget = widget;
  // A newer controller replaces the older one here as the target of the app's plug-in lookups.
  g_currentEngine = &engine;

  // The host registers its plug-ins right after creation; the app starts on the next turn of the
  // event loop so that it finds them.
  QTimer::singleShot(0, widget, [controller] {
    // The timer is bound to the widget, and QuorvikViewControllerDestroy deletes the widget before
    // the controller, which drops this call; so the raw controller is still alive whenever it
    // runs.
    QuorvikEngine& e = controller->engine;
    QuorvikAppContext context{};
    // struct_size is set to this build's size of the context structure.
    context.struct_size = sizeof(context);
    context.root_widget = controller->view.widget.data();
    context.argc = static_cast<int>(e.argv.size());
    context.argv = e.argv.data();
    context.lookup_plugin_service = &lookupForApp;
    const int rc = e.entry(&context);
    // A failed start is only logged; the controller and view remain.
    if (rc != 0) std::fprintf(stderr, "quorvik: the app library failed to start (%d)\n", rc);
  });
  return controller;
}

QuorvikEngineRef QuorvikViewControllerGetEngine(QuorvikViewControllerRef controller) {
  return controller != nullptr ? &controller->engine : nullptr;
}

QuorvikViewRef QuorvikViewControllerGetView(QuorvikViewControllerRef controller) {
  // Returns null once the view widget is gone, even though the controller still exists.
  return controller != nullptr && controller->view.widget ? &controller->view : nullptr;
}

void QuorvikViewControllerDestroy(QuorvikViewControllerRef controller) {
  if (controller == nullptr) return;
  // Cleared so the app's later plug-in lookups return null instead of reaching a freed engine.
  if (g_currentEngine == &controller->engine) g_currentEngine = nullptr;
  if (controller->view.widget) {
    // The filter is removed before the widget is deleted.
    controller->view.widget->removeEventFilter(&controller->engine.frames);
    delete controller->view.widget.data();
  }
  for (auto& [name, registrar] : controller->engine.registrars) delete registrar;
  delete controller;
}

void QuorvikViewControllerForceRedraw(QuorvikViewControllerRef controller) {
  if (controller == nullptr || !controller->view.widget) return;
  QWidget* widget = controller->view.widget;
  if (widget->isVisible()) {
    // repaint paints at once rather than scheduling, so an armed frame callback is posted during
    // this call.
    widget->repaint();
  } else {
    // A hidden view still draws a frame, off screen, so the host can show the window after it. One
    // pixel of it is enough to tell the host: the whole view is drawn again the moment it is shown,
    // and drawing all of it here cost the start a full-window image.
    (void)widget->grab(QRect(0, 0, 1, 1));
  }
}

QuorvikNativeWindow QuorvikViewGetNativeWindow(QuorvikViewRef view) {
  // The native window handle is the QWidget pointer itself, not a platform window id;
  // QuorvikHostWindowAttachView casts it back.
  return view != nullptr ? reinterpret_cast<QuorvikNativeWindow>(view->widget.data()) : 0;
}

QuorvikPluginRegistrarRef QuorvikEngineGetRegistrarForPlugin(QuorvikEngineRef engine, const char* plugin_name) {
  if (engine == nullptr || plugin_name == nullptr) return nullptr;
  // operator[] inserts a null slot for a new name, so the first request creates the registrar and
  // each later one returns the same object.
  auto& slot = engine->registrars[plugin_name];
  if (slot == nullptr) slot = new QuorvikPluginRegistrar{plugin_name, nullptr};
  return slot;
}

void QuorvikPluginRegistrarPublish(QuorvikPluginRegistrarRef registrar, void* service) {
  // Publishing again replaces the earlier service.
  if (registrar != nullptr) registrar->service = service;
}

void* QuorvikEngineLookupPlugin(QuorvikEngineRef engine, const char* plugin_name) {
  if (engine == nullptr || plugin_name == nullptr) return nullptr;
  auto it = engine->registrars.find(plugin_name);
  // A plug-in that has a registrar but has published nothing yields null.
  return it != engine->registrars.end() ? it->second->service : nullptr;
}

void QuorvikEngineSetNextFrameCallback(QuorvikEngineRef engine, QuorvikVoidCallback callback, void* user_data) {
  if (engine == nullptr) return;
  // Replaces any callback that has not fired yet.
  engine->frames.callback = callback;
  engine->frames.userData = user_data;
}

bool QuorvikEngineProcessExternalWindowMessage(QuorvikEngineRef, QuorvikNativeWindow, unsigned, uintptr_t, intptr_t,
                                               intptr_t* result) {
  // No message is handled: the result is always 0 and the return always false.
  if (result != nullptr) *result = 0;
  return false;
}

void QuorvikEngineReloadSystemFonts(QuorvikEngineRef engine) {
  if (engine == nullptr || QCoreApplication::instance() == nullptr) return;
  // The font-change event is delivered synchronously to the application object, then the view is
  // scheduled for a repaint.
  QEvent event(QEvent::ApplicationFontChange);
  QCoreApplication::sendEvent(QCoreApplication::instance(), &event);
  if (engine->controller != nullptr && engine->controller->view.widget) engine->controller->view.widget->update();
}

unsigned QuorvikGetDpiForMonitorAt(int x, int y) {
  if (QGuiApplication::instance() == nullptr) return 96;
  QScreen* screen = QGuiApplication::screenAt(QPoint(x, y));
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return 96;
  // 96 times the device pixel ratio, rounded: a ratio of 1.25 gives 120; with no application or no
  // screen the answer is 96.
  return static_cast<unsigned>(std::lround(96.0 * screen->devicePixelRatio()));
}

void QuorvikEngineResyncOutputStreams(void) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Re-ties the C++ standard streams to C stdio after both have been flushed.
  std::ios::sync_with_stdio(true);
}

QuorvikHostWindowRef QuorvikHostWindowCreate(const char* title, int x, int y, int width, int height) {
  // Host windows may be made before any controller; the toolkit then starts with only the program
  // name "quorvik".
  if (!ensureToolkit(0, nullptr)) return nullptr;
  auto* window = new HostWindowWidget;
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  window->setWindowTitle(QString::fromUtf8(title ? title : ""));
  const qreal ratio = devicePixelRatioAt(QPoint(x, y));
  // Physical to logical pixels: x 200 at a ratio of 2 becomes 100, and width and height stay at
  // least 1.
  window->setGeometry(int(x / ratio), int(y / ratio), std::max(1, int(width / ratio)),
                      std::max(1, int(height / ratio)));
  // A palette, not a style sheet: a sheet here would cascade into every widget of the app.
  window->setAutoFillBackground(true);
  QPalette palette = window->palette();
  palette.setColor(QPalette::Window, Qt::black);
  window->setPalette(palette);
  return reinterpret_cast<QuorvikHostWindowRef>(window);
}

// A host window ref is the HostWindowWidget pointer itself.
static HostWindowWidget* hostWidget(QuorvikHostWindowRef window) { return reinterpret_cast<HostWindowWidget*>(window); }

void QuorvikHostWindowAttachView(QuorvikHostWindowRef window, QuorvikNativeWindow view) {
  auto* host = hostWidget(window);
  auto* child = reinterpret_cast<QWidget*>(view);
  if (host == nullptr || child == nullptr) return;
  host->child = child;
  // Reparenting makes the view a child widget; the host's resizeEvent keeps it filling the host
  // from then on.
  child->setParent(host);
  child->setGeometry(host->rect());
  child->show();
  child->setFocus();
}

void QuorvikHostWindowShow(QuorvikHostWindowRef window) {
  if (auto* host = hostWidget(window)) {
    // showNormal also restores a minimized or maximized window.
    host->showNormal();
    host->activateWindow();
  }
}

bool QuorvikHostWindowIsVisible(QuorvikHostWindowRef window) {
  auto* host = hostWidget(window);
  return host != nullptr && host->isVisible();
}

void QuorvikHostWindowGetGeometry(QuorvikHostWindowRef window, int* x, int* y, int* width, int* height) {
  auto* host = hostWidget(window);
  if (host == nullptr) return;
  // Qt geometry is in logical pixels and is returned unscaled, unlike
  // QuorvikHostWindowGetClientSize.
  const QRect g = host->geometry();
  if (x) *x = g.x();
  if (y) *y = g.y();
  if (width) *width = g.width();
  if (height) *height = g.height();
}

void QuorvikHostWindowGetClientSize(QuorvikHostWindowRef window, int* width, int* height) {
  auto* host = hostWidget(window);
  if (host == nullptr) return;
  const qreal ratio = host->devicePixelRatioF();
  // Scaled back to physical pixels: 1280 wide at a ratio of 1.5 gives 1920.
  if (width) *width = int(host->width() * ratio);
  if (height) *height = int(host->height() * ratio);
}

void QuorvikHostWindowSetCloseCallback(QuorvikHostWindowRef window, QuorvikVoidCallback callback, void* user_data) {
  if (auto* host = hostWidget(window)) {
    // Called from closeEvent on every close, whether from the user or from QuorvikHostWindowClose.
    host->onClose = callback;
    host->onCloseData = user_data;
  }
}

void QuorvikHostWindowClose(QuorvikHostWindowRef window) {
  // Goes through closeEvent, so the close callback runs and the window is hidden, not deleted.
  if (auto* host = hostWidget(window)) host->close();
}

void QuorvikHostWindowDestroy(QuorvikHostWindowRef window) {
  auto* host = hostWidget(window);
  if (host == nullptr) return;
  // Detaching first stops Qt's parent-deletes-children rule from deleting the view along with the
  // host.
  if (host->child) host->child->setParent(nullptr);  // the view belongs to its controller
  delete host;
}

int QuorvikRunLoop(void) {
  // Without an application object there is no loop to run, so 1 is returned at once.
  if (QCoreApplication::instance() == nullptr) return 1;
  return QCoreApplication::exec();
}

void QuorvikQuit(int code) {
  // exit makes the running exec return this code.
  if (QCoreApplication::instance() != nullptr) QCoreApplication::exit(code);
}

}  // extern "C"
