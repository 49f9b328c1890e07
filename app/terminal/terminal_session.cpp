/*
 * Connects a terminal emulator to the panel's terminal WebSocket and keeps that link going across
 * failures. open, resume and retries start the coroutine run through connectNow; run raises
 * m_generation through release, fetches a bearer token, opens the socket and wires its signals to
 * that generation. Every later callback, timer and resumed coroutine checks current(g), so
 * anything left from an older attempt does nothing. Frames pass through the decoder into the
 * emulator, and typed input comes back through onInput. Every failure ends in recover, which
 * chooses back-off reconnection, one forced token refresh, sign-out or a final failed state.
 */
#include "terminal/terminal_session.h"

#include "core/detached.h"
#include "core/panel_endpoint.h"
#include "core/panel_http.h"
#include "core/panel_session.h"
#include "core/panel_websocket.h"

#include <QTimer>
#include <QWebSocketProtocol>

#include <algorithm>
#include <array>

namespace {

const QString kSignInAgain = QStringLiteral("登录已失效，请重新连接面板。");
// Delay before each network reconnect, indexed by m_networkRetries: the first retry waits 1 s, the
// sixth to eighth wait 30 s, and a ninth failure in a row gives up (see recover).
constexpr std::array<std::chrono::milliseconds, 8> kBackoff{
    std::chrono::seconds(1),  std::chrono::seconds(2),  std::chrono::seconds(4),  std::chrono::seconds(8),
    std::chrono::seconds(16), std::chrono::seconds(30), std::chrono::seconds(30), std::chrono::seconds(30)};
// After alternate-screen output, the rows shrink by one after this delay and are restored
// kRedrawRestore later, so the remote program sees two size changes and repaints.
constexpr std::chrono::milliseconds kRedrawDelay{500};
constexpr std::chrono::milliseconds kRedrawRestore{150};
constexpr QStringView kAlternateScreen = u"\x1b[?1049h";

}  // namespace

// The timer is owned by the returned handle, so resetting the handle stops it; it is also the
// connection's context, so fire cannot run once the handle is destroyed.
std::unique_ptr<QObject> TerminalTimers::start(std::chrono::milliseconds delay, bool repeat,
                                               std::function<void()> fire) {
  auto timer = std::make_unique<QTimer>();
  timer->setSingleShot(!repeat);
  timer->setInterval(delay);
  QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(fire));
  timer->start();
  return timer;
}

// Without injected timers, QTimer-based ones are used. The emulator starts at 80x24, matching
// m_cols and m_rows. Its input and size callbacks lead back into this session, and every change of
// the panel session runs authorizationChanged.
TerminalSession::TerminalSession(PanelSession& session, QString serverId, std::shared_ptr<TerminalTimers> timers,
                                 QObject* parent)
    : QObject(parent),
      m_serverId(std::move(serverId)),
      m_session(&session),
      m_timers(timers ? std::move(timers) : std::make_shared<TerminalTimers>()),
      m_emulator(80, 24) {
  m_emulator.setInputHandler([this](const QString& text) { onInput(text); });
  m_emulator.setSizeHandler([this](int columns, int rows) { resize(columns, rows); });
  QObject::connect(&session, &PanelSession::changed, this, &TerminalSession::authorizationChanged);
}

TerminalSession::~TerminalSession() { dispose(); }

QString TerminalSession::statusText() const {
  switch (m_state) {
    case TerminalSessionState::connecting: return QStringLiteral("连接中");
    case TerminalSessionState::connected: return QStringLiteral("已连接");
    case TerminalSessionState::reconnecting:
      // m_attempt is the retry being tried, e.g. 3 after the third network failure in a row.
      return QStringLiteral("重连中（第 ") + QString::number(m_attempt) + QStringLiteral(" 次）");
    case TerminalSessionState::disconnected: return QStringLiteral("已断开");
    case TerminalSessionState::failed: return QStringLiteral("连接失败");
  }
  return {};
}

// Only this method clears m_stopped. That flag starts true and is set again when authorisation is
// lost, so after a sign-out nothing reconnects until open is called.
void TerminalSession::open() {
  if (m_disposed || m_paused) return;
  m_stopped = false;
  m_attempt = 0;
  m_networkRetries = 0;
  m_tokenRetries = 0;
  connectNow(false);
}

void TerminalSession::pause() {
  if (m_disposed) return;
  const bool active = m_state == TerminalSessionState::connecting || m_state == TerminalSessionState::connected ||
                      m_state == TerminalSessionState::reconnecting;
  const bool wasPaused = m_paused;
  m_paused = true;
  // A second pause keeps the first decision. Only a session that is active and not stopped is torn
  // down and marked to reconnect; a failed or disconnected one stays as it is.
  if (wasPaused) return;
  if (active && !m_stopped) {
    m_resumeOnReturn = true;
    release();
    set(TerminalSessionState::disconnected);
  } else {
    m_resumeOnReturn = false;
  }
}

void TerminalSession::resume() {
  if (m_disposed || !m_paused) return;
  m_paused = false;
  // exchange clears the flag, so one resume reconnects at most once. A session stopped while
  // paused stays stopped.
  const bool reconnect = std::exchange(m_resumeOnReturn, false) && !m_stopped;
  if (reconnect) connectNow(false);
}

void TerminalSession::resize(int columns, int rows) {
  // E.g. resize(500, 3) gives 400x5. send does nothing without an open socket, so a size set
  // before connecting reaches the panel through run's query instead.
  m_cols = std::clamp(columns, 10, 400);
  m_rows = std::clamp(rows, 5, 200);
  send(terminalResizeFrame(m_cols, m_rows));
}

void TerminalSession::dispose() {
  if (m_disposed) return;
  m_disposed = true;
  // Disconnecting stops authorizationChanged from running. release then bumps the generation, so
  // pending coroutines and timers return without acting.
  if (m_session) QObject::disconnect(m_session, nullptr, this, nullptr);
  release();
  m_emulator.setInputHandler({});
  m_emulator.setSizeHandler({});
  m_inputHook = {};
}

// True only for the attempt that captured the latest generation. E.g. run captures g = 4, a pause
// bumps it to 5, and the coroutine then returns when its await resumes.
bool TerminalSession::current(int generation) const {
  return !m_disposed && !m_paused && !m_stopped && m_generation == generation;
}

void TerminalSession::release() {
  // Bumping the generation first invalidates every lambda and coroutine holding the old value
  // before the timers and socket go away; resetting the handles stops the timers.
  ++m_generation;
  m_retryTimer.reset();
  m_pingTimer.reset();
  m_redrawTimer.reset();
  if (std::unique_ptr<PanelWebSocket> socket = std::move(m_socket)) {
    // Disconnecting before close keeps the close from reaching onDone and starting a second
    // recovery.
    QObject::disconnect(socket.get(), nullptr, this, nullptr);
    socket->close(QWebSocketProtocol::CloseCodeMissingStatusCode);  // a close frame without a code
    // The socket may be the sender of the signal being handled right now.
    socket.release()->deleteLater();
  }
}

// The message is replaced on every call, so leaving it out clears an earlier one.
void TerminalSession::set(TerminalSessionState state, std::optional<QString> message) {
  m_state = state;
  m_message = std::move(message);
  if (!m_disposed) Q_EMIT changed();
}

bool TerminalSession::isReadonly() const {
  if (!m_session) return false;
  const std::optional<PanelConnectionInfo> info = m_session->connectionInfo();
  return info && info->isReadonly;
}

void TerminalSession::connectNow(bool reconnecting) {
  Detached::start(run(reconnecting));  // every continuation checks the generation
}

QCoro::Task<> TerminalSession::run(bool reconnecting) {
  // Calling release before capturing g drops any earlier socket and timers, so only this attempt
  // is current.
  if (m_disposed || m_paused || m_stopped) co_return;
  release();
  const int g = m_generation;
  // A reconnect keeps the message of the failure that caused it.
  if (reconnecting) {
    set(TerminalSessionState::reconnecting, m_message);
  } else {
    set(TerminalSessionState::connecting);
  }
  // self covers destruction of the session while the coroutine is suspended, which current(g)
  // alone cannot detect.
  QPointer<TerminalSession> self(this);
  try {
    // Read-only access is checked both before and after the token await, since authorisation can
    // change while it runs.
    if (isReadonly()) {
      recover(TerminalFailure::readonlyAccess());
      co_return;
    }
    // An id no request can address fails here, as a connection that cannot be made, before any
    // token is asked for.
    const QString path = QStringLiteral("api/admin/v1/ai/webssh/servers/") + PanelEndpoint::requireSegment(m_serverId) +
                         QStringLiteral("/ws");
    QPointer<PanelSession> session = m_session;
    if (!session) throw std::runtime_error("no panel session");
    // m_forceRefresh is set by recover's refreshToken path and cleared only once this attempt has
    // its token.
    QCoro::Task<QString> tokenRequest = session->bearerToken(m_forceRefresh);
    const QString token = co_await std::move(tokenRequest);
    if (!self || !current(g)) co_return;
    m_forceRefresh = false;
    if (isReadonly()) {
      recover(TerminalFailure::readonlyAccess());
      co_return;
    }
    if (!m_session) throw std::runtime_error("no panel session");
    PanelHttp& http = m_session->http();
    // The initial size travels with the handshake, and the resize frame after connecting repeats
    // it.
    const QueryParameters query{{QStringLiteral("cols"), QString::number(m_cols)},
                                {QStringLiteral("rows"), QString::number(m_rows)},
                                {QStringLiteral("tmuxSession"), QStringLiteral("quorvik-app")}};
    QCoro::Task<std::unique_ptr<PanelWebSocket>> opening = http.connectWebSocket(path, token, query);
    std::unique_ptr<PanelWebSocket> socket = co_await std::move(opening);
    if (!self || !current(g)) {
      // Superseded while the handshake ran.
      socket->close();
      socket.release()->deleteLater();
      co_return;
    }
    m_socket = std::move(socket);
    // A fresh decoder per socket keeps partial data from the old connection out of the new one.
    m_decoder = TerminalFrameDecoder();
    PanelWebSocket* ws = m_socket.get();
    // Each handler carries g, so messages and closes from a replaced socket are ignored; with this
    // as context, they are dropped when the session is destroyed.
    QObject::connect(ws, &PanelWebSocket::textMessageReceived, this,
                     [this, g](const QString& message) { onMessage(g, message); });
    QObject::connect(ws, &PanelWebSocket::binaryMessageReceived, this,
                     [this, g](const QByteArray& message) { onMessage(g, message); });
    QObject::connect(ws, &PanelWebSocket::disconnected, this, [this, g] { onDone(g); });
    send(terminalResizeFrame(m_cols, m_rows));
    // send may fail and call recover, which bumps the generation. The check keeps the ping timer
    // from starting for an attempt that is already over.
    if (!current(g)) co_return;
    m_pingTimer = m_timers->start(kPingInterval, true, [this, g] {
      if (current(g)) send(terminalPingFrame());
    });
  } catch (...) {
    // Errors from the path check, the token request or the handshake become a TerminalFailure, but
    // only for the attempt that is still current.
    if (self && self->current(g)) self->recover(transportFailure(std::current_exception()));
  }
}

template <typename Message>
void TerminalSession::onMessage(int g, const Message& message) {
  if (!current(g)) return;
  const TerminalFrame frame = m_decoder.add(message);
  switch (frame.kind) {
    case TerminalFrameKind::pong: return;
    // Mode frames only notify listeners; nothing is written.
    case TerminalFrameKind::mode:
      if (!m_disposed) Q_EMIT changed();
      return;
    case TerminalFrameKind::error:
    case TerminalFrameKind::sshFailure:
      // Error text is written before recovering so the user sees it. Writing may lead to a send
      // that fails, so current is checked again.
      if (!frame.text.isEmpty()) writeOutput(frame.text);
      if (current(g) && frame.failure) recover(*frame.failure);
      return;
    case TerminalFrameKind::output:
    case TerminalFrameKind::sshReady: break;
  }
  // Any visible output shows that the link and token work, so both retry budgets start again; e.g.
  // after five network retries, one output frame resets the count to 0.
  if (!frame.text.isEmpty()) {
    m_networkRetries = 0;
    m_tokenRetries = 0;
  }
  // sshReady is the only frame that sets connected. Until then, onInput drops typed input.
  if (frame.kind == TerminalFrameKind::sshReady) {
    m_attempt = 0;
    set(TerminalSessionState::connected);
  }
  writeOutput(frame.text);
  if (current(g) && frame.text.contains(kAlternateScreen)) scheduleRedraw(g);
}

void TerminalSession::onDone(int g) {
  // The close reason is read only when the socket reported a close code.
  if (!current(g) || !m_socket) return;
  const std::optional<int> code = m_socket->closeCode();
  std::optional<QString> reason;
  if (code) reason = m_socket->closeReason();
  recover(classifyTerminalClose(code, reason));
}

void TerminalSession::writeOutput(const QString& text) {
  // The flag marks text the emulator emits while handling output as replies, which onInput sends
  // at once. It is cleared on both the normal and the exception path.
  m_writingOutput = true;
  try {
    m_emulator.write(text);
  } catch (...) {
    m_writingOutput = false;
    throw;
  }
  m_writingOutput = false;
}

void TerminalSession::onInput(const QString& text) {
  if (m_writingOutput) {
    // The emulator answering the remote program's query.
    send(text);
    return;
  }
  if (m_state != TerminalSessionState::connected) return;
  QString out = text;
  if (m_inputHook) {
    // A hook returning nothing leaves the text as typed.
    if (std::optional<QString> changed = m_inputHook(text)) out = std::move(*changed);
  }
  send(out);
}

void TerminalSession::send(const QString& text) {
  // Text is dropped silently without an open socket. A send of zero or fewer bytes is treated as a
  // lost network, which releases the socket and schedules a retry.
  if (!m_socket || !m_socket->isOpen() || text.isEmpty()) return;
  if (m_socket->sendTextMessage(text) <= 0) recover(TerminalFailure::networkLost());
}

void TerminalSession::scheduleRedraw(int g) {
  m_redrawTimer = m_timers->start(kRedrawDelay, false, [this, g] {
    // E.g. at 80x24 this sends 80x23 and, 150 ms later, 80x24. At 5 rows one fewer would fall
    // below the clamp, so nothing is sent. Assigning m_redrawTimer cancels a pending nudge, so
    // bursts of output lead to one nudge.
    if (!current(g) || m_rows <= 5) return;
    send(terminalResizeFrame(m_cols, m_rows - 1));
    if (!current(g)) return;
    m_redrawTimer = m_timers->start(kRedrawRestore, false, [this, g] {
      if (current(g)) send(terminalResizeFrame(m_cols, m_rows));
    });
  });
}

// revoked, expired and network errors map directly. Other panel errors are classified by their
// code, keeping the message only for rejected errors or ones with a code. Anything that is not a
// PanelError counts as a lost network and is retried.
TerminalFailure TerminalSession::transportFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const PanelError& e) {
    switch (e.kind()) {
      case PanelErrorKind::revoked: return TerminalFailure::signedOut();
      case PanelErrorKind::expired: return TerminalFailure::tokenExpired();
      case PanelErrorKind::network: return TerminalFailure::networkLost();
      default: break;
    }
    std::optional<QString> message;
    if (e.kind() == PanelErrorKind::rejected || e.code()) message = e.message();
    return classifyTerminalError(e.code().value_or(QString()), message);
  } catch (...) {
    return TerminalFailure::networkLost();
  }
}

void TerminalSession::recover(const TerminalFailure& failure) {
  if (m_disposed || m_paused || m_stopped) return;
  // Releasing first keeps the failed socket from reporting again.
  release();
  switch (failure.recovery) {
    case TerminalRecovery::reconnect:
      // E.g. with m_networkRetries at 0 the retry waits 1 s and attempt becomes 1; once it reaches
      // 8, the session fails.
      if (m_networkRetries < int(kBackoff.size())) {
        const std::chrono::milliseconds delay = kBackoff[size_t(m_networkRetries)];
        ++m_networkRetries;
        m_attempt = m_networkRetries;
        set(TerminalSessionState::reconnecting, failure.message);
        // The lambda does not check the generation because release resets m_retryTimer, which
        // cancels it.
        m_retryTimer = m_timers->start(delay, false, [this] { connectNow(true); });
      } else {
        set(TerminalSessionState::failed, QStringLiteral("多次重连失败，点「重连」再试。"));
      }
      return;
    case TerminalRecovery::refreshToken:
      // Only the first token failure since open or the last output retries, at once and with a
      // forced refresh. A second one fails and reports expiry, which stops the session.
      if (m_tokenRetries++ == 0) {
        // The status then shows at least attempt 1.
        if (m_attempt == 0) m_attempt = 1;
        m_forceRefresh = true;
        set(TerminalSessionState::reconnecting);
        connectNow(true);
      } else {
        set(TerminalSessionState::failed, kSignInAgain);
        reportUnauthorized(PanelErrorKind::expired);
      }
      return;
    case TerminalRecovery::signOut:
      set(TerminalSessionState::failed, failure.message);
      reportUnauthorized(PanelErrorKind::revoked);
      return;
    // Unlike signOut, stop does not set m_stopped, so a later resume or open can still reconnect.
    case TerminalRecovery::stop: set(TerminalSessionState::failed, failure.message); return;
  }
}

void TerminalSession::reportUnauthorized(PanelErrorKind kind) {
  // m_stopped blocks every retry and resume until open is called.
  m_stopped = true;
  if (m_session) Detached::start(m_session->reportUnauthorized(PanelError(kind, kSignInAgain)));
}

void TerminalSession::authorizationChanged() {
  if (m_disposed || !m_session) return;
  if (m_session->isConnected()) {
    // A connected panel that became read-only fails the terminal without stopping it; a later open
    // runs run's read-only check and fails again. A disconnected panel stops the session.
    if (!isReadonly()) return;
    release();
    m_resumeOnReturn = false;
    set(TerminalSessionState::failed, TerminalFailure::readonlyAccess().message);
    return;
  }
  release();
  m_stopped = true;
  m_resumeOnReturn = false;
  set(TerminalSessionState::failed, kSignInAgain);
}
