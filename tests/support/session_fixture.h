/*
 * Fixture owns the fake panel, the shared in-memory storage and the session controller, and
 * makeSession wires a controller to that storage, to a clock that reads the `now` field and to a
 * fixed device description. Tests move time by assigning `now`. The account and device helpers
 * build saved connections at the fake panel's address; save and saved go through CredentialStore
 * over the same storage the session uses, and connectWith chains save and restore. The answer
 * builders make the JSON bodies for the routes named by the k constants.
 */
#pragma once

// What the session tests share: a session over in-memory secure storage, a clock the test sets, a
// fixed device description and a loopback fake panel with the sign-in answers.

#include "auth/credential_store.h"
#include "auth/session_controller.h"

#include "support/fake_panel.h"
#include "support/memory_secure_storage.h"
#include "support/run_task.h"
#include "support/saved_connections.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

// QTest prints a SessionPhase in failed comparisons by its text; qstrdup gives the heap copy that
// QTest frees with delete[].
template <>
inline char* QTest::toString(const SessionPhase& phase) {
  return qstrdup(sessionPhaseText(phase).toLatin1().constData());
}

namespace session_test {

inline FakeAnswer jsonAnswer(int status, boost::json::object body) { return FakeAnswer::json(status, body); }

// A sign-in success: status 1 with the access token, its lifetime in seconds and the user name.
inline FakeAnswer loginOk(const char* token, int expiresIn = 3600, const char* user = "root") {
  return jsonAnswer(
      200,
      {{"status", 1}, {"data", {{"accessToken", token}, {"expiresIn", expiresIn}, {"user", {{"username", user}}}}}});
}
// The first step of a two-factor sign-in: no token yet, only a temporary one for the verify route.
inline FakeAnswer loginNeedsCode(const char* tempToken = "tmp") {
  return jsonAnswer(200, {{"status", 1}, {"data", {{"requireTwoFactor", true}, {"tempToken", tempToken}}}});
}
// A refusal still comes with HTTP 200; only success false and the message mark it.
inline FakeAnswer refused(const char* message) { return jsonAnswer(200, {{"success", false}, {"message", message}}); }
// The device token arrives with spaces around "dev-token", and the device id is a number.
inline FakeAnswer redeemOk(const char* scope = "full") {
  return jsonAnswer(
      200,
      {{"success", true},
       {"data",
        {{"deviceToken", " dev-token "}, {"device", {{"id", 7}, {"deviceName", "desk"}, {"accessScope", scope}}}}}});
}
inline FakeAnswer deviceSession(const char* token, const char* scope, int expiresIn = 600) {
  boost::json::object data{{"session", {{"accessToken", token}, {"expiresIn", expiresIn}}}};
  // A null scope leaves accessScope out of the answer entirely.
  if (scope) data["accessScope"] = scope;
  return jsonAnswer(200, {{"success", true}, {"data", data}});
}

inline const char* kLogin = "/login";
inline const char* kVerify = "/verify-2fa";
inline const char* kRedeem = "/api/app/v1/connections/pairing-codes/actions/redeem";
inline const char* kDeviceSession = "/api/app/v1/connections/devices/actions/session";

class Fixture {
 public:
  Fixture() {
    panel = std::make_unique<FakePanel>();
    listening = panel->listen();
    // A fixed start time; the session reads it through options.clock on every call, so later
    // assignments take effect at once.
    now = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    session = makeSession();
  }
  // Resets in this order so the session is destroyed before the fake panel it was built against.
  ~Fixture() {
    session.reset();
    panel.reset();
  }

  std::unique_ptr<SessionController> makeSession(
      std::function<QCoro::Task<std::unique_ptr<ExperiencePanel>>()> startExperience = {}) {
    SessionController::Options options;
    options.storage = storage;
    // Captures `this`, so a session made here must not outlive the Fixture.
    options.clock = [this] { return now; };
    options.deviceMeta = [] {
      return DeviceMeta(QStringLiteral("desk"), QStringLiteral("Linux"), QStringLiteral("0.1.0"),
                        QStringLiteral("00112233445566778899aabbccddeeff"));
    };
    // Empty by default, which is what the constructor's session gets.
    options.startExperience = std::move(startExperience);
    return std::make_unique<SessionController>(std::move(options));
  }

  QString address() const { return panel->baseUrl().toString(); }

  StoredConnection account(std::optional<QDateTime> expiresAt, const char* token = "saved-token") const {
    return StoredConnection(saved_connections::accountFields(panel->baseUrl(), expiresAt, QString::fromLatin1(token)));
  }
  StoredConnection device(std::optional<QString> scope = QStringLiteral("full")) const {
    return StoredConnection(saved_connections::deviceFields(panel->baseUrl(), std::move(scope)));
  }

  std::optional<StoredConnection> saved() const {
    // A task that yields no value and an empty store both come back as nullopt.
    return runTask(CredentialStore(storage).load()).value.value_or(std::nullopt);
  }
  void save(const StoredConnection& connection) const { runTask(CredentialStore(storage).save(connection)); }

  // Saves the connection and restores it, so the session is connected with it.
  bool connectWith(const StoredConnection& connection) {
    save(connection);
    runTask(session->restore());
    // True only when restore ended in the connected phase; any other phase gives false.
    return session->phase() == SessionPhase::connected;
  }

  // Initialised before the constructor body, so the first makeSession already sees it.
  std::shared_ptr<MemorySecureStorage> storage = std::make_shared<MemorySecureStorage>();
  std::unique_ptr<FakePanel> panel;
  bool listening = false;
  QDateTime now;
  std::unique_ptr<SessionController> session;
};

}  // namespace session_test
