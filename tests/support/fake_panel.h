#pragma once

#include "experience/loopback_http_server.h"
#include "fake_request.h"
#include "tls_test_certificate.h"

#include <boost/json.hpp>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class QTcpSocket;
class QWebSocket;

// How the fake panel answers one request.
struct FakeAnswer {
  enum class Action {
    respond,  // status, headers and the whole body
    stall,    // read the request and never answer (the connection stays open)
    drop,     // close the connection without an answer
    partial,  // the head with a Content-Length of `declaredLength`, then only `body`, then nothing
    hold,     // hand the exchange to the test (FakePanel::exchangeHeld) to answer as it likes
  };

  Action action = Action::respond;
  int status = 200;
  QByteArray contentType = "application/json";       // no Content-Type header when empty
  QList<std::pair<QByteArray, QByteArray>> headers;  // sent after Content-Type and Content-Length
  QByteArray body;
  qint64 declaredLength = -1;
  std::chrono::milliseconds delay{0};  // wait this long before acting

  // Status and the JSON text of `body` (written by JsonWriter).
  static FakeAnswer json(int status, const boost::json::value& body);
  // Status and these exact bytes.
  static FakeAnswer raw(int status, QByteArray body, QByteArray contentType = "application/json");
  static FakeAnswer stall();
  static FakeAnswer drop();
  static FakeAnswer partial(int status, QByteArray firstBytes, qint64 declaredLength);
  static FakeAnswer hold();

  FakeAnswer withHeader(QByteArray name, QByteArray value) const;
  FakeAnswer after(std::chrono::milliseconds wait) const;
};

// A request the test answers itself (FakeAnswer::hold), for streamed or slow answers. Without a
// Content-Length the body runs until `finish`, which closes the connection.
class FakeExchange : public QObject {
  Q_OBJECT

 public:
  FakeExchange(FakeRequest request, QTcpSocket* socket, QObject* parent);

  const FakeRequest& request() const { return m_request; }
  bool isOpen() const;
  void writeHead(int status, QList<std::pair<QByteArray, QByteArray>> headers = {});
  void write(const QByteArray& bytes);
  void finish();         // closes the connection after what was written
  void drop();           // closes it at once
  bool flushed() const;  // nothing written is still waiting to go out

 private:
  FakeRequest m_request;
  QPointer<QTcpSocket> m_socket;
};

// A loopback panel for tests, bound to 127.0.0.1 on a port the system picks, plain or TLS.
//
// Answers are scripted by method and path (the path as sent, percent-encoded, with its leading
// "/"). For each request the fake takes, in this order: the next queued answer of that method and
// path, the handler's answer, the standing answer, and else 404 {"success":false,"message":"not found"}.
// Every request is recorded, WebSocket upgrades included.
//
// WebSocket upgrades are accepted on the paths named by `acceptWebSockets` (Qt's own server then
// takes the connection; the accepted sockets are listed by `webSockets`) and refused on any other
// path with the answer set by `refuseWebSockets` (404 when none). For refusals that Qt's server
// cannot give (a stalled upgrade, pings left unanswered) use RawWebSocketServer.
//
//     FakePanel panel;
//     QVERIFY(panel.listen());
//     panel.setAnswer("GET", "/api/app/v1/servers", FakeAnswer::json(200, {{"success", true}}));
//     panel.queueAnswer("GET", "/api/app/v1/servers", FakeAnswer::drop());  // the first one fails
//     PanelHttp http(panel.baseUrl());
//     ... panel.count("GET", "/api/app/v1/servers") ... panel.requests().last().header("Authorization")
class FakePanel : public LoopbackHttpServer {
  Q_OBJECT

 public:
  using Handler = std::function<std::optional<FakeAnswer>(const FakeRequest&)>;

  explicit FakePanel(QObject* parent = nullptr);
  ~FakePanel() override;

  bool listen();
  // TLS with the throw-away certificate (untrusted by any verifying client).
  bool listenTls(const TestCertificate& certificate = TestCertificate::shared());
  quint16 port() const { return m_port; }
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  QUrl baseUrl() const;

  void setAnswer(const QByteArray& method, const QString& path, FakeAnswer answer);
  void queueAnswer(const QByteArray& method, const QString& path, FakeAnswer answer);
  void setHandler(Handler handler);

  QList<FakeRequest> requests() const { return m_requests; }
  QList<FakeRequest> requests(const QByteArray& method, const QString& path) const;
  int count(const QByteArray& method, const QString& path) const;
  void clearRequests() { m_requests.clear(); }

  void acceptWebSockets(const QString& path);
  void refuseWebSockets(const QString& path, FakeAnswer answer);
  // Accepted sockets in order of arrival; the fake owns them.
  QList<QWebSocket*> webSockets() const;

  QList<FakeExchange*> heldExchanges() const;

  // TLS handshakes clients started (also those that then refused the certificate).
  int tlsHandshakeCount() const { return m_tlsHandshakes; }
  // TCP connections that reached the HTTP layer so far, and those still open.
  int connectionCount() const { return m_connectionCount; }
  int openConnectionCount() const;
  // Closes every open connection at once.
  void dropConnections();

 Q_SIGNALS:
  void requestReceived(const FakeRequest& request);
  void webSocketAccepted(QWebSocket* socket);
  void exchangeHeld(FakeExchange* exchange);

 protected:
  void answerRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  bool acceptUpgrade(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void webSocketsArrived() override;

 private:
  FakeRequest record(const QHttpServerRequest& request, QTcpSocket* socket, bool upgrade);
  FakeAnswer answerFor(const FakeRequest& request);
  void perform(const FakeRequest& request, const FakeAnswer& answer, QTcpSocket* socket);
  void act(const FakeRequest& request, const FakeAnswer& answer, QTcpSocket* socket);

  quint16 m_port = 0;
  bool m_tls = false;
  QHash<QString, QList<FakeAnswer>> m_queued;
  QHash<QString, FakeAnswer> m_standing;
  Handler m_handler;
  QList<FakeRequest> m_requests;
  QList<QString> m_webSocketPaths;
  QHash<QString, FakeAnswer> m_webSocketRefusals;
  QList<QPointer<QWebSocket>> m_webSockets;
  QList<QPointer<FakeExchange>> m_held;
  QList<QPointer<QTcpSocket>> m_connections;
  int m_connectionCount = 0;
  int m_tlsHandshakes = 0;
};

// Acts out an answer on the connection: writes it (respond, partial), closes it (drop) or does nothing
// (stall). False for hold, which the server hands to the test instead.
bool writeFakeAnswer(const FakeAnswer& answer, QTcpSocket* socket);

// The raw bytes of an HTTP/1.1 answer head and body, as the fakes send them.
QByteArray fakeHttpAnswer(int status, const QByteArray& contentType,
                          const QList<std::pair<QByteArray, QByteArray>>& headers, const QByteArray& body,
                          qint64 declaredLength = -1);
