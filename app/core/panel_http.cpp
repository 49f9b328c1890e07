/*
 * Runs the panel's HTTP requests and WebSocket openings on Qt's network stack and turns every
 * outcome into a PanelEnvelope or a PanelError. getJson and postJson build the URL and headers and
 * hand off to send, which issues the request, waits on a PanelWait until the reply finishes, then
 * decodes the body and maps the statuses. All state sits in a Shared block held by shared_ptr, and
 * each coroutine copies that pointer first. That lets close() abort the replies and openings
 * listed there, and lets a coroutine still read the closed flag after the client is gone.
 */
#include "core/panel_http.h"

#include "core/json_text.h"
#include "core/json_writer.h"
#include "core/off_thread.h"
#include "core/panel_network.h"
#include "core/panel_wait.h"
#include "core/user_texts.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

// Every awaited task is a named local: GCC 12 mishandles temporaries inside a co_await expression.

namespace {

const QString kNetworkMessage = QStringLiteral("无法连接面板。请确认面板地址、端口、网络或 VPN 可达后重试。");
const QString kTlsMessage =
    QStringLiteral("HTTPS 证书校验失败。请检查面板证书，或在自托管面板中开启“允许不受信任证书”后重试。");
const QString kExpiredMessage = UserTexts::loginExpired();
const QString kForbiddenMessage = QStringLiteral("没有权限执行这个操作");
const QString kFormatMessage = UserTexts::incompatibleAnswer();
const QString kLiveForbiddenMessage = QStringLiteral("没有权限查看实时数据");
const QString kLiveFailedMessage = QStringLiteral("实时连接失败，正在自动重连");

// Every failure that is not TLS, expiry, permission or format ends as this one, a closed client
// included.
PanelError networkError() { return PanelError(PanelErrorKind::network, kNetworkMessage); }

// Answers from this size on are read off the user-interface thread (about a millisecond's reading).
constexpr qsizetype kReadOffThreadBytes = 256 * 1024;

}  // namespace

// Can outlive the PanelHttp while a coroutine holds a copy. `replies` and `openings` list what
// close() must abort; each entry is removed again when it ends, and a QPointer entry reads null if
// its object was deleted first.
struct PanelHttp::Shared {
  QUrl baseUrl;
  bool allowsInsecureTls = false;
  PanelHttpOptions options;
  QPointer<QNetworkAccessManager> io;
  bool closed = false;
  QList<QPointer<QNetworkReply>> replies;
  QList<QPointer<PanelWebSocket>> openings;
};

PanelHttp::PanelHttp(QUrl baseUrl, bool allowsInsecureTls, PanelHttpOptions options, QObject* parent)
    : QObject(parent), m_shared(std::make_shared<Shared>()) {
  m_shared->baseUrl = std::move(baseUrl);
  m_shared->allowsInsecureTls = allowsInsecureTls;
  m_shared->options = options;
  // The manager is a child of this object and dies with it; `io` then reads null, and send fails
  // at once as network.
  m_shared->io = PanelNetwork::createManager(this);
}

PanelHttp::~PanelHttp() { close(); }

const QUrl& PanelHttp::baseUrl() const { return m_shared->baseUrl; }

bool PanelHttp::allowsInsecureTls() const { return m_shared->allowsInsecureTls; }

const PanelHttpOptions& PanelHttp::options() const { return m_shared->options; }

bool PanelHttp::isClosed() const { return m_shared->closed; }

void PanelHttp::close() {
  Shared& shared = *m_shared;
  // Makes a second call a no-op, as when the destructor follows an explicit close.
  if (shared.closed) return;
  shared.closed = true;
  // Aborting finishes each at once; their coroutines resume from the event loop and fail.
  const auto replies = shared.replies;
  for (const auto& reply : replies) {
    if (reply) reply->abort();
  }
  const auto openings = shared.openings;
  for (const auto& socket : openings) {
    if (socket) socket->abort();
  }
  // Closes idle kept-alive connections now instead of after the idle time-out.
  if (shared.io) shared.io->clearConnectionCache();
}

PanelHeaders PanelHttp::headers(const std::optional<QString>& token) {
  PanelHeaders result{{QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")}};
  // An empty token sends no Authorization header at all, not a bare "Bearer ".
  if (token && !token->isEmpty()) result.append({QByteArrayLiteral("Authorization"), "Bearer " + token->toUtf8()});
  return result;
}

QCoro::Task<PanelEnvelope> PanelHttp::getJson(QString path, QString token, QueryParameters query) {
  // Copied into the frame so the shared state stays alive if the client is deleted while the
  // request is in flight.
  const std::shared_ptr<Shared> shared = m_shared;
  const QUrl url = PanelEndpoint::http(shared->baseUrl, path, query);
  const PanelHeaders requestHeaders = headers(token);
  // Updated through the pointer by countSends: requestSent raises it and a redirect resets it to
  // 0. Example: if Qt already repeated the failed hop itself, the count is 2 and the failure is
  // rethrown instead of being sent a third time.
  int sends = 0;
  try {
    QCoro::Task<PanelEnvelope> first = send(shared, Method::get, url, requestHeaders, {}, &sends);
    PanelEnvelope envelope = co_await std::move(first);
    co_return envelope;
  } catch (const PanelError& error) {
    // Only network failures are retried; tls, expired, forbidden and format go straight up. The
    // retry sits after the handler because co_await may not appear inside a catch block.
    if (error.kind() != PanelErrorKind::network || sends >= 2) throw;
  }
  QCoro::Task<PanelEnvelope> again = send(shared, Method::get, url, requestHeaders, {}, &sends);
  PanelEnvelope envelope = co_await std::move(again);
  co_return envelope;
}

QCoro::Task<PanelEnvelope> PanelHttp::postJson(QString path, boost::json::object body, std::optional<QString> bearer) {
  const std::shared_ptr<Shared> shared = m_shared;
  const QUrl url = PanelEndpoint::http(shared->baseUrl, path);
  PanelHeaders requestHeaders = headers(bearer);
  requestHeaders.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
  int sends = 0;
  // `sends` is passed only because send takes it; a POST is never sent again.
  QCoro::Task<PanelEnvelope> sending = send(shared, Method::post, url, requestHeaders, JsonWriter::write(body), &sends);
  PanelEnvelope envelope = co_await std::move(sending);
  co_return envelope;
}

QCoro::Task<PanelEnvelope> PanelHttp::send(std::shared_ptr<Shared> shared, Method method, QUrl url,
                                           PanelHeaders requestHeaders, QByteArray body, int* sends) {
  // Checked before any reply exists, so a closed client, or one whose manager was deleted, fails
  // at once.
  if (shared->closed || !shared->io) throw networkError();

  QNetworkRequest request(url);
  // A POST follows no redirect: Qt would turn it into a GET. Its 3xx answer is read like any other.
  PanelNetwork::prepareRequest(
      request, shared->options.idleTimeout,
      method == Method::get ? QNetworkRequest::SameOriginRedirectPolicy : QNetworkRequest::ManualRedirectPolicy);
  for (const auto& [name, value] : requestHeaders) request.setRawHeader(name, value);
  QNetworkReply* reply = method == Method::get
                             ? shared->io->get(request)
                             : PanelNetwork::sendWithBody(*shared->io, request, QByteArrayLiteral("POST"), body);
  // Attached right after the reply is created, before control returns to the event loop, so no
  // sslErrors or timer-related signal of this reply is missed.
  PanelNetwork::applyCertificateRule(reply, shared->baseUrl, shared->allowsInsecureTls);
  PanelNetwork::limitConnect(reply, shared->options.connectTimeout);
  PanelNetwork::limitWhole(reply, shared->options.requestTimeout);
  // Registered so close() can abort it; the finished handler removes it again.
  shared->replies.append(reply);

  struct Outcome {
    std::optional<int> status;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
  } outcome;
  PanelWait wait;
  PanelNetwork::countSends(reply, sends, wait.context());
  // A raw pointer is enough here: this frame holds `shared` while it waits.
  Shared* owner = shared.get();
  QObject::connect(reply, &QNetworkReply::finished, wait.context(), [&outcome, &wait, reply, owner] {
    // Taken now: the reply may be gone by the time the coroutine resumes.
    outcome.status = PanelNetwork::answeredStatus(*reply);
    outcome.error = reply->error();
    // A failed or aborted reply may already be closed; reading only when it is open leaves the
    // body empty instead.
    if (reply->isOpen()) outcome.body = reply->readAll();
    owner->replies.removeAll(reply);
    reply->deleteLater();
    wait.settle();
  });
  co_await wait.settled();

  // No status means the exchange itself failed (no answer, an abort by a time-out or by close()),
  // so the Qt error picks tls or network.
  if (!outcome.status) throw mapTransportError(outcome.error);
  const int status = *outcome.status;
  std::optional<boost::json::object> decoded;
  // Example: a 300 KiB body (307,200 bytes, at least 262,144) is parsed by OffThread, while a 10
  // KiB one is parsed in place.
  if (outcome.body.size() >= kReadOffThreadBytes) {
    // A fleet's report or list runs to megabytes: read on a pool thread, the window stays responsive.
    QCoro::Task<std::optional<boost::json::object>> reading =
        OffThread::run([body = std::move(outcome.body)] { return JsonText::parseObject(body); });
    decoded = co_await std::move(reading);
  } else {
    decoded = JsonText::parseObject(outcome.body);
  }
  const bool readable = decoded.has_value();
  // An unparseable body still gives an envelope with an empty object, so 401 and 403 are reported
  // before the format check.
  PanelEnvelope envelope{status, readable ? std::move(*decoded) : boost::json::object()};
  // The panel's own message and code are used when the body carries them, else the fixed text; the
  // status is kept on the error.
  if (status == 401)
    throw PanelError(PanelErrorKind::expired, envelope.failureMessage().value_or(kExpiredMessage), envelope.errorCode(),
                     401);
  if (status == 403)
    throw PanelError(PanelErrorKind::forbidden, envelope.failureMessage().value_or(kForbiddenMessage),
                     envelope.errorCode(), 403);
  // A body that is no JSON object fails as format for every other status, 2xx and 5xx alike.
  if (!readable) throw PanelError(PanelErrorKind::format, kFormatMessage, std::nullopt, status);
  // Any other status, error statuses included, is returned as is for the caller to judge with
  // isSuccess.
  co_return envelope;
}

QCoro::Task<std::unique_ptr<PanelWebSocket>> PanelHttp::connectWebSocket(QString path, QString token,
                                                                         QueryParameters query) {
  const std::shared_ptr<Shared> shared = m_shared;
  if (shared->closed) throw networkError();

  QUrl url = PanelEndpoint::websocket(shared->baseUrl, path);
  if (!query.isEmpty()) url.setQuery(PanelEndpoint::encodeQuery(query), QUrl::StrictMode);

  // Owned by this frame until it is returned; on any failure the unique_ptr deletes it as the
  // exception leaves the coroutine.
  std::unique_ptr<PanelWebSocket> socket(new PanelWebSocket(shared->options.webSocketPingInterval));
  PanelWebSocket* ws = socket.get();

  struct Outcome {
    bool timedOut = false;
    std::optional<PanelWebSocket::Opened> opened;
  } outcome;
  PanelWait wait;
  // Shared by both timers. The first to fire marks a time-out, settles the wait and aborts the
  // socket; a later fire, or one after the opening has finished, does nothing because the wait is
  // already settled.
  const auto giveUp = [&outcome, &wait, ws] {
    if (wait.isSettled()) return;
    outcome.timedOut = true;
    wait.settle();
    ws->abort();
  };
  QTimer connectLimit;
  connectLimit.setSingleShot(true);
  QObject::connect(&connectLimit, &QTimer::timeout, wait.context(), giveUp);
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, wait.context(), giveUp);
  // Two limits run at once. connectLimit is stopped by transportUp, and deadline covers the whole
  // opening. With the defaults, a connect still pending at 15 s fails then, and a handshake answer
  // due after 20 s is never awaited.
  connectLimit.start(shared->options.connectTimeout);
  deadline.start(shared->options.webSocketHandshakeTimeout);
  // Listed so close() can abort it while it opens.
  shared->openings.append(ws);

  PanelWebSocket::Opening opening;
  opening.url = url;
  opening.authorization = "Bearer " + token.toUtf8();
  opening.baseUrl = shared->baseUrl;
  opening.allowsInsecureTls = shared->allowsInsecureTls;
  // The socket drops both once its opening has ended; till then this frame owns it.
  opening.transportUp = [&connectLimit] { connectLimit.stop(); };
  // A late result after a time-out is dropped, so it cannot overwrite the time-out.
  opening.finished = [&outcome, &wait](const PanelWebSocket::Opened& opened) {
    if (wait.isSettled()) return;
    outcome.opened = opened;
    wait.settle();
  };
  ws->open(std::move(opening));

  co_await wait.settled();

  connectLimit.stop();
  deadline.stop();
  shared->openings.removeAll(ws);
  // After close() even a successful opening fails as network, and the socket is deleted along with
  // `socket`.
  if (shared->closed || outcome.timedOut || !outcome.opened) throw networkError();
  switch (outcome.opened->kind) {
    // handOver runs only on success, and ownership moves to the caller through the returned
    // unique_ptr.
    case PanelWebSocket::Opened::open: socket->handOver(); co_return socket;
    case PanelWebSocket::Opened::refused: throw webSocketHandshakeError(outcome.opened->status);
    case PanelWebSocket::Opened::transportFailed: break;
  }
  // Reached only for a transport failure, whose socket error picks tls or network.
  throw mapTransportError(outcome.opened->error);
}

PanelError PanelHttp::webSocketHandshakeError(std::optional<int> status) {
  // The handshake answer's body is not read, so fixed texts are used and no code is set.
  if (status == 401) return PanelError(PanelErrorKind::expired, kExpiredMessage, std::nullopt, 401);
  if (status == 403) return PanelError(PanelErrorKind::forbidden, kLiveForbiddenMessage, std::nullopt, 403);
  return PanelError(PanelErrorKind::network, kLiveFailedMessage);
}

PanelError PanelHttp::mapTransportError(std::exception_ptr failure) {
  try {
    // A null exception_ptr skips the rethrow and falls through to network.
    if (failure) std::rethrow_exception(failure);
  } catch (const PanelError& error) {
    return error;
  } catch (...) {
  }
  return networkError();
}

PanelError PanelHttp::mapTransportError(QNetworkReply::NetworkError error) {
  // For replies only SslHandshakeFailedError counts as tls; the socket overload below also accepts
  // two other SSL errors.
  if (PanelNetwork::isTlsFailure(error)) return PanelError(PanelErrorKind::tls, kTlsMessage);
  return networkError();
}

PanelError PanelHttp::mapTransportError(QAbstractSocket::SocketError error) {
  if (PanelNetwork::isTlsFailure(error)) return PanelError(PanelErrorKind::tls, kTlsMessage);
  return networkError();
}
