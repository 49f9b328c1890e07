#include "experience/experience_http_server.h"

#include <QHttpServerResponder>
#include <QTcpSocket>

#include <stdexcept>

namespace {

bool hasToken(const QByteArray& list, QByteArrayView token) {
  for (const QByteArray& item : list.split(',')) {
    if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

// Mirrors the test the server applies before it offers a request as a WebSocket upgrade.
bool isWebSocketUpgrade(const QHttpServerRequest& request) {
  const QByteArray upgrade = request.value(QByteArrayLiteral("upgrade"));
  const bool parserUpgrade = (!upgrade.isEmpty() && hasToken(request.value(QByteArrayLiteral("connection")), "upgrade")) ||
                             request.method() == QHttpServerRequest::Method::Connect;
  return parserUpgrade && upgrade.compare(QByteArrayLiteral("websocket"), Qt::CaseInsensitive) == 0;
}

ExperienceRequest toRequest(const QHttpServerRequest& request) {
  const QUrl url = request.url();
  QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
  if (url.hasQuery()) target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
  ExperienceRequest result = ExperienceRequest::fromTarget(request.method(), target);
  result.headers = request.headers();
  result.body = request.body();
  result.upgrade = isWebSocketUpgrade(request);
  return result;
}

}  // namespace

ExperienceHttpServer::ExperienceHttpServer(Routing routing, Accepted accepted)
    : m_routing(std::move(routing)), m_accepted(std::move(accepted)) {
  // Upgrades reach handleRequest only while this signal is connected.
  connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &ExperienceHttpServer::takeWebSockets);
}

ExperienceHttpServer::~ExperienceHttpServer() = default;

quint16 ExperienceHttpServer::listenOnLoopback() {
  auto* tcp = new QTcpServer(this);
  if (!tcp->listen(QHostAddress(QHostAddress::LocalHost), 0)) {
    const std::string reason = tcp->errorString().toStdString();
    delete tcp;
    throw std::runtime_error("cannot bind the loopback server: " + reason);
  }
  bind(tcp);
  return tcp->serverPort();
}

void ExperienceHttpServer::shutdown() {
  m_routing = {};
  m_accepted = {};
  m_pendingUpgrades.clear();
  for (QTcpServer* tcp : servers()) {
    tcp->close();
    const auto sockets = tcp->findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly);
    for (QTcpSocket* socket : sockets) socket->abort();
  }
}

// Qt 6.4.2: for an upgrade, returning true without writing hands the socket to the WebSocket layer;
// writing a refusal and returning false answers it (the server then closes the connection). A plain
// request is always answered here and reported as handled.
bool ExperienceHttpServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  if (!m_routing) {
    socket->abort();
    return false;
  }
  const ExperienceRequest routed = toRequest(request);
  ExperienceRouter::Outcome outcome = m_routing(routed);
  if (auto* accept = std::get_if<ExperienceRouter::Accept>(&outcome)) {
    if (routed.upgrade) {
      m_pendingUpgrades.insert(socket->peerPort(), std::move(*accept));
      return true;
    }
    socket->abort();  // a WebSocket route never matches a plain request
    return false;
  }
  write(request, socket, std::get<ExperienceResponse>(outcome));
  return !routed.upgrade;
}

void ExperienceHttpServer::missingHandler(const QHttpServerRequest&, QTcpSocket*) {
  // Every request has been answered in handleRequest already.
}

void ExperienceHttpServer::takeWebSockets() {
  while (hasPendingWebSocketConnections()) {
    std::unique_ptr<QWebSocket> socket = nextPendingWebSocketConnection();
    if (!socket) continue;
    const auto pending = m_pendingUpgrades.find(socket->peerPort());
    if (pending == m_pendingUpgrades.end() || !m_accepted) {
      socket->abort();
      socket.release()->deleteLater();
      continue;
    }
    ExperienceRouter::Accept accept = std::move(pending.value());
    m_pendingUpgrades.erase(pending);
    m_accepted(std::move(socket), std::move(accept));
  }
}

void ExperienceHttpServer::write(const QHttpServerRequest& request, QTcpSocket* socket,
                                 const ExperienceResponse& response) {
  QHttpServerResponder responder = makeResponder(request, socket);
  responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(response.status));
  if (!response.contentType.isEmpty()) responder.writeHeader(QByteArrayLiteral("Content-Type"), response.contentType);
  for (const auto& [name, value] : response.headers) responder.writeHeader(name, value);
  responder.writeHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(response.body.size()));
  responder.writeBody(response.body);
}
