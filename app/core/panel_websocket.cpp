/*
 * Implements the client side of a WebSocket over a QTcpSocket or QSslSocket that this object owns.
 * `open` builds the HTTP upgrade request and wires the transport's signals; `onTransportUp` writes
 * the request, `readHead` and `checkHead` read and judge the answer, and `finishOpening` reports
 * the outcome once through the opening's callback. After that, `readFrames`, `readFrameHeader` and
 * `frameDone` parse frames into the message or control buffer and queue events. Events reach the
 * owner through a queued `deliver` only after `handOver`. Every way out (`failLink`, a close
 * frame, `close`, `abort`, the ping watchdog, a lost transport) ends in `startClose` and/or
 * `endLink`, which moves the state to `ended` exactly once.
 */
#include "core/panel_websocket.h"

#include "core/panel_network.h"

#include <QCryptographicHash>
#include <QMetaMethod>
#include <QPointer>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocketProtocol>

#include <algorithm>
#include <cstring>

namespace {

// Frame opcodes; the control ones (close, ping, pong) have bit 0x8 set, which the reading code
// tests instead of listing them.
constexpr int kContinuation = 0x0;
constexpr int kText = 0x1;
constexpr int kBinary = 0x2;
constexpr int kClose = 0x8;
constexpr int kPing = 0x9;
constexpr int kPong = 0xA;

// An answer head longer than this is no WebSocket handshake.
constexpr qsizetype kMaxHeadSize = 64 * 1024;
// A message buffer is reserved from the frame length up to this; larger ones grow as they fill, so a
// peer that only announces a length cannot make the client allocate it.
constexpr qint64 kMaxReserve = 64 * 1024 * 1024;
// After a close frame went out: how long the peer has to answer it and close the connection.
constexpr std::chrono::milliseconds kCloseWait{1000};
// A close frame's payload is at most 125 bytes: two for the code, the rest for the reason.
constexpr qsizetype kMaxCloseReason = 123;

// Reads the code from the status line's second space-separated field, so "HTTP/1.1 101 Switching
// Protocols" gives 101; a field that is not three characters or not a number gives nothing.
std::optional<int> statusOf(const QList<QByteArray>& head) {
  if (head.isEmpty()) return std::nullopt;
  const QList<QByteArray> parts = head.first().split(' ');
  if (parts.size() < 2 || !parts[0].startsWith("HTTP/") || parts[1].size() != 3) return std::nullopt;
  bool ok = false;
  const int status = parts[1].toInt(&ok);
  return ok ? std::optional<int>(status) : std::nullopt;
}

// Looks for `token` in a comma-separated header value, ignoring case and spaces, so "keep-alive,
// Upgrade" contains "upgrade".
bool hasToken(const QByteArray& value, const QByteArray& token) {
  for (const QByteArray& part : value.split(',')) {
    if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

// Accepts only the codes a peer may put in a close frame; 1004 to 1006, 1015 and 1016 to 2999 are
// refused.
bool isValidCloseCode(int code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

// The longest start of `text` of at most `limit` bytes that ends on a whole character.
QByteArray utf8Prefix(const QByteArray& text, qsizetype limit) {
  // Walks back from the byte just past the limit while it is a continuation byte (10xxxxxx), so
  // the cut falls before a lead byte; e.g. "ab" then "é" (C3 A9) then "x" with limit 3 stops at
  // A9, backs up to C3 and keeps "ab".
  if (text.size() <= limit) return text;
  qsizetype end = limit;
  while (end > 0 && (quint8(text[end]) & 0xC0) == 0x80) --end;
  return text.left(end);
}

// XORs eight bytes at a time with the key written twice; since `i` steps by 8, the key phase stays
// at zero and the byte loop for the tail can use `key[i % 4]`.
void mask(char* out, const char* in, qsizetype size, const unsigned char key[4]) {
  std::uint64_t wide;
  std::memcpy(&wide, key, 4);
  std::memcpy(reinterpret_cast<char*>(&wide) + 4, key, 4);
  qsizetype i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, in + i, 8);
    word ^= wide;
    std::memcpy(out + i, &word, 8);
  }
  for (; i < size; ++i) out[i] = char(in[i] ^ key[i % 4]);
}

}  // namespace

PanelWebSocket::PanelWebSocket(std::chrono::milliseconds pingInterval) : m_pingInterval(pingInterval) {}

// Cuts this object's connections first, so the `disconnected` that `abort` may emit does not reach
// `onTransportGone` during destruction.
PanelWebSocket::~PanelWebSocket() {
  if (m_transport) {
    m_transport->disconnect(this);
    m_transport->abort();
  }
}

void PanelWebSocket::open(Opening opening) {
  const QUrl& url = opening.url;
  const bool tls = url.scheme() == QLatin1String("wss");
  const int defaultPort = tls ? 443 : 80;
  m_transportUp = std::move(opening.transportUp);
  m_openFinished = std::move(opening.finished);

  // The request target is the encoded path, or "/" when empty, plus the query; an IPv6 host gets
  // brackets and the port appears only when it is not the scheme's default.
  QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
  if (target.isEmpty()) target = "/";
  if (url.hasQuery()) target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
  QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
  if (host.contains(':')) host = '[' + host + ']';
  if (url.port() != -1 && url.port() != defaultPort) host += ':' + QByteArray::number(url.port());
  // Sixteen random bytes, base64-encoded, form the handshake key; the expected accept value is the
  // base64 of the SHA-1 of the key followed by the protocol's fixed GUID.
  quint32 nonce[4];
  QRandomGenerator::system()->fillRange(nonce);
  const QByteArray key = QByteArray(reinterpret_cast<const char*>(nonce), sizeof nonce).toBase64();
  m_expectedAccept =
      QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
  // A line break in the token would start a header of its own.
  QByteArray authorization = opening.authorization;
  authorization.removeIf([](char c) { return c == '\r' || c == '\n' || c == '\0'; });
  m_request = "GET " + target + " HTTP/1.1\r\nHost: " + host +
              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
              "\r\nSec-WebSocket-Version: 13\r\nAuthorization: " + authorization + "\r\n\r\n";

  // With TLS the transport counts as up only after encryption finishes; plain TCP counts as up
  // once connected.
  if (tls) {
    auto* socket = new QSslSocket(this);  // a child, so that it moves along with the socket
    m_transport.reset(socket);
    PanelNetwork::applyCertificateRule(socket, opening.baseUrl, opening.allowsInsecureTls);
    connect(socket, &QSslSocket::encrypted, this, &PanelWebSocket::onTransportUp);
  } else {
    m_transport = std::make_unique<QTcpSocket>(this);
    connect(m_transport.get(), &QTcpSocket::connected, this, &PanelWebSocket::onTransportUp);
  }
  connect(m_transport.get(), &QTcpSocket::readyRead, this, &PanelWebSocket::onReadyRead);
  connect(m_transport.get(), &QTcpSocket::errorOccurred, this, &PanelWebSocket::onTransportError);
  connect(m_transport.get(), &QTcpSocket::disconnected, this, &PanelWebSocket::onTransportGone);
  // The state is set before connecting so that an error emitted during `connectToHost` is handled
  // as a failed opening.
  m_state = State::connecting;
  const quint16 port = quint16(url.port(defaultPort));
  if (tls) static_cast<QSslSocket*>(m_transport.get())->connectToHostEncrypted(url.host(), port);
  else m_transport->connectToHost(url.host(), port);
}

// Runs only once, while connecting; the `transportUp` callback goes before the request is written,
// and the request bytes are moved out so they are not kept.
void PanelWebSocket::onTransportUp() {
  if (m_state != State::connecting) return;
  m_state = State::handshaking;
  if (auto up = std::exchange(m_transportUp, nullptr)) up();
  m_transport->write(std::exchange(m_request, {}));
}

// The callback is taken out first so it runs at most once; the state is final before the transport
// is aborted, so the `disconnected` that may follow finds `ended` and does nothing, and the
// callback sees the settled state.
void PanelWebSocket::finishOpening(const Opened& opened) {
  auto finished = std::exchange(m_openFinished, nullptr);
  m_transportUp = nullptr;
  m_head.clear();
  if (opened.kind == Opened::open) {
    m_state = State::open;
  } else {
    m_state = State::ended;
    dropTransport();
  }
  if (finished) finished(opened);
}

// Bytes that arrive while connecting or after the end are left unread in the transport.
void PanelWebSocket::onReadyRead() {
  switch (m_state) {
    case State::handshaking: readHead(); break;
    case State::open:
    case State::closing: readFrames(); break;
    default: break;
  }
}

// An error while open or closing is treated like the connection going away.
void PanelWebSocket::onTransportError(QAbstractSocket::SocketError error) {
  switch (m_state) {
    case State::connecting: finishOpening({Opened::transportFailed, std::nullopt, error}); break;
    case State::handshaking:
      // An answer that stopped half-way is a refused handshake, no answer at all a broken connection.
      if (m_headSize > 0 || m_transport->bytesAvailable() > 0) finishOpening({Opened::refused, statusOf(m_head)});
      else finishOpening({Opened::transportFailed, std::nullopt, error});
      break;
    case State::open:
    case State::closing: onTransportGone(); break;
    default: break;
  }
}

// While opening, a closed connection counts as a transport error with `RemoteHostClosedError`;
// later, the buffered frames are read before the link ends.
void PanelWebSocket::onTransportGone() {
  switch (m_state) {
    case State::connecting:
    case State::handshaking: onTransportError(QAbstractSocket::RemoteHostClosedError); break;
    case State::open:
    case State::closing:
      readFrames();  // what arrived before the end is still delivered
      endLink();
      break;
    default: break;
  }
}

// Reads the answer a line at a time; when no full line is buffered, the head is refused once what
// was read plus what waits exceeds `kMaxHeadSize`, so a peer cannot grow it without bound.
void PanelWebSocket::readHead() {
  while (m_state == State::handshaking) {
    if (!m_transport->canReadLine()) {
      if (m_headSize + m_transport->bytesAvailable() > kMaxHeadSize) finishOpening({Opened::refused, statusOf(m_head)});
      return;
    }
    QByteArray line = m_transport->readLine(kMaxHeadSize);
    m_headSize += line.size();
    if (m_headSize > kMaxHeadSize) {
      finishOpening({Opened::refused, statusOf(m_head)});
      return;
    }
    while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
    if (!line.isEmpty()) {
      m_head.append(line);
    } else if (!m_head.isEmpty()) {
      checkHead();
      // Frames the panel sent right behind its answer are in the same buffer.
      if (m_state == State::open) readFrames();
      return;
    }
  }
}

// Anything but 101 is a refusal carrying that status (or none when the status line was
// unreadable).
void PanelWebSocket::checkHead() {
  const std::optional<int> status = statusOf(m_head);
  if (status != 101) {
    finishOpening({Opened::refused, status});
    return;
  }
  QByteArray upgrade, connection, accept, extensions, protocol;
  // Header lines start after the status line; a line without a name before its colon is skipped,
  // and repeated headers are joined with ", " so `hasToken` sees all their values.
  for (qsizetype i = 1; i < m_head.size(); ++i) {
    const QByteArray& line = m_head[i];
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) continue;
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    QByteArray* field = name == "upgrade"                    ? &upgrade
                        : name == "connection"               ? &connection
                        : name == "sec-websocket-accept"     ? &accept
                        : name == "sec-websocket-extensions" ? &extensions
                        : name == "sec-websocket-protocol"   ? &protocol
                                                             : nullptr;
    if (!field) continue;
    if (!field->isEmpty()) *field += ", ";
    *field += value;
  }
  // Nothing was offered, so an extension or subprotocol the panel picks is one this client cannot speak.
  const bool valid = hasToken(upgrade, "websocket") && hasToken(connection, "upgrade") && accept == m_expectedAccept &&
                     extensions.isEmpty() && protocol.isEmpty();
  finishOpening(valid ? Opened{Opened::open, status} : Opened{Opened::refused, status});
}

// After a close frame or a protocol failure, incoming bytes are read and thrown away so they do
// not pile up in the transport.
void PanelWebSocket::readFrames() {
  QTcpSocket* transport = m_transport.get();
  if (m_readingStopped) {
    transport->readAll();
    return;
  }
  // Alternates between collecting a frame header and reading its payload until the buffered bytes
  // run out or the link stops reading; a frame with no payload goes straight to `frameDone`.
  while ((m_state == State::open || m_state == State::closing) && !m_readingStopped) {
    if (!m_inPayload) {
      if (!readFrameHeader()) return;
      continue;
    }
    if (m_payloadLeft > 0) {
      // The payload is read straight into the end of the control or message buffer; after a short
      // read the buffer is shrunk back to what actually came.
      const qint64 available = transport->bytesAvailable();
      if (available <= 0) return;
      const qint64 count = std::min(available, m_payloadLeft);
      const bool control = m_frameOpcode & 0x8;
      QByteArray& target = control ? m_control : m_message;
      const qsizetype old = target.size();
      target.resize(old + count);
      const qint64 got = transport->read(target.data() + old, count);
      if (got < count) target.resize(old + std::max<qint64>(got, 0));
      if (got <= 0) return;
      m_payloadLeft -= got;
      // Text is checked as it arrives, fragment by fragment, since continuation frames keep the
      // message's text flag.
      if (!control && m_messageIsText && !m_utf8.feed(QByteArrayView(target.constData() + old, got))) {
        failLink(QWebSocketProtocol::CloseCodeWrongDatatype, "invalid UTF-8 in a text message");
        return;
      }
      if (m_payloadLeft > 0) continue;
    }
    m_inPayload = false;
    if (!frameDone()) return;
  }
}

// The header bytes gather in `m_header` across calls; the bytes still needed are recomputed from
// the second byte, at most ten, since server frames carry no mask key.
bool PanelWebSocket::readFrameHeader() {
  QTcpSocket* transport = m_transport.get();
  for (;;) {
    int need = 2;
    if (m_headerSize >= 2) {
      const int length = m_header[1] & 0x7F;
      need += length == 126 ? 2 : length == 127 ? 8 : 0;
    }
    if (m_headerSize >= need) break;
    const qint64 got = transport->read(reinterpret_cast<char*>(m_header) + m_headerSize, need - m_headerSize);
    if (got <= 0) return false;
    m_headerSize += int(got);
    // The per-frame checks run once, exactly when the first two bytes are present.
    if (m_headerSize != 2) continue;
    const int opcode = m_header[0] & 0x0F;
    const bool control = opcode & 0x8;
    if (m_header[0] & 0x70) {
      failLink(QWebSocketProtocol::CloseCodeProtocolError, "reserved bits set");
      return false;
    }
    if (opcode != kContinuation && opcode != kText && opcode != kBinary && opcode != kClose && opcode != kPing &&
        opcode != kPong) {
      failLink(QWebSocketProtocol::CloseCodeProtocolError, "unknown opcode");
      return false;
    }
    if (m_header[1] & 0x80) {
      failLink(QWebSocketProtocol::CloseCodeProtocolError, "masked frame from the server");
      return false;
    }
    if (control && (!(m_header[0] & 0x80) || (m_header[1] & 0x7F) > 125)) {
      failLink(QWebSocketProtocol::CloseCodeProtocolError, "fragmented or long control frame");
      return false;
    }
  }
  m_headerSize = 0;
  const int opcode = m_header[0] & 0x0F;
  quint64 length = m_header[1] & 0x7F;
  // A length of 126 means a 16-bit length follows and 127 a 64-bit one, big-endian; a 64-bit
  // length with the top bit set is refused.
  if (length == 126) {
    length = (quint64(m_header[2]) << 8) | m_header[3];
  } else if (length == 127) {
    length = 0;
    for (int i = 2; i < 10; ++i) length = (length << 8) | m_header[i];
    if (length >> 63) {
      failLink(QWebSocketProtocol::CloseCodeProtocolError, "frame length out of range");
      return false;
    }
  }
  if (!(opcode & 0x8)) {
    if (opcode == kContinuation && !m_inMessage) {
      failLink(QWebSocketProtocol::CloseCodeProtocolError, "continuation without a message");
      return false;
    }
    if (opcode != kContinuation && m_inMessage) {
      failLink(QWebSocketProtocol::CloseCodeProtocolError, "new message inside a fragmented one");
      return false;
    }
    // A data frame is refused when it would take the message past `maxIncomingMessageSize`;
    // `m_message` is empty at a new message's start, because the last one was moved out or
    // dropped.
    if (length > quint64(maxIncomingMessageSize - m_message.size())) {
      failLink(QWebSocketProtocol::CloseCodeTooMuchData, "message too big");
      return false;
    }
    if (opcode != kContinuation) {
      m_inMessage = true;
      m_messageIsText = opcode == kText;
      m_utf8.reset();
      m_message = QByteArray();
    }
    // Reserves for the announced size only up to `kMaxReserve`, growing to at least double the
    // capacity: capacity 1000 and a total of 1500 reserves 2000; a frame announcing 100 MB
    // reserves nothing and the buffer grows as bytes come.
    const qint64 wanted = m_message.size() + qint64(length);
    if (wanted > m_message.capacity() && wanted <= kMaxReserve)
      m_message.reserve(qsizetype(std::min(std::max<qint64>(wanted, 2 * m_message.capacity()), kMaxReserve)));
  } else {
    m_control.clear();
  }
  m_frameOpcode = opcode;
  m_frameFinal = m_header[0] & 0x80;
  m_payloadLeft = qint64(length);
  m_inPayload = true;
  return true;
}

// Returns whether reading goes on; a close frame always stops it.
bool PanelWebSocket::frameDone() {
  switch (m_frameOpcode) {
    case kClose: onCloseFrame(); return false;
    case kPing:
      // A ping's payload is echoed in the pong only while open; once this side is closing, pings
      // are not answered.
      if (m_state == State::open) sendFrame(kPong, m_control);
      m_control.clear();
      return true;
    case kPong:
      m_heardSincePing = true;
      m_control.clear();
      return true;
    default: break;
  }
  // A non-final data frame only waits for its continuation; the whole message's UTF-8 is then
  // checked for an unfinished character.
  if (!m_frameFinal) return true;
  if (m_messageIsText && !m_utf8.isComplete()) {
    failLink(QWebSocketProtocol::CloseCodeWrongDatatype, "invalid UTF-8 in a text message");
    return false;
  }
  m_inMessage = false;
  // A whole message also counts as hearing from the peer for the ping watchdog.
  m_heardSincePing = true;
  enqueue({m_messageIsText ? Event::textMessage : Event::binaryMessage, std::exchange(m_message, {})});
  return true;
}

// A close payload of zero bytes means 1005; a single byte, an invalid code or a reason that is not
// UTF-8 fails the link, which still sends a close only while open.
void PanelWebSocket::onCloseFrame() {
  m_readingStopped = true;
  m_closeReceived = true;
  const QByteArray payload = std::exchange(m_control, {});
  int code = QWebSocketProtocol::CloseCodeMissingStatusCode;
  QByteArray reason;
  if (payload.size() == 1) {
    failLink(QWebSocketProtocol::CloseCodeProtocolError, "close frame of one byte");
    return;
  }
  if (payload.size() >= 2) {
    code = (quint8(payload[0]) << 8) | quint8(payload[1]);
    reason = payload.mid(2);
    if (!isValidCloseCode(code)) {
      failLink(QWebSocketProtocol::CloseCodeProtocolError, "invalid close code");
      return;
    }
    if (!Utf8Validator::isValid(reason)) {
      failLink(QWebSocketProtocol::CloseCodeWrongDatatype, "invalid UTF-8 in the close reason");
      return;
    }
  }
  // When this side has not closed yet, it answers with the peer's code (no code when none came)
  // and records that code and reason for `closeCode`.
  if (m_closeSent) return;  // the answer to this side's close: the panel closes the connection next
  m_closingCode = code;
  m_closingReason = QString::fromUtf8(reason);
  startClose(code, {}, code != QWebSocketProtocol::CloseCodeMissingStatusCode);
}

// Input stops at once; a close frame goes out only while open and only once, otherwise the running
// close or end takes its course.
void PanelWebSocket::failLink(int code, const char* reason) {
  m_readingStopped = true;
  if (m_closeSent || m_state != State::open) return;
  m_closingCode = code;
  m_closingReason = QString::fromLatin1(reason);
  startClose(code, reason, true);
}

// The code goes out as two big-endian bytes (1002 becomes 0x03 0xEA) followed by the reason cut to
// 123 bytes on a character boundary; the single timer ends the link one second later if the peer
// has not closed the connection by then.
void PanelWebSocket::startClose(int code, const QByteArray& reason, bool sendCode) {
  m_closeSent = true;
  m_state = State::closing;
  if (m_pingTimer) m_pingTimer->stop();
  QByteArray payload;
  if (sendCode) {
    payload += char(code >> 8);
    payload += char(code & 0xFF);
    payload += utf8Prefix(reason, kMaxCloseReason);
  }
  sendFrame(kClose, payload);
  if (!m_closeTimer) {
    m_closeTimer = new QTimer(this);
    m_closeTimer->setSingleShot(true);
    connect(m_closeTimer, &QTimer::timeout, this, &PanelWebSocket::endLink);
  }
  m_closeTimer->start(kCloseWait);
}

// Returns 0 without a connected transport; the payload length is written in the second byte below
// 126, in two extra bytes below 65536 and in eight otherwise, always with the mask bit set.
qint64 PanelWebSocket::sendFrame(int opcode, QByteArrayView payload) {
  if (!m_transport || m_transport->state() != QAbstractSocket::ConnectedState) return 0;
  const qsizetype size = payload.size();
  const int lengthBytes = size < 126 ? 0 : size < 65536 ? 2 : 8;
  const qsizetype headerSize = 2 + lengthBytes + 4;
  // A 5-byte payload makes a 6-byte header (two bytes plus the four-byte key) and an 11-byte
  // frame.
  QByteArray frame(headerSize + size, Qt::Uninitialized);
  auto* out = reinterpret_cast<unsigned char*>(frame.data());
  out[0] = quint8(0x80 | opcode);
  if (lengthBytes == 0) {
    out[1] = quint8(0x80 | size);
  } else if (lengthBytes == 2) {
    out[1] = 0x80 | 126;
    out[2] = quint8(size >> 8);
    out[3] = quint8(size);
  } else {
    out[1] = 0x80 | 127;
    for (int i = 0; i < 8; ++i) out[2 + i] = quint8(quint64(size) >> (56 - 8 * i));
  }
  // Every client frame is masked with a fresh key.
  const quint32 key = QRandomGenerator::global()->generate();
  unsigned char* keyBytes = out + 2 + lengthBytes;
  std::memcpy(keyBytes, &key, 4);
  mask(frame.data() + headerSize, payload.data(), size, keyBytes);
  // Only a write that takes the whole frame counts as sent.
  return m_transport->write(frame) == frame.size() ? size : 0;
}

// Sending is refused while closing as well as before open.
qint64 PanelWebSocket::sendTextMessage(const QString& message) {
  if (m_state != State::open) return 0;
  return sendFrame(kText, message.toUtf8());
}

qint64 PanelWebSocket::sendBinaryMessage(const QByteArray& message) {
  if (m_state != State::open) return 0;
  return sendFrame(kBinary, message);
}

// When the code is invalid, 1005 is recorded and the reason dropped; `startClose` then ignores the
// reason it is given.
void PanelWebSocket::close(int code, const QString& reason) {
  if (m_state != State::open) return;
  // A code the peer would refuse would fail the link instead of closing it.
  const bool sendCode = isValidCloseCode(code);
  m_closingCode = sendCode ? code : int(QWebSocketProtocol::CloseCodeMissingStatusCode);
  m_closingReason = sendCode ? reason : QString();
  startClose(m_closingCode, reason.toUtf8(), sendCode);
}

// During opening, the opening fails with `OperationError` through its callback; an open or closing
// link ends as broken, so `closeCode` stays empty.
void PanelWebSocket::abort() {
  switch (m_state) {
    case State::ended: return;
    case State::idle:
    case State::connecting:
    case State::handshaking:
      finishOpening({Opened::transportFailed, std::nullopt, QAbstractSocket::OperationError});
      return;
    default: m_broken = true; endLink();
  }
}

bool PanelWebSocket::isOpen() const { return m_state == State::open; }

void PanelWebSocket::flush() {
  if (m_transport) m_transport->flush();
}

// Moving this object moves its child transport and timers; the queued `onReadyRead` runs on the
// new thread and picks up bytes already buffered.
void PanelWebSocket::continueOn(QThread* thread) {
  moveToThread(thread);
  // Bytes the transport took in before the move raise no readyRead there.
  QMetaObject::invokeMethod(this, &PanelWebSocket::onReadyRead, Qt::QueuedConnection);
}

// Aborts but keeps the transport object; it is deleted only with this one.
void PanelWebSocket::dropTransport() {
  if (m_transport) m_transport->abort();
}

// Runs once; the close is clean when a close frame went either way and the link was not broken
// off, which includes a peer that drops the connection after this side's close.
void PanelWebSocket::endLink() {
  if (m_state == State::ended) return;
  const bool closedCleanly = (m_closeSent || m_closeReceived) && !m_broken;
  m_state = State::ended;
  if (m_pingTimer) m_pingTimer->stop();
  if (m_closeTimer) m_closeTimer->stop();
  if (closedCleanly) {
    m_closeCode = m_closingCode;
    m_closeReason = m_closingReason;
  }
  dropTransport();
  // Drops any half-read message and queues `disconnected` behind the messages already queued.
  m_message = QByteArray();
  enqueue({Event::end, {}});
}

// The ping timer is created here but runs only with a positive interval on an open link; delivery
// then releases events queued during the handshake.
void PanelWebSocket::handOver() {
  m_handedOver = true;
  m_pingTimer = new QTimer(this);
  connect(m_pingTimer, &QTimer::timeout, this, &PanelWebSocket::onPingTimer);
  if (m_pingInterval.count() > 0 && m_state == State::open) m_pingTimer->start(m_pingInterval);
  scheduleDelivery();
}

// After the first ping, `m_pingOutstanding` stays set, so each later tick aborts unless a pong or
// a message arrived since the previous tick.
void PanelWebSocket::onPingTimer() {
  if (m_state != State::open) return;
  if (m_pingOutstanding && !m_heardSincePing) {
    // Nothing came back since the last ping: the link is dead even if the socket does not know.
    m_pingTimer->stop();
    abort();
    return;
  }
  m_pingOutstanding = true;
  m_heardSincePing = false;
  sendFrame(kPing, {});
}

void PanelWebSocket::enqueue(Event event) {
  m_events.push_back(std::move(event));
  scheduleDelivery();
}

// Nothing is delivered before `handOver`, and at most one queued `deliver` is pending at a time.
void PanelWebSocket::scheduleDelivery() {
  if (!m_handedOver || m_deliveryScheduled || m_events.empty()) return;
  m_deliveryScheduled = true;
  QMetaObject::invokeMethod(this, &PanelWebSocket::deliver, Qt::QueuedConnection);
}

// The flag is cleared first so events queued by handlers get a new delivery; `self` is checked
// before each step because a handler may delete this object.
void PanelWebSocket::deliver() {
  static const QMetaMethod textSignal = QMetaMethod::fromSignal(&PanelWebSocket::textMessageReceived);
  m_deliveryScheduled = false;
  QPointer<PanelWebSocket> self(this);
  while (self && !m_events.empty()) {
    Event event = std::move(m_events.front());
    m_events.pop_front();
    switch (event.type) {
      case Event::textMessage:
        Q_EMIT textMessageBytesReceived(event.data);
        // Only a receiver of text pays for the conversion.
        if (self && isSignalConnected(textSignal)) Q_EMIT textMessageReceived(QString::fromUtf8(event.data));
        break;
      case Event::binaryMessage: Q_EMIT binaryMessageReceived(event.data); break;
      case Event::end: Q_EMIT disconnected(); break;
    }
  }
}
