#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>

class QHttpServerRequest;
class QTcpSocket;

// An HTTP + WebSocket server on 127.0.0.1 that sorts each request into a plain request or a WebSocket
// upgrade. The simulated panel and the tests' fake panels build on it; the rules of Qt 6.4.2's server
// for handing an upgrade over or refusing it live here and nowhere else.
class LoopbackHttpServer : public QAbstractHttpServer {
  Q_OBJECT
 public:
  explicit LoopbackHttpServer(QObject* parent = nullptr);

  // Binds 127.0.0.1 on a port the system picks (TLS once sslSetup was called); 0 when it cannot.
  quint16 bindLoopback();

  // What Qt's server treats as a WebSocket upgrade: an HTTP upgrade (or CONNECT) to "websocket".
  static bool isWebSocketUpgrade(const QHttpServerRequest& request);
  // The request target as sent: the percent-encoded path, then "?" and the query when there is one.
  static QByteArray target(const QHttpServerRequest& request);

 protected:
  // A plain request: answer it on `socket`, now or later.
  virtual void answerRequest(const QHttpServerRequest& request, QTcpSocket* socket) = 0;
  // A WebSocket upgrade. Return true, writing nothing, to accept it: Qt's WebSocket layer takes the
  // connection and webSocketsArrived follows. Or write a refusal (or abort) and return false: the
  // connection then closes after what was written.
  virtual bool acceptUpgrade(const QHttpServerRequest& request, QTcpSocket* socket) = 0;
  // Accepted upgrades wait in nextPendingWebSocketConnection().
  virtual void webSocketsArrived() {}

 private:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) final;
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) final;
};
