#pragma once

#include "core/panel_clock.h"

#include <QDateTime>
#include <QList>

#include <chrono>
#include <memory>
#include <mutex>

// A clock that tests move by hand. `sleep` records the duration asked for and resumes its caller once
// `advance` has moved the time to or past the end of the wait (from the event loop, as a timer would).
//
//     ManualClock clock(QDateTime(QDate(2026, 1, 1), QTime(12, 0)));
//     ... QTRY_COMPARE(clock.pendingSleeps(), 1); QCOMPARE(clock.sleeps().last(), 1s); clock.advance(1s);
class ManualClock final : public PanelClock {
 public:
  explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(12, 0)));
  ~ManualClock() override;

  // From any thread.
  QDateTime now() const override;
  QCoro::Task<> sleep(std::chrono::milliseconds duration) override;

  void advance(std::chrono::milliseconds by);
  // Every duration asked for, in order.
  QList<std::chrono::milliseconds> sleeps() const { return m_sleeps; }
  int pendingSleeps() const { return int(m_sleepers.size()); }

 private:
  struct Sleeper;
  mutable std::mutex m_mutex;  // guards m_now
  QDateTime m_now;
  QList<std::chrono::milliseconds> m_sleeps;
  QList<std::shared_ptr<Sleeper>> m_sleepers;
};
