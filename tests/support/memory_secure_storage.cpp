/*
 * Keeps an in-memory SecureStorage. Each operation applies its change and captures the failure
 * setting at the call. It then waits for a zero-length timer before returning or throwing, so
 * callers always resume from a later event-loop turn.
 */
#include "memory_secure_storage.h"

#include <QCoro/QCoroTimer>

#include <chrono>

namespace {

using Status = SecureStorageService::Status;
using Operation = SecureStorage::Operation;

// A zero-millisecond sleep is enough to defer to a later event-loop turn.
QCoro::Task<> laterTurn() {
  QCoro::Task<> sleep = QCoro::sleepFor(std::chrono::milliseconds(0));
  co_await std::move(sleep);
}

}  // namespace

QCoro::Task<std::optional<QString>> MemorySecureStorage::read(QString key) {
  // The failure and the value are captured at the call, so a setFailure or write made before
  // completion does not change this read's result.
  const std::optional<Status> failure = m_failure;
  const std::optional<QString> found = value(key);
  QCoro::Task<> later = laterTurn();
  co_await std::move(later);
  if (failure) throw SecureStorage::failure(Operation::read, *failure);
  co_return found;
}

QCoro::Task<> MemorySecureStorage::write(QString key, QString value) {
  // The change is counted before the failure check, so failed attempts count too.
  ++m_changes;
  const std::optional<Status> failure = m_failure;
  // A failing write leaves the stored values unchanged.
  if (!failure) m_values.insert(key, value);
  QCoro::Task<> later = laterTurn();
  co_await std::move(later);
  if (failure) throw SecureStorage::failure(Operation::write, *failure);
}

QCoro::Task<> MemorySecureStorage::remove(QString key) {
  ++m_changes;
  const std::optional<Status> failure = m_failure;
  if (!failure) m_values.remove(key);
  QCoro::Task<> later = laterTurn();
  co_await std::move(later);
  if (failure) throw SecureStorage::failure(Operation::remove, *failure);
}

std::optional<QString> MemorySecureStorage::value(const QString& key) const {
  const auto it = m_values.constFind(key);
  if (it == m_values.constEnd()) return std::nullopt;
  return *it;
}
