/*
 * Listens on loopback and adopts each accepted socket as a child without reading from it, so every
 * connection stays open until the server is destroyed.
 */
#include "silent_server.h"

#include <QTcpServer>
#include <QTcpSocket>

SilentServer::SilentServer(QObject* parent) : QObject(parent), m_server(new QTcpServer(this)) {
  connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
      socket->setParent(this);
      m_connections.append(socket);
    }
  });
}

// Port 0 lets the system choose a free port.
bool SilentServer::listen() { return m_server->listen(QHostAddress(QStringLiteral("127.0.0.1")), 0); }

QUrl SilentServer::url(const QString& scheme) const {
  QUrl url;
  url.setScheme(scheme);
  url.setHost(QStringLiteral("127.0.0.1"));
  url.setPort(m_server->serverPort());
  return url;
}
