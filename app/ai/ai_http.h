#pragma once

#include "core/panel_envelope.h"
#include "core/panel_error.h"
#include "core/panel_http.h"

#include <QCoro/QCoroTask>

#include <boost/json.hpp>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

class PanelSession;
class QNetworkAccessManager;
class QNetworkReply;

// Time limits of the assistant's requests; tests pass short ones.
struct AiHttpOptions {
  std::chrono::milliseconds connectTimeout{15'000};     // opening the connection (TCP and TLS)
  std::chrono::milliseconds headTimeout{20'000};        // from the request sent to the answer's head
  std::chrono::milliseconds bodyTimeout{20'000};        // a whole body read at once
  std::chrono::milliseconds streamIdleTimeout{55'000};  // a streamed body without any bytes
};

// The answer to one request, from its head on; the body is read by the request's handler, whole or as it
// arrives. Its client is closed when it goes away.
class AiResponse {
 public:
  ~AiResponse();
  AiResponse(const AiResponse&) = delete;
  AiResponse& operator=(const AiResponse&) = delete;

  int statusCode() const { return m_status; }
  // The first header of that name (any case), empty when absent.
  QByteArray header(const QByteArray& name) const;
  // The whole body, within the body limit.
  QCoro::Task<QByteArray> readAll();
  // The bytes that arrived since the last call; nothing once the body has ended. Fails as `network`
  // when no byte arrives within `idle`, or when the transfer breaks off.
  QCoro::Task<std::optional<QByteArray>> next(std::chrono::milliseconds idle);

 private:
  friend class AiHttp;
  struct Client;
  AiResponse(std::unique_ptr<Client> client, int status, std::chrono::milliseconds bodyTimeout);
  PanelError failure() const;

  std::unique_ptr<Client> m_client;
  int m_status = 0;
  std::chrono::milliseconds m_bodyTimeout;
};

// The assistant's own HTTP transport: a fresh client for every request (closed afterwards), the
// bearer token of the session with one retry on a forced token after a 401, same-origin redirects only
// and the untrusted-certificate exception only for the panel's host. For the methods PanelApi lacks
// and for the job event stream.
//
// Requests in flight hold what they need; the AiHttp may go away meanwhile (that closes it).
class AiHttp {
 public:
  explicit AiHttp(PanelSession& session, AiHttpOptions options = {});
  ~AiHttp();
  AiHttp(const AiHttp&) = delete;
  AiHttp& operator=(const AiHttp&) = delete;

  template <typename T>
  using Handler = std::function<QCoro::Task<T>(AiResponse&)>;

  // One authorised request; `handler` reads the 2xx answer and gives the result. Headers given here
  // replace the defaults of the same name ("Accept: application/json"); a body is sent as JSON.
  template <typename T>
  QCoro::Task<T> request(QByteArray method, QString path, Handler<T> handler,
                         std::optional<boost::json::object> body = std::nullopt, PanelHeaders headers = {});
  // A JSON request whose answer must be a successful envelope (a 2xx body without "success" or
  // "status" is a failure here).
  QCoro::Task<PanelEnvelope> json(QByteArray method, QString path,
                                  std::optional<boost::json::object> body = std::nullopt);
  // The body as strict UTF-8 JSON; an empty object when it is not a JSON object.
  static PanelEnvelope decode(int status, QByteArrayView body);

  // Aborts every request in flight; every later one fails as `network`.
  void close();
  bool isClosed() const;

 private:
  friend class AiResponse;
  struct Shared;
  struct Target;
  static QCoro::Task<std::unique_ptr<AiResponse>> open(std::shared_ptr<Shared> shared, QByteArray method, QString path,
                                                       std::optional<boost::json::object> body, PanelHeaders headers);
  static QCoro::Task<std::unique_ptr<AiResponse>> attempt(std::shared_ptr<Shared> shared, Target target, QUrl url,
                                                          QByteArray method, std::optional<QByteArray> body,
                                                          PanelHeaders headers);

  std::shared_ptr<Shared> m_shared;
};

template <typename T>
QCoro::Task<T> AiHttp::request(QByteArray method, QString path, Handler<T> handler,
                               std::optional<boost::json::object> body, PanelHeaders headers) {
  QCoro::Task<std::unique_ptr<AiResponse>> opening =
      open(m_shared, std::move(method), std::move(path), std::move(body), std::move(headers));
  const std::unique_ptr<AiResponse> response = co_await std::move(opening);
  std::optional<PanelError> failure;
  try {
    QCoro::Task<T> handling = handler(*response);
    if constexpr (std::is_void_v<T>) {
      co_await std::move(handling);
      co_return;
    } else {
      T result = co_await std::move(handling);
      co_return result;
    }
  } catch (...) {
    failure = PanelHttp::mapTransportError(std::current_exception());
  }
  throw *failure;
}
