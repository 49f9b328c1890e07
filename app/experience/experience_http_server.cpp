/*
 * Bridges Qt's HTTP server to the router. Each request becomes an ExperienceRequest passed to the
 * routing function. The outcome is either a response, which is written back, or an Accept for a
 * WebSocket upgrade. Accepts are parked by peer port between acceptUpgrade and webSocketsArrived,
 * where the matching upgraded socket and its Accept go to the accepted callback. After shutdown
 * both callbacks are empty, so any later request just aborts its socket.
 */
#include "experience/experience_http_server.h"

#include <QHttpServerResponder>
#include <QTcpServer>
#include <QTcpSocket>

#include <stdexcept>

namespace {

// Copies headers and body and records whether the request asked for an upgrade, so routes can tell
// the two kinds apart.
ExperienceRequest toRequest(const QHttpServerRequest& request, bool upgrade) {
  ExperienceRequest result = ExperienceRequest::fromTarget(request.method(), LoopbackHttpServer::target(request));
  result.headers = request.headers();
  result.body = request.body();
  result.upgrade = upgrade;
  return result;
}

}  // namespace

ExperienceHttpServer::ExperienceHttpServer(Routing routing, Accepted accepted)
    : m_routing(std::move(routing)), m_accepted(std::move(accepted)) {}

ExperienceHttpServer::~ExperienceHttpServer() = default;

quint16 ExperienceHttpServer::listenOnLoopback() {
  const quint16 port = bindLoopback();
  // A port of 0 from bindLoopback means no port was bound.
  if (port == 0) throw std::runtime_error("cannot bind the loopback server");
  return port;
}

void ExperienceHttpServer::shutdown() {
  // Callbacks are cleared first, so events arriving while sockets close find no routing and abort.
  m_routing = {};
  m_accepted = {};
  m_pendingUpgrades.clear();
  for (QTcpServer* tcp : servers()) {
    tcp->close();
    const auto sockets = tcp->findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly);
    for (QTcpSocket* socket : sockets) socket->abort();
  }
}

void ExperienceHttpServer::answerRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  if (!m_routing) {
    socket->abort();
    return;
  }
  ExperienceRouter::Outcome outcome = m_routing(toRequest(request, false));
  if (std::holds_alternative<ExperienceRouter::Accept>(outcome)) {
    socket->abort();  // a WebSocket route never matches a plain request
    return;
  }
  write(request, socket, std::get<ExperienceResponse>(outcome));
}

bool ExperienceHttpServer::acceptUpgrade(const QHttpServerRequest& request, QTcpSocket* socket) {
  if (!m_routing) {
    socket->abort();
    return false;
  }
  ExperienceRouter::Outcome outcome = m_routing(toRequest(request, true));
  if (auto* accept = std::get_if<ExperienceRouter::Accept>(&outcome)) {
    // The Accept waits under the client's port until the upgraded socket arrives in
    // webSocketsArrived.
    m_pendingUpgrades.insert(socket->peerPort(), std::move(*accept));
    return true;
  }
  // A refused upgrade is answered as an ordinary response.
  write(request, socket, std::get<ExperienceResponse>(outcome));
  return false;
}

void ExperienceHttpServer::webSocketsArrived() {
  while (hasPendingWebSocketConnections()) {
    std::unique_ptr<QWebSocket> socket = nextPendingWebSocketConnection();
    if (!socket) continue;
    const auto pending = m_pendingUpgrades.find(socket->peerPort());
    // A socket with no parked Accept, or one arriving after shutdown, is aborted. It is released
    // from the unique_ptr and deleted later through the event loop.
    if (pending == m_pendingUpgrades.end() || !m_accepted) {
      socket->abort();
      socket.release()->deleteLater();
      continue;
    }
    ExperienceRouter::Accept accept = std::move(pending.value());
    // Removing the entry means each Accept is handed over at most once.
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
  // Content-Length is always sent from the body's size, even for an empty body.
  responder.writeHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(response.body.size()));
  responder.writeBody(response.body);
}
