/*
 * Serves scripted HTTP/1.1 answers over raw loopback sockets. Each accepted socket gets a
 * Connection record that gathers bytes until the head and its Content-Length body are complete.
 * The request is then recorded and signalled, and `answer` chooses how to reply. `act` writes that
 * reply, after its delay if it has one, or passes the socket to `hold`, which wraps it in a
 * FakeExchange that the test drives through `send`, `sendPieces`, `endStreams` and `dropStreams`.
 * Those four reach only exchanges that `openStreams` still finds connected.
 */
#include "fake_assistant_server.h"

#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>

// Parse state for one accepted socket. `number` is its 1-based arrival order and becomes the
// request's connection id. Once `answered` is set, further bytes on the socket are ignored, so
// each connection yields at most one request.
struct FakeAssistantServer::Connection {
  QPointer<QTcpSocket> socket;
  QByteArray buffer;
  int number = 0;
  bool answered = false;
};

namespace {

// Upper-cases the method, so "get" and "/x" give the same key as "GET" and "/x": "GET /x".
QString routeKey(const QByteArray& method, const QString& path) {
  return QString::fromLatin1(method.toUpper()) + QLatin1Char(' ') + path;
}

}  // namespace

FakeAssistantServer::FakeAssistantServer(QObject* parent) : QObject(parent) {}

// Aborts each socket that still exists before freeing the records. The sockets themselves are
// children of this object.
FakeAssistantServer::~FakeAssistantServer() {
  for (Connection* connection : m_connections) {
    if (connection->socket) connection->socket->abort();
  }
  qDeleteAll(m_connections);
}

// The listener hands every accepted socket to onConnection, for plain and TLS alike.
bool FakeAssistantServer::listen() {
  return m_listener.listen(this, [this](QTcpSocket* socket) { onConnection(socket); });
}

bool FakeAssistantServer::listenTls(const TestCertificate& certificate) {
  return m_listener.listenTls(
      this, [this](QTcpSocket* socket) { onConnection(socket); }, certificate);
}

QUrl FakeAssistantServer::baseUrl() const { return m_listener.baseUrl(); }

quint16 FakeAssistantServer::port() const { return m_listener.port(); }

// A later call for the same method and path replaces the standing answer. Queued answers are
// appended and used first in, first out.
void FakeAssistantServer::setAnswer(const QByteArray& method, const QString& path, FakeAnswer answer) {
  m_standing.insert(routeKey(method, path), std::move(answer));
}

void FakeAssistantServer::queueAnswer(const QByteArray& method, const QString& path, FakeAnswer answer) {
  m_queued[routeKey(method, path)].append(std::move(answer));
}

// Keyed by path alone. `answer` consults it only for GET, so other methods on a stream path fall
// through to the handler or 404.
void FakeAssistantServer::streamEvents(const QString& path, QByteArray contentType,
                                       QList<std::pair<QByteArray, QByteArray>> headers) {
  m_streamPaths.insert(path, StreamHead{std::move(contentType), std::move(headers)});
}

// Compares the method exactly, without upper-casing, so pass it as the client sent it, e.g. "GET".
QList<FakeRequest> FakeAssistantServer::requests(const QByteArray& method, const QString& path) const {
  QList<FakeRequest> out;
  for (const FakeRequest& request : m_requests) {
    if (request.method == method && request.path == path) out.append(request);
  }
  return out;
}

int FakeAssistantServer::count(const QByteArray& method, const QString& path) const {
  return int(requests(method, path).size());
}

// m_streams holds QPointers, so deleted exchanges are skipped, and so are those whose socket has
// closed.
QList<FakeExchange*> FakeAssistantServer::openStreams() const {
  QList<FakeExchange*> out;
  for (const auto& stream : m_streams) {
    if (stream && stream->isOpen()) out.append(stream);
  }
  return out;
}

void FakeAssistantServer::send(const QByteArray& bytes) {
  for (FakeExchange* stream : openStreams()) stream->write(bytes);
}

// A nested event loop runs for `gap` after each piece, which lets the socket write and the client
// read before the next piece goes. The caller is blocked meanwhile, and the wait also follows the
// last piece: three pieces at 5 ms take about 15 ms.
void FakeAssistantServer::sendPieces(const QList<QByteArray>& pieces, std::chrono::milliseconds gap) {
  for (const QByteArray& piece : pieces) {
    send(piece);
    QTimer pause;
    pause.setSingleShot(true);
    QEventLoop loop;
    connect(&pause, &QTimer::timeout, &loop, &QEventLoop::quit);
    pause.start(gap);
    loop.exec();
  }
}

void FakeAssistantServer::endStreams() {
  for (FakeExchange* stream : openStreams()) stream->finish();
}

void FakeAssistantServer::dropStreams() {
  for (FakeExchange* stream : openStreams()) stream->drop();
}

// Example: 10 bytes with size 4 give pieces of 4, 4 and 2 bytes. Empty input gives an empty list.
QList<QByteArray> FakeAssistantServer::split(const QByteArray& bytes, qsizetype size) {
  QList<QByteArray> out;
  for (qsizetype at = 0; at < bytes.size(); at += size) out.append(bytes.mid(at, size));
  return out;
}

// The socket is parented to this server so that it dies with it. Bytes may already be buffered
// before readyRead is connected, so they are read at once here.
void FakeAssistantServer::onConnection(QTcpSocket* socket) {
  auto* connection = new Connection;
  connection->socket = socket;
  connection->number = int(m_connections.size()) + 1;
  socket->setParent(this);
  m_connections.append(connection);
  connect(socket, &QTcpSocket::readyRead, this, [this, connection] { onReadyRead(connection); });
  if (socket->bytesAvailable() > 0) onReadyRead(connection);
}

// Waits for the blank line that ends the head and then for the declared body. Example: if
// "\r\n\r\n" starts at offset 100 and Content-Length is 5, the request is complete at 109 buffered
// bytes and the body is bytes 104 to 108. With no Content-Length the header converts to 0, so the
// head alone completes the request.
void FakeAssistantServer::onReadyRead(Connection* connection) {
  if (!connection->socket || connection->answered) return;
  connection->buffer += connection->socket->readAll();
  const qsizetype end = connection->buffer.indexOf("\r\n\r\n");
  if (end < 0) return;
  FakeRequest request = FakeRequest::fromHead(connection->buffer.left(end), connection->number);
  const qsizetype length = request.header("Content-Length").toLongLong();
  if (connection->buffer.size() < end + 4 + length) return;
  request.body = connection->buffer.mid(end + 4, length);
  connection->answered = true;
  m_requests.append(request);
  // The socket is checked again after the signal, because the connected slots run first and may
  // close or delete it.
  Q_EMIT requestReceived(request);
  if (connection->socket) answer(request, connection->socket);
}

void FakeAssistantServer::answer(const FakeRequest& request, QTcpSocket* socket) {
  const QString key = routeKey(request.method, request.path);
  if (auto queued = m_queued.find(key); queued != m_queued.end() && !queued->isEmpty()) {
    act(request, queued->takeFirst(), socket);
  } else if (auto standing = m_standing.constFind(key); standing != m_standing.cend()) {
    act(request, *standing, socket);
  } else if (auto stream = m_streamPaths.constFind(request.path);
             stream != m_streamPaths.cend() && request.method == "GET") {
    hold(request, socket, &*stream);
  } else if (std::optional<FakeAnswer> handled = m_handler ? m_handler(request) : std::nullopt) {
    act(request, *handled, socket);
  } else {
    act(request, FakeAnswer::json(404, {{"success", false}, {"message", "not found"}}), socket);
  }
}

// A delayed answer is re-run by a timer as a copy with zero delay, so the second pass acts at
// once. The QPointer makes the timer do nothing if the socket was destroyed in the meantime.
void FakeAssistantServer::act(const FakeRequest& request, const FakeAnswer& answer, QTcpSocket* socket) {
  if (answer.delay.count() > 0) {
    FakeAnswer now = answer;
    now.delay = std::chrono::milliseconds(0);
    QPointer<QTcpSocket> guarded(socket);
    QTimer::singleShot(answer.delay, this, [this, request, now, guarded] {
      if (guarded) act(request, now, guarded);
    });
    return;
  }
  // One answer per connection: the client is told, and the connection closes once it is written.
  const bool plain = answer.action == FakeAnswer::Action::respond;
  // disconnectFromHost closes only after pending bytes are written. Stall, drop and partial
  // answers are left without this header and without a close.
  if (writeFakeAnswer(plain ? answer.withHeader("Connection", "close") : answer, socket)) {
    if (plain) socket->disconnectFromHost();
    return;
  }
  hold(request, socket, nullptr);
}

// The exchange is a child of this server. m_streamCount counts every exchange opened, including
// those later closed, while m_streams is what openStreams filters. A stream head has no
// Content-Length, and writeHead appends Connection: close, so the client reads until `endStreams`.
void FakeAssistantServer::hold(const FakeRequest& request, QTcpSocket* socket, const StreamHead* head) {
  auto* exchange = new FakeExchange(request, socket, this);
  if (head) {
    QList<std::pair<QByteArray, QByteArray>> headers{{"Content-Type", head->contentType},
                                                     {"Cache-Control", "no-cache"}};
    exchange->writeHead(200, headers + head->headers);
  }
  m_streams.append(exchange);
  ++m_streamCount;
  Q_EMIT streamOpened(exchange);
}
