#pragma once

#include "auth/credential_store.h"
#include "auth/device_meta.h"
#include "auth/models.h"
#include "core/panel_error.h"
#include "core/panel_http.h"
#include "core/panel_session.h"

#include <QCoro/QCoroTask>

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class AuthApi;
class ExperiencePanel;
struct LoginSucceeded;

// The session's phases, in the order the root view chooses its page by.
enum class SessionPhase {
  restoring,   // start-up, before the saved entry has been read
  signedOut,   // no connection: the connect screen
  connecting,  // a sign-in, pairing or demonstration start is running
  twoFactor,   // a password sign-in waits for its two-factor code
  connected,   // a connection is active
};

// "SessionPhase." followed by the value's name.
QString sessionPhaseText(SessionPhase phase);

// Reading SessionController::http while there is no connection: a usage failure, not a panel failure.
class SessionNotConnected : public std::logic_error {
 public:
  SessionNotConnected() : std::logic_error("the session has no panel connection") {}
};

// Demonstration mode signs in to its own loopback panel with this one value as user name and password;
// the simulated panel reads neither.
inline constexpr QStringView kExperienceAccount = u"zephyrlunt";

// The one observable holder of the signed-in state: phase, current connection and its PanelHttp, the
// connect screen's message, a two-factor sign-in waiting for its code, the device session, the token
// refresh in flight and the running demonstration panel. `changed` is emitted on every phase set (also
// to the same phase), on the empty-code message of the two-factor step and when a device's access scope
// changes; never on token renewals.
//
// The sign-in operations report every failure through `phase` and `error` and never fail themselves.
// Work that a newer attempt, a sign-out or the end of the session superseded is dropped.
class SessionController : public PanelSession {
  Q_OBJECT
 public:
  // What tests replace; an empty member takes the real thing.
  struct Options {
    std::shared_ptr<SecureStorage> storage;  // the platform's secure storage
    std::function<QDateTime()> clock;        // the current local time (token expiry, pairing texts)
    std::function<DeviceMeta()> deviceMeta;  // this device's description for pairing: DeviceMeta::current
    std::function<QCoro::Task<std::unique_ptr<ExperiencePanel>>()> startExperience;  // ExperiencePanel::start
    PanelHttpOptions httpOptions;  // time limits of every PanelHttp the session makes
  };

  explicit SessionController(QObject* parent = nullptr);
  explicit SessionController(Options options, QObject* parent = nullptr);
  ~SessionController() override;

  SessionPhase phase() const { return m_phase; }
  const std::optional<StoredConnection>& connection() const { return m_connection; }
  const std::optional<QString>& error() const { return m_error; }
  // The running simulated panel; set exactly in demonstration mode.
  ExperiencePanel* demoPanel() const { return m_demoPanel.get(); }

  // The current connection's client; a new object for each activated connection. Borrowers hold it by
  // QPointer and never close it. Throws SessionNotConnected when there is no connection.
  PanelHttp& http() const override;
  // An access token for the current connection: the cached one while it is valid for more than 30 s
  // (unless `force`), otherwise the one shared refresh (a forced call joins a running one too). Fails with
  // PanelError(expired, "尚未连接面板") while not connected.
  QCoro::Task<QString> bearerToken(bool force = false) override;
  // While connected, `revoked` and `expired` end the session with their message; anything else is ignored.
  QCoro::Task<> reportUnauthorized(PanelError error) override;
  bool isConnected() const override;
  std::optional<PanelConnectionInfo> connectionInfo() const override;
  bool isDemo() const override { return m_demoPanel != nullptr; }

  // Stops change notification for good (the listeners are released).
  virtual void dispose();

  // Reads the saved connection: connected with it, or signed out without one. Sends nothing.
  QCoro::Task<> restore();
  QCoro::Task<> connectWithPassword(QString address, bool allowsInsecureTls, QString username, QString password);
  QCoro::Task<> verifyTwoFactor(QString code);
  QCoro::Task<> cancelTwoFactor();
  // `input` is a pairing text (starting with "{", whose own address is used) or a one-time code that needs
  // the typed address.
  QCoro::Task<> connectWithPairing(QString address, bool allowsInsecureTls, QString input);
  QCoro::Task<> enterExperience();
  QCoro::Task<> signOut();

 private:
  struct PendingLogin {
    QUrl baseUrl;
    bool allowsInsecureTls = false;
    QString username;
    QString password;
    QString tempToken;
  };
  struct DeviceToken {
    QString accessToken;
    QDateTime expiresAt;
  };

  void set(SessionPhase phase, bool keepError = false);
  void notify();
  void fail(const QString& message);
  int beginConnecting(bool keepPending = false);
  void activate(const StoredConnection& connection);
  void deactivate();
  bool isCurrent(int generation) const { return generation == m_generation; }
  void ensureCurrent(int generation) const;
  QCoro::Task<> persist(StoredConnection connection);
  QCoro::Task<> saveAccount(int generation, QUrl baseUrl, bool allowsInsecureTls, QString username, QString password,
                            LoginSucceeded login);
  QCoro::Task<> endSession(QString message);
  QCoro::Task<> endSessionIfCurrent(int generation, QString message);
  QCoro::Task<> leaveConnection(bool clearEntry, std::optional<QString> message);
  std::optional<QString> cachedToken() const;
  QFuture<QString> startRefresh();
  QCoro::Task<> runRefresh(std::shared_ptr<QPromise<QString>> promise, StoredConnection connection, int generation);
  QCoro::Task<QString> renewAccount(StoredConnection connection, int generation);
  QCoro::Task<QString> mintDevice(StoredConnection connection, int generation);
  std::unique_ptr<PanelHttp> makeHttp(const QUrl& baseUrl, bool allowsInsecureTls) const;
  AuthApi auth(PanelHttp& http) const;
  QDateTime now() const;

  Options m_options;
  CredentialStore m_store;
  SessionPhase m_phase = SessionPhase::restoring;
  std::optional<StoredConnection> m_connection;
  std::unique_ptr<PanelHttp> m_http;  // present exactly when m_connection is
  std::optional<QString> m_error;
  std::optional<PendingLogin> m_pending;
  std::optional<DeviceToken> m_deviceSession;
  std::optional<QFuture<QString>> m_refresh;
  int m_generation = 0;
  std::unique_ptr<ExperiencePanel> m_demoPanel;
  bool m_disposed = false;
};
