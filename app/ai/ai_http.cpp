#include "ai/ai_http.h"

#include "core/json_text.h"
#include "core/json_writer.h"
#include "core/panel_endpoint.h"
#include "core/panel_network.h"
#include "core/panel_session.h"
#include "core/panel_wait.h"
#include "core/user_texts.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

// Every awaited task is a named local: GCC 12 mishandles temporaries inside a co_await expression.

namespace {

const QString kSwitched = QStringLiteral("连接已切换");

PanelError switched() { return PanelError(PanelErrorKind::expired, kSwitched); }
PanelError networkFailure() { return PanelHttp::mapTransportError(QNetworkReply::OperationCanceledError); }

bool isSuccessStatus(int status) { return status >= 200 && status <= 299; }

// The head of an answer Qt will not follow to another location.
bool isFinalHead(const QNetworkReply& reply) {
  const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) return false;
  const int code = status.toInt();
  return code < 300 || code > 399 || !reply.hasRawHeader("Location");
}

// Qt keeps one header per name; a later one of the same name (any case) replaces an earlier one.
void setHeaders(QNetworkRequest& request, const PanelHeaders& headers) {
  for (const auto& [name, value] : headers) request.setRawHeader(name, value);
}

}  // namespace

struct AiHttp::Shared {
  QPointer<PanelSession> session;
  AiHttpOptions options;
  bool closed = false;
  QList<QPointer<QNetworkReply>> open;  // the replies of requests in flight
};

// The connection a request was made for.
struct AiHttp::Target {
  QPointer<PanelHttp> http;
  QUrl baseUrl;
  bool allowsInsecureTls = false;
};

// One request's own client and its reply. Going away aborts the reply and releases the client.
struct AiResponse::Client {
  std::shared_ptr<AiHttp::Shared> owner;
  QNetworkAccessManager* manager = nullptr;
  QPointer<QNetworkReply> reply;

  ~Client() {
    if (reply) {
      owner->open.removeAll(reply);
      QObject::disconnect(reply, nullptr, nullptr, nullptr);
      if (reply->isRunning()) reply->abort();
    }
    // Later: this may run while Qt is still inside one of the manager's calls.
    if (manager) manager->deleteLater();
  }
};

AiResponse::AiResponse(std::unique_ptr<Client> client, int status, std::chrono::milliseconds bodyTimeout)
    : m_client(std::move(client)), m_status(status), m_bodyTimeout(bodyTimeout) {}

AiResponse::~AiResponse() = default;

QByteArray AiResponse::header(const QByteArray& name) const {
  return m_client->reply ? m_client->reply->rawHeader(name) : QByteArray();
}

PanelError AiResponse::failure() const {
  QNetworkReply* reply = m_client->reply;
  return PanelHttp::mapTransportError(reply ? reply->error() : QNetworkReply::OperationCanceledError);
}

namespace {

// Waits until the reply has finished or, with `orBytes`, until bytes are there, but at most `limit`;
// false when the limit passed first. Not QCoro's waits with a time-out: in 0.8 a time-out resumes inside
// the timer's emission, and waitForFinished's signal queued in the same pass as its time-out still calls
// into the wait after it has gone.
QCoro::Task<bool> settles(QNetworkReply* reply, std::chrono::milliseconds limit, bool orBytes) {
  PanelWait wait;
  bool timedOut = false;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, wait.context(), [&timedOut, &wait] {
    timedOut = true;
    wait.settle();
  });
  QObject::connect(reply, &QNetworkReply::finished, wait.context(), [&wait] { wait.settle(); });
  if (orBytes) QObject::connect(reply, &QIODevice::readyRead, wait.context(), [&wait] { wait.settle(); });
  timer.start(limit);
  co_await wait.settled();
  co_return !timedOut || reply->isFinished() || (orBytes && reply->bytesAvailable() > 0);
}

}  // namespace

QCoro::Task<QByteArray> AiResponse::readAll() {
  QNetworkReply* reply = m_client->reply;
  if (!reply) throw failure();
  if (!reply->isFinished()) {
    QCoro::Task<bool> finishing = settles(reply, m_bodyTimeout, false);
    const bool finished = co_await std::move(finishing);
    if (!finished) {
      reply->abort();
      throw failure();
    }
  }
  // An answer with an error status still has its body; a transfer that broke off has none to trust.
  if (!PanelNetwork::answeredStatus(*reply)) throw failure();
  co_return reply->readAll();
}

QCoro::Task<std::optional<QByteArray>> AiResponse::next(std::chrono::milliseconds idle) {
  QNetworkReply* reply = m_client->reply;
  for (;;) {
    if (!reply) throw failure();
    if (reply->bytesAvailable() > 0) co_return reply->readAll();
    if (reply->isFinished()) {
      if (!PanelNetwork::answeredStatus(*reply)) throw failure();
      co_return std::nullopt;
    }
    QCoro::Task<bool> arriving = settles(reply, idle, true);
    const bool arrived = co_await std::move(arriving);
    if (!arrived) {
      reply->abort();
      throw failure();
    }
  }
}

AiHttp::AiHttp(PanelSession& session, AiHttpOptions options) : m_shared(std::make_shared<Shared>()) {
  m_shared->session = &session;
  m_shared->options = options;
}

AiHttp::~AiHttp() { close(); }

void AiHttp::close() {
  m_shared->closed = true;
  // Aborting finishes each at once; their requests resume from the event loop and fail.
  const auto open = std::exchange(m_shared->open, {});
  for (const auto& reply : open) {
    if (reply) reply->abort();
  }
}

bool AiHttp::isClosed() const { return m_shared->closed; }

PanelEnvelope AiHttp::decode(int status, QByteArrayView body) {
  return PanelEnvelope{status, JsonText::parseObject(body).value_or(boost::json::object())};
}

namespace {

QCoro::Task<PanelEnvelope> readEnvelope(AiResponse& response) {
  QCoro::Task<QByteArray> reading = response.readAll();
  const QByteArray body = co_await std::move(reading);
  PanelEnvelope envelope = AiHttp::decode(response.statusCode(), body);
  if (!envelope.isSuccess())
    throw PanelError(PanelErrorKind::rejected, envelope.failureMessage().value_or(UserTexts::incompatibleAnswer()),
                     envelope.errorCode(), envelope.statusCode);
  co_return envelope;
}

}  // namespace

QCoro::Task<PanelEnvelope> AiHttp::json(QByteArray method, QString path, std::optional<boost::json::object> body) {
  QCoro::Task<PanelEnvelope> requesting = request<PanelEnvelope>(
      std::move(method), std::move(path), [](AiResponse& response) { return readEnvelope(response); }, std::move(body));
  PanelEnvelope envelope = co_await std::move(requesting);
  co_return envelope;
}

QCoro::Task<std::unique_ptr<AiResponse>> AiHttp::open(std::shared_ptr<Shared> shared, QByteArray method, QString path,
                                                      std::optional<boost::json::object> body, PanelHeaders headers) {
  const QPointer<PanelSession> session = shared->session;
  if (!session) throw switched();
  Target target;
  try {
    PanelHttp& http = session->http();
    target = Target{&http, http.baseUrl(), http.allowsInsecureTls()};
  } catch (const PanelError&) {
    throw;
  } catch (...) {
    throw switched();  // no connection at all
  }
  const auto isCurrent = [&session, &target] {
    try {
      return session && target.http && &session->http() == target.http.data();
    } catch (...) {
      return false;
    }
  };

  const QUrl url = PanelEndpoint::http(target.baseUrl, path);
  std::optional<QByteArray> bytes;
  if (body) bytes = JsonWriter::write(*body);

  for (const bool force : {false, true}) {
    if (!session) throw switched();
    QCoro::Task<QString> tokenTask = session->bearerToken(force);
    const QString token = co_await std::move(tokenTask);
    if (!isCurrent()) throw switched();

    PanelHeaders sent{{QByteArrayLiteral("Authorization"), "Bearer " + token.toUtf8()},
                      {QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")}};
    sent.append(headers);
    if (bytes) sent.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});

    std::optional<PanelError> refusal;
    try {
      QCoro::Task<std::unique_ptr<AiResponse>> sending = attempt(shared, target, url, method, bytes, sent);
      std::unique_ptr<AiResponse> response = co_await std::move(sending);
      const int status = response->statusCode();
      if (isSuccessStatus(status)) co_return std::move(response);
      if (status == 401 && !force) continue;  // once more, with a renewed token
      QCoro::Task<QByteArray> reading = response->readAll();
      const QByteArray answer = co_await std::move(reading);
      const PanelEnvelope envelope = decode(status, answer);
      const PanelErrorKind kind = status == 401   ? PanelErrorKind::expired
                                  : status == 403 ? PanelErrorKind::forbidden
                                                  : PanelErrorKind::rejected;
      const QString fallback = status == 401 ? UserTexts::loginExpired() : QStringLiteral("请求失败");
      refusal = PanelError(kind, envelope.failureMessage().value_or(fallback), envelope.errorCode(), status);
    } catch (...) {
      throw PanelHttp::mapTransportError(std::current_exception());
    }
    if (refusal->kind() == PanelErrorKind::expired && session) {
      QCoro::Task<> reporting = session->reportUnauthorized(*refusal);
      co_await std::move(reporting);
    }
    throw *refusal;
  }
  throw switched();  // not reached: the second attempt always ends above
}

QCoro::Task<std::unique_ptr<AiResponse>> AiHttp::attempt(std::shared_ptr<Shared> shared, Target target, QUrl url,
                                                         QByteArray method, std::optional<QByteArray> body,
                                                         PanelHeaders headers) {
  if (shared->closed) throw networkFailure();
  const AiHttpOptions& options = shared->options;
  auto client = std::make_unique<AiResponse::Client>();
  client->owner = shared;
  client->manager = PanelNetwork::createManager(nullptr);

  QNetworkRequest request(url);
  // Same-origin redirects only, so the token never leaves the panel. The connection cache dies with
  // this client, so its expiry plays no part.
  PanelNetwork::prepareRequest(request, PanelHttpOptions{}.idleTimeout, QNetworkRequest::SameOriginRedirectPolicy);
  setHeaders(request, headers);
  QNetworkReply* reply = nullptr;
  if (body) {
    reply = PanelNetwork::sendWithBody(*client->manager, request, method, *body);
  } else if (method == "GET") {
    reply = client->manager->get(request);
  } else {
    reply = client->manager->sendCustomRequest(request, method);
  }
  client->reply = reply;
  PanelNetwork::applyCertificateRule(reply, target.baseUrl, target.allowsInsecureTls);
  PanelNetwork::limitConnect(reply, options.connectTimeout);
  // The head is due within its limit once the request is on the wire.
  auto* headLimit = new QTimer(reply);
  headLimit->setSingleShot(true);
  headLimit->setInterval(options.headTimeout);
  QObject::connect(headLimit, &QTimer::timeout, reply, &QNetworkReply::abort);
  QObject::connect(reply, &QNetworkReply::requestSent, headLimit, qOverload<>(&QTimer::start));
  QObject::connect(reply, &QNetworkReply::metaDataChanged, headLimit, [headLimit, reply] {
    if (isFinalHead(*reply)) headLimit->stop();
  });
  QObject::connect(reply, &QNetworkReply::finished, headLimit, &QTimer::stop);
  shared->open.append(reply);

  PanelWait wait;
  QObject::connect(reply, &QNetworkReply::metaDataChanged, wait.context(), [&wait, reply] {
    if (isFinalHead(*reply)) wait.settle();
  });
  QObject::connect(reply, &QNetworkReply::finished, wait.context(), [&wait] { wait.settle(); });
  co_await wait.settled();

  std::optional<int> status;
  if (reply->isFinished()) {
    status = PanelNetwork::answeredStatus(*reply);
    if (!status) throw PanelHttp::mapTransportError(reply->error());
  } else {
    status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  }
  co_return std::unique_ptr<AiResponse>(new AiResponse(std::move(client), *status, options.bodyTimeout));
}
