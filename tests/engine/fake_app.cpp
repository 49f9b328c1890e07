/*
 * Provides the app library that the engine tests load. Its exported entry point stores the
 * context's arguments and the "test.plugin" service pointer as properties on the root widget, then
 * lays one label into it.
 */
#include "quorvik_engine.h"

#include <QLabel>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>

extern "C" __attribute__((visibility("default"))) int quorvik_app_main(const QuorvikAppContext* context) {
  auto* root = static_cast<QWidget*>(context->root_widget);
  QStringList args;
  for (int i = 0; i < context->argc; ++i) args << QString::fromUtf8(context->argv[i]);
  root->setProperty("fakeArgs", args);
  // With no lookup function the service is null and is stored as 0, so the test's comparison still
  // has a value to read.
  void* service = context->lookup_plugin_service ? context->lookup_plugin_service("test.plugin") : nullptr;
  root->setProperty("fakeService", QVariant::fromValue(reinterpret_cast<quintptr>(service)));
  auto* layout = new QVBoxLayout(root);
  layout->addWidget(new QLabel(QStringLiteral("fake app"), root));
  return 0;
}
