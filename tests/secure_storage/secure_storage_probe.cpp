// One secure-storage operation through the plug-in, in a process of its own, so a test can check what
// outlives a process and what happens without a keyring.
//   secure_storage_probe read KEY | write KEY VALUE | remove KEY | save-connection | load-connection
// The first three print "status=<status>" (and "value=<value>" after a successful read); exit code 0
// when ok, 3 when not found, 4 no backend, 5 access denied, 6 failed, 2 for a usage or start-up
// failure. save-connection saves the fixture's sample connection through CredentialStore;
// load-connection prints "connection=<saved JSON>" or "connection=none", and on stderr
// "keychain=<before>,<after>", each "loaded" or "unloaded", for whether the keychain library was loaded
// before and after the restore; both exit with 6 on a failure.
#include "plugin_fixture.h"

#include "auth/credential_store.h"
#include "core/native_plugins.h"
#include "secure_storage_plugin.h"
#include "support/run_task.h"

#include <boost/json/serialize.hpp>

#include <QApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>

namespace {
using Status = SecureStorageService::Status;

int exitCodeOf(Status status) {
  switch (status) {
    case Status::ok: return 0;
    case Status::notFound: return 3;
    case Status::noBackend: return 4;
    case Status::accessDenied: return 5;
    case Status::failed: break;
  }
  return 6;
}

// Whether the keychain library is mapped into this process.
const char* keychainState() {
  QFile maps(QStringLiteral("/proc/self/maps"));
  return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libqt6keychain") ? "loaded" : "unloaded";
}
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  const QString op = args.value(0);
  const bool connectionOp = (op == "save-connection" || op == "load-connection") && args.size() == 1;
  if (!((op == "read" || op == "remove") && args.size() == 2) && !(op == "write" && args.size() == 3) &&
      !connectionOp) {
    std::fprintf(stderr,
                 "usage: secure_storage_probe read KEY | write KEY VALUE | remove KEY | save-connection | "
                 "load-connection\n");
    return 2;
  }
  QString failure;
  if (!SecureStorageFixture::install(&failure)) {
    std::fprintf(stderr, "engine: %s\n", qPrintable(failure));
    return 2;
  }
  if (connectionOp) {
    const CredentialStore store;
    if (op == "save-connection") {
      const auto saved = runTask(store.save(SecureStorageFixture::sampleConnection()));
      if (saved.succeeded()) return 0;
      std::fprintf(stderr, "save failed: %s\n", saved.error ? qPrintable(saved.error->message()) : "other failure");
      return 6;
    }
    const char* const before = keychainState();
    const auto loaded = runTask(store.load());
    if (!loaded.succeeded()) return 6;
    const std::optional<StoredConnection>& connection = *loaded.value;
    std::printf("connection=%s\n", connection ? boost::json::serialize(connection->toJson()).c_str() : "none");
    std::fprintf(stderr, "keychain=%s,%s\n", before, keychainState());
    return 0;
  }
  auto* service = static_cast<SecureStorageService*>(NativePlugins::find(kSecureStoragePluginName));
  if (service == nullptr) {
    std::fprintf(stderr, "the plug-in published no service\n");
    return 2;
  }
  const auto done = [](const SecureStorageService::Result& result) {
    std::printf("status=%s\n", SecureStorageFixture::statusName(result.status));
    if (result.status == Status::ok && !result.value.isEmpty()) std::printf("value=%s\n", qPrintable(result.value));
    std::fflush(stdout);
    QCoreApplication::exit(exitCodeOf(result.status));
  };
  QTimer::singleShot(0, [&] {
    if (op == "read") service->read(args[1], done);
    else if (op == "write") service->write(args[1], args[2], done);
    else service->remove(args[1], done);
  });
  return app.exec();
}
