#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QTcpServer;
class QTcpSocket;

// A host on 127.0.0.1 that takes TCP connections and never sends a byte: to a TLS client a
// handshake that never ends, to a plain client an answer that never comes.
class SilentServer : public QObject {
  Q_OBJECT

 public:
  explicit SilentServer(QObject* parent = nullptr);

  bool listen();
  // "<scheme>://127.0.0.1:<port>".
  QUrl url(const QString& scheme) const;
  int connectionCount() const { return int(m_connections.size()); }

 private:
  QTcpServer* m_server;
  QList<QPointer<QTcpSocket>> m_connections;
};
