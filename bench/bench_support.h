#pragma once

// What the UI benchmarks share: a signed-in session against a loopback panel, and a main() that
// runs the benchmarks in a themed application.

#include "core/panel_http.h"
#include "core/panel_session.h"
#include "theme/app_theme.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <memory>

// Connected with full access; every request gets the token "token".
class LoopbackSession : public PanelSession {
 public:
  explicit LoopbackSession(QUrl base) : m_http(std::make_unique<PanelHttp>(base)) {}
  PanelHttp& http() const override { return *m_http; }
  QCoro::Task<QString> bearerToken(bool) override { co_return QStringLiteral("token"); }
  QCoro::Task<> reportUnauthorized(PanelError) override { co_return; }
  bool isConnected() const override { return true; }
  std::optional<PanelConnectionInfo> connectionInfo() const override {
    PanelConnectionInfo info;
    info.hasFullAccess = true;
    return info;
  }

 private:
  std::unique_ptr<PanelHttp> m_http;
};

// Offscreen unless a platform is named, under the app's theme.
inline int runThemedBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  buildAppTheme().apply(app);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
