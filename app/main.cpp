// The app library's entry point, called by the engine inside the view it made.
#include "auth/session_controller.h"
#include "core/app_info.h"
#include "core/native_plugins.h"
#include "quorvik_app.h"
#include "quorvik_engine.h"
#include "theme/app_theme.h"

#include <QApplication>
#include <QLocale>
#include <QVBoxLayout>
#include <QWidget>

extern "C" __attribute__((visibility("default"))) int quorvik_app_main(const QuorvikAppContext* context) {
  if (context == nullptr || context->root_widget == nullptr) return 1;
  try {
    AppInfo::applyDefaults();
    NativePlugins::setLookup(context->lookup_plugin_service);
    // The toolkit's own texts stay English; the app's texts are its own.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) buildAppTheme().apply(*app);

    // One session for the whole run, never disposed.
    static auto* session = new SessionController;
    session->restore();

    auto* root = static_cast<QWidget*>(context->root_widget);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QuorvikApp(session, root));
    return 0;
  } catch (...) {
    return 2;
  }
}
