#pragma once

#include "tls_test_certificate.h"

#include <QUrl>

#include <functional>

class QObject;
class QTcpServer;
class QTcpSocket;

// The listening half of the raw loopback servers: TCP on 127.0.0.1 on a port the system picks, plain or
// TLS with the throw-away certificate, each accepted connection handed to `accepted`.
class LoopbackListener {
 public:
  bool listen(QObject* owner, std::function<void(QTcpSocket*)> accepted);
  bool listenTls(QObject* owner, std::function<void(QTcpSocket*)> accepted,
                 const TestCertificate& certificate = TestCertificate::shared());
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  QUrl baseUrl() const;
  quint16 port() const;

 private:
  QTcpServer* m_server = nullptr;
  bool m_tls = false;
};
