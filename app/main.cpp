// The app library's entry point, called by the engine inside the view it made.
#include "core/app_info.h"
#include "core/native_plugins.h"
#include "quorvik_app.h"
#include "quorvik_engine.h"

#include <QVBoxLayout>
#include <QWidget>

extern "C" __attribute__((visibility("default"))) int quorvik_app_main(const QuorvikAppContext* context) {
  if (context == nullptr || context->root_widget == nullptr) return 1;
  try {
    AppInfo::applyDefaults();
    NativePlugins::setLookup(context->lookup_plugin_service);
    auto* root = static_cast<QWidget*>(context->root_widget);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QuorvikApp(root));
    return 0;
  } catch (...) {
    return 2;
  }
}
