#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

// Where views get their repeating ticks (a banner that moves on every few seconds): real timers by
// default, stepped by hand in tests so that nothing waits.
class TickSource {
 public:
  virtual ~TickSource() = default;

  // Calls `onTick` every `interval` until the returned handle is destroyed.
  virtual std::unique_ptr<QObject> every(std::chrono::milliseconds interval, std::function<void()> onTick) = 0;

  // Real timers of the event loop (shared, never deleted).
  static TickSource& system();
};

// Ticks only when told to, for tests.
class ManualTicks : public TickSource {
 public:
  std::unique_ptr<QObject> every(std::chrono::milliseconds interval, std::function<void()> onTick) override;
  // Runs once every running tick of this interval.
  void fire(std::chrono::milliseconds interval);
  // Running ticks of this interval.
  int running(std::chrono::milliseconds interval) const;

 private:
  struct Entry;
  std::shared_ptr<std::vector<Entry*>> m_entries = std::make_shared<std::vector<Entry*>>();
};
