// The native store over qtkeychain. Its plain-file fallback stays off: without a secure backend every
// operation fails instead of writing the value into a settings file.
#include "keychain_backend.h"

#include <qt6keychain/keychain.h>

#include <QObject>

#if defined(Q_OS_LINUX)
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#endif

#include <functional>
#include <utility>

namespace {

SecureStorageService::Status statusOf(QKeychain::Error error) {
  using S = SecureStorageService::Status;
  switch (error) {
    case QKeychain::NoError: return S::ok;
    case QKeychain::EntryNotFound: return S::notFound;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented: return S::noBackend;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser: return S::accessDenied;
    case QKeychain::CouldNotDeleteEntry:
    case QKeychain::OtherError: break;
  }
  return S::failed;
}

// A locked keyring hides its items instead of refusing: a lookup then reports "not found" and a delete
// "done" although the entry is still there. Asks the Secret Service whether its default collection is
// locked, so that such an answer becomes a refusal; gives notFound when it is not.
void confirmNotFound(std::function<void(SecureStorageService::Status)> then) {
#if defined(Q_OS_LINUX)
  QDBusMessage message = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets/aliases/default"),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  message << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message, 5000));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [then = std::move(then)](QDBusPendingCallWatcher* w) {
                     w->deleteLater();
                     const QDBusPendingReply<QDBusVariant> reply = *w;
                     const bool locked = !reply.isError() && reply.value().variant().toBool();
                     then(locked ? SecureStorageService::Status::accessDenied : SecureStorageService::Status::notFound);
                   });
#else
  then(SecureStorageService::Status::notFound);
#endif
}

class KeychainStorage final : public SecureStorageService {
 public:
  void read(const QString& key, Done done) override {
    auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(kKeychainService));
    run(job, key, [job, done] {
      const Status status = statusOf(job->error());
      if (status == Status::notFound) {
        confirmNotFound([done](Status checked) { done(Result{checked, {}}); });
        return;
      }
      done(Result{status, status == Status::ok ? job->textData() : QString()});
    });
  }

  void lookup(const QString& key, Done done) override {
    auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(kKeychainService));
    run(job, key, [job, done] {
      const Status status = statusOf(job->error());
      done(Result{status, status == Status::ok ? job->textData() : QString()});
    });
  }

  void write(const QString& key, const QString& value, Done done) override {
    auto* job = new QKeychain::WritePasswordJob(QString::fromLatin1(kKeychainService));
    job->setTextData(value);
    run(job, key, [job, done] { done(Result{statusOf(job->error()), {}}); });
  }

  void remove(const QString& key, Done done) override {
    auto* job = new QKeychain::DeletePasswordJob(QString::fromLatin1(kKeychainService));
    run(job, key, [job, done] {
      const Status status = statusOf(job->error());
      if (status != Status::ok && status != Status::notFound) {
        done(Result{status, {}});
        return;
      }
      // Deleting what is not there leaves the store as asked. The Secret Service backend reports
      // success whether or not it deleted anything, and a locked keyring deletes nothing.
      confirmNotFound([done](Status checked) { done(Result{checked == Status::notFound ? Status::ok : checked, {}}); });
    });
  }

 private:
  template <typename Finished>
  static void run(QKeychain::Job* job, const QString& key, Finished finished) {
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    // qtkeychain runs its jobs one at a time in the order they were started, so a write followed by a
    // remove reaches the store in that order.
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [finished = std::move(finished)](QKeychain::Job*) { finished(); });
    job->start();
  }
};

}  // namespace

extern "C" SecureStorageService* quorvikKeychainBackend() {
  static KeychainStorage instance;
  return &instance;
}
