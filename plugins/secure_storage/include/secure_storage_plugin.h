// The secure-storage plug-in: per-user string values under string keys, kept by the platform's own
// secret store (Secret Service on Linux, Credential Manager on Windows), encrypted at rest. The host
// registers it with the engine; the app finds the service under kSecureStoragePluginName. The plug-in
// runs every operation on a thread of its own ("secure storage"), one at a time in the order posted,
// and hands each answer back to the asking thread's event loop.
#pragma once

#include <QString>

#include <functional>
#include <utility>

struct QuorvikEngine;

// The name the service is published under in the engine's plug-in registry.
inline constexpr char kSecureStoragePluginName[] = "quorvik.secure_storage";

// What the app calls. Every operation completes by calling its callback exactly once, on the calling
// thread's event loop (possibly before the operation returns). Nothing is ever written in the clear:
// without a secure backend an operation fails with noBackend.
class SecureStorageService {
 public:
  enum class Status {
    ok,
    notFound,      // no value under the key (read only; a remove of a missing key is ok)
    noBackend,     // no secure store answers (no keyring service, no session bus)
    accessDenied,  // the store is locked or refused access
    failed,        // anything else
  };
  struct Result {
    Status status = Status::failed;
    QString value;  // the value read; empty for every other operation
  };
  using Done = std::function<void(const Result& result)>;

  virtual void read(const QString& key, Done done) = 0;
  virtual void write(const QString& key, const QString& value, Done done) = 0;
  virtual void remove(const QString& key, Done done) = 0;
  // Like read, for a caller to whom a locked store and a missing value mean the same: a value the
  // store hides may then answer notFound, with one request to the store instead of two.
  virtual void lookup(const QString& key, Done done) { read(key, std::move(done)); }

 protected:
  ~SecureStorageService() = default;
};

// Publishes the service with an engine (the host calls it once per engine it creates).
extern "C" __attribute__((visibility("default"))) void registerSecureStoragePlugin(QuorvikEngine* engine);
