// A stand-in for the secure-storage plug-in's native library: registers a marker service under the
// plug-in's registration name, as the real library registers its store.
#include "quorvik_engine.h"

namespace {
int g_marker = 0;
}  // namespace

extern "C" __declspec(dllexport) void registerSecureStoragePlugin(QuorvikEngine* engine) {
  if (engine == nullptr) return;
  QuorvikPluginRegistrarPublish(QuorvikEngineGetRegistrarForPlugin(engine, "quorvik.secure_storage"), &g_marker);
}
