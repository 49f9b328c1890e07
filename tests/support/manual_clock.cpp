/*
 * Acts as a hand-driven time source. now reads a mutex-guarded time. sleep parks its coroutine on
 * a PanelWait with a deadline. advance moves the time, then settles and drops every sleeper whose
 * deadline has been reached.
 */
#include "manual_clock.h"

#include "core/panel_wait.h"

struct ManualClock::Sleeper {
  QDateTime until;
  PanelWait wait;
};

ManualClock::ManualClock(QDateTime start) : m_now(std::move(start)) {}

ManualClock::~ManualClock() = default;

QDateTime ManualClock::now() const {
  const std::lock_guard lock(m_mutex);
  return m_now;
}

QCoro::Task<> ManualClock::sleep(std::chrono::milliseconds duration) {
  m_sleeps.append(duration);
  auto sleeper = std::make_shared<Sleeper>();
  // The deadline counts from the time at the call, so earlier advances do not shorten it.
  sleeper->until = now().addMSecs(duration.count());
  m_sleepers.append(sleeper);
  co_await sleeper->wait.settled();
}

void ManualClock::advance(std::chrono::milliseconds by) {
  QDateTime moved;
  {
    const std::lock_guard lock(m_mutex);
    m_now = m_now.addMSecs(by.count());
    moved = m_now;
  }
  for (auto it = m_sleepers.begin(); it != m_sleepers.end();) {
    // Uses <=, so advancing exactly to a deadline resumes that sleeper.
    if ((*it)->until <= moved) {
      (*it)->wait.settle();
      it = m_sleepers.erase(it);
    } else {
      ++it;
    }
  }
}
