#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QWebSocketProtocol>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

class QTimer;
class QWebSocket;

// An open WebSocket to the panel, handed out by `PanelHttp::connectWebSocket`; its owner closes it.
//
// It pings the panel every ping interval; when nothing (no pong, no message) has come back by the
// next ping, the socket is broken off, so its owner sees `disconnected` as for any broken link.
//
// Messages and the end of the link reach the owner from the event loop, in order, never inside the
// socket's own processing: messages that arrive with the handshake are kept until the owner has the
// socket (connect to the signals right after the `co_await` that got it), and the owner may delete
// it from a handler (prefer deleteLater). Deleting it drops the link without a close frame; call
// `close` first to end it cleanly.
class PanelWebSocket : public QObject {
  Q_OBJECT

 public:
  ~PanelWebSocket() override;

  qint64 sendTextMessage(const QString& message);
  qint64 sendBinaryMessage(const QByteArray& message);
  // Sends a close frame; `disconnected` follows.
  void close(QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeNormal, const QString& reason = {});
  // Drops the link without a close frame.
  void abort();

  bool isOpen() const;
  // The close code and reason of a link that ended with a close handshake; no code for a link that
  // broke (dropped, cut off by the ping watchdog) or is still open.
  std::optional<int> closeCode() const { return m_closeCode; }
  QString closeReason() const { return m_closeReason; }
  std::chrono::milliseconds pingInterval() const { return m_pingInterval; }

 Q_SIGNALS:
  void textMessageReceived(const QString& message);
  void binaryMessageReceived(const QByteArray& message);
  // Once, when the link has ended for whatever reason.
  void disconnected();

 private:
  friend class PanelHttp;

  explicit PanelWebSocket(std::chrono::milliseconds pingInterval);
  QWebSocket* socket() const { return m_socket.get(); }
  // Called once the handshake has succeeded and the owner is about to get the socket.
  void handOver();
  void onPingTimer();
  void onDisconnected();

  struct Event {
    enum Type { textMessage, binaryMessage, end } type;
    QString text;
    QByteArray data;
  };
  void enqueue(Event event);
  void scheduleDelivery();
  void deliver();

  std::unique_ptr<QWebSocket> m_socket;
  QTimer* m_pingTimer = nullptr;
  std::chrono::milliseconds m_pingInterval;
  std::deque<Event> m_events;
  bool m_handedOver = false;
  bool m_deliveryScheduled = false;
  bool m_pingOutstanding = false;
  bool m_heardSincePing = false;
  bool m_closing = false;
  bool m_broken = false;
  bool m_ended = false;
  std::optional<int> m_closeCode;
  QString m_closeReason;
};
