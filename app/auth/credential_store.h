#pragma once

#include "auth/models.h"
#include "core/panel_error.h"
#include "secure_storage_plugin.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

// Secure per-user storage of string values under string keys. Operations take effect in the order they
// are called. Failures are PanelErrors (kind rejected) whose message says what could not be done.
class SecureStorage {
 public:
  virtual ~SecureStorage() = default;
  // Nothing when no value is kept under the key.
  virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
  virtual QCoro::Task<> write(QString key, QString value) = 0;
  // Removing a key that holds nothing succeeds.
  virtual QCoro::Task<> remove(QString key) = 0;
  // Like read, for a caller to whom a locked store and a missing value mean the same; it may then
  // answer nothing for a value the store hides, at less cost.
  virtual QCoro::Task<std::optional<QString>> lookup(QString key) { return read(std::move(key)); }

  enum class Operation { read, write, remove };
  // The failure every store reports when `operation` ended with `status`.
  static PanelError failure(Operation operation, SecureStorageService::Status status);
};

// The platform's secure storage, through the service of the secure-storage plug-in that the host
// registered with the engine. Without that service, or without a secure backend behind it, every
// operation fails; nothing is ever kept anywhere else.
class PluginSecureStorage final : public SecureStorage {
 public:
  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<> write(QString key, QString value) override;
  QCoro::Task<> remove(QString key) override;
  QCoro::Task<std::optional<QString>> lookup(QString key) override;
};

// Keeps the one saved connection, as JSON text under kEntryKey in secure storage.
class CredentialStore {
 public:
  static constexpr char kEntryKey[] = "quorvik.connection.v1";

  // Over the platform's secure storage unless given another.
  explicit CredentialStore(std::shared_ptr<SecureStorage> storage = std::make_shared<PluginSecureStorage>());

  // The saved connection, or nothing when there is none or it cannot be read for whatever reason
  // (the entry itself is left alone). Never fails.
  QCoro::Task<std::optional<StoredConnection>> load() const;
  // Replaces the entry; storage failures pass to the caller.
  QCoro::Task<> save(StoredConnection connection) const;
  // Deletes the entry (done when there is none); storage failures pass to the caller.
  QCoro::Task<> clear() const;

  const std::shared_ptr<SecureStorage>& storage() const { return m_storage; }

 private:
  std::shared_ptr<SecureStorage> m_storage;
};
