#pragma once

#include "fake_request.h"
#include "tls_test_certificate.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QTcpServer;
class QTcpSocket;

// A WebSocket endpoint on 127.0.0.1 written on a bare QTcpServer (QSslServer for TLS), for what
// Qt's own server cannot do: refuse an upgrade with any status, never answer it, stop answering
// pings, send frames together with the handshake answer, or break a link without a close frame.
// Every path is served the same way; the upgrade requests are recorded as FakeRequests.
//
//     RawWebSocketServer server;
//     QVERIFY(server.listen());
//     server.refuse(401);
//     PanelHttp http(server.baseUrl());   // connectWebSocket(...) now fails as `expired`
class RawWebSocketServer : public QObject {
  Q_OBJECT

 public:
  explicit RawWebSocketServer(QObject* parent = nullptr);
  ~RawWebSocketServer() override;

  bool listen();
  bool listenTls(const TestCertificate& certificate = TestCertificate::shared());
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>", the base URL a panel client takes.
  QUrl baseUrl() const;

  // How later upgrades are answered (accept is the default).
  void accept();
  void refuse(int status, QByteArray body = {}, QList<std::pair<QByteArray, QByteArray>> headers = {});
  void stall();
  // Text frames sent in the same write as the 101 answer of each accepted upgrade.
  void setGreeting(QList<QByteArray> textFrames) { m_greeting = std::move(textFrames); }
  // Whether pings of accepted links get their pong (also for links already open).
  void setAnswersPings(bool answers) { m_answersPings = answers; }

  QList<FakeRequest> upgrades() const { return m_upgrades; }
  int pingsReceived() const { return m_pings; }
  QList<QByteArray> textMessages() const { return m_texts; }
  int openConnectionCount() const;

  // To every accepted, open link.
  void sendText(const QByteArray& text);
  // One text message in several frames, cut where the parts are (also inside a character).
  void sendFragmentedText(const QList<QByteArray>& parts);
  void closeLinks(quint16 code, const QByteArray& reason);
  void dropLinks();

 Q_SIGNALS:
  void upgradeReceived(const FakeRequest& request);
  void pingReceived();

 private:
  enum class Mode { accept, refuse, stall };
  struct Link;

  void onConnection(QTcpSocket* socket);
  void onReadyRead(Link* link);
  void answerUpgrade(Link* link, const QByteArray& head);
  void readFrames(Link* link);
  void sendFrame(Link* link, quint8 opcode, const QByteArray& payload);

  QTcpServer* m_server = nullptr;
  bool m_tls = false;
  Mode m_mode = Mode::accept;
  int m_refusalStatus = 0;
  QByteArray m_refusalBody;
  QList<std::pair<QByteArray, QByteArray>> m_refusalHeaders;
  QList<QByteArray> m_greeting;
  bool m_answersPings = true;
  QList<FakeRequest> m_upgrades;
  int m_pings = 0;
  QList<QByteArray> m_texts;
  QList<Link*> m_links;
};
