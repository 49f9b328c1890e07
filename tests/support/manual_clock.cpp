#include "manual_clock.h"

#include "core/panel_wait.h"

struct ManualClock::Sleeper {
  QDateTime until;
  PanelWait wait;
};

ManualClock::ManualClock(QDateTime start) : m_now(std::move(start)) {}

ManualClock::~ManualClock() = default;

QCoro::Task<> ManualClock::sleep(std::chrono::milliseconds duration) {
  m_sleeps.append(duration);
  auto sleeper = std::make_shared<Sleeper>();
  sleeper->until = m_now.addMSecs(duration.count());
  m_sleepers.append(sleeper);
  co_await sleeper->wait.settled();
}

void ManualClock::advance(std::chrono::milliseconds by) {
  m_now = m_now.addMSecs(by.count());
  for (auto it = m_sleepers.begin(); it != m_sleepers.end();) {
    if ((*it)->until <= m_now) {
      (*it)->wait.settle();
      it = m_sleepers.erase(it);
    } else {
      ++it;
    }
  }
}
