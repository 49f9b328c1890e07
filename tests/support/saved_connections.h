#pragma once

#include "auth/models.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

// The saved connections tests start from; change single fields where a test needs other values.
namespace saved_connections {

// An account signed in as "root" with password "secret" and a token that expires at `expiresAt`.
inline StoredConnection::Fields accountFields(const QUrl& baseUrl, std::optional<QDateTime> expiresAt = std::nullopt,
                                              const QString& token = QStringLiteral("saved-token")) {
  StoredConnection::Fields fields;
  fields.baseUrl = baseUrl;
  fields.kind = ConnectionKind::account;
  fields.username = QStringLiteral("root");
  fields.password = QStringLiteral("secret");
  fields.displayName = QStringLiteral("root");
  fields.accessToken = token;
  fields.accessTokenExpiresAt = expiresAt;
  return fields;
}

// A paired device "desk" with id 7 and device token "dev-token".
inline StoredConnection::Fields deviceFields(const QUrl& baseUrl,
                                             std::optional<QString> scope = QStringLiteral("full")) {
  StoredConnection::Fields fields;
  fields.baseUrl = baseUrl;
  fields.kind = ConnectionKind::device;
  fields.deviceId = QStringLiteral("7");
  fields.deviceToken = QStringLiteral("dev-token");
  fields.deviceName = QStringLiteral("desk");
  fields.accessScope = std::move(scope);
  return fields;
}

}  // namespace saved_connections
