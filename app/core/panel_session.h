#pragma once

#include "core/panel_error.h"

#include <QCoro/QCoroTask>

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

class PanelHttp;

// What feature code may know of the current connection, without the saved credentials.
struct PanelConnectionInfo {
  QUrl baseUrl;
  bool allowsInsecureTls = false;
  bool hasFullAccess = false;  // an account, or a device with scope "full"
  bool isReadonly = false;     // a device with scope "readonly"
  bool isDevice = false;
  std::optional<QString> accessScope;  // a device's scope as the panel sent it; nothing for an account
  QString identity;                    // base URL, kind and device id joined with "|"
  std::optional<QString> username;     // an account's user name

  friend bool operator==(const PanelConnectionInfo&, const PanelConnectionInfo&) = default;
};

// The session as core and feature code see it. SessionController implements it; the assistant's bound
// session and test doubles do too. `changed` follows the session's own change notification.
class PanelSession : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  // The current connection's client. Throws when there is no connection; borrowers hold it by QPointer.
  virtual PanelHttp& http() const = 0;
  // An access token for the current connection; fails with PanelError(expired) while not connected.
  virtual QCoro::Task<QString> bearerToken(bool force = false) = 0;
  // A refused token (expired or revoked) after the one forced retry.
  virtual QCoro::Task<> reportUnauthorized(PanelError error) = 0;

  // The phase is `connected` (and so a connection is present).
  virtual bool isConnected() const { return false; }
  // The current connection, while there is one.
  virtual std::optional<PanelConnectionInfo> connectionInfo() const { return std::nullopt; }
  // The session runs the simulated panel.
  virtual bool isDemo() const { return false; }

 Q_SIGNALS:
  void changed();
};
