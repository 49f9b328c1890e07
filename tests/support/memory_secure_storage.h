#pragma once

#include "auth/credential_store.h"

#include <QHash>
#include <QString>

#include <optional>

// Values in memory, for tests. Each operation takes effect when it is called and completes on a later
// turn of the event loop, as the real store does. `setFailure` makes every operation fail as the real
// store fails with that status.
class MemorySecureStorage final : public SecureStorage {
 public:
  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<> write(QString key, QString value) override;
  QCoro::Task<> remove(QString key) override;

  std::optional<QString> value(const QString& key) const;
  void setValue(const QString& key, const QString& value) { m_values.insert(key, value); }
  void setFailure(std::optional<SecureStorageService::Status> status) { m_failure = status; }
  // How many writes and removes were asked for, failed ones included.
  int changeCount() const { return m_changes; }

 private:
  QHash<QString, QString> m_values;
  std::optional<SecureStorageService::Status> m_failure;
  int m_changes = 0;
};
