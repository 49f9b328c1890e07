/*
 * Drives the panel sign-in state machine: password sign-in with an optional two-factor step,
 * device pairing, a demonstration panel, restore from secure storage, sign-out, and ending
 * sessions the panel refuses. Each attempt raises m_generation through beginConnecting, and every
 * coroutine keeps an AwaitGuard for its own generation, so work that a newer attempt or a sign-out
 * superseded is dropped after each await. A successful attempt saves the StoredConnection first.
 * Then activate installs it with a fresh PanelHttp, and set moves to connected and emits changed.
 * bearerToken serves a cached token or joins one shared refresh (startRefresh, runRefresh, then
 * renewAccount or mintDevice), and a refusal of saved credentials ends the session it belonged to.
 */
#include "auth/session_controller.h"

#include "auth/auth_api.h"
#include "core/await_guard.h"
#include "core/detached.h"
#include "core/panel_endpoint.h"
#include "core/user_texts.h"
#include "experience/experience_panel.h"

#include <QCoro/QCoroFuture>

#include <exception>
#include <utility>

// Every awaited task is a named local: GCC 12 mishandles temporaries inside a co_await expression.

namespace {

const QString kInvalidAddress = QStringLiteral("面板地址无效");
const QString kNoPassword = QStringLiteral("请输入面板登录密码");
const QString kNoPairingInput = QStringLiteral("请粘贴配对文本或输入一次性授权码");
const QString kCodeNeedsAddress = QStringLiteral("只输入授权码时，需要同时填写面板地址");
const QString kTwoFactorGone = QStringLiteral("两步验证已失效，请重新登录");
const QString kEmptyCode = QStringLiteral("请输入两步验证码");
const QString kExperienceFailed = QStringLiteral("体验模式启动失败，请重试");
const QString kNotConnected = UserTexts::notConnected();
const QString kSwitched = QStringLiteral("连接已切换");
const QString kRenewNeedsCode = QStringLiteral("登录已过期，请输入两步验证码继续");
const QString kNeedsTwoFactor = QStringLiteral("需要两步验证");
const QString kRelogin = QStringLiteral("，请重新登录");
const QString kDeviceRevoked = QStringLiteral("这台设备的 App 授权已被删除，请重新配对。");
const QString kLoginInvalid = QStringLiteral("登录已失效，请重新连接面板。");
// A failure that is no PanelError (an answer that failed a type check while it was read, say).
const QString kUnexpected = UserTexts::incompatibleAnswer();

// A failure the panel's own fault caused (a 5xx answer), which refuses no credentials.
bool isServerFault(const PanelError& error) {
  // Only a status in 500–599 counts. An error without a status code is no server fault, so
  // renewAccount treats a rejected one as a refusal.
  const std::optional<int> status = error.statusCode();
  return status && *status >= 500 && *status <= 599;
}

// Callers only pass a non-empty exception_ptr: a PanelError yields its own message, and anything
// else yields the generic incompatible-answer text.
QString failureText(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const PanelError& error) {
    return error.message();
  } catch (...) {
    return kUnexpected;
  }
}

}  // namespace

// The final empty return is reached only for a value outside the listed enumerators.
QString sessionPhaseText(SessionPhase phase) {
  switch (phase) {
    case SessionPhase::restoring: return QStringLiteral("SessionPhase.restoring");
    case SessionPhase::signedOut: return QStringLiteral("SessionPhase.signedOut");
    case SessionPhase::connecting: return QStringLiteral("SessionPhase.connecting");
    case SessionPhase::twoFactor: return QStringLiteral("SessionPhase.twoFactor");
    case SessionPhase::connected: return QStringLiteral("SessionPhase.connected");
  }
  return {};
}

SessionController::SessionController(QObject* parent) : SessionController(Options{}, parent) {}

// m_store is built from m_options in the initializer list, which works because m_options is
// declared before m_store. A null storage falls back to the plugin storage.
SessionController::SessionController(Options options, QObject* parent)
    : PanelSession(parent),
      m_options(std::move(options)),
      m_store(m_options.storage ? m_options.storage : std::make_shared<PluginSecureStorage>()) {
  // Empty test hooks are filled with the real clock, device description and demonstration start,
  // so later code calls them without checking.
  if (!m_options.clock) m_options.clock = [] { return QDateTime::currentDateTime(); };
  if (!m_options.deviceMeta) m_options.deviceMeta = [] { return DeviceMeta::current(); };
  if (!m_options.startExperience) m_options.startExperience = [] { return ExperiencePanel::start(); };
}

// Both are closed before their unique_ptrs destroy them along with the controller.
SessionController::~SessionController() {
  if (m_demoPanel) m_demoPanel->close();
  if (m_http) m_http->close();
}

// During a renewal's two-factor step m_connection stays set while the phase is twoFactor, and that
// state reports false here.
bool SessionController::isConnected() const { return m_phase == SessionPhase::connected && m_connection.has_value(); }

// Returns nothing whenever no connection is held, including while an attempt is connecting.
std::optional<PanelConnectionInfo> SessionController::connectionInfo() const {
  if (!m_connection) return std::nullopt;
  PanelConnectionInfo info;
  info.baseUrl = m_connection->baseUrl();
  info.allowsInsecureTls = m_connection->allowsInsecureTls();
  info.hasFullAccess = m_connection->hasFullAccess();
  info.isReadonly = m_connection->isReadonly();
  info.isDevice = m_connection->kind() == ConnectionKind::device;
  info.accessScope = m_connection->accessScope();
  info.identity = connectionIdentity(*m_connection);
  info.username = m_connection->username();
  return info;
}

// m_http exists exactly while m_connection does, because activate and deactivate set and drop them
// together.
PanelHttp& SessionController::http() const {
  if (!m_http) throw SessionNotConnected();
  return *m_http;
}

// After this, notify emits nothing for coroutines that are still running; the work itself goes on.
void SessionController::dispose() {
  m_disposed = true;
  disconnect(this, &SessionController::changed, nullptr, nullptr);
}

// --- private steps -------------------------------------------------------------------------------------

QDateTime SessionController::now() const { return m_options.clock(); }

// Every client, whether temporary or active, gets the same time limits from Options.
std::unique_ptr<PanelHttp> SessionController::makeHttp(const QUrl& baseUrl, bool allowsInsecureTls) const {
  return std::make_unique<PanelHttp>(baseUrl, allowsInsecureTls, m_options.httpOptions);
}

// The AuthApi borrows the given client by pointer and shares the controller's clock and
// device-description hooks.
AuthApi SessionController::auth(PanelHttp& http) const {
  AuthApi::Environment environment;
  environment.now = m_options.clock;
  environment.deviceMeta = m_options.deviceMeta;
  return AuthApi(&http, std::move(environment));
}

void SessionController::notify() {
  if (!m_disposed) Q_EMIT changed();
}

// Every call emits changed, even when the phase is unchanged. keepError lets fail and two-factor
// retries show their message with the new phase.
void SessionController::set(SessionPhase phase, bool keepError) {
  m_phase = phase;
  if (!keepError) m_error.reset();
  notify();
}

void SessionController::fail(const QString& message) {
  m_error = message;
  set(SessionPhase::signedOut, true);
}

// Raising the generation makes every running attempt and refresh stale, and deactivate drops the
// old connection at once. verifyTwoFactor passes keepPending so its PendingLogin survives for
// another code.
int SessionController::beginConnecting(bool keepPending) {
  ++m_generation;
  if (!keepPending) m_pending.reset();
  deactivate();
  set(SessionPhase::connecting);
  return m_generation;
}

// A new client is built for each connection because the address and TLS setting are fixed into its
// PanelHttp. The old client is deleted on a later turn, and the old device session and refresh go
// with it.
void SessionController::activate(const StoredConnection& connection) {
  if (m_http) {
    m_http->close();
    m_http.release()->deleteLater();
  }
  m_connection = connection;
  m_http = makeHttp(connection.baseUrl(), connection.allowsInsecureTls());
  m_deviceSession.reset();
  m_refresh.reset();
}

// Borrowers may still be inside a call on the client or the panel, so both go away on a later turn;
// both are closed at once.
void SessionController::deactivate() {
  if (m_demoPanel) {
    ExperiencePanel* panel = m_demoPanel.release();
    panel->close();
    panel->deleteLater();
  }
  if (m_http) {
    m_http->close();
    m_http.release()->deleteLater();
  }
  m_connection.reset();
  m_deviceSession.reset();
  m_refresh.reset();
}

// A refresh of an older generation fails its waiters with the switched text instead of handing
// them a token for another connection.
void SessionController::ensureCurrent(int generation) const {
  if (!isCurrent(generation)) throw PanelError(PanelErrorKind::expired, kSwitched);
}

// In demonstration mode nothing is written, so the real saved entry survives a demo run.
QCoro::Task<> SessionController::persist(StoredConnection connection) {
  if (m_demoPanel) co_return;
  QCoro::Task<> saving = m_store.save(std::move(connection));
  co_await std::move(saving);
}

// The save comes before activation, so a storage failure propagates and the attempt fails without
// ever showing connected. If a newer attempt began during the save, the stored entry stays but
// this connection is not activated.
QCoro::Task<> SessionController::saveAccount(int generation, QUrl baseUrl, bool allowsInsecureTls, QString username,
                                             QString password, LoginSucceeded login) {
  StoredConnection::Fields fields;
  fields.baseUrl = std::move(baseUrl);
  fields.allowsInsecureTls = allowsInsecureTls;
  fields.kind = ConnectionKind::account;
  fields.username = std::move(username);
  fields.password = std::move(password);
  fields.displayName = login.displayName;
  fields.accessToken = login.accessToken;
  fields.accessTokenExpiresAt = login.expiresAt;
  const StoredConnection connection(std::move(fields));
  const AwaitGuard guard(this, &SessionController::m_generation, generation);
  QCoro::Task<> persisting = persist(connection);
  co_await std::move(persisting);
  if (!guard.current()) co_return;
  activate(connection);
  set(SessionPhase::connected);
}

QCoro::Task<> SessionController::endSession(QString message) {
  const bool demo = m_demoPanel != nullptr;  // before the connection (and the panel) is dropped
  // Raising the generation first makes every running attempt and refresh stale before the
  // connection is left.
  ++m_generation;
  QCoro::Task<> leaving = leaveConnection(!demo, std::move(message));
  co_await std::move(leaving);
}

// A renewal refused for good ends the session it was started for, not a newer one.
QCoro::Task<> SessionController::endSessionIfCurrent(int generation, QString message) {
  // Example: a refresh started at generation 4 whose login is refused after the user reconnected
  // (generation 6) returns here and leaves the new session alone.
  if (!isCurrent(generation)) co_return;
  QCoro::Task<> ending = endSession(std::move(message));
  co_await std::move(ending);
}

// Leaves the connection at once and deletes the saved entry behind it: a failing secure storage must
// not keep anyone signed in. The delete is started first, so it takes effect before any later save.
// A storage failure is reported on the connect screen unless a newer attempt has begun meanwhile.
QCoro::Task<> SessionController::leaveConnection(bool clearEntry, std::optional<QString> message) {
  // This is the generation after the caller's own increment. Any later attempt raises it, which
  // suppresses the storage report below.
  const int generation = m_generation;
  std::optional<QCoro::Task<>> clearing;
  // Callers pass false in demonstration mode, which keeps the real saved entry; cancelTwoFactor
  // always passes true.
  if (clearEntry) clearing.emplace(m_store.clear());
  deactivate();
  // A null message clears the error. The phase becomes signedOut at once, before the storage
  // delete finishes.
  m_error = message;
  set(SessionPhase::signedOut, true);
  if (!clearing) co_return;

  const AwaitGuard guard(this, &SessionController::m_generation, generation);
  std::exception_ptr failure;
  try {
    co_await std::move(*clearing);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure || !guard.current()) co_return;
  const QString storage = failureText(failure);
  // Example: ending with the revoked message while the delete fails shows both texts on two lines,
  // and a sign-out (no message) shows only the storage text.
  m_error = message ? *message + QLatin1Char('\n') + storage : storage;
  notify();
}

// --- connecting ----------------------------------------------------------------------------------------

QCoro::Task<> SessionController::restore() {
  // restore does not raise the generation, so any attempt started while loading supersedes it and
  // its result is dropped.
  const int generation = m_generation;
  const AwaitGuard guard(this, &SessionController::m_generation, generation);
  std::optional<StoredConnection> saved;
  try {
    QCoro::Task<std::optional<StoredConnection>> loading = m_store.load();
    saved = co_await std::move(loading);
  } catch (...) {
    saved.reset();  // an unreadable entry counts as none
  }
  if (!guard.current()) co_return;
  if (!saved) {
    set(SessionPhase::signedOut);
    co_return;
  }
  // The restored entry is activated without contacting the panel; a stale token is renewed on the
  // first bearerToken call.
  activate(*saved);
  set(SessionPhase::connected);
}

QCoro::Task<> SessionController::connectWithPassword(QString address, bool allowsInsecureTls, QString username,
                                                     QString password) {
  // Input failures call fail without beginConnecting, so neither the generation nor a held
  // connection changes; only the phase and message do.
  const std::optional<QUrl> baseUrl = PanelEndpoint::parse(address);
  if (!baseUrl) {
    fail(kInvalidAddress);
    co_return;
  }
  // The password is not trimmed and is refused only when empty. An empty user name falls back to
  // "admin".
  if (password.isEmpty()) {
    fail(kNoPassword);
    co_return;
  }
  QString user = username.trimmed();
  if (user.isEmpty()) user = QStringLiteral("admin");

  const int generation = beginConnecting();
  const AwaitGuard guard(this, &SessionController::m_generation, generation);
  // The sign-in uses its own client because beginConnecting already dropped the active one, and
  // activate builds the next client only after the save.
  std::unique_ptr<PanelHttp> temporary = makeHttp(*baseUrl, allowsInsecureTls);
  std::exception_ptr failure;
  try {
    QCoro::Task<LoginResult> login = auth(*temporary).login(user, password);
    LoginResult result = co_await std::move(login);
    // A superseded result is discarded silently; the temporary client is still closed below.
    if (guard.current()) {
      if (auto* twoFactor = std::get_if<LoginNeedsTwoFactor>(&result)) {
        // The password stays in memory for the code step, because saveAccount then saves it with
        // the new token.
        m_pending = PendingLogin{*baseUrl, allowsInsecureTls, user, password, twoFactor->tempToken};
        set(SessionPhase::twoFactor);
      } else {
        QCoro::Task<> saving = saveAccount(generation, *baseUrl, allowsInsecureTls, user, password,
                                           std::get<LoginSucceeded>(std::move(result)));
        co_await std::move(saving);
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Closed on every path (success, failure or supersession), since an activated connection uses
  // its own client.
  temporary->close();
  // A superseded attempt's failure is not shown, so it cannot overwrite a newer attempt's screen.
  if (failure && guard.current()) fail(failureText(failure));
}

QCoro::Task<> SessionController::verifyTwoFactor(QString code) {
  // Also reached after a sign-out or cancel has dropped the pending sign-in.
  if (!m_pending) {
    fail(kTwoFactorGone);
    co_return;
  }
  const QString trimmed = code.trimmed();
  // An empty code only sets the message and notifies; the phase and generation stay so the user
  // can type again.
  if (trimmed.isEmpty()) {
    m_error = kEmptyCode;
    notify();
    co_return;
  }
  // Copied because a later attempt could reset m_pending while this one awaits.
  const PendingLogin pending = *m_pending;
  const int generation = beginConnecting(true);
  const AwaitGuard guard(this, &SessionController::m_generation, generation);
  std::unique_ptr<PanelHttp> temporary = makeHttp(pending.baseUrl, pending.allowsInsecureTls);
  std::exception_ptr failure;
  try {
    QCoro::Task<LoginSucceeded> verification = auth(*temporary).verifyTwoFactor(pending.tempToken, trimmed);
    LoginSucceeded login = co_await std::move(verification);
    if (guard.current()) {
      // The temporary token has been redeemed, so the pending sign-in is dropped before saving.
      m_pending.reset();
      QCoro::Task<> saving = saveAccount(generation, pending.baseUrl, pending.allowsInsecureTls, pending.username,
                                         pending.password, std::move(login));
      co_await std::move(saving);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  temporary->close();
  if (failure && guard.current()) {
    // The pending sign-in stays, so another code can be sent.
    m_error = failureText(failure);
    set(SessionPhase::twoFactor, true);
  }
}

// Raising the generation discards a verification in flight before leaving with no message.
QCoro::Task<> SessionController::cancelTwoFactor() {
  m_pending.reset();
  ++m_generation;
  QCoro::Task<> leaving = leaveConnection(true, std::nullopt);  // the entry goes also in demonstration mode
  co_await std::move(leaving);
}

QCoro::Task<> SessionController::connectWithPairing(QString address, bool allowsInsecureTls, QString input) {
  // A pairing input left empty by AuthApi's trimming is refused before any request.
  const QString trimmed = AuthApi::trimPairingInput(input);
  if (trimmed.isEmpty()) {
    fail(kNoPairingInput);
    co_return;
  }
  QUrl baseUrl;
  QString code;
  // A leading "{" selects a pairing text, whose own panel address replaces the typed one; it is
  // parsed with the controller's clock.
  if (trimmed.startsWith(QLatin1Char('{'))) {
    try {
      PairingPayload payload = AuthApi::parsePairingText(trimmed, now());
      baseUrl = payload.panelBaseUrl;
      code = payload.pairingCode;
    } catch (...) {
      // A parse failure reaches the connect screen through failureText, the same way a network
      // failure does.
      fail(failureText(std::current_exception()));
      co_return;
    }
  } else {
    const std::optional<QUrl> parsed = PanelEndpoint::parse(address);
    if (!parsed) {
      fail(kCodeNeedsAddress);
      co_return;
    }
    baseUrl = *parsed;
    code = trimmed;
  }

  const int generation = beginConnecting();
  const AwaitGuard guard(this, &SessionController::m_generation, generation);
  std::unique_ptr<PanelHttp> temporary = makeHttp(baseUrl, allowsInsecureTls);
  std::exception_ptr failure;
  try {
    QCoro::Task<DeviceCredential> redeeming = auth(*temporary).redeemPairing(code);
    DeviceCredential credential = co_await std::move(redeeming);
    if (guard.current()) {
      StoredConnection::Fields fields;
      fields.baseUrl = baseUrl;
      fields.allowsInsecureTls = allowsInsecureTls;
      fields.kind = ConnectionKind::device;
      fields.deviceId = credential.deviceId;
      fields.deviceToken = credential.deviceToken;
      fields.deviceName = credential.deviceName;
      fields.accessScope = credential.accessScope;
      const StoredConnection connection(std::move(fields));
      // Saved straight to the store before activation, so a storage failure fails the attempt
      // without ever showing connected.
      QCoro::Task<> saving = m_store.save(connection);
      co_await std::move(saving);
      // Checked again after the save, so a newer attempt started during the save keeps its own
      // state.
      if (guard.current()) {
        activate(connection);
        set(SessionPhase::connected);
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  temporary->close();
  if (failure && guard.current()) fail(failureText(failure));
}

QCoro::Task<> SessionController::enterExperience() {
  // Starts like any attempt, so the previous connection and any previous demo panel are closed
  // first.
  const int generation = beginConnecting();
  const AwaitGuard guard(this, &SessionController::m_generation, generation);
  std::unique_ptr<ExperiencePanel> panel;
  try {
    QCoro::Task<std::unique_ptr<ExperiencePanel>> starting = m_options.startExperience();
    panel = co_await std::move(starting);
  } catch (...) {
    panel.reset();
  }
  if (!guard.alive()) co_return;  // the panel, if any, closes with its owner here
  if (!panel) {
    if (guard.current()) fail(kExperienceFailed);
    co_return;
  }
  // Superseded while starting: the new panel has no other owner, so it is closed here.
  if (!guard.current()) {
    QCoro::Task<> closing = panel->close();
    co_await std::move(closing);
    co_return;
  }
  const QUrl baseUrl = panel->baseUrl();
  m_demoPanel = std::move(panel);  // from here on nothing is saved or deleted in secure storage

  const QString account = kExperienceAccount.toString();
  // The simulated panel's address comes from the panel itself and is reached without insecure TLS.
  std::unique_ptr<PanelHttp> temporary = makeHttp(baseUrl, false);
  std::exception_ptr failure;
  try {
    QCoro::Task<LoginResult> login = auth(*temporary).login(account, account);
    LoginResult result = co_await std::move(login);
    if (guard.current()) {
      // A code request from the simulated panel counts as a failed start; throwing lets the shared
      // catch below handle it.
      if (std::holds_alternative<LoginNeedsTwoFactor>(result)) {
        throw PanelError(PanelErrorKind::format, kExperienceFailed);
      }
      // saveAccount's persist sees m_demoPanel and saves nothing, but it still activates the
      // connection.
      QCoro::Task<> saving =
          saveAccount(generation, baseUrl, false, account, account, std::get<LoginSucceeded>(std::move(result)));
      co_await std::move(saving);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  temporary->close();
  if (failure && guard.current()) {
    deactivate();  // closes the panel
    fail(failureText(failure));
  }
}

QCoro::Task<> SessionController::signOut() {
  const bool demo = m_demoPanel != nullptr;  // before the connection (and the panel) is dropped
  ++m_generation;
  // Unlike endSession, a sign-out also drops a pending two-factor sign-in.
  m_pending.reset();
  QCoro::Task<> leaving = leaveConnection(!demo, std::nullopt);
  co_await std::move(leaving);
}

QCoro::Task<> SessionController::reportUnauthorized(PanelError error) {
  // A report is ignored outside connected, for example during a renewal's two-factor step.
  if (m_phase != SessionPhase::connected) co_return;
  if (error.kind() != PanelErrorKind::revoked && error.kind() != PanelErrorKind::expired) co_return;
  QCoro::Task<> ending = endSession(error.kind() == PanelErrorKind::revoked ? kDeviceRevoked : kLoginInvalid);
  co_await std::move(ending);
}

// --- tokens --------------------------------------------------------------------------------------------

std::optional<QString> SessionController::cachedToken() const {
  if (!m_connection) return std::nullopt;
  // A token within 30 s of expiry counts as stale. Example: checked at 12:00:00, a token expiring
  // at 12:00:20 is refused and a refresh starts.
  const QDateTime limit = now().addSecs(30);
  // Account tokens live in the StoredConnection and survive restarts. Device tokens live only in
  // m_deviceSession, so a restored device mints a token on first use.
  if (m_connection->kind() == ConnectionKind::account) {
    const auto& token = m_connection->accessToken();
    const auto& expiresAt = m_connection->accessTokenExpiresAt();
    if (token && expiresAt && *expiresAt > limit) return token;
    return std::nullopt;
  }
  if (m_deviceSession && m_deviceSession->expiresAt > limit) return m_deviceSession->accessToken;
  return std::nullopt;
}

QCoro::Task<QString> SessionController::bearerToken(bool force) {
  // Fails the task without starting a refresh.
  if (!m_connection || m_phase != SessionPhase::connected) {
    throw PanelError(PanelErrorKind::expired, kNotConnected);
  }
  if (!force) {
    if (std::optional<QString> token = cachedToken()) co_return *token;
  }
  // Every caller shares the refresh in flight, forced or not.
  const QFuture<QString> refresh = m_refresh ? *m_refresh : startRefresh();
  QString token = co_await refresh;
  co_return token;
}

QFuture<QString> SessionController::startRefresh() {
  // A QPromise lets many callers await one result through copies of the same QFuture.
  auto promise = std::make_shared<QPromise<QString>>();
  promise->start();
  QFuture<QString> future = promise->future();
  m_refresh = future;
  // Runs detached, with a copy of the connection and the current generation, so it renews that
  // connection and no newer one.
  Detached::start(runRefresh(promise, *m_connection, m_generation));
  return future;
}

QCoro::Task<> SessionController::runRefresh(std::shared_ptr<QPromise<QString>> promise, StoredConnection connection,
                                            int generation) {
  const AwaitGuard guard(this, &SessionController::m_generation, generation);
  try {
    QString token;
    if (connection.kind() == ConnectionKind::account) {
      QCoro::Task<QString> renewing = renewAccount(connection, generation);
      token = co_await std::move(renewing);
    } else {
      QCoro::Task<QString> minting = mintDevice(connection, generation);
      token = co_await std::move(minting);
    }
    // addResult then finish resolves every waiting copy of the future; setException instead makes
    // each waiter rethrow.
    promise->addResult(std::move(token));
  } catch (...) {
    promise->setException(std::current_exception());
  }
  promise->finish();
  // A failed refresh is not reused; one of an older generation is no longer ours to clear.
  if (guard.current()) m_refresh.reset();
}

QCoro::Task<QString> SessionController::renewAccount(StoredConnection connection, int generation) {
  // A saved account without a user name uses "admin", as connectWithPassword does.
  const QString username = connection.username().value_or(QStringLiteral("admin"));
  const QString password = connection.password().value_or(QString());
  const AwaitGuard guard(this, &SessionController::m_generation, generation);
  LoginResult result;
  std::optional<PanelError> refused;
  try {
    // Uses the active client, so without a connection http throws SessionNotConnected, which is no
    // PanelError and passes through unchanged.
    QCoro::Task<LoginResult> login = auth(http()).login(username, password);
    result = co_await std::move(login);
  } catch (const PanelError& error) {
    // Only a refusal of the saved user name or password ends the session. A fault of the panel is
    // passed on and leaves the connection and its saved entry as they are, so a later request renews.
    if (error.kind() != PanelErrorKind::rejected || isServerFault(error)) throw;
    refused = error;
  }
  // When the guard reports the controller gone, this fails with the switched error before touching
  // any member.
  if (!guard.alive()) throw PanelError(PanelErrorKind::expired, kSwitched);
  if (refused) {
    QCoro::Task<> ending = endSessionIfCurrent(generation, refused->message() + kRelogin);
    co_await std::move(ending);
    // The refusal is rethrown after the session ends, so waiters see the panel's own error.
    throw *refused;
  }
  // A successful login for a superseded connection is discarded here.
  ensureCurrent(generation);

  if (auto* twoFactor = std::get_if<LoginNeedsTwoFactor>(&result)) {
    // The connection, its client and the saved entry stay; the code starts a new connection.
    m_pending =
        PendingLogin{connection.baseUrl(), connection.allowsInsecureTls(), username, password, twoFactor->tempToken};
    // The two-factor page shows why it appeared; a correct code then runs saveAccount as a new
    // connection.
    m_error = kRenewNeedsCode;
    set(SessionPhase::twoFactor, true);
    throw PanelError(PanelErrorKind::expired, kNeedsTwoFactor);
  }
  const LoginSucceeded& login = std::get<LoginSucceeded>(result);
  StoredConnection::Changes changes;
  changes.accessToken = login.accessToken;
  changes.accessTokenExpiresAt = login.expiresAt;
  changes.displayName = login.displayName;
  // Only the token, its expiry and the display name change; the user name and password stay.
  m_connection = connection.copyWith(changes);  // listeners are not told about a renewal
  // A save failure propagates to runRefresh and fails the waiters, yet m_connection already holds
  // the new token, which cachedToken then serves.
  QCoro::Task<> persisting = persist(*m_connection);
  co_await std::move(persisting);
  co_return login.accessToken;
}

QCoro::Task<QString> SessionController::mintDevice(StoredConnection connection, int generation) {
  const AwaitGuard guard(this, &SessionController::m_generation, generation);
  std::optional<DeviceSession> session;
  std::optional<PanelError> revoked;
  try {
    // A connection without a device token sends an empty string.
    QCoro::Task<DeviceSession> minting = auth(http()).mintDeviceSession(connection.deviceToken().value_or(QString()));
    session = co_await std::move(minting);
  } catch (const PanelError& error) {
    // Only revoked ends a device session. Expired and every other failure are passed to the
    // waiters.
    if (error.kind() != PanelErrorKind::revoked) throw;
    revoked = error;
  }
  if (!guard.alive()) throw PanelError(PanelErrorKind::expired, kSwitched);
  if (revoked) {
    QCoro::Task<> ending = endSessionIfCurrent(generation, revoked->message());
    co_await std::move(ending);
    throw *revoked;
  }
  ensureCurrent(generation);

  // The minted token is kept in memory only, never saved.
  m_deviceSession = DeviceToken{session->accessToken, session->expiresAt};
  const std::optional<QString>& scope = session->accessScope;
  // The scope changes only when the panel sent a non-empty value that differs; a saved absent
  // scope counts as different.
  if (scope && !scope->isEmpty() && scope != connection.accessScope()) {
    StoredConnection::Changes changes;
    changes.accessScope = *scope;
    m_connection = connection.copyWith(changes);
    // Told before the save, so a failing store cannot hide the new scope from the views.
    notify();
    QCoro::Task<> saving = m_store.save(*m_connection);
    co_await std::move(saving);
  }
  co_return session->accessToken;
}
