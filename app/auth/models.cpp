/*
 * Converts a saved connection to and from the JSON object that CredentialStore keeps, and answers
 * access questions about it. toJson writes every field, with null for the missing ones and the
 * token expiry as epoch milliseconds. fromJson reads that shape back and rejects the whole entry
 * on any wrongly typed member, on a base URL PanelEndpoint does not accept, on an unknown kind, or
 * when the secret that kind needs is missing. copyWith replaces only the session fields, and
 * connectionIdentity joins base URL, kind and device id into one key.
 */
#include "auth/models.h"

#include "core/epoch_range.h"
#include "core/json_text.h"
#include "core/panel_endpoint.h"

#include <boost/json/value.hpp>

#include <cstdint>
#include <utility>

namespace {

// A text member: absent or null give none; any other non-text makes the whole entry unreadable.
bool readText(const boost::json::object& json, const char* key, std::optional<QString>& out) {
  const boost::json::value* v = json.if_contains(key);
  // The output is left untouched here, so in a fresh Fields it stays empty.
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = JsonText::toQString(v->get_string());
  return true;
}

}  // namespace

QString connectionKindName(ConnectionKind kind) {
  return kind == ConnectionKind::device ? QStringLiteral("device") : QStringLiteral("account");
}

QString toString(ConnectionKind kind) { return QStringLiteral("ConnectionKind.") + connectionKindName(kind); }

StoredConnection::StoredConnection(Fields fields) : m_f(std::move(fields)) {}

bool StoredConnection::hasFullAccess() const {
  if (m_f.kind == ConnectionKind::account) return true;
  // For a device, only a scope that reads "full" after trimming and lower-casing counts, so " Full
  // " qualifies and a missing scope does not.
  return m_f.accessScope && m_f.accessScope->trimmed().toLower() == QLatin1String("full");
}

bool StoredConnection::isReadonly() const {
  // Unlike hasFullAccess, the scope must be exactly "readonly"; " ReadOnly" makes the device
  // neither read-only nor full.
  return m_f.kind == ConnectionKind::device && m_f.accessScope == QStringLiteral("readonly");
}

boost::json::object StoredConnection::toJson() const {
  boost::json::object o;
  // fromJson does not read this marker back.
  o["v"] = 1;
  o["baseUrl"] = JsonText::fromOptional(m_f.baseUrl.toString(QUrl::FullyEncoded));
  o["allowsInsecureTls"] = m_f.allowsInsecureTls;
  o["kind"] = JsonText::fromOptional(connectionKindName(m_f.kind));
  o["username"] = JsonText::fromOptional(m_f.username);
  o["password"] = JsonText::fromOptional(m_f.password);
  o["displayName"] = JsonText::fromOptional(m_f.displayName);
  o["accessToken"] = JsonText::fromOptional(m_f.accessToken);
  // A missing or invalid expiry is written as null, which fromJson reads back as no expiry.
  if (m_f.accessTokenExpiresAt && m_f.accessTokenExpiresAt->isValid())
    o["accessTokenExpiresAt"] = m_f.accessTokenExpiresAt->toMSecsSinceEpoch();
  else o["accessTokenExpiresAt"] = nullptr;
  o["deviceId"] = JsonText::fromOptional(m_f.deviceId);
  o["deviceToken"] = JsonText::fromOptional(m_f.deviceToken);
  o["deviceName"] = JsonText::fromOptional(m_f.deviceName);
  o["accessScope"] = JsonText::fromOptional(m_f.accessScope);
  return o;
}

std::optional<StoredConnection> StoredConnection::fromJson(const boost::json::object& json) {
  Fields f;

  QString baseText;
  // A missing baseUrl leaves an empty text for PanelEndpoint::parse to judge, while one that is
  // not a text rejects the entry.
  if (const boost::json::value* v = json.if_contains("baseUrl")) {
    if (!v->is_string()) return std::nullopt;
    baseText = JsonText::toQString(v->get_string());
  }
  const std::optional<QUrl> base = PanelEndpoint::parse(baseText);
  if (!base) return std::nullopt;
  f.baseUrl = *base;

  const boost::json::value* kind = json.if_contains("kind");
  if (kind == nullptr || !kind->is_string()) return std::nullopt;
  if (kind->get_string() == "account") f.kind = ConnectionKind::account;
  else if (kind->get_string() == "device") f.kind = ConnectionKind::device;
  else return std::nullopt;

  const boost::json::value* insecure = json.if_contains("allowsInsecureTls");
  // Only a JSON true enables it; a missing or non-boolean value gives false rather than rejecting
  // the entry.
  f.allowsInsecureTls = insecure != nullptr && insecure->is_bool() && insecure->get_bool();

  if (!readText(json, "username", f.username) || !readText(json, "password", f.password) ||
      !readText(json, "displayName", f.displayName) || !readText(json, "accessToken", f.accessToken) ||
      !readText(json, "deviceId", f.deviceId) || !readText(json, "deviceToken", f.deviceToken) ||
      !readText(json, "deviceName", f.deviceName) || !readText(json, "accessScope", f.accessScope))
    return std::nullopt;

  // Only a JSON integer is an expiry; a fraction, an exponent or a text gives none, so the first
  // request renews the token. An integer beyond the date range makes the entry unreadable.
  if (const boost::json::value* v = json.if_contains("accessTokenExpiresAt")) {
    if (v->is_uint64()) return std::nullopt;  // only integers above the int64 range land here
    if (v->is_int64()) {
      const std::int64_t ms = v->get_int64();
      // The range is checked before QDateTime is built from the number.
      if (!EpochRange::contains(qint64(ms))) return std::nullopt;
      f.accessTokenExpiresAt = QDateTime::fromMSecsSinceEpoch(ms);
    }
  }

  // An account needs a non-empty password, with blanks counting as content. A device needs a token
  // that is not blank after trimming.
  if (f.kind == ConnectionKind::account && (!f.password || f.password->isEmpty())) return std::nullopt;
  if (f.kind == ConnectionKind::device && (!f.deviceToken || f.deviceToken->trimmed().isEmpty())) return std::nullopt;
  return StoredConnection(std::move(f));
}

StoredConnection StoredConnection::copyWith(const Changes& changes) const {
  Fields f = m_f;
  // A change that holds a value replaces its field and an empty one keeps the old value. Base URL,
  // kind, TLS flag, username, password and the device credentials are always copied unchanged.
  if (changes.accessScope) f.accessScope = changes.accessScope;
  if (changes.accessToken) f.accessToken = changes.accessToken;
  if (changes.accessTokenExpiresAt) f.accessTokenExpiresAt = changes.accessTokenExpiresAt;
  if (changes.displayName) f.displayName = changes.displayName;
  return StoredConnection(std::move(f));
}

QString connectionIdentity(const StoredConnection& connection) {
  // An account connection, which has no device id, ends in "|account|null".
  return connection.baseUrl().toString() + u'|' + connectionKindName(connection.kind()) + u'|' +
         connection.deviceId().value_or(QStringLiteral("null"));
}
