#include "core/panel_websocket.h"

#include <QPointer>
#include <QTimer>
#include <QWebSocket>

PanelWebSocket::PanelWebSocket(std::chrono::milliseconds pingInterval)
    : m_socket(std::make_unique<QWebSocket>(QString(), QWebSocketProtocol::VersionLatest)),
      m_pingInterval(pingInterval) {
  QWebSocket* socket = m_socket.get();
  // Connected before the handshake starts, so no early message is lost.
  connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString& message) {
    m_heardSincePing = true;
    enqueue({Event::textMessage, message, {}});
  });
  connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& message) {
    m_heardSincePing = true;
    enqueue({Event::binaryMessage, {}, message});
  });
  connect(socket, &QWebSocket::pong, this, [this] { m_heardSincePing = true; });
  // Qt emits it when either end starts a close handshake (and when the socket is aborted, which
  // `m_broken` tells apart), never when the link merely drops.
  connect(socket, &QWebSocket::aboutToClose, this, [this] { m_closing = true; });
  connect(socket, &QWebSocket::disconnected, this, &PanelWebSocket::onDisconnected);
}

PanelWebSocket::~PanelWebSocket() {
  if (m_socket) {
    m_socket->disconnect(this);
    m_socket->abort();
  }
}

qint64 PanelWebSocket::sendTextMessage(const QString& message) { return m_socket->sendTextMessage(message); }

qint64 PanelWebSocket::sendBinaryMessage(const QByteArray& message) { return m_socket->sendBinaryMessage(message); }

void PanelWebSocket::close(QWebSocketProtocol::CloseCode code, const QString& reason) { m_socket->close(code, reason); }

void PanelWebSocket::abort() {
  m_broken = true;
  m_socket->abort();
}

bool PanelWebSocket::isOpen() const { return !m_ended && m_socket->state() == QAbstractSocket::ConnectedState; }

void PanelWebSocket::handOver() {
  m_handedOver = true;
  m_pingTimer = new QTimer(this);
  connect(m_pingTimer, &QTimer::timeout, this, &PanelWebSocket::onPingTimer);
  if (m_pingInterval.count() > 0 && !m_ended) m_pingTimer->start(m_pingInterval);
  scheduleDelivery();
}

void PanelWebSocket::onPingTimer() {
  if (m_ended) return;
  if (m_pingOutstanding && !m_heardSincePing) {
    // Nothing came back since the last ping: the link is dead even if the socket does not know.
    m_pingTimer->stop();
    abort();
    return;
  }
  m_pingOutstanding = true;
  m_heardSincePing = false;
  m_socket->ping();
}

void PanelWebSocket::onDisconnected() {
  if (m_ended) return;
  m_ended = true;
  if (m_pingTimer) m_pingTimer->stop();
  if (m_closing && !m_broken) {
    m_closeCode = int(m_socket->closeCode());
    m_closeReason = m_socket->closeReason();
  }
  enqueue({Event::end, {}, {}});
}

void PanelWebSocket::enqueue(Event event) {
  m_events.push_back(std::move(event));
  scheduleDelivery();
}

void PanelWebSocket::scheduleDelivery() {
  if (!m_handedOver || m_deliveryScheduled || m_events.empty()) return;
  m_deliveryScheduled = true;
  QMetaObject::invokeMethod(this, &PanelWebSocket::deliver, Qt::QueuedConnection);
}

void PanelWebSocket::deliver() {
  m_deliveryScheduled = false;
  QPointer<PanelWebSocket> self(this);
  while (self && !m_events.empty()) {
    Event event = std::move(m_events.front());
    m_events.pop_front();
    switch (event.type) {
      case Event::textMessage: Q_EMIT textMessageReceived(event.text); break;
      case Event::binaryMessage: Q_EMIT binaryMessageReceived(event.data); break;
      case Event::end: Q_EMIT disconnected(); break;
    }
  }
}
