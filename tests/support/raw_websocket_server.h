#pragma once

#include "fake_request.h"
#include "loopback_listener.h"
#include "tls_test_certificate.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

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
  // Whether a client's close frame is answered with one (and the connection closed).
  void setAnswersClose(bool answers) { m_answersClose = answers; }
  // The whole head of the 101 answer, given the right Sec-WebSocket-Accept value (for answers that
  // are no valid upgrade); none: the standard answer.
  void setUpgradeAnswer(std::function<QByteArray(const QByteArray& accept)> answer) {
    m_upgradeAnswer = std::move(answer);
  }

  // Requests for `path` that ask for no upgrade are answered 200 with this JSON body; while held,
  // only once released.
  void setPlainAnswer(const QString& path, QByteArray json) { m_plainAnswers[path] = std::move(json); }
  void holdPlainAnswers() { m_holdingPlain = true; }
  void releasePlainAnswers();

  QList<FakeRequest> upgrades() const { return m_upgrades; }
  int pingsReceived() const { return m_pings; }
  QList<QByteArray> textMessages() const { return m_texts; }
  QList<QByteArray> pongPayloads() const { return m_pongs; }
  // The payloads of the close frames clients sent.
  QList<QByteArray> closePayloads() const { return m_closes; }
  // Client frames that came without a mask (the protocol requires one on each).
  int unmaskedFrames() const { return m_unmasked; }
  int openConnectionCount() const;

  // To every accepted, open link.
  void sendText(const QByteArray& text);
  // One text message in several frames, cut where the parts are (also inside a character).
  void sendFragmentedText(const QList<QByteArray>& parts);
  void closeLinks(quint16 code, const QByteArray& reason);
  // Bytes as they are, to every accepted, open link, handed to the system at once (a test may hold
  // its thread right after).
  void sendRaw(const QByteArray& bytes);
  // One frame as a server writes it: `head` is its first byte (FIN, reserved bits, opcode); with a
  // `maskKey` the payload is masked, which a server must never do.
  static QByteArray frame(quint8 head, const QByteArray& payload, std::optional<quint32> maskKey = std::nullopt);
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

  LoopbackListener m_listener;
  Mode m_mode = Mode::accept;
  int m_refusalStatus = 0;
  QByteArray m_refusalBody;
  QList<std::pair<QByteArray, QByteArray>> m_refusalHeaders;
  QList<QByteArray> m_greeting;
  bool m_answersPings = true;
  bool m_answersClose = true;
  std::function<QByteArray(const QByteArray&)> m_upgradeAnswer;
  QHash<QString, QByteArray> m_plainAnswers;
  bool m_holdingPlain = false;
  QList<std::pair<QPointer<QTcpSocket>, QByteArray>> m_heldPlain;
  QList<FakeRequest> m_upgrades;
  int m_pings = 0;
  QList<QByteArray> m_texts;
  QList<QByteArray> m_pongs;
  QList<QByteArray> m_closes;
  int m_unmasked = 0;
  QList<Link*> m_links;
};
