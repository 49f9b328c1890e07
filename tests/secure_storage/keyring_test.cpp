// Round trips through the secure-storage plug-in against a real gnome-keyring on a private session
// bus. A keyring that cannot be reached is a failure, never a skip.
#include "plugin_fixture.h"

#include "auth/credential_store.h"
#include "core/native_plugins.h"
#include "secure_storage_plugin.h"
#include "support/run_task.h"

#include <boost/json/serialize.hpp>

#include <QApplication>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <optional>

namespace {
using Status = SecureStorageService::Status;
using Result = SecureStorageService::Result;

// Runs one operation to completion on the event loop. The answer must come on the asking thread.
template <typename Op>
Result await(Op op) {
  std::optional<Result> out;
  QEventLoop loop;
  QThread* const asking = QThread::currentThread();
  op([&](const Result& r) {
    out =
        QThread::currentThread() == asking ? r : Result{Status::failed, QStringLiteral("<answered on another thread>")};
    loop.quit();
  });
  if (!out) {
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return out.value_or(Result{Status::failed, QStringLiteral("<no answer within 20 s>")});
}

struct ProbeRun {
  int exitCode = -1;
  QString out;
  QString err;
};

ProbeRun probe(const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
  QProcess process;
  process.setProcessEnvironment(env);
  process.start(QStringLiteral(PROBE_PROGRAM), args);
  ProbeRun run;
  if (!process.waitForFinished(30000)) {
    process.kill();
    process.waitForFinished();
    run.err = QStringLiteral("probe did not finish");
    return run;
  }
  run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.out = QString::fromUtf8(process.readAllStandardOutput());
  run.err = QString::fromUtf8(process.readAllStandardError());
  return run;
}

const QString kKey = QStringLiteral("quorvik.test.round-trip");
}  // namespace

class KeyringTest : public QObject {
  Q_OBJECT
  SecureStorageService* m_service = nullptr;

 private Q_SLOTS:
  void initTestCase() {
    QString failure;
    QVERIFY2(SecureStorageFixture::install(&failure), qPrintable(failure));
    m_service = static_cast<SecureStorageService*>(NativePlugins::find(kSecureStoragePluginName));
    QVERIFY2(m_service != nullptr, "the host registration published no secure-storage service");
    // Start from a clean slate whatever an interrupted run left behind.
    const Result cleared = await([&](auto done) { m_service->remove(kKey, done); });
    QVERIFY2(cleared.status == Status::ok,
             qPrintable(QStringLiteral("the keyring cannot be reached (status %1). This test needs a Secret Service "
                                       "on the session bus; CTest runs it under scripts/with-keyring, which starts "
                                       "gnome-keyring on a private bus.")
                            .arg(QString::fromLatin1(SecureStorageFixture::statusName(cleared.status)))));
  }

  void cleanupTestCase() {
    if (m_service == nullptr) return;
    (void)await([&](auto done) { m_service->remove(kKey, done); });
    (void)await([&](auto done) { m_service->remove(QString::fromLatin1(CredentialStore::kEntryKey), done); });
  }

  // Write, read back, overwrite with a long non-ASCII value, delete, read the missing entry, delete again.
  void roundTrip() {
    Result r = await([&](auto done) { m_service->write(kKey, QStringLiteral("first"), done); });
    QCOMPARE(SecureStorageFixture::statusName(r.status), "ok");
    r = await([&](auto done) { m_service->read(kKey, done); });
    QCOMPARE(SecureStorageFixture::statusName(r.status), "ok");
    QCOMPARE(r.value, QStringLiteral("first"));
    r = await([&](auto done) { m_service->lookup(kKey, done); });
    QCOMPARE(SecureStorageFixture::statusName(r.status), "ok");
    QCOMPARE(r.value, QStringLiteral("first"));

    const QString second = QStringLiteral("{\"displayName\":\"示例账号\",\"accessToken\":\"") +
                           QString(3000, QLatin1Char('t')) + QStringLiteral("\"}");
    r = await([&](auto done) { m_service->write(kKey, second, done); });
    QCOMPARE(SecureStorageFixture::statusName(r.status), "ok");
    r = await([&](auto done) { m_service->read(kKey, done); });
    QCOMPARE(SecureStorageFixture::statusName(r.status), "ok");
    QCOMPARE(r.value, second);
    r = await([&](auto done) { m_service->lookup(kKey, done); });
    QCOMPARE(SecureStorageFixture::statusName(r.status), "ok");
    QCOMPARE(r.value, second);

    r = await([&](auto done) { m_service->remove(kKey, done); });
    QCOMPARE(SecureStorageFixture::statusName(r.status), "ok");
    r = await([&](auto done) { m_service->read(kKey, done); });
    QCOMPARE(SecureStorageFixture::statusName(r.status), "notFound");
    QVERIFY(r.value.isEmpty());
    r = await([&](auto done) { m_service->lookup(kKey, done); });
    QCOMPARE(SecureStorageFixture::statusName(r.status), "notFound");
    r = await([&](auto done) { m_service->remove(kKey, done); });
    QCOMPARE(SecureStorageFixture::statusName(r.status), "ok");
  }

  // Operations started back to back reach the store in the order they were started.
  void keepsCallOrder() {
    QList<QString> order;
    int pending = 6;
    QEventLoop loop;
    auto step = [&](QString name) {
      return [&, name](const Result& r) {
        order << name + QLatin1Char('=') + QString::fromLatin1(SecureStorageFixture::statusName(r.status));
        if (--pending == 0) loop.quit();
      };
    };
    m_service->write(kKey, QStringLiteral("a"), step(QStringLiteral("write")));
    m_service->lookup(kKey, step(QStringLiteral("lookup")));
    m_service->write(kKey, QStringLiteral("b"), step(QStringLiteral("write")));
    m_service->remove(kKey, step(QStringLiteral("remove")));
    m_service->lookup(kKey, step(QStringLiteral("lookup")));
    m_service->read(kKey, step(QStringLiteral("read")));
    if (pending > 0) {
      QTimer::singleShot(20000, &loop, &QEventLoop::quit);
      loop.exec();
    }
    QCOMPARE(order,
             (QList<QString>{"write=ok", "lookup=ok", "write=ok", "remove=ok", "lookup=notFound", "read=notFound"}));
  }

  // The saved connection goes through CredentialStore into the keyring and comes back equal.
  void credentialStoreRoundTrip() {
    const CredentialStore store;
    const StoredConnection sample = SecureStorageFixture::sampleConnection();
    QVERIFY(runTask(store.save(sample)).succeeded());
    const Result raw =
        await([&](auto done) { m_service->read(QString::fromLatin1(CredentialStore::kEntryKey), done); });
    QCOMPARE(SecureStorageFixture::statusName(raw.status), "ok");
    QCOMPARE(raw.value.toStdString(), boost::json::serialize(sample.toJson()));
    auto loaded = runTask(store.load());
    QVERIFY(loaded.succeeded() && loaded.value->has_value());
    QVERIFY(**loaded.value == sample);

    QVERIFY(runTask(store.clear()).succeeded());
    loaded = runTask(store.load());
    QVERIFY(loaded.succeeded() && !loaded.value->has_value());
    QVERIFY(runTask(store.clear()).succeeded());
  }

  // What one process saved, the next one loads; after a clear, a third one finds nothing.
  void entrySurvivesProcessRestart() {
    const std::string expected =
        "connection=" + boost::json::serialize(SecureStorageFixture::sampleConnection().toJson());
    ProbeRun run = probe({"save-connection"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
    run = probe({"load-connection"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
    QCOMPARE(run.out.trimmed().toStdString(), expected);

    QVERIFY(runTask(CredentialStore().clear()).succeeded());
    run = probe({"load-connection"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
    QCOMPARE(run.out.trimmed(), QStringLiteral("connection=none"));
  }

  // The keychain library is loaded on first use, not with the plug-in; restoring reads the saved
  // entry through it, found or not.
  void restoreLoadsTheKeychainLibraryOnFirstUse() {
    const std::string saved = "connection=" + boost::json::serialize(SecureStorageFixture::sampleConnection().toJson());
    ProbeRun run = probe({"save-connection"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
    run = probe({"load-connection"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
    QCOMPARE(run.out.trimmed().toStdString(), saved);
    QVERIFY2(run.err.contains(QLatin1String("keychain=unloaded,loaded")), qPrintable(run.err));

    QVERIFY(runTask(CredentialStore().clear()).succeeded());
    run = probe({"load-connection"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
    QCOMPARE(run.out.trimmed(), QStringLiteral("connection=none"));
    QVERIFY2(run.err.contains(QLatin1String("keychain=unloaded,loaded")), qPrintable(run.err));
  }

  // Without any reachable secret store the write fails and the value lands in no file.
  void withoutKeyringNothingIsWrittenInClear() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.filePath("no-bus"));
    env.insert("HOME", dir.filePath("home"));
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("XDG_DATA_HOME", dir.filePath("data"));
    env.insert("XDG_RUNTIME_DIR", dir.filePath("runtime"));
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    const QString secret = QStringLiteral("plain-secret-4f1c9a");
    const ProbeRun run = probe({"write", kKey, secret}, env);
    // libsecret reports the missing bus as a plain failure, not as "no backend"; either is a refusal.
    QVERIFY2(run.exitCode == 4 || run.exitCode == 6,
             qPrintable(QString::number(run.exitCode) + ": " + run.out + run.err));
    QDirIterator files(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
      QFile file(files.next());
      QVERIFY(file.open(QIODevice::ReadOnly));
      QVERIFY2(!file.readAll().contains(secret.toUtf8()), qPrintable(file.fileName()));
    }
  }

  // A locked keyring refuses every operation; in particular a delete is not reported as done while the
  // entry stays behind. Runs last: nothing here unlocks the keyring again.
  void lockedKeyringRefuses() {
    Result r = await([&](auto done) { m_service->write(kKey, QStringLiteral("kept"), done); });
    QCOMPARE(SecureStorageFixture::statusName(r.status), "ok");
    QVERIFY(runTask(CredentialStore().save(SecureStorageFixture::sampleConnection())).succeeded());
    QProcess lock;
    lock.start(QStringLiteral("dbus-send"),
               {"--session", "--print-reply", "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                "org.freedesktop.Secret.Service.Lock", "array:objpath:/org/freedesktop/secrets/collection/login"});
    QVERIFY(lock.waitForFinished(10000));
    QVERIFY2(lock.exitCode() == 0, lock.readAllStandardError().constData());

    r = await([&](auto done) { m_service->remove(kKey, done); });
    QCOMPARE(SecureStorageFixture::statusName(r.status), "accessDenied");
    r = await([&](auto done) { m_service->read(kKey, done); });
    QCOMPARE(SecureStorageFixture::statusName(r.status), "accessDenied");
    // A lookup may take the hidden entry for a missing one, but never hands out its value.
    r = await([&](auto done) { m_service->lookup(kKey, done); });
    QVERIFY2(r.status == Status::notFound || r.status == Status::accessDenied,
             SecureStorageFixture::statusName(r.status));
    QVERIFY(r.value.isEmpty());
    r = await([&](auto done) { m_service->write(kKey, QStringLiteral("other"), done); });
    QCOMPARE(SecureStorageFixture::statusName(r.status), "accessDenied");

    // A restore from the locked keyring could only ask to unlock it; here no prompt can open, so
    // nothing is restored and the client starts signed out.
    const ProbeRun run = probe({"load-connection"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
    QCOMPARE(run.out.trimmed(), QStringLiteral("connection=none"));
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  KeyringTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "keyring_test.moc"
