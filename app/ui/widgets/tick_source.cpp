/*
 * Two sources of repeating ticks behind one interface. System ticks are QTimers owned by the
 * returned handles, and manual ticks are stepped by hand in tests. ManualTicks keeps a shared list
 * of raw Entry pointers; each Entry adds itself when constructed and removes itself when
 * destroyed, so the list holds exactly the live handles that fire and running read.
 */
#include "ui/widgets/tick_source.h"

#include <QTimer>

#include <algorithm>
#include <vector>

namespace {

class SystemTicks : public TickSource {
 public:
  std::unique_ptr<QObject> every(std::chrono::milliseconds interval, std::function<void()> onTick) override {
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(interval);
    // The timer is its own context object, so destroying the handle also ends the connection and
    // the ticks.
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(onTick));
    timer->start();
    return timer;
  }
};

}  // namespace

TickSource& TickSource::system() {
  // A function-local static, made on first use.
  static SystemTicks ticks;
  return ticks;
}

struct ManualTicks::Entry : QObject {
  Entry(std::shared_ptr<std::vector<Entry*>> list, std::chrono::milliseconds interval, std::function<void()> onTick)
      : list(std::move(list)), interval(interval), onTick(std::move(onTick)) {
    this->list->push_back(this);
  }
  ~Entry() override { list->erase(std::remove(list->begin(), list->end(), this), list->end()); }
  // Shared ownership of the list lets an Entry that outlives its ManualTicks still remove itself
  // from the list.
  std::shared_ptr<std::vector<Entry*>> list;
  std::chrono::milliseconds interval;
  std::function<void()> onTick;
};

std::unique_ptr<QObject> ManualTicks::every(std::chrono::milliseconds interval, std::function<void()> onTick) {
  return std::make_unique<Entry>(m_entries, interval, std::move(onTick));
}

void ManualTicks::fire(std::chrono::milliseconds interval) {
  // A tick may stop or start others; run those present now that are still present when reached.
  const std::vector<Entry*> now = *m_entries;
  for (Entry* e : now) {
    if (std::find(m_entries->begin(), m_entries->end(), e) == m_entries->end()) continue;
    if (e->interval == interval) e->onTick();
  }
}

int ManualTicks::running(std::chrono::milliseconds interval) const {
  // Counts only the entries whose interval is exactly this one. Because the comparison is between
  // chrono durations, 1000 ms and 1 s count as equal.
  return int(std::count_if(m_entries->begin(), m_entries->end(), [&](Entry* e) { return e->interval == interval; }));
}
