/*
 * Makes one engine per process on the first successful install, over the app library in the fake
 * app-data directory, and registers the secure-storage plug-in with it. Every successful install
 * then points the NativePlugins lookup at that engine, so later calls reuse it. statusName and
 * sampleConnection give tests a printable status and a connection with every field filled.
 */
#include "plugin_fixture.h"

#include "core/native_plugins.h"
#include "core/panel_endpoint.h"
#include "quorvik_engine.h"
#include "secure_storage_plugin.h"

#include <string>

namespace {
// Stays null until a view controller is created, so a failed install is retried on the next call.
QuorvikEngineRef g_engine = nullptr;

// Reads g_engine on each call, so it reaches whatever engine install stored.
void* lookup(const char* name) { return QuorvikEngineLookupPlugin(g_engine, name); }
}  // namespace

bool SecureStorageFixture::install(QString* failure) {
  if (g_engine == nullptr) {
    // Being static keeps this string, and the pointer taken from it below, alive after install
    // returns.
    static const std::string library = std::string(FAKE_APP_DATA_DIR) + "/app.so";
    QuorvikProjectProperties project{};
    project.struct_size = sizeof(project);
    project.app_library_path = library.c_str();
    project.company_name = "Quorvik";
    project.product_name = "Quorvik";
    project.version_text = "0.1.0+1";
    QuorvikViewControllerRef controller = QuorvikViewControllerCreate(320, 200, &project);
    if (controller == nullptr) {
      // A null failure pointer drops the reason, but false is still returned.
      if (failure != nullptr) *failure = QString::fromUtf8(QuorvikLastError());
      return false;
    }
    g_engine = QuorvikViewControllerGetEngine(controller);
    registerSecureStoragePlugin(g_engine);
  }
  NativePlugins::setLookup(&lookup);
  return true;
}

const char* SecureStorageFixture::statusName(SecureStorageService::Status status) {
  using Status = SecureStorageService::Status;
  switch (status) {
    case Status::ok: return "ok";
    case Status::notFound: return "notFound";
    case Status::noBackend: return "noBackend";
    case Status::accessDenied: return "accessDenied";
    case Status::failed: break;
  }
  return "failed";
}

StoredConnection SecureStorageFixture::sampleConnection() {
  StoredConnection::Fields f;
  // If parsing fails, value_or leaves an empty URL rather than failing here.
  f.baseUrl = PanelEndpoint::parse(QStringLiteral("https://panel.example.com:8443")).value_or(QUrl());
  f.allowsInsecureTls = true;
  f.kind = ConnectionKind::account;
  f.username = QStringLiteral("admin");
  // The password mixes non-ASCII text with double quotes, and the token below is 1200 characters
  // long.
  f.password = QStringLiteral("密码 with \"quotes\"");
  f.displayName = QStringLiteral("示例账号");
  f.accessToken = QString(1200, QLatin1Char('a'));
  f.accessTokenExpiresAt = QDateTime::fromMSecsSinceEpoch(1'900'000'000'000);
  return StoredConnection(f);
}
