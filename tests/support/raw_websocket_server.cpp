/*
 * Serves WebSocket upgrades by hand over raw sockets. Each accepted socket becomes a Link that
 * buffers bytes until the HTTP head ends. The head is answered by the current mode, or with plain
 * JSON for configured paths. Once upgraded, client frames are parsed into recorded texts, pings,
 * pongs and closes. Outgoing frames come from frame(), and send methods write only to upgraded
 * links. Links stay in m_links until destruction, and sockets are parented to this server.
 */
#include "raw_websocket_server.h"

#include "fake_panel.h"

#include <QCryptographicHash>
#include <QTcpSocket>

// The QPointer nulls itself when the socket is deleted. `buffer` holds bytes not yet consumed.
// `answered` is set once the head has been handled, and `connection` counts from 1.
struct RawWebSocketServer::Link {
  QPointer<QTcpSocket> socket;
  QByteArray buffer;
  bool upgraded = false;
  bool answered = false;
  int connection = 0;
};

namespace {

// These are RFC 6455 opcodes. Opcode 0, continuation, is passed directly in sendFragmentedText.
constexpr quint8 kText = 0x1;
constexpr quint8 kClose = 0x8;
constexpr quint8 kPing = 0x9;
constexpr quint8 kPong = 0xA;

// FIN (0x80) is set only when `final` is true.
QByteArray opcodeFrame(quint8 opcode, const QByteArray& payload, bool final = true) {
  return RawWebSocketServer::frame(quint8((final ? 0x80 : 0) | opcode), payload);
}

}  // namespace

RawWebSocketServer::RawWebSocketServer(QObject* parent) : QObject(parent) {}

// Payloads under 126 bytes fit in 7 bits. Up to 65535, 126 is followed by a 16-bit big-endian
// length. Larger payloads use 127 plus 64 bits. A 300-byte payload gives 0x7E 0x01 0x2C.
QByteArray RawWebSocketServer::frame(quint8 head, const QByteArray& payload, std::optional<quint32> maskKey) {
  QByteArray out;
  out += char(head);
  const char maskBit = maskKey ? char(0x80) : char(0);
  const qsizetype size = payload.size();
  if (size < 126) {
    out += char(maskBit | char(size));
  } else if (size < 65536) {
    out += char(maskBit | 126);
    out += char((size >> 8) & 0xFF);
    out += char(size & 0xFF);
  } else {
    out += char(maskBit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out += char((quint64(size) >> shift) & 0xFF);
  }
  if (!maskKey) return out + payload;
  char key[4];
  // The key is laid out big-endian: 0x11223344 becomes 11 22 33 44. Payload byte i is XORed with
  // key[i % 4].
  for (int i = 0; i < 4; ++i) key[i] = char((*maskKey >> (24 - 8 * i)) & 0xFF);
  out.append(key, 4);
  for (qsizetype i = 0; i < size; ++i) out += char(payload[i] ^ key[i % 4]);
  return out;
}

// Sockets are aborted before the Link records are deleted. The sockets themselves are children of
// this object.
RawWebSocketServer::~RawWebSocketServer() {
  dropLinks();
  qDeleteAll(m_links);
}

bool RawWebSocketServer::listen() {
  return m_listener.listen(this, [this](QTcpSocket* socket) { onConnection(socket); });
}

bool RawWebSocketServer::listenTls(const TestCertificate& certificate) {
  return m_listener.listenTls(
      this, [this](QTcpSocket* socket) { onConnection(socket); }, certificate);
}

QUrl RawWebSocketServer::baseUrl() const { return m_listener.baseUrl(); }

// The mode is read only when a head arrives, so it affects later upgrades, not open links.
void RawWebSocketServer::accept() { m_mode = Mode::accept; }

void RawWebSocketServer::refuse(int status, QByteArray body, QList<std::pair<QByteArray, QByteArray>> headers) {
  m_mode = Mode::refuse;
  m_refusalStatus = status;
  m_refusalBody = std::move(body);
  m_refusalHeaders = std::move(headers);
}

void RawWebSocketServer::stall() { m_mode = Mode::stall; }

void RawWebSocketServer::releasePlainAnswers() {
  m_holdingPlain = false;
  // The list is emptied before writing. Sockets deleted meanwhile show up as null QPointers and
  // are skipped.
  for (const auto& [socket, answer] : std::exchange(m_heldPlain, {})) {
    if (!socket) continue;
    socket->write(answer);
    socket->disconnectFromHost();
  }
}

int RawWebSocketServer::openConnectionCount() const {
  int open = 0;
  for (const Link* link : m_links) {
    if (link->socket && link->socket->state() == QAbstractSocket::ConnectedState) ++open;
  }
  return open;
}

void RawWebSocketServer::sendText(const QByteArray& text) {
  for (Link* link : m_links) {
    if (link->upgraded) sendFrame(link, kText, text);
  }
}

void RawWebSocketServer::sendFragmentedText(const QList<QByteArray>& parts) {
  QByteArray frames;
  for (qsizetype i = 0; i < parts.size(); ++i)
    frames += opcodeFrame(i == 0 ? kText : 0, parts[i], i == parts.size() - 1);
  for (Link* link : m_links) {
    if (link->upgraded && link->socket && link->socket->state() == QAbstractSocket::ConnectedState)
      link->socket->write(frames);
  }
}

void RawWebSocketServer::closeLinks(quint16 code, const QByteArray& reason) {
  QByteArray payload;
  // The close payload is a 2-byte big-endian code followed by the reason: 1000 gives 03 E8.
  payload += char(code >> 8);
  payload += char(code & 0xFF);
  payload += reason;
  for (Link* link : m_links) {
    if (link->upgraded) sendFrame(link, kClose, payload);
  }
}

void RawWebSocketServer::sendRaw(const QByteArray& bytes) {
  for (Link* link : m_links) {
    if (link->upgraded && link->socket && link->socket->state() == QAbstractSocket::ConnectedState) {
      link->socket->write(bytes);
      // flush hands the bytes to the system now instead of on a later event-loop turn.
      link->socket->flush();
    }
  }
}

void RawWebSocketServer::dropLinks() {
  for (Link* link : m_links) {
    // Aborting resets the connection with no close frame. Links stay in m_links, so connection
    // numbers keep counting.
    if (link->socket) link->socket->abort();
  }
}

void RawWebSocketServer::onConnection(QTcpSocket* socket) {
  auto* link = new Link;
  link->socket = socket;
  // Links are never removed, so the list size numbers connections 1, 2, ... in the order they were
  // accepted.
  link->connection = int(m_links.size()) + 1;
  socket->setParent(this);
  m_links.append(link);
  connect(socket, &QTcpSocket::readyRead, this, [this, link] { onReadyRead(link); });
  // Bytes that arrived before the connect would otherwise wait for the next readyRead.
  if (socket->bytesAvailable() > 0) onReadyRead(link);
}

void RawWebSocketServer::onReadyRead(Link* link) {
  if (!link->socket) return;
  link->buffer += link->socket->readAll();
  // After the upgrade, every byte goes to the frame parser.
  if (link->upgraded) {
    readFrames(link);
    return;
  }
  // A refused, stalled or plainly answered link still buffers later bytes but ignores them.
  if (link->answered) return;
  const auto end = link->buffer.indexOf("\r\n\r\n");
  if (end < 0) return;
  const QByteArray head = link->buffer.left(end);
  // Bytes after the head stay in the buffer, so frames sent right behind the handshake are parsed
  // once the link is accepted.
  link->buffer.remove(0, end + 4);
  link->answered = true;
  answerUpgrade(link, head);
}

void RawWebSocketServer::answerUpgrade(Link* link, const QByteArray& head) {
  const FakeRequest request = FakeRequest::fromHead(head, link->connection);
  m_upgrades.append(request);
  // The signal is emitted before answering. A slot may change the mode or delete the socket, hence
  // the null check after it.
  Q_EMIT upgradeReceived(request);
  if (!link->socket) return;
  if (const auto plain = m_plainAnswers.constFind(request.path);
      plain != m_plainAnswers.cend() && request.header("Upgrade").isEmpty()) {
    const QByteArray answer = fakeHttpAnswer(200, "application/json", {}, *plain);
    if (m_holdingPlain) {
      m_heldPlain.append({link->socket, answer});
      return;
    }
    link->socket->write(answer);
    link->socket->disconnectFromHost();
    return;
  }
  switch (m_mode) {
    case Mode::stall: return;
    case Mode::refuse:
      // A content type is sent only with a non-empty body.
      link->socket->write(fakeHttpAnswer(m_refusalStatus, m_refusalBody.isEmpty() ? QByteArray() : "application/json",
                                         m_refusalHeaders, m_refusalBody));
      link->socket->disconnectFromHost();
      return;
    case Mode::accept: {
      // This is the standard accept value: base64 of SHA-1 over the client key plus the fixed
      // protocol GUID.
      const QByteArray accept =
          QCryptographicHash::hash(request.header("Sec-WebSocket-Key") + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                   QCryptographicHash::Sha1)
              .toBase64();
      // A custom answer replaces only the head; greeting frames are still appended in the same
      // write.
      QByteArray answer = m_upgradeAnswer ? m_upgradeAnswer(accept)
                                          : "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                            "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                                                accept + "\r\n\r\n";
      for (const QByteArray& text : m_greeting) answer += opcodeFrame(kText, text);
      link->socket->write(answer);
      link->upgraded = true;
      // Parses any frames that came in with the head.
      readFrames(link);
      return;
    }
  }
}

void RawWebSocketServer::readFrames(Link* link) {
  QByteArray& buffer = link->buffer;
  // Stops at the first incomplete frame and keeps its bytes for the next readyRead.
  while (buffer.size() >= 2) {
    const quint8 opcode = quint8(buffer[0]) & 0x0F;
    const bool masked = quint8(buffer[1]) & 0x80;
    quint64 length = quint8(buffer[1]) & 0x7F;
    qsizetype offset = 2;
    if (length == 126) {
      if (buffer.size() < 4) return;
      length = (quint64(quint8(buffer[2])) << 8) | quint8(buffer[3]);
      offset = 4;
    } else if (length == 127) {
      if (buffer.size() < 10) return;
      length = 0;
      for (int i = 0; i < 8; ++i) length = (length << 8) | quint8(buffer[2 + i]);
      offset = 10;
    }
    const qsizetype maskOffset = offset;
    if (masked) offset += 4;
    // Waits until the length field, the mask key and the whole payload are all present.
    if (quint64(buffer.size()) < quint64(offset) + length) return;
    // Unmasked frames are counted and still processed.
    if (!masked) ++m_unmasked;
    QByteArray payload = buffer.mid(offset, qsizetype(length));
    if (masked) {
      for (qsizetype i = 0; i < payload.size(); ++i) payload[i] = char(payload[i] ^ buffer[maskOffset + (i % 4)]);
    }
    buffer.remove(0, offset + qsizetype(length));

    // Continuation frames and unknown opcodes are consumed and dropped, so only single-frame texts
    // are recorded.
    switch (opcode) {
      case kText: m_texts.append(payload); break;
      case kPing:
        ++m_pings;
        Q_EMIT pingReceived();
        if (m_answersPings) sendFrame(link, kPong, payload);
        break;
      case kPong: m_pongs.append(payload); break;
      case kClose:
        m_closes.append(payload);
        if (!m_answersClose) break;
        // Echoes only the status code, the first two bytes. The return stops parsing, so bytes
        // still buffered after the close are never read.
        sendFrame(link, kClose, payload.left(2));
        if (link->socket) link->socket->disconnectFromHost();
        return;
      default: break;
    }
  }
}

void RawWebSocketServer::sendFrame(Link* link, quint8 opcode, const QByteArray& payload) {
  // A frame for a link that is not connected is dropped without notice.
  if (link->socket && link->socket->state() == QAbstractSocket::ConnectedState)
    link->socket->write(opcodeFrame(opcode, payload));
}
