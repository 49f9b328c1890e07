// The native half of secure storage, over qtkeychain. Its plain-file fallback stays off: without a
// secure backend every operation fails instead of writing the value into a settings file.
#include "secure_storage_plugin.h"

#include "quorvik_engine.h"

#include <qt6keychain/keychain.h>

#include <QDeadlineTimer>
#include <QObject>
#include <QThread>

#if defined(Q_OS_LINUX)
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#endif

#include <functional>
#include <mutex>
#include <utility>

namespace {

// The service under which every entry is filed in the platform's store.
constexpr char kKeychainService[] = "Quorvik";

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

// The store is driven from a thread of its own: loading the keyring library, the D-Bus handshakes and
// the session's key exchange then take no time from the caller's thread, which at start-up has the
// first screen to draw meanwhile. Work runs there one piece at a time, in the order it was posted.
class KeychainThread {
 public:
  ~KeychainThread() {
    if (m_thread == nullptr) return;
    QMetaObject::invokeMethod(
        m_context, [context = m_context] { delete context; }, Qt::QueuedConnection);
    m_thread->quit();
    // A store that hangs must not hang the exit; the thread is then left to the end of the process.
    if (m_thread->wait(QDeadlineTimer(3000))) delete m_thread;
  }

  void post(std::function<void()> work) {
    std::call_once(m_started, [this] {
      m_thread = new QThread;
      m_thread->setObjectName(QStringLiteral("secure storage"));
      m_context = new QObject;
      m_context->moveToThread(m_thread);
      m_thread->start();
    });
    QMetaObject::invokeMethod(m_context, std::move(work), Qt::QueuedConnection);
  }

 private:
  std::once_flag m_started;
  QThread* m_thread = nullptr;
  QObject* m_context = nullptr;
};

// Hands a result back to the thread that asked, on its event loop. The caller's callback stays on its
// own thread, where it is called and destroyed; the store's thread holds only the way back.
class Reply final : public QObject {
 public:
  explicit Reply(SecureStorageService::Done done) : m_done(std::move(done)) {}

  static SecureStorageService::Done to(SecureStorageService::Done done) {
    auto* reply = new Reply(std::move(done));  // lives on the calling thread
    return [reply](const SecureStorageService::Result& result) {
      QMetaObject::invokeMethod(
          reply,
          [reply, result] {
            const SecureStorageService::Done done = std::move(reply->m_done);
            delete reply;
            if (done) done(result);
          },
          Qt::QueuedConnection);
    };
  }

 private:
  SecureStorageService::Done m_done;
};

class KeychainStorage final : public SecureStorageService {
 public:
  void read(const QString& key, Done done) override {
    m_worker.post([key, done = Reply::to(std::move(done))] {
      auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(kKeychainService));
      run(job, key, [job, done] {
        const Status status = statusOf(job->error());
        if (status == Status::notFound) {
          confirmNotFound([done](Status checked) { done(Result{checked, {}}); });
          return;
        }
        done(Result{status, status == Status::ok ? job->textData() : QString()});
      });
    });
  }

  void lookup(const QString& key, Done done) override {
    m_worker.post([key, done = Reply::to(std::move(done))] {
      auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(kKeychainService));
      run(job, key, [job, done] {
        const Status status = statusOf(job->error());
        done(Result{status, status == Status::ok ? job->textData() : QString()});
      });
    });
  }

  void write(const QString& key, const QString& value, Done done) override {
    m_worker.post([key, value, done = Reply::to(std::move(done))] {
      auto* job = new QKeychain::WritePasswordJob(QString::fromLatin1(kKeychainService));
      job->setTextData(value);
      run(job, key, [job, done] { done(Result{statusOf(job->error()), {}}); });
    });
  }

  void remove(const QString& key, Done done) override {
    m_worker.post([key, done = Reply::to(std::move(done))] {
      auto* job = new QKeychain::DeletePasswordJob(QString::fromLatin1(kKeychainService));
      run(job, key, [job, done] {
        const Status status = statusOf(job->error());
        if (status != Status::ok && status != Status::notFound) {
          done(Result{status, {}});
          return;
        }
        // Deleting what is not there leaves the store as asked. The Secret Service backend reports
        // success whether or not it deleted anything, and a locked keyring deletes nothing.
        confirmNotFound([done](Status checked) {
          done(Result{checked == Status::notFound ? Status::ok : checked, {}});
        });
      });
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

  KeychainThread m_worker;
};

KeychainStorage& service() {
  static KeychainStorage instance;
  return instance;
}

}  // namespace

extern "C" void registerSecureStoragePlugin(QuorvikEngine* engine) {
  if (engine == nullptr) return;
  QuorvikPluginRegistrarPublish(QuorvikEngineGetRegistrarForPlugin(engine, kSecureStoragePluginName), &service());
}
