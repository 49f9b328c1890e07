#include "experience/loopback_http_server.h"

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QTcpSocket>
#include <QUrl>

namespace {

bool hasToken(const QByteArray& list, QByteArrayView token) {
  for (const QByteArray& item : list.split(',')) {
    if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(QObject* parent) : QAbstractHttpServer(parent) {
  // Qt 6.4.2 offers upgrades to handleRequest only while this signal is connected.
  connect(this, &QAbstractHttpServer::newWebSocketConnection, this, [this] { webSocketsArrived(); });
}

quint16 LoopbackHttpServer::bindLoopback() { return listen(QHostAddress(QHostAddress::LocalHost), 0); }

// Mirrors the test the server applies before it offers a request as a WebSocket upgrade.
bool LoopbackHttpServer::isWebSocketUpgrade(const QHttpServerRequest& request) {
  const QByteArray upgrade = request.value(QByteArrayLiteral("upgrade"));
  const bool parserUpgrade =
      (!upgrade.isEmpty() && hasToken(request.value(QByteArrayLiteral("connection")), "upgrade")) ||
      request.method() == QHttpServerRequest::Method::Connect;
  return parserUpgrade && upgrade.compare(QByteArrayLiteral("websocket"), Qt::CaseInsensitive) == 0;
}

QByteArray LoopbackHttpServer::target(const QHttpServerRequest& request) {
  const QUrl url = request.url();
  QByteArray result = url.path(QUrl::FullyEncoded).toLatin1();
  if (url.hasQuery()) result += '?' + url.query(QUrl::FullyEncoded).toLatin1();
  return result;
}

// Qt 6.4.2: for an upgrade, returning true without writing hands the socket to the WebSocket layer;
// returning false closes the connection after what was written (a refusal). For a plain request the
// result only decides whether missingHandler runs; every plain request is answered here.
bool LoopbackHttpServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  if (isWebSocketUpgrade(request)) return acceptUpgrade(request, socket);
  answerRequest(request, socket);
  return true;
}

void LoopbackHttpServer::missingHandler(const QHttpServerRequest&, QTcpSocket*) {}
