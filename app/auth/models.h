#pragma once

#include <boost/json/object.hpp>

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

// How a saved connection signed in.
enum class ConnectionKind {
  account,  // the panel's administrator user name and password
  device,   // paired as a device
};

// "account" or "device": the bare name the saved JSON uses.
QString connectionKindName(ConnectionKind kind);
// "ConnectionKind.account" or "ConnectionKind.device".
QString toString(ConnectionKind kind);

// The one panel connection the client remembers between runs. Immutable; built from its fields.
class StoredConnection {
 public:
  struct Fields {
    QUrl baseUrl;  // normalised by PanelEndpoint::parse
    bool allowsInsecureTls = false;
    ConnectionKind kind = ConnectionKind::account;
    std::optional<QString> username;
    std::optional<QString> password;  // kept for silent renewal of the access token
    std::optional<QString> displayName;
    std::optional<QString> accessToken;
    std::optional<QDateTime> accessTokenExpiresAt;
    std::optional<QString> deviceId;
    std::optional<QString> deviceToken;
    std::optional<QString> deviceName;
    std::optional<QString> accessScope;  // as the panel sent it

    friend bool operator==(const Fields&, const Fields&) = default;
  };

  // What copyWith replaces; a member left empty keeps the old value, so nothing is ever cleared.
  struct Changes {
    std::optional<QString> accessScope{};
    std::optional<QString> accessToken{};
    std::optional<QDateTime> accessTokenExpiresAt{};
    std::optional<QString> displayName{};
  };

  explicit StoredConnection(Fields fields);

  const QUrl& baseUrl() const { return m_f.baseUrl; }
  bool allowsInsecureTls() const { return m_f.allowsInsecureTls; }
  ConnectionKind kind() const { return m_f.kind; }
  const std::optional<QString>& username() const { return m_f.username; }
  const std::optional<QString>& password() const { return m_f.password; }
  const std::optional<QString>& displayName() const { return m_f.displayName; }
  const std::optional<QString>& accessToken() const { return m_f.accessToken; }
  const std::optional<QDateTime>& accessTokenExpiresAt() const { return m_f.accessTokenExpiresAt; }
  const std::optional<QString>& deviceId() const { return m_f.deviceId; }
  const std::optional<QString>& deviceToken() const { return m_f.deviceToken; }
  const std::optional<QString>& deviceName() const { return m_f.deviceName; }
  const std::optional<QString>& accessScope() const { return m_f.accessScope; }
  const Fields& fields() const { return m_f; }

  // An account, or a device whose scope, trimmed and in lower case, is "full".
  bool hasFullAccess() const;
  // A device whose scope is exactly "readonly" (not trimmed, same case). " readonly" or "READONLY" is
  // therefore neither read-only nor full, like a device without a scope.
  bool isReadonly() const;

  // The saved form: every key in a fixed order, absent values as null, "v": 1.
  boost::json::object toJson() const;
  // Nothing unless the object is a valid saved connection (see the checks in the source).
  static std::optional<StoredConnection> fromJson(const boost::json::object& json);

  StoredConnection copyWith(const Changes& changes) const;

  friend bool operator==(const StoredConnection& a, const StoredConnection& b) { return a.m_f == b.m_f; }

 private:
  Fields m_f;
};

// The connection's identity: base URL, kind name and device id ("null" when absent) joined with "|".
QString connectionIdentity(const StoredConnection& connection);

// A pairing text's content: where the panel is and the one-time code to redeem there.
struct PairingPayload {
  QUrl panelBaseUrl;
  QString pairingCode;  // trimmed, non-empty

  friend bool operator==(const PairingPayload&, const PairingPayload&) = default;
};
