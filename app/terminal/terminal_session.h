#pragma once

#include "core/panel_error.h"
#include "terminal/terminal_emulator.h"
#include "terminal/terminal_protocol.h"

#include <QCoro/QCoroTask>

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class PanelSession;
class PanelWebSocket;

enum class TerminalSessionState { connecting, connected, reconnecting, disconnected, failed };

// Where the terminal session gets its timers from; tests replace it to move time on by hand.
class TerminalTimers {
 public:
  virtual ~TerminalTimers() = default;
  // Calls `fire` after `delay` (every `delay` when `repeat`) until the returned handle is destroyed.
  virtual std::unique_ptr<QObject> start(std::chrono::milliseconds delay, bool repeat, std::function<void()> fire);
};

// One remote shell of one node over the panel's terminal WebSocket. Owns the screen model, which lives
// as long as the session (screen and scrollback survive reconnections); writes what the panel sends into
// it, sends what the user types once the shell is up, keeps the link alive and recovers from failures:
// reconnection with a back-off, one forced token renewal, reporting a lost authorisation, or stopping
// with a message. It fails when the panel connection ends or becomes read-only.
class TerminalSession : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kPingInterval{25'000};

  TerminalSession(PanelSession& session, QString serverId, std::shared_ptr<TerminalTimers> timers = {},
                  QObject* parent = nullptr);
  ~TerminalSession() override;

  // Starts afresh with reset counters (also the page's "重连"); nothing while paused or disposed.
  void open();
  // The app was hidden / came back.
  void pause();
  void resume();
  // Holds the size to 10..400 columns and 5..200 rows and tells the panel.
  void resize(int columns, int rows);
  // Ends the session for good: no more notifications, the socket closed, the callbacks detached.
  void dispose();

  TerminalSessionState state() const { return m_state; }
  const std::optional<QString>& message() const { return m_message; }
  QString statusText() const;
  int attempt() const { return m_attempt; }
  const QString& serverId() const { return m_serverId; }
  int columns() const { return m_cols; }
  int rows() const { return m_rows; }
  TerminalEmulator& emulator() { return m_emulator; }

  // Changes typed input before it is sent (the page's sticky modifiers); nothing leaves it unchanged.
  using InputHook = std::function<std::optional<QString>(const QString&)>;
  void setInputHook(InputHook hook) { m_inputHook = std::move(hook); }

 Q_SIGNALS:
  // On every state change and on every mode frame.
  void changed();

 private:
  void connectNow(bool reconnecting);
  QCoro::Task<> run(bool reconnecting);
  bool current(int generation) const;
  void release();
  void set(TerminalSessionState state, std::optional<QString> message = std::nullopt);
  void send(const QString& text);
  void writeOutput(const QString& text);
  void recover(const TerminalFailure& failure);
  static TerminalFailure transportFailure(std::exception_ptr error);
  void reportUnauthorized(PanelErrorKind kind);
  void scheduleRedraw(int generation);
  void authorizationChanged();
  void onInput(const QString& text);
  template <typename Message>
  void onMessage(int generation, const Message& message);
  void onDone(int generation);
  bool isReadonly() const;

  QString m_serverId;
  QPointer<PanelSession> m_session;
  std::shared_ptr<TerminalTimers> m_timers;
  TerminalEmulator m_emulator;
  InputHook m_inputHook;
  TerminalSessionState m_state = TerminalSessionState::disconnected;
  std::optional<QString> m_message;
  int m_attempt = 0;
  std::unique_ptr<PanelWebSocket> m_socket;
  TerminalFrameDecoder m_decoder;
  std::unique_ptr<QObject> m_pingTimer;
  std::unique_ptr<QObject> m_retryTimer;
  std::unique_ptr<QObject> m_redrawTimer;
  int m_generation = 0;
  int m_networkRetries = 0;
  int m_tokenRetries = 0;
  bool m_forceRefresh = false;
  int m_cols = 80;
  int m_rows = 24;
  bool m_disposed = false;
  bool m_stopped = true;  // nothing happens on its own until open()
  bool m_paused = false;
  bool m_resumeOnReturn = false;
  bool m_writingOutput = false;
};
