#pragma once

#include "fake_panel.h"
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

#include <chrono>
#include <functional>
#include <optional>

class QTcpSocket;

// A loopback panel assistant on a bare QTcpServer (QSslServer for TLS) that speaks raw HTTP/1.1, so
// that the request target arrives exactly as the client sent it and a streamed answer can be cut, held
// or broken at any byte. Every request is recorded (target, headers, body) and answered on a connection
// of its own, which closes after the answer.
//
// For each request the server takes: the next queued answer of that method and path, the standing
// answer, an event stream when the path was opened with `streamEvents`, the handler's answer, and else
// 404 {"success":false,"message":"not found"}. An event stream writes a 200 text/event-stream head and
// holds the connection; the test writes to it with `send` and ends it with `endStreams`.
//
//     FakeAssistantServer server;
//     QVERIFY(server.listen());
//     server.queueAnswer("GET", path, FakeAnswer::json(401, {}));     // then
//     server.setAnswer("GET", path, FakeAnswer::json(200, {{"success", true}}));
//     server.streamEvents(eventsPath);  ... server.send("data: x\n\n"); server.endStreams();
class FakeAssistantServer : public QObject {
  Q_OBJECT

 public:
  using Handler = std::function<std::optional<FakeAnswer>(const FakeRequest&)>;

  explicit FakeAssistantServer(QObject* parent = nullptr);
  ~FakeAssistantServer() override;

  bool listen();
  bool listenTls(const TestCertificate& certificate = TestCertificate::shared());
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  QUrl baseUrl() const;
  quint16 port() const;

  void setAnswer(const QByteArray& method, const QString& path, FakeAnswer answer);
  void queueAnswer(const QByteArray& method, const QString& path, FakeAnswer answer);
  void setHandler(Handler handler) { m_handler = std::move(handler); }
  // GETs of `path` (percent-encoded as sent) open a held event stream with this content type and
  // headers (without a Content-Length the body runs until the stream ends).
  void streamEvents(const QString& path, QByteArray contentType = "text/event-stream",
                    QList<std::pair<QByteArray, QByteArray>> headers = {});

  QList<FakeRequest> requests() const { return m_requests; }
  QList<FakeRequest> requests(const QByteArray& method, const QString& path) const;
  int count(const QByteArray& method, const QString& path) const;

  // Held exchanges (event streams and FakeAnswer::hold) still open, in the order they were opened,
  // and how many were opened so far.
  QList<FakeExchange*> openStreams() const;
  int streamCount() const { return m_streamCount; }
  // To every open stream: the bytes at once, or in pieces written `gap` apart (each piece leaves on
  // its own), so that the client reads them in separate chunks.
  void send(const QByteArray& bytes);
  void sendPieces(const QList<QByteArray>& pieces, std::chrono::milliseconds gap = std::chrono::milliseconds(5));
  // Ends every open stream after what was written, or breaks it off.
  void endStreams();
  void dropStreams();

  // Cuts `bytes` into pieces of `size` bytes (the last one shorter).
  static QList<QByteArray> split(const QByteArray& bytes, qsizetype size);

 Q_SIGNALS:
  void requestReceived(const FakeRequest& request);
  void streamOpened(FakeExchange* stream);

 private:
  struct Connection;

  void onConnection(QTcpSocket* socket);
  void onReadyRead(Connection* connection);
  void answer(const FakeRequest& request, QTcpSocket* socket);
  void act(const FakeRequest& request, const FakeAnswer& answer, QTcpSocket* socket);
  struct StreamHead {
    QByteArray contentType;
    QList<std::pair<QByteArray, QByteArray>> headers;
  };
  // Keeps the exchange open for the test, after an event-stream head when one is given.
  void hold(const FakeRequest& request, QTcpSocket* socket, const StreamHead* head);

  LoopbackListener m_listener;
  QHash<QString, QList<FakeAnswer>> m_queued;
  QHash<QString, FakeAnswer> m_standing;
  QHash<QString, StreamHead> m_streamPaths;
  Handler m_handler;
  QList<FakeRequest> m_requests;
  QList<QPointer<FakeExchange>> m_streams;
  QList<Connection*> m_connections;
  int m_streamCount = 0;
};
