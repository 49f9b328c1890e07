/*
 * Supplies the real clock: wall time from QDateTime, and waits from QCoro's timer sleep, shared as
 * one function-local static.
 */
#include "core/panel_clock.h"

#include <QCoro/QCoroTimer>

namespace {

class SystemClock final : public PanelClock {
 public:
  QDateTime now() const override { return QDateTime::currentDateTime(); }
  QCoro::Task<> sleep(std::chrono::milliseconds duration) override {
    QCoro::Task<> waiting = QCoro::sleepFor(duration);
    co_await std::move(waiting);
  }
};

}  // namespace

PanelClock& PanelClock::system() {
  static SystemClock clock;
  return clock;
}
