/*
 * Performs the panel's sign-in and device-pairing requests and turns their JSON answers into login
 * results, device credentials and device sessions. The public methods only build request bodies
 * and hand the client and the environment's callbacks to coroutines, which post through PanelHttp
 * and parse the envelope. Pairing requests go through pairingCall, which maps failure codes to
 * fixed user texts. Pairing texts pasted by the user are read and checked locally, with no
 * request.
 */
#include "auth/auth_api.h"

#include "core/epoch_range.h"
#include "core/json_text.h"
#include "core/json_writer.h"
#include "core/panel_envelope.h"
#include "core/panel_http.h"
#include "core/user_texts.h"

#include <boost/json/value.hpp>

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace {

// A pairing text's expiry above this counts as milliseconds, at or below it as seconds.
constexpr double kMillisecondsThreshold = 1e11;
// Lifetime of a device session whose answer has no numeric expiresIn.
constexpr double kDefaultSessionSeconds = 300;

// The failure for any answer that lacks, mistypes or empties a value the parse requires.
PanelError incompatible() { return PanelError(PanelErrorKind::format, UserTexts::incompatibleAnswer()); }

// A null object and a missing key both give null, so lookups can be chained through absent
// objects: with no "device" object, member(objectMember(data, "device"), "id") is simply null.
const boost::json::value* member(const boost::json::object* object, const char* key) {
  return object != nullptr ? object->if_contains(key) : nullptr;
}

const boost::json::object* objectMember(const boost::json::object* object, const char* key) {
  const boost::json::value* v = member(object, key);
  return v != nullptr && v->is_object() ? &v->get_object() : nullptr;
}

// A member that is a text; any other type counts as absent.
std::optional<QString> textMember(const boost::json::object* object, const char* key) {
  const boost::json::value* v = member(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return JsonText::toQString(v->get_string());
}

// `now` plus a lifetime in seconds (a JSON number, cut to whole seconds); nothing when the value is no
// number or the moment lies outside the date range. No unchecked double ever reaches an integer.
std::optional<QDateTime> expiryAfter(const QDateTime& now, const boost::json::value& seconds) {
  if (!seconds.is_number()) return std::nullopt;
  // Fractions are cut, not rounded: 299.9 gives 299 seconds.
  const double s = std::trunc(seconds.to_number<double>());
  if (!std::isfinite(s)) return std::nullopt;
  const double ms = static_cast<double>(now.toMSecsSinceEpoch()) + s * 1000.0;
  if (!EpochRange::contains(ms)) return std::nullopt;
  // With the default lifetime this is now.addMSecs(300 * 1000), five minutes after the answer was
  // read.
  return now.addMSecs(static_cast<qint64>(s) * 1000);
}

// The text form of a device id: a text as it is, anything else as its JSON text (42 gives "42").
QString idText(const boost::json::value& id) {
  if (id.is_string()) return JsonText::toQString(id.get_string());
  return QString::fromUtf8(JsonWriter::write(id));
}

// Used when the client object has been destroyed: the caller gets whatever
// PanelHttp::mapTransportError makes of a closed-client error.
[[noreturn]] void clientGone() {
  throw PanelHttp::mapTransportError(std::make_exception_ptr(std::runtime_error("panel client closed")));
}

// An access token goes into the Authorization header of every later request: one with a control
// character (CR or LF above all) would add headers of the panel's choosing, so it is no token.
bool isHeaderSafe(const QString& token) {
  return std::none_of(token.begin(), token.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

// The status of an answer that a fault of the panel gave (5xx): kept on the failure it makes, so a
// renewal can tell it from a refusal of the credentials. Nothing for any other status.
std::optional<int> serverFault(int status) {
  if (status >= 500 && status <= 599) return status;
  return std::nullopt;
}

// Every problem found in a pasted pairing text is a refusal with a fixed text, never a format
// failure.
PanelError pairingTextError(const char* message) {
  return PanelError(PanelErrorKind::rejected, QString::fromUtf8(message));
}

}  // namespace

AuthApi::AuthApi(PanelHttp* http, Environment environment) : m_http(http), m_environment(std::move(environment)) {}

// The password is sent twice, under "password" and "originalPassword"; the answer is either a
// session or a request for a second factor.
QCoro::Task<LoginResult> AuthApi::login(QString username, QString password) const {
  boost::json::object body;
  body["username"] = JsonText::fromQString(username);
  body["password"] = JsonText::fromQString(password);
  body["originalPassword"] = JsonText::fromQString(password);
  return sendLogin(m_http, m_environment.now, QStringLiteral("login"), std::move(body));
}

// The temporary token comes from LoginNeedsTwoFactor; the answer is parsed like a login on the
// path "verify-2fa".
QCoro::Task<LoginSucceeded> AuthApi::verifyTwoFactor(QString tempToken, QString code) const {
  boost::json::object body;
  body["tempToken"] = JsonText::fromQString(tempToken);
  body["code"] = JsonText::fromQString(code);
  return sendVerification(m_http, m_environment.now, std::move(body));
}

QCoro::Task<DeviceCredential> AuthApi::redeemPairing(QString pairingCode) const {
  return sendRedeem(m_http, m_environment.deviceMeta, std::move(pairingCode));
}

QCoro::Task<DeviceSession> AuthApi::mintDeviceSession(QString deviceToken) const {
  boost::json::object body;
  body["deviceToken"] = JsonText::fromQString(deviceToken);
  return sendSession(m_http, m_environment.now, std::move(body));
}

// Each awaited task is a named local: GCC 12 mishandles temporaries inside a co_await expression.
QCoro::Task<LoginResult> AuthApi::sendLogin(QPointer<PanelHttp> http, std::function<QDateTime()> now, QString path,
                                            boost::json::object body) {
  // Checked before the client is first touched, so a destroyed client fails as a transport error.
  if (http.isNull()) clientGone();
  // Failures of the client itself (401 as expired, no JSON, transport) pass on unchanged.
  QCoro::Task<PanelEnvelope> post = http->postJson(std::move(path), std::move(body));
  const PanelEnvelope envelope = co_await std::move(post);
  // `now` is read only after the answer arrived, so the expiry counts from receipt, not from
  // sending.
  co_return parseLogin(envelope, now());
}

QCoro::Task<LoginSucceeded> AuthApi::sendVerification(QPointer<PanelHttp> http, std::function<QDateTime()> now,
                                                      boost::json::object body) {
  QCoro::Task<LoginResult> login =
      sendLogin(std::move(http), std::move(now), QStringLiteral("verify-2fa"), std::move(body));
  const LoginResult result = co_await std::move(login);
  // An answer that asks for a second factor again is treated as incompatible.
  if (const auto* succeeded = std::get_if<LoginSucceeded>(&result)) co_return *succeeded;
  throw incompatible();
}

QCoro::Task<DeviceCredential> AuthApi::sendRedeem(QPointer<PanelHttp> http, std::function<DeviceMeta()> deviceMeta,
                                                  QString pairingCode) {
  // Read once per redeem; its device name is also the fallback for the credential's.
  const DeviceMeta meta = deviceMeta();
  boost::json::object body;
  body["pairingCode"] = JsonText::fromQString(pairingCode);
  body["deviceName"] = JsonText::fromQString(meta.deviceName());
  body["platform"] = JsonText::fromQString(meta.platform());
  // JSON null when the metadata has no version.
  body["appVersion"] = meta.appVersion() ? JsonText::fromQString(*meta.appVersion()) : boost::json::value(nullptr);
  body["sourceType"] = "self_hosted_panel";
  body["clientDeviceId"] = JsonText::fromQString(meta.clientDeviceId());
  QCoro::Task<PanelEnvelope> call = pairingCall(
      std::move(http), QStringLiteral("api/app/v1/connections/pairing-codes/actions/redeem"), std::move(body));
  const PanelEnvelope envelope = co_await std::move(call);

  const boost::json::object* data = envelope.dataMap();
  // Trimmed, so a blank token counts as missing.
  const QString token = textMember(data, "deviceToken").value_or(QString()).trimmed();
  const boost::json::object* device = objectMember(data, "device");
  const boost::json::value* id = member(device, "id");
  // Any non-null id is accepted, 0 and false included; idText turns it into text.
  if (token.isEmpty() || id == nullptr || id->is_null()) throw incompatible();

  DeviceCredential credential;
  credential.deviceId = idText(*id);
  credential.deviceToken = token;
  credential.deviceName = textMember(device, "deviceName").value_or(meta.deviceName());
  // The scope is looked for on the device first, then on the top-level data.
  credential.accessScope = textMember(device, "accessScope");
  if (!credential.accessScope) credential.accessScope = textMember(data, "accessScope");
  co_return credential;
}

QCoro::Task<DeviceSession> AuthApi::sendSession(QPointer<PanelHttp> http, std::function<QDateTime()> now,
                                                boost::json::object body) {
  QCoro::Task<PanelEnvelope> call =
      pairingCall(std::move(http), QStringLiteral("api/app/v1/connections/devices/actions/session"), std::move(body));
  const PanelEnvelope envelope = co_await std::move(call);

  const boost::json::object* data = envelope.dataMap();
  const boost::json::object* session = objectMember(data, "session");
  const QString token = textMember(session, "accessToken").value_or(QString()).trimmed();
  // A token made empty by trimming, or holding a control character, is rejected.
  if (token.isEmpty() || !isHeaderSafe(token)) throw incompatible();

  const QDateTime readAt = now();
  const boost::json::value* lifetime = member(session, "expiresIn");
  std::optional<QDateTime> expiresAt;
  // A numeric expiresIn must give a moment in range or the answer is refused; an absent or
  // non-numeric one falls back to the default lifetime.
  if (lifetime != nullptr && lifetime->is_number()) {
    expiresAt = expiryAfter(readAt, *lifetime);
    if (!expiresAt) throw incompatible();
  } else {
    expiresAt = expiryAfter(readAt, boost::json::value(kDefaultSessionSeconds));
    if (!expiresAt) throw incompatible();
  }

  DeviceSession result;
  result.accessToken = token;
  result.expiresAt = *expiresAt;
  // First found wins: the device's scope, then the data's, then the session's.
  result.accessScope = textMember(objectMember(data, "device"), "accessScope");
  if (!result.accessScope) result.accessScope = textMember(data, "accessScope");
  if (!result.accessScope) result.accessScope = textMember(session, "accessScope");
  co_return result;
}

QCoro::Task<PanelEnvelope> AuthApi::pairingCall(QPointer<PanelHttp> http, QString path, boost::json::object body) {
  // Failures are captured here and thrown after the handler, once mapped.
  std::optional<PanelError> failed;
  std::optional<PanelEnvelope> envelope;
  try {
    if (http.isNull()) clientGone();
    QCoro::Task<PanelEnvelope> post = http->postJson(std::move(path), std::move(body));
    envelope = co_await std::move(post);
  } catch (const PanelError& error) {
    failed = error;
  }
  // A failure from the client is mapped by its own code and status: one with status 404 and no
  // known code becomes the unsupported-panel text.
  if (failed) throw mapPairingError(failed->code(), failed->statusCode(), *failed);
  if (envelope->isSuccess()) co_return std::move(*envelope);
  // Only 5xx statuses are kept on the failure; other statuses leave it empty.
  const std::optional<int> fault = serverFault(envelope->statusCode);
  const PanelError refused(PanelErrorKind::rejected,
                           envelope->failureMessage().value_or(QStringLiteral("App 连接授权失败")), std::nullopt,
                           fault);
  // A fault of the panel withdraws nothing: its codes are not read as a refusal of the device.
  if (fault) throw refused;
  // Unknown codes keep `refused` unless the status is 404.
  throw mapPairingError(envelope->errorCode(), envelope->statusCode, refused);
}

PanelError AuthApi::mapPairingError(const std::optional<QString>& code, std::optional<int> status,
                                    const PanelError& error) {
  // Matching ignores case: "device_revoked" is a revocation.
  const QString upper = code.value_or(QString()).toUpper();
  const auto mapped = [&](PanelErrorKind kind, const char* message) {
    return PanelError(kind, QString::fromUtf8(message), code);
  };
  // Codes are tested before the status, so a 404 carrying PAIRING_CODE_INVALID still reads as an
  // invalid code.
  if (upper == QLatin1String("PAIRING_CODE_INVALID"))
    return mapped(PanelErrorKind::rejected, "配对码无效或已过期。请在网页面板重新生成后重试。");
  if (upper == QLatin1String("PAIRING_CODE_REQUIRED"))
    return mapped(PanelErrorKind::rejected, "请输入网页面板生成的一次性授权码或配对文本。");
  if (upper == QLatin1String("DEVICE_REVOKED") || upper == QLatin1String("APP_DEVICE_REVOKED"))
    return mapped(PanelErrorKind::revoked, "这台设备的 App 授权已被删除，请在网页面板重新生成配对码。");
  if (upper == QLatin1String("DEVICE_TOKEN_REQUIRED"))
    return mapped(PanelErrorKind::revoked, "本机设备凭据缺失，请重新配对。");
  if (status == 404)
    return PanelError(PanelErrorKind::rejected, QStringLiteral("当前面板版本不支持 App 连接，请升级面板。"),
                      std::nullopt, 404);
  return error;
}

LoginResult AuthApi::parseLogin(const PanelEnvelope& envelope, const QDateTime& now) {
  // A refused login keeps the panel's message, or "登录失败" when it gave none.
  if (!envelope.isSuccess())
    throw PanelError(PanelErrorKind::rejected, envelope.failureMessage().value_or(QStringLiteral("登录失败")),
                     std::nullopt, serverFault(envelope.statusCode));
  const boost::json::object* data = envelope.dataMap();

  const boost::json::value* twoFactor = member(data, "requireTwoFactor");
  // Only a JSON true asks for a second factor; the text "true" or the number 1 does not.
  if (twoFactor != nullptr && twoFactor->is_bool() && twoFactor->get_bool()) {
    const std::optional<QString> tempToken = textMember(data, "tempToken");
    if (!tempToken || tempToken->isEmpty()) throw incompatible();
    return LoginNeedsTwoFactor{*tempToken};
  }

  const std::optional<QString> token = textMember(data, "accessToken");
  const boost::json::value* lifetime = member(data, "expiresIn");
  // expiresIn must be present here; expiryAfter then refuses any non-number, so there is no
  // default lifetime for logins.
  if (!token || token->isEmpty() || !isHeaderSafe(*token) || lifetime == nullptr) throw incompatible();
  const std::optional<QDateTime> expiresAt = expiryAfter(now, *lifetime);
  if (!expiresAt) throw incompatible();

  // A non-empty githubUsername wins, then any text username (even an empty one), then "admin".
  QString displayName = QStringLiteral("admin");
  if (const boost::json::object* user = objectMember(data, "user")) {
    const std::optional<QString> github = textMember(user, "githubUsername");
    if (github && !github->isEmpty()) displayName = *github;
    else if (const std::optional<QString> name = textMember(user, "username")) displayName = *name;
  }
  return LoginSucceeded{*token, *expiresAt, displayName};
}

PairingPayload AuthApi::parsePairingText(const QString& text, const QDateTime& now) {
  // Whitespace and byte-order marks around the pasted text are removed before parsing, and the
  // text must be a JSON object.
  const std::optional<boost::json::object> json = JsonText::parseObject(trimPairingInput(text).toUtf8());
  if (!json) throw pairingTextError("配对文本格式无效");
  const boost::json::object* object = &*json;

  const boost::json::value* type = member(object, "type");
  // The type is checked only when it is a text; a missing or non-text type passes.
  if (type != nullptr && type->is_string() && type->get_string() != "quorvik-panel-pairing")
    throw pairingTextError("配对文本类型不兼容");

  const std::optional<QUrl> base = PanelEndpoint::parse(textMember(object, "panelBaseUrl").value_or(QString()));
  if (!base) throw pairingTextError("配对文本里的面板地址无效");

  const QString code = textMember(object, "pairingCode").value_or(QString()).trimmed();
  if (code.isEmpty()) throw pairingTextError("配对文本缺少一次性授权码");

  const std::optional<QDateTime> expiresAt = parseExpiresAt(member(object, "expiresAt"));
  if (!expiresAt) throw pairingTextError("配对文本格式无效");
  // The expiry must lie strictly after `now`: one equal to it counts as expired. The expiry is
  // checked but not returned.
  if (!(*expiresAt > now)) throw pairingTextError("配对文本已过期，请在网页面板重新生成");

  return PairingPayload{*base, code};
}

QString AuthApi::trimPairingInput(const QString& text) {
  const auto blank = [](QChar c) { return c.isSpace() || c == QChar(0xFEFF); };
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  return text.mid(begin, end - begin);
}

std::optional<QDateTime> AuthApi::parseExpiresAt(const boost::json::value* value) {
  if (value == nullptr) return std::nullopt;
  double number = 0;
  if (value->is_number()) {
    number = value->to_number<double>();
  } else if (value->is_string()) {
    const QString text = JsonText::toQString(value->get_string());
    // Numeric text: an optional sign, digits with an optional fraction, an optional exponent.
    static const QRegularExpression numeric(QStringLiteral(R"(^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\s*$)"));
    // Text that is not numeric must be an ISO date with optional milliseconds, within the epoch
    // range.
    if (!numeric.match(text).hasMatch()) {
      const QDateTime moment = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
      if (!moment.isValid()) return std::nullopt;
      const qint64 ms = moment.toMSecsSinceEpoch();
      if (!EpochRange::contains(ms)) return std::nullopt;
      return moment;
    }
    bool ok = false;
    // The pattern allows surrounding spaces; they are trimmed before conversion.
    number = text.trimmed().toDouble(&ok);
    if (!ok) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(number)) return std::nullopt;
  // Above the threshold a number is already milliseconds, otherwise seconds: 2e9 gives 2e12 ms,
  // 2e12 stays 2e12, 1.5 gives 1500, and exactly 1e11 counts as seconds. The result is cut to
  // whole milliseconds.
  const double ms = std::trunc(number > kMillisecondsThreshold ? number : number * 1000.0);
  if (!EpochRange::contains(ms)) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms));
}
