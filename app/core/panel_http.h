#pragma once

#include "core/panel_endpoint.h"
#include "core/panel_envelope.h"
#include "core/panel_error.h"
#include "core/panel_websocket.h"

#include <QCoro/QCoroTask>

#include <boost/json.hpp>

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

// Time limits of a panel client. The defaults are the protocol's; tests pass short ones.
struct PanelHttpOptions {
  std::chrono::milliseconds connectTimeout{15'000};  // opening a connection (TCP and TLS), also for WebSockets
  std::chrono::milliseconds requestTimeout{20'000};  // the whole answer of one attempt, body included
  std::chrono::milliseconds idleTimeout{4'000};      // idle kept-alive connections are closed after it (whole seconds)
  std::chrono::milliseconds webSocketHandshakeTimeout{20'000};  // the whole WebSocket opening
  std::chrono::milliseconds webSocketPingInterval{25'000};
};

using PanelHeaders = QList<std::pair<QByteArray, QByteArray>>;

// The HTTP and WebSocket client of one panel connection. The session owns it and closes it; other
// parts borrow it (hold it by QPointer) and never close it. Any number of requests and WebSocket
// openings may run at a time. Every asynchronous operation fails only with a `PanelError`.
//
// Coroutines started here never touch the client again after their first suspension, so the client
// may be closed or deleted while requests are in flight: they then fail as `network`.
//
// Lives on the UI thread. An answer of 256 KiB or more is parsed on a pool thread (OffThread), and the
// request's coroutine resumes on its own thread with the envelope; shorter ones are parsed in place.
class PanelHttp : public QObject {
  Q_OBJECT

 public:
  explicit PanelHttp(QUrl baseUrl, bool allowsInsecureTls = false, PanelHttpOptions options = {},
                     QObject* parent = nullptr);
  ~PanelHttp() override;

  const QUrl& baseUrl() const;
  bool allowsInsecureTls() const;
  const PanelHttpOptions& options() const;

  // A GET of the JSON answer at `path`; sent once more, at once, after a `network` failure. A
  // repetition Qt made of the failed hop on its own counts as that second send; the hops of a
  // same-origin redirect do not.
  QCoro::Task<PanelEnvelope> getJson(QString path, QString token, QueryParameters query = {});
  // A POST of `body` as JSON; never repeated.
  QCoro::Task<PanelEnvelope> postJson(QString path, boost::json::object body,
                                      std::optional<QString> bearer = std::nullopt);
  // Opens the WebSocket at `path`; the caller owns the open socket.
  QCoro::Task<std::unique_ptr<PanelWebSocket>> connectWebSocket(QString path, QString token,
                                                                QueryParameters query = {});

  // Ends every request and opening in flight (they fail as `network`); every later one fails at
  // once. Sockets already handed out stay open. Never reopened.
  void close();
  bool isClosed() const;

  // A `PanelError` of any failure: a `PanelError` unchanged; a TLS failure as `tls`; anything else
  // (socket errors, time-outs, a closed client, any other exception) as `network`.
  static PanelError mapTransportError(std::exception_ptr failure);
  static PanelError mapTransportError(QNetworkReply::NetworkError error);
  static PanelError mapTransportError(QAbstractSocket::SocketError error);

  // "Accept: application/json", and "Authorization: Bearer <token>" for a non-empty token.
  static PanelHeaders headers(const std::optional<QString>& token);
  // The failure of a refused WebSocket opening, by the HTTP status of the panel's answer: 401
  // `expired`, 403 `forbidden`, anything else (also a 101 that is no valid upgrade, or an answer
  // without a status) `network`.
  static PanelError webSocketHandshakeError(std::optional<int> status);

 private:
  struct Shared;
  enum class Method { get, post };

  static QCoro::Task<PanelEnvelope> send(std::shared_ptr<Shared> shared, Method method, QUrl url, PanelHeaders headers,
                                         QByteArray body, int* sends);

  std::shared_ptr<Shared> m_shared;
};
