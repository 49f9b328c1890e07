#include "auth/credential_store.h"

#include "core/json_text.h"
#include "core/native_plugins.h"
#include "core/panel_error.h"

#include <boost/json/serialize.hpp>

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>

#include <utility>

namespace {

using Status = SecureStorageService::Status;
using Result = SecureStorageService::Result;

using Operation = SecureStorage::Operation;

}  // namespace

PanelError SecureStorage::failure(Operation operation, Status status) {
  QString what;
  switch (operation) {
    case Operation::read: what = QStringLiteral("无法读取已保存的登录信息："); break;
    case Operation::write: what = QStringLiteral("无法安全保存登录信息："); break;
    case Operation::remove: what = QStringLiteral("无法删除已保存的登录信息："); break;
  }
  switch (status) {
    case Status::noBackend: what += QStringLiteral("系统没有可用的安全存储（钥匙串服务）"); break;
    case Status::accessDenied: what += QStringLiteral("系统安全存储已锁定或拒绝了访问"); break;
    default: what += QStringLiteral("系统安全存储出错"); break;
  }
  return PanelError(PanelErrorKind::rejected, what);
}

namespace {

// One call of the plug-in's service, awaited. The service answers through a callback; a callback that
// is dropped unanswered counts as a failure.
// A read that need not tell a locked store from a missing value looks the value up instead.
QCoro::Task<Result> callService(Operation operation, QString key, QString value = {}, bool lookup = false) {
  auto* service = static_cast<SecureStorageService*>(NativePlugins::find(kSecureStoragePluginName));
  if (service == nullptr) throw SecureStorage::failure(operation, Status::noBackend);
  auto outcome = std::make_shared<std::optional<Result>>();
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  const QFuture<void> answered = promise->future();
  SecureStorageService::Done done = [outcome, promise](const Result& result) {
    *outcome = result;
    promise->finish();
  };
  switch (operation) {
    case Operation::read:
      if (lookup) {
        service->lookup(key, std::move(done));
      } else {
        service->read(key, std::move(done));
      }
      break;
    case Operation::write: service->write(key, value, std::move(done)); break;
    case Operation::remove: service->remove(key, std::move(done)); break;
  }
  co_await answered;
  if (!outcome->has_value()) throw SecureStorage::failure(operation, Status::failed);
  co_return **outcome;
}

}  // namespace

// Each awaited task is a named local: GCC 12 mishandles temporaries inside a co_await expression.
namespace {
QCoro::Task<std::optional<QString>> readValue(QString key, bool lookup) {
  QCoro::Task<Result> call = callService(Operation::read, std::move(key), {}, lookup);
  const Result result = co_await std::move(call);
  if (result.status == Status::notFound) co_return std::nullopt;
  if (result.status != Status::ok) throw SecureStorage::failure(Operation::read, result.status);
  co_return result.value;
}
}  // namespace

QCoro::Task<std::optional<QString>> PluginSecureStorage::read(QString key) {
  QCoro::Task<std::optional<QString>> reading = readValue(std::move(key), false);
  co_return co_await std::move(reading);
}

QCoro::Task<std::optional<QString>> PluginSecureStorage::lookup(QString key) {
  QCoro::Task<std::optional<QString>> reading = readValue(std::move(key), true);
  co_return co_await std::move(reading);
}

QCoro::Task<> PluginSecureStorage::write(QString key, QString value) {
  QCoro::Task<Result> call = callService(Operation::write, std::move(key), std::move(value));
  const Result result = co_await std::move(call);
  if (result.status != Status::ok) throw SecureStorage::failure(Operation::write, result.status);
}

QCoro::Task<> PluginSecureStorage::remove(QString key) {
  QCoro::Task<Result> call = callService(Operation::remove, std::move(key));
  const Result result = co_await std::move(call);
  if (result.status != Status::ok && result.status != Status::notFound)
    throw SecureStorage::failure(Operation::remove, result.status);
}

CredentialStore::CredentialStore(std::shared_ptr<SecureStorage> storage) : m_storage(std::move(storage)) {}

QCoro::Task<std::optional<StoredConnection>> CredentialStore::load() const {
  // The store may go away while this waits; the storage it reads from may not.
  const std::shared_ptr<SecureStorage> storage = m_storage;
  try {
    // A locked store and a missing entry both start the client at the connect screen: one request.
    QCoro::Task<std::optional<QString>> read = storage->lookup(QString::fromLatin1(kEntryKey));
    const std::optional<QString> text = co_await std::move(read);
    if (!text) co_return std::nullopt;
    const std::optional<boost::json::object> json = JsonText::parseObject(text->toUtf8());
    if (!json) co_return std::nullopt;
    co_return StoredConnection::fromJson(*json);
  } catch (...) {
    // An entry that cannot be read is no entry: the client starts at the connect screen.
    co_return std::nullopt;
  }
}

QCoro::Task<> CredentialStore::save(StoredConnection connection) const {
  const std::shared_ptr<SecureStorage> storage = m_storage;
  const std::string text = boost::json::serialize(connection.toJson());
  QCoro::Task<> write = storage->write(QString::fromLatin1(kEntryKey), JsonText::toQString(text));
  co_await std::move(write);
}

QCoro::Task<> CredentialStore::clear() const {
  const std::shared_ptr<SecureStorage> storage = m_storage;
  QCoro::Task<> remove = storage->remove(QString::fromLatin1(kEntryKey));
  co_await std::move(remove);
}
