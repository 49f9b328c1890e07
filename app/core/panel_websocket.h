#pragma once

#include "core/utf8_validator.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;
class QThread;
class QTimer;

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
//
// It is opened on the thread that asks for it; `continueOn` hands an open socket to another thread,
// where it then reads, pings and is closed and deleted.
//
// The client side of the WebSocket protocol (version 13) over a plain or TLS socket, without
// extensions. A text message is checked as UTF-8 as a whole (its fragments may cut a character); a
// peer that breaks the protocol gets a close frame with 1002 (1007 for bad UTF-8, 1009 for a message
// over `maxIncomingMessageSize`).
class PanelWebSocket : public QObject {
  Q_OBJECT

 public:
  // The largest message taken, as Qt's own client has it.
  static constexpr qint64 maxIncomingMessageSize = 2'147'483'646;
  // Close codes are the protocol's numbers (QWebSocketProtocol names them).
  static constexpr int closeNormal = 1000;

  ~PanelWebSocket() override;

  // The number of payload bytes sent; 0 when the link is not open.
  qint64 sendTextMessage(const QString& message);
  qint64 sendBinaryMessage(const QByteArray& message);
  // Sends a close frame; `disconnected` follows. A code no endpoint may send (1005, 1006, 1015, or
  // any other a peer must refuse) sends the frame without a code and reason, as a close without one.
  void close(int code = closeNormal, const QString& reason = {});
  // Drops the link without a close frame.
  void abort();
  // Hands what is queued for sending to the connection now, as far as it takes it without waiting:
  // for a close right before the socket is deleted.
  void flush();
  // Moves the socket with its connection and timers to `thread` and goes on there: from then on it is
  // used only on that thread, and its signals come from there. Called on its present thread; signals
  // connected before the move keep their receivers, messages not yet delivered are delivered there.
  void continueOn(QThread* thread);

  bool isOpen() const;
  // The close code and reason of a link that ended with a close handshake (the code of the side that
  // started it; 1005 for a close frame without a code); no code for a link that broke (dropped, cut
  // off by the ping watchdog) or is still open.
  std::optional<int> closeCode() const { return m_closeCode; }
  QString closeReason() const { return m_closeReason; }
  std::chrono::milliseconds pingInterval() const { return m_pingInterval; }

 Q_SIGNALS:
  // Each text message as its UTF-8 bytes (already checked), without any conversion.
  void textMessageBytesReceived(const QByteArray& utf8);
  // Each text message as text; converted only while something is connected here.
  void textMessageReceived(const QString& message);
  void binaryMessageReceived(const QByteArray& message);
  // Once, when the link has ended for whatever reason.
  void disconnected();

 private:
  friend class PanelHttp;

  // How an opening ended.
  struct Opened {
    enum Kind { open, refused, transportFailed } kind;
    std::optional<int> status;  // refused: the HTTP status of the answer, when it had one
    QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
  };
  struct Opening {
    QUrl url;  // ws or wss
    QByteArray authorization;
    QUrl baseUrl;  // for the certificate rule
    bool allowsInsecureTls = false;
    std::function<void()> transportUp;  // TCP (ws) or TLS (wss) is up
    std::function<void(const Opened&)> finished;
  };
  enum class State { idle, connecting, handshaking, open, closing, ended };

  explicit PanelWebSocket(std::chrono::milliseconds pingInterval);
  void open(Opening opening);
  // Called once the handshake has succeeded and the owner is about to get the socket.
  void handOver();

  void onTransportUp();
  void onReadyRead();
  void onTransportError(QAbstractSocket::SocketError error);
  void onTransportGone();
  void readHead();
  void checkHead();
  void finishOpening(const Opened& opened);
  void readFrames();
  bool readFrameHeader();
  bool frameDone();
  void onCloseFrame();
  void failLink(int code, const char* reason);
  void startClose(int code, const QByteArray& reason, bool sendCode);
  qint64 sendFrame(int opcode, QByteArrayView payload);
  void dropTransport();
  void endLink();
  void onPingTimer();

  struct Event {
    enum Type { textMessage, binaryMessage, end } type;
    QByteArray data;
  };
  void enqueue(Event event);
  void scheduleDelivery();
  void deliver();

  std::unique_ptr<QTcpSocket> m_transport;
  State m_state = State::idle;
  std::function<void()> m_transportUp;
  std::function<void(const Opened&)> m_openFinished;
  QByteArray m_request;
  QByteArray m_expectedAccept;
  QList<QByteArray> m_head;  // the answer's lines, status line first
  qsizetype m_headSize = 0;

  // The frame being read.
  unsigned char m_header[14] = {};
  int m_headerSize = 0;
  bool m_inPayload = false;
  qint64 m_payloadLeft = 0;
  int m_frameOpcode = 0;
  bool m_frameFinal = false;
  QByteArray m_control;  // a control frame's payload
  // The data message being read.
  bool m_inMessage = false;
  bool m_messageIsText = false;
  QByteArray m_message;
  Utf8Validator m_utf8;

  QTimer* m_pingTimer = nullptr;
  QTimer* m_closeTimer = nullptr;
  std::chrono::milliseconds m_pingInterval;
  std::deque<Event> m_events;
  bool m_handedOver = false;
  bool m_deliveryScheduled = false;
  bool m_pingOutstanding = false;
  bool m_heardSincePing = false;
  bool m_closeSent = false;
  bool m_closeReceived = false;
  bool m_readingStopped = false;  // a close frame came or the peer broke the protocol: input is ignored
  bool m_broken = false;
  int m_closingCode = 0;
  QString m_closingReason;
  std::optional<int> m_closeCode;
  QString m_closeReason;
};
