#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The messages of the panel's terminal WebSocket: what the panel sends, how the client reads it, and
// what a close or an error code means for the session. Pure: no input or output, no timers.

enum class TerminalFrameKind { output, mode, pong, error, sshReady, sshFailure };

// What the terminal session does about a failure.
enum class TerminalRecovery {
  reconnect,     // retry the connection after a back-off
  refreshToken,  // renew the access token and reconnect once
  signOut,       // stop and report the lost device authorisation to the session
  stop,          // stop and show the message
};

struct TerminalFailure {
  TerminalRecovery recovery = TerminalRecovery::stop;
  QString message;

  // The five fixed failures.
  static TerminalFailure networkLost();     // reconnect, "网络断开，正在重连"
  static TerminalFailure tokenExpired();    // refreshToken, "登录已失效，请重新连接面板。"
  static TerminalFailure signedOut();       // signOut, "登录已失效，请重新连接面板。"
  static TerminalFailure panelFault();      // stop, "面板出错，稍后再试。"
  static TerminalFailure readonlyAccess();  // stop, "当前是只读授权，不能使用终端。"

  friend bool operator==(const TerminalFailure&, const TerminalFailure&) = default;
};

struct TerminalFrame {
  TerminalFrameKind kind = TerminalFrameKind::output;
  QString text;                            // terminal text; empty for control frames
  std::optional<QString> mode;             // "tmux" or "shell", mode frames only
  std::optional<bool> tmuxAvailable;       // mode frames only, when the panel sent a boolean
  std::optional<TerminalFailure> failure;  // error and sshFailure frames

  friend bool operator==(const TerminalFrame&, const TerminalFrame&) = default;
};

// Reads one message on its own. A binary message is decoded as UTF-8 by itself (bad or cut-off
// sequences become U+FFFD).
TerminalFrame parseTerminalFrame(const QString& message);
TerminalFrame parseTerminalFrame(const QByteArray& message);

// The reader of one connection: finds the SSH banners across messages and decodes binary messages
// with one UTF-8 state, so a character split over two messages arrives whole, while a bad or cut-off
// sequence becomes U+FFFD without taking any byte after it.
class TerminalFrameDecoder {
 public:
  // At most this many UTF-16 units of pre-banner text are kept for the banner search.
  static constexpr qsizetype kBufferLimit = 8192;

  TerminalFrame add(const QString& message);
  TerminalFrame add(const QByteArray& message);

  bool bannerSeen() const { return m_bannerSeen; }
  qsizetype bufferedLength() const { return m_buffer.size(); }

 private:
  TerminalFrame addText(const QString& text);

  QString m_buffer;
  bool m_bannerSeen = false;
  QByteArray m_unfinished;  // a character begun at the end of the last binary message
};

// {"cols":c,"rows":r} with the columns held to 10..400 and the rows to 5..200.
QString terminalResizeFrame(int columns, int rows);
// {"type":"ping"}
QString terminalPingFrame();

TerminalFailure classifyTerminalClose(std::optional<int> code, const std::optional<QString>& reason);
// `code` is empty when the caller has none.
TerminalFailure classifyTerminalError(const QString& code, const std::optional<QString>& message);

// One input unit with the sticky Ctrl and Alt applied: Ctrl turns a single character into its control
// code, Alt puts ESC in front.
QString terminalModifiedInput(const QString& input, bool alt, bool ctrl);
