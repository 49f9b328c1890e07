/*
 * Builds the answers the fakes send and runs the fake panel on top of LoopbackHttpServer. The base
 * server calls `answerRequest` for ordinary requests and `acceptUpgrade` for WebSocket upgrades.
 * Both first `record` the request, which numbers its socket, and emit requestReceived. Ordinary
 * requests then go through `answerFor`, `perform` (the delay) and `act`. `act` writes with
 * `writeFakeAnswer` or, for hold, creates a FakeExchange. The free functions `fakeHttpAnswer` and
 * `writeFakeAnswer` are shared with FakeAssistantServer.
 */
#include "fake_panel.h"

#include "core/json_writer.h"

#include <QHttpServerRequest>
#include <QLoggingCategory>
#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

namespace {

// Dynamic property on each socket that stores its connection number. Later requests on the same
// kept-alive socket reuse that id instead of counting as a new connection.
const char* kConnectionProperty = "fakePanelConnection";

QString routeKey(const QByteArray& method, const QString& path) {
  return QString::fromLatin1(method.toUpper()) + QLatin1Char(' ') + path;
}

// Gives the upper-case names that routeKey and `requests` compare against. Methods not listed are
// recorded as "UNKNOWN".
QByteArray methodName(QHttpServerRequest::Method method) {
  switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    case QHttpServerRequest::Method::Connect: return "CONNECT";
    case QHttpServerRequest::Method::Trace: return "TRACE";
    default: return "UNKNOWN";
  }
}

// Codes not listed get the generic phrase "Status". Clients go by the number, not the phrase.
QByteArray reasonPhrase(int status) {
  switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

// Example: status 200, content type application/json and body "{}" give "HTTP/1.1 200 OK",
// Content-Type, "Content-Length: 2", a blank line and "{}". A declaredLength of 0 or more replaces
// the real size, so 3 body bytes declared as 10 leave the client waiting for 7 more. No Connection
// header is added here.
QByteArray fakeHttpAnswer(int status, const QByteArray& contentType,
                          const QList<std::pair<QByteArray, QByteArray>>& headers, const QByteArray& body,
                          qint64 declaredLength) {
  QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
  if (!contentType.isEmpty()) out += "Content-Type: " + contentType + "\r\n";
  out += "Content-Length: " + QByteArray::number(declaredLength >= 0 ? declaredLength : body.size()) + "\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

// The body is serialized once, when the answer is built, and sent with the default
// application/json type.
FakeAnswer FakeAnswer::json(int status, const boost::json::value& body) { return raw(status, JsonWriter::write(body)); }

FakeAnswer FakeAnswer::raw(int status, QByteArray body, QByteArray contentType) {
  FakeAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  answer.contentType = std::move(contentType);
  return answer;
}

FakeAnswer FakeAnswer::stall() {
  FakeAnswer answer;
  answer.action = Action::stall;
  return answer;
}

FakeAnswer FakeAnswer::drop() {
  FakeAnswer answer;
  answer.action = Action::drop;
  return answer;
}

FakeAnswer FakeAnswer::partial(int status, QByteArray firstBytes, qint64 declaredLength) {
  FakeAnswer answer = raw(status, std::move(firstBytes));
  answer.action = Action::partial;
  answer.declaredLength = declaredLength;
  return answer;
}

FakeAnswer FakeAnswer::hold() {
  FakeAnswer answer;
  answer.action = Action::hold;
  return answer;
}

// Works on a copy and appends, so adding the same name twice sends two header lines.
FakeAnswer FakeAnswer::withHeader(QByteArray name, QByteArray value) const {
  FakeAnswer answer = *this;
  answer.headers.append({std::move(name), std::move(value)});
  return answer;
}

// Only the delay changes; the action, status and body stay as they were.
FakeAnswer FakeAnswer::after(std::chrono::milliseconds wait) const {
  FakeAnswer answer = *this;
  answer.delay = wait;
  return answer;
}

// The socket is held in a QPointer, so every call on an exchange whose socket was deleted does
// nothing.
FakeExchange::FakeExchange(FakeRequest request, QTcpSocket* socket, QObject* parent)
    : QObject(parent), m_request(std::move(request)), m_socket(socket) {}

bool FakeExchange::isOpen() const { return m_socket && m_socket->state() == QAbstractSocket::ConnectedState; }

// The head carries no Content-Length and always ends with Connection: close, so the body runs
// until `finish` closes the socket.
void FakeExchange::writeHead(int status, QList<std::pair<QByteArray, QByteArray>> headers) {
  if (!m_socket) return;
  QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  out += "Connection: close\r\n\r\n";
  m_socket->write(out);
}

void FakeExchange::write(const QByteArray& bytes) {
  if (m_socket) m_socket->write(bytes);
}

void FakeExchange::finish() {
  if (m_socket) m_socket->disconnectFromHost();
}

void FakeExchange::drop() {
  if (m_socket) m_socket->abort();
}

// Also true once the socket is gone.
bool FakeExchange::flushed() const { return !m_socket || m_socket->bytesToWrite() == 0; }

FakePanel::FakePanel(QObject* parent) : LoopbackHttpServer(parent) {
  // Qt warns about every refused upgrade; the refusals here are on purpose.
  QLoggingCategory::setFilterRules(QStringLiteral("qt.httpserver.warning=false"));
}

// Takes ownership out of the unique_ptr and reparents the socket to the panel. The list holds
// QPointers, so sockets deleted later drop out of `webSockets`.
void FakePanel::webSocketsArrived() {
  while (hasPendingWebSocketConnections()) {
    QWebSocket* socket = nextPendingWebSocketConnection().release();
    socket->setParent(this);
    m_webSockets.append(socket);
    Q_EMIT webSocketAccepted(socket);
  }
}

// Aborts HTTP and WebSocket connections before the base server and the children are torn down.
FakePanel::~FakePanel() { dropConnections(); }

// bindLoopback returning port 0 counts as a failure to listen.
bool FakePanel::listen() {
  m_port = bindLoopback();
  return m_port != 0;
}

// An invalid certificate fails before anything is bound. TLS is set up and m_tls set before
// binding, so baseUrl reports https. Each bound QSslServer then gets a counter that runs when a
// handshake starts.
bool FakePanel::listenTls(const TestCertificate& certificate) {
  if (!certificate.isValid()) return false;
  sslSetup(certificate.serverConfiguration());
  m_tls = true;
  if (!listen()) return false;
  for (QTcpServer* server : servers()) {
    if (auto* tls = qobject_cast<QSslServer*>(server))
      connect(tls, &QSslServer::startedEncryptionHandshake, this, [this] { ++m_tlsHandshakes; });
  }
  return true;
}

QUrl FakePanel::baseUrl() const {
  QUrl url;
  url.setScheme(m_tls ? QStringLiteral("https") : QStringLiteral("http"));
  url.setHost(QStringLiteral("127.0.0.1"));
  url.setPort(m_port);
  return url;
}

void FakePanel::setAnswer(const QByteArray& method, const QString& path, FakeAnswer answer) {
  m_standing.insert(routeKey(method, path), std::move(answer));
}

void FakePanel::queueAnswer(const QByteArray& method, const QString& path, FakeAnswer answer) {
  m_queued[routeKey(method, path)].append(std::move(answer));
}

void FakePanel::setHandler(Handler handler) { m_handler = std::move(handler); }

// Upper-cases the argument, so "get" matches recorded "GET" requests. The path must match exactly,
// as recorded.
QList<FakeRequest> FakePanel::requests(const QByteArray& method, const QString& path) const {
  QList<FakeRequest> matching;
  for (const FakeRequest& request : m_requests) {
    if (request.method == method.toUpper() && request.path == path) matching.append(request);
  }
  return matching;
}

int FakePanel::count(const QByteArray& method, const QString& path) const { return int(requests(method, path).size()); }

void FakePanel::acceptWebSockets(const QString& path) { m_webSocketPaths.append(path); }

void FakePanel::refuseWebSockets(const QString& path, FakeAnswer answer) {
  m_webSocketRefusals.insert(path, std::move(answer));
}

QList<QWebSocket*> FakePanel::webSockets() const {
  QList<QWebSocket*> sockets;
  for (const auto& socket : m_webSockets) {
    if (socket) sockets.append(socket);
  }
  return sockets;
}

QList<FakeExchange*> FakePanel::heldExchanges() const {
  QList<FakeExchange*> exchanges;
  for (const auto& exchange : m_held) {
    if (exchange) exchanges.append(exchange);
  }
  return exchanges;
}

// m_connections keeps every socket that was ever recorded. Only sockets still existing and
// connected are counted.
int FakePanel::openConnectionCount() const {
  int open = 0;
  for (const auto& socket : m_connections) {
    if (socket && socket->state() == QAbstractSocket::ConnectedState) ++open;
  }
  return open;
}

// Iterates a copy of the connection list, then the accepted WebSockets.
void FakePanel::dropConnections() {
  const auto connections = m_connections;
  for (const auto& socket : connections) {
    if (socket) socket->abort();
  }
  for (const auto& socket : m_webSockets) {
    if (socket) socket->abort();
  }
}

// The first request on a socket gets the next number (1, 2, ...) and adds the socket to
// m_connections. Path and query are kept fully encoded, so "/a%20b" stays as sent and matches a
// route given in that form.
FakeRequest FakePanel::record(const QHttpServerRequest& request, QTcpSocket* socket, bool upgrade) {
  QVariant id = socket->property(kConnectionProperty);
  if (!id.isValid()) {
    id = ++m_connectionCount;
    socket->setProperty(kConnectionProperty, id);
    m_connections.append(socket);
  }
  FakeRequest recorded;
  recorded.method = methodName(request.method());
  recorded.path = request.url().path(QUrl::FullyEncoded);
  recorded.rawQuery = request.url().query(QUrl::FullyEncoded);
  recorded.headers = request.headers();
  recorded.body = request.body();
  recorded.connection = id.toInt();
  recorded.webSocketUpgrade = upgrade;
  m_requests.append(recorded);
  return recorded;
}

// Takes a queued answer first and consumes it. A handler returning nullopt falls through to the
// standing answer. Here the handler comes before the standing answer, the reverse of
// FakeAssistantServer's order.
FakeAnswer FakePanel::answerFor(const FakeRequest& request) {
  const QString key = routeKey(request.method, request.path);
  auto queued = m_queued.find(key);
  if (queued != m_queued.end() && !queued->isEmpty()) return queued->takeFirst();
  if (m_handler) {
    if (auto answer = m_handler(request)) return *answer;
  }
  auto standing = m_standing.constFind(key);
  if (standing != m_standing.cend()) return *standing;
  return FakeAnswer::json(404, boost::json::object{{"success", false}, {"message", "not found"}});
}

// Returning true lets Qt's server complete the WebSocket handshake. Otherwise the refusal is
// written raw and flushed before returning false. Only its status, content type, headers and body
// are used; its action and delay play no part.
bool FakePanel::acceptUpgrade(const QHttpServerRequest& request, QTcpSocket* socket) {
  const FakeRequest recorded = record(request, socket, true);
  Q_EMIT requestReceived(recorded);
  if (m_webSocketPaths.contains(recorded.path)) return true;
  const FakeAnswer refusal = m_webSocketRefusals.value(
      recorded.path, FakeAnswer::json(404, boost::json::object{{"success", false}, {"message", "not found"}}));
  socket->write(fakeHttpAnswer(refusal.status, refusal.contentType, refusal.headers, refusal.body));
  socket->flush();
  return false;
}

void FakePanel::answerRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  const FakeRequest recorded = record(request, socket, false);
  Q_EMIT requestReceived(recorded);
  perform(recorded, answerFor(recorded), socket);
}

// The answer is copied into the timer, which belongs to this panel. The QPointer skips the act if
// the socket was destroyed during the wait.
void FakePanel::perform(const FakeRequest& request, const FakeAnswer& answer, QTcpSocket* socket) {
  if (answer.delay.count() <= 0) {
    act(request, answer, socket);
    return;
  }
  QPointer<QTcpSocket> guarded(socket);
  QTimer::singleShot(answer.delay, this, [this, request, answer, guarded] {
    if (guarded) act(request, answer, guarded);
  });
}

// Writes or aborts without closing afterwards. Only stall leaves the connection fully untouched,
// and only hold returns false. The final return covers values outside the enum.
bool writeFakeAnswer(const FakeAnswer& answer, QTcpSocket* socket) {
  switch (answer.action) {
    case FakeAnswer::Action::respond:
      socket->write(fakeHttpAnswer(answer.status, answer.contentType, answer.headers, answer.body));
      return true;
    case FakeAnswer::Action::stall: return true;
    case FakeAnswer::Action::drop: socket->abort(); return true;
    case FakeAnswer::Action::partial:
      socket->write(
          fakeHttpAnswer(answer.status, answer.contentType, answer.headers, answer.body, answer.declaredLength));
      return true;
    case FakeAnswer::Action::hold: return false;
  }
  return false;
}

// Respond answers are written as built, with no Connection header added. A hold creates an
// exchange owned by the panel and tracked through a QPointer in m_held. The exchangeHeld slot is
// where the test answers it.
void FakePanel::act(const FakeRequest& request, const FakeAnswer& answer, QTcpSocket* socket) {
  if (writeFakeAnswer(answer, socket)) return;
  auto* exchange = new FakeExchange(request, socket, this);
  m_held.append(exchange);
  Q_EMIT exchangeHeld(exchange);
}
