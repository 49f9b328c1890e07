// Quitting while pool work runs, as the client quits: the application object is never destroyed, the
// event loop ends while a billing computation runs on the pool, and main returns, so exit() destroys
// the program's statics. The work must be over before they go, and work handed over once the loop has
// ended must not run at all. A program of its own: what it checks happens after main returns.
// Fails with a message and a non-zero status.

#include "billing/billing_report_calculator.h"
#include "core/off_thread.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace {

// All trivially destroyed: they outlive every static.
std::mutex g_mutex;
std::condition_variable g_changed;
bool g_workStarted = false;
bool g_workDone = false;
bool g_staticGone = false;
bool g_lateWorkRan = false;

void note(bool& flag) {
  {
    const std::lock_guard lock(g_mutex);
    flag = true;
  }
  g_changed.notify_all();
}

// A function-local static made after the pool, as the calculator's own are on their first use: exit()
// destroys it before the pool's end would wait for the work. Once gone, it lets the work, were it still
// running, go on and find it gone.
struct LastingStatic {
  ~LastingStatic() {
    note(g_staticGone);
    std::unique_lock lock(g_mutex);
    g_changed.wait(lock, [] { return g_workDone; });
  }
};
LastingStatic& lastingStatic() {
  static LastingStatic value;
  return value;
}

// Notes when it is freed; a moved-from one does not count.
struct LateWork {
  LateWork() = default;
  LateWork(LateWork&& other) noexcept : armed(std::exchange(other.armed, false)) {}
  ~LateWork() {
    if (armed) g_lateWorkRan = true;
  }
  bool armed = true;
};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "quit_mid_work: %s\n", what);
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  auto* app = new QCoreApplication(argc, argv);  // never destroyed, as in the client
  OffThread::stopOnQuit(*app);

  // Nobody awaits the computation to its end: the loop ends first. Kept, as the client keeps its
  // objects, so that its frame is never destroyed under the pool.
  (void)new QCoro::Task<int>(OffThread::run([] {
    note(g_workStarted);
    {
      // Still running when the loop ends: on until stopping waits for it, or until the statics go.
      std::unique_lock lock(g_mutex);
      while (!g_staticGone && !OffThread::stopped()) g_changed.wait_for(lock, std::chrono::milliseconds(5));
      if (g_staticGone) fail("pool work ran on after the program's statics were destroyed");
    }
    const BillingComputedModel model = BillingReportCalculator::computeBillingModel(BillingAdminReport{}, {}, 0);
    note(g_workDone);
    return int(model.nodes.size());
  }));
  {
    std::unique_lock lock(g_mutex);
    g_changed.wait(lock, [] { return g_workStarted; });
  }
  (void)lastingStatic();

  QTimer::singleShot(0, app, [] { QCoreApplication::quit(); });
  (void)QCoreApplication::exec();
  if (!OffThread::stopped()) fail("the end of the event loop did not stop the pool work");
  {
    const std::lock_guard lock(g_mutex);
    if (!g_workDone) fail("the work still ran after the event loop had ended");
  }

  // Handed over after the end: neither run nor freed, on the pool or anywhere.
  OffThread::release(LateWork());
  (void)new QCoro::Task<bool>(OffThread::run([late = LateWork()]() mutable {
    late.armed = false;
    return g_lateWorkRan = true;
  }));
  QThreadPool::globalInstance()->waitForDone();
  if (g_lateWorkRan) fail("work handed over after the end of the event loop ran");
  return 0;
}
