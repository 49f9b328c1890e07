#include "auth/credential_store.h"
#include "core/native_plugins.h"
#include "core/panel_endpoint.h"
#include "core/panel_error.h"

#include <boost/json.hpp>

#include "support/memory_secure_storage.h"
#include "support/run_task.h"

#include <QTest>

#include <memory>

namespace {

using Status = SecureStorageService::Status;
const QString kKey = QString::fromLatin1(CredentialStore::kEntryKey);

// JSON text written with ' for ", to keep the literals readable.
QString J(const char* text) { return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"')); }

StoredConnection connection() {
  StoredConnection::Fields f;
  f.baseUrl = PanelEndpoint::parse(QStringLiteral("https://panel.example.com")).value();
  f.kind = ConnectionKind::account;
  f.username = QStringLiteral("admin");
  f.password = QStringLiteral("secret");
  f.accessToken = QStringLiteral("token");
  f.accessTokenExpiresAt = QDateTime::fromMSecsSinceEpoch(1700000000000);
  return StoredConnection(f);
}

// The PanelError a task failed with, or nothing when it did not fail with one.
template <typename T>
std::optional<PanelError> failureOf(QCoro::Task<T> task) {
  return runTask(std::move(task)).error;
}

// What a task gave; a test failure when it failed or did not finish.
template <typename T>
T valueOf(QCoro::Task<T> task) {
  auto outcome = runTask(std::move(task));
  if (!outcome.succeeded()) {
    QTest::qFail("the task failed or did not finish", __FILE__, __LINE__);
    return T{};
  }
  return std::move(*outcome.value);
}

void finish(QCoro::Task<> task) {
  if (!runTask(std::move(task)).succeeded()) QTest::qFail("the task failed or did not finish", __FILE__, __LINE__);
}

}  // namespace

class CredentialStoreTest : public QObject {
  Q_OBJECT
  std::shared_ptr<MemorySecureStorage> m_memory;
  std::unique_ptr<CredentialStore> m_store;

 private Q_SLOTS:
  void init() {
    NativePlugins::setLookup(nullptr);
    m_memory = std::make_shared<MemorySecureStorage>();
    m_store = std::make_unique<CredentialStore>(m_memory);
  }

  void savesLoadsAndClears() {
    QVERIFY(!valueOf(m_store->load()).has_value());
    finish(m_store->save(connection()));
    const std::optional<QString> text = m_memory->value(kKey);
    QVERIFY(text.has_value());
    QCOMPARE(boost::json::parse(text->toStdString()).as_object(), connection().toJson());
    const auto loaded = valueOf(m_store->load());
    QVERIFY(loaded.has_value());
    QCOMPARE(*loaded == connection(), true);

    finish(m_store->clear());
    QVERIFY(!m_memory->value(kKey).has_value());
    QVERIFY(!valueOf(m_store->load()).has_value());
    finish(m_store->clear());  // nothing to delete is done too
  }

  // A save followed at once by a clear ends with no entry: the store keeps call order.
  void keepsCallOrder() {
    auto save = m_store->save(connection());
    auto clear = m_store->clear();
    finish(std::move(save));
    finish(std::move(clear));
    QVERIFY(!m_memory->value(kKey).has_value());
  }

  void unreadableEntryIsNoEntryAndStays_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("not JSON") << "{not json";
    QTest::newRow("an array") << "[1,2]";
    QTest::newRow("a text") << "\"x\"";
    QTest::newRow("invalid connection") << J("{'baseUrl':'https://p.example','kind':'account','password':''}");
    QTest::newRow("username a number") << J(
        "{'baseUrl':'https://p.example','kind':'account','password':'pw','username':1}");
    QTest::newRow("expiry out of range") << J(
        "{'baseUrl':'https://p.example','kind':'account','password':'pw','accessTokenExpiresAt':9999999999999999}");
  }
  void unreadableEntryIsNoEntryAndStays() {
    QFETCH(QString, text);
    m_memory->setValue(kKey, text);
    QVERIFY(!valueOf(m_store->load()).has_value());
    QCOMPARE(m_memory->value(kKey), std::optional<QString>(text));
    QCOMPARE(m_memory->changeCount(), 0);
  }

  void storageFailures_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no backend") << int(Status::noBackend) << "系统没有可用的安全存储（钥匙串服务）";
    QTest::newRow("locked") << int(Status::accessDenied) << "系统安全存储已锁定或拒绝了访问";
    QTest::newRow("other") << int(Status::failed) << "系统安全存储出错";
  }
  // Loading never fails; saving and clearing pass the failure on with a message that says what failed.
  void storageFailures() {
    QFETCH(int, status);
    QFETCH(QString, reason);
    m_memory->setValue(kKey, QString::fromStdString(boost::json::serialize(connection().toJson())));
    m_memory->setFailure(static_cast<Status>(status));
    QVERIFY(!valueOf(m_store->load()).has_value());

    std::optional<PanelError> e = failureOf(m_store->save(connection()));
    QVERIFY(e.has_value());
    QCOMPARE(e->kind(), PanelErrorKind::rejected);
    QCOMPARE(e->message(), "无法安全保存登录信息：" + reason);
    e = failureOf(m_store->clear());
    QVERIFY(e.has_value());
    QCOMPARE(e->message(), "无法删除已保存的登录信息：" + reason);
  }

  // Without the plug-in's service nothing can be kept: saving fails, loading gives nothing.
  void withoutPluginNothingIsKept() {
    CredentialStore store;  // the platform's store, through the plug-in that no host registered here
    const std::optional<PanelError> e = failureOf(store.save(connection()));
    QVERIFY(e.has_value());
    QCOMPARE(e->message(), QStringLiteral("无法安全保存登录信息：系统没有可用的安全存储（钥匙串服务）"));
    QVERIFY(!valueOf(store.load()).has_value());
    QVERIFY(failureOf(store.clear()).has_value());
  }
};

QTEST_GUILESS_MAIN(CredentialStoreTest)
#include "test_credential_store.moc"
