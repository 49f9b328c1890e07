#pragma once

#include <QCoro/QCoroTask>

#include <QDateTime>

#include <chrono>

// The time a component reads and the waits it makes. The system clock is the default; tests pass a
// manual one so that back-offs and refresh windows of many seconds pass without real waiting.
class PanelClock {
 public:
  virtual ~PanelClock() = default;

  // The current local time. Called on the decoding thread too (each statistics frame's time of
  // arrival), so implementations must allow calls from any thread.
  virtual QDateTime now() const = 0;
  // Resumes the caller after `duration`, from the event loop.
  virtual QCoro::Task<> sleep(std::chrono::milliseconds duration) = 0;

  // The real clock and the event loop's timers (shared, never deleted).
  static PanelClock& system();
};
