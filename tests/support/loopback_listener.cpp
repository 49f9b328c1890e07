#include "loopback_listener.h"

#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>

bool LoopbackListener::listen(QObject* owner, std::function<void(QTcpSocket*)> accepted) {
  // Reuses a server already set by listenTls, so the TLS server gets the same handler. Otherwise
  // it creates a plain one owned by `owner`.
  if (!m_server) m_server = new QTcpServer(owner);
  QTcpServer* server = m_server;
  // One signal can stand for several queued sockets, so the handler drains them all.
  QObject::connect(server, &QTcpServer::pendingConnectionAvailable, owner, [server, accepted] {
    while (QTcpSocket* socket = server->nextPendingConnection()) accepted(socket);
  });
  return server->listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
}

bool LoopbackListener::listenTls(QObject* owner, std::function<void(QTcpSocket*)> accepted,
                                 const TestCertificate& certificate) {
  // An invalid certificate returns false before any server is created.
  if (!certificate.isValid()) return false;
  auto* server = new QSslServer(owner);
  server->setSslConfiguration(certificate.serverConfiguration());
  m_server = server;
  m_tls = true;
  return listen(owner, std::move(accepted));
}

QUrl LoopbackListener::baseUrl() const {
  QUrl url;
  url.setScheme(m_tls ? QStringLiteral("https") : QStringLiteral("http"));
  url.setHost(QStringLiteral("127.0.0.1"));
  url.setPort(port());
  return url;
}

// Returns 0 until a server exists.
quint16 LoopbackListener::port() const { return m_server ? m_server->serverPort() : 0; }
