#pragma once

#include "auth/device_meta.h"
#include "auth/models.h"
#include "core/panel_error.h"

#include <boost/json/object.hpp>

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

class PanelHttp;
struct PanelEnvelope;

// A password login that went through.
struct LoginSucceeded {
  QString accessToken;  // non-empty
  QDateTime expiresAt;
  QString displayName;
};

// A password login that waits for its two-factor code.
struct LoginNeedsTwoFactor {
  QString tempToken;  // non-empty; sent back with the code
};

using LoginResult = std::variant<LoginSucceeded, LoginNeedsTwoFactor>;

// The long-lived credential a redeemed pairing code gives.
struct DeviceCredential {
  QString deviceId;
  QString deviceToken;  // trimmed, non-empty
  std::optional<QString> deviceName;
  std::optional<QString> accessScope;  // as the panel sent it
};

// A short-lived session of a paired device.
struct DeviceSession {
  QString accessToken;  // trimmed, non-empty
  QDateTime expiresAt;
  std::optional<QString> accessScope;  // as the panel sent it
};

// What AuthApi reads from the machine; tests replace it.
struct AuthApiEnvironment {
  std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
  std::function<DeviceMeta()> deviceMeta = [] { return DeviceMeta::current(); };
};

// The panel's sign-in and pairing requests, over a borrowed PanelHttp. None of them carries an access
// token. Every failure is a PanelError whose message is shown to the user unchanged. Keeps no state:
// a request may outlive the AuthApi that started it.
class AuthApi {
 public:
  using Environment = AuthApiEnvironment;

  explicit AuthApi(PanelHttp* http, Environment environment = {});

  // POST "login".
  QCoro::Task<LoginResult> login(QString username, QString password) const;
  // POST "verify-2fa"; an answer that asks for a second step again is incompatible.
  QCoro::Task<LoginSucceeded> verifyTwoFactor(QString tempToken, QString code) const;
  // POST "api/app/v1/connections/pairing-codes/actions/redeem" with this device's description.
  QCoro::Task<DeviceCredential> redeemPairing(QString pairingCode) const;
  // POST "api/app/v1/connections/devices/actions/session".
  QCoro::Task<DeviceSession> mintDeviceSession(QString deviceToken) const;

  // Reads a pairing text (a JSON object from the panel's web interface); fails with kind rejected and
  // the message of the first check that fails. The code must expire strictly after `now`.
  static PairingPayload parsePairingText(const QString& text, const QDateTime& now = QDateTime::currentDateTime());
  // A pasted pairing input without the blanks around it; a byte-order mark counts as a blank.
  static QString trimPairingInput(const QString& text);

 private:
  // The coroutines take what they need as arguments, never the AuthApi itself.
  static QCoro::Task<LoginResult> sendLogin(QPointer<PanelHttp> http, std::function<QDateTime()> now, QString path,
                                            boost::json::object body);
  static QCoro::Task<LoginSucceeded> sendVerification(QPointer<PanelHttp> http, std::function<QDateTime()> now,
                                                      boost::json::object body);
  static QCoro::Task<DeviceCredential> sendRedeem(QPointer<PanelHttp> http, std::function<DeviceMeta()> deviceMeta,
                                                  QString pairingCode);
  static QCoro::Task<DeviceSession> sendSession(QPointer<PanelHttp> http, std::function<QDateTime()> now,
                                                boost::json::object body);
  // Runs a request of the pairing family and maps its failures through the error-code table.
  static QCoro::Task<PanelEnvelope> pairingCall(QPointer<PanelHttp> http, QString path, boost::json::object body);
  static PanelError mapPairingError(const std::optional<QString>& code, std::optional<int> status,
                                    const PanelError& error);
  static LoginResult parseLogin(const PanelEnvelope& envelope, const QDateTime& now);
  static std::optional<QDateTime> parseExpiresAt(const boost::json::value* value);

  QPointer<PanelHttp> m_http;
  Environment m_environment;
};
