// The native half of secure storage. Every operation goes to the qtkeychain backend, a library loaded
// on first use.
#include "secure_storage_plugin.h"

#include "keychain_backend.h"
#include "quorvik_engine.h"

#if defined(Q_OS_LINUX)
#include "plugin_libraries.h"
#endif

#include <QDeadlineTimer>
#include <QObject>
#include <QThread>

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace {

// The store is driven from a thread of its own: loading the keyring libraries and the D-Bus handshakes
// then take no time from the caller's thread, which at start-up has the first screen to draw
// meanwhile. Operations run there one at a time, in the order they were posted, each once the one
// before has answered.
class KeychainThread {
 public:
  // One operation; it calls `finished` exactly once, when it has answered.
  using Step = std::function<void(std::function<void()> finished)>;

  ~KeychainThread() {
    if (m_thread == nullptr) return;
    QMetaObject::invokeMethod(
        m_context, [context = m_context] { delete context; }, Qt::QueuedConnection);
    m_thread->quit();
    // A store that hangs must not hang the exit; the thread is then left to the end of the process.
    if (m_thread->wait(QDeadlineTimer(3000))) delete m_thread;
  }

  void post(Step step) {
    std::call_once(m_started, [this] {
      m_thread = new QThread;
      m_thread->setObjectName(QStringLiteral("secure storage"));
      m_context = new QObject;
      m_context->moveToThread(m_thread);
      m_thread->start();
    });
    QMetaObject::invokeMethod(
        m_context,
        [this, step = std::move(step)]() mutable {
          m_steps.push_back(std::move(step));
          if (!m_running) runNext();
        },
        Qt::QueuedConnection);
  }

 private:
  // On the store's thread.
  void runNext() {
    if (m_steps.empty()) {
      m_running = false;
      return;
    }
    m_running = true;
    Step step = std::move(m_steps.front());
    m_steps.pop_front();
    // The next step starts from the event loop, so a step that answers at once nests nothing.
    step([this] {
      QMetaObject::invokeMethod(
          m_context, [this] { runNext(); }, Qt::QueuedConnection);
    });
  }

  std::once_flag m_started;
  QThread* m_thread = nullptr;
  QObject* m_context = nullptr;
  std::deque<Step> m_steps;  // on the store's thread
  bool m_running = false;    // on the store's thread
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

// The qtkeychain backend, loaded on first use (on the store's thread); nothing when it cannot be
// loaded. Elsewhere it is linked in.
SecureStorageService* keychainBackend() {
#if defined(Q_OS_LINUX)
  using Entry = SecureStorageService* (*)();
  static SecureStorageService* const backend = [] {
    const auto entry = reinterpret_cast<Entry>(resolveBesidePlugin(kKeychainBackendLibrary, kKeychainBackendEntry));
    return entry != nullptr ? entry() : nullptr;
  }();
  return backend;
#else
  return quorvikKeychainBackend();
#endif
}

class SecureStorage final : public SecureStorageService {
 public:
  void read(const QString& key, Done done) override {
    onBackend(std::move(done), [key](SecureStorageService& backend, Done answer) { backend.read(key, answer); });
  }

  void write(const QString& key, const QString& value, Done done) override {
    onBackend(std::move(done),
              [key, value](SecureStorageService& backend, Done answer) { backend.write(key, value, answer); });
  }

  void remove(const QString& key, Done done) override {
    onBackend(std::move(done), [key](SecureStorageService& backend, Done answer) { backend.remove(key, answer); });
  }

  void lookup(const QString& key, Done done) override {
    onBackend(std::move(done), [key](SecureStorageService& backend, Done answer) { backend.lookup(key, answer); });
  }

 private:
  using Call = std::function<void(SecureStorageService& backend, Done answer)>;

  void onBackend(Done done, Call call) {
    m_worker.post([done = Reply::to(std::move(done)), call = std::move(call)](std::function<void()> finished) {
      callBackend(done, finished, call);
    });
  }

  // On the store's thread: answers through `done`, then lets the next operation start.
  static void callBackend(const Done& done, const std::function<void()>& finished, const Call& call) {
    SecureStorageService* backend = keychainBackend();
    if (backend == nullptr) {
      done(Result{Status::noBackend, {}});
      finished();
      return;
    }
    call(*backend, [done, finished](const Result& result) {
      done(result);
      finished();
    });
  }

  KeychainThread m_worker;
};

SecureStorage& service() {
  static SecureStorage instance;
  return instance;
}

}  // namespace

extern "C" void registerSecureStoragePlugin(QuorvikEngine* engine) {
  if (engine == nullptr) return;
  QuorvikPluginRegistrarPublish(QuorvikEngineGetRegistrarForPlugin(engine, kSecureStoragePluginName), &service());
}
