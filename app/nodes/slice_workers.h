#pragma once

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Threads of their own that decode and map the slices of large frames, beside the calling thread,
// which takes slices too and returns when all are done.
class SliceWorkers {
 public:
  // Below this many nodes a slice costs more to hand over than to map.
  static constexpr qsizetype minSlice = 32;

  static int slicesFor(qsizetype nodes) { return int(std::clamp<qsizetype>(nodes / minSlice, 1, maxSlices())); }
  // The helpers and the calling thread.
  static int maxSlices() { return pool().maxThreadCount() + 1; }

  // Runs work(0) … work(slices - 1), all done on return; the first failure is rethrown. The calling
  // thread and the helpers take the slices in turn as each gets to it, so a helper that wakes late
  // takes fewer, and is not waited for when none are left.
  template <typename Work>
  static void run(int slices, const Work& work) {
    std::vector<std::exception_ptr> failures(static_cast<size_t>(slices));
    const auto shared = std::make_shared<Progress>(slices);
    const auto take = [shared, slices, work = &work, failures = &failures] {
      for (int slice; (slice = shared->next.fetch_add(1)) < slices;) {
        try {
          (*work)(slice);
        } catch (...) {
          (*failures)[size_t(slice)] = std::current_exception();
        }
        // The caller waits for every slice it handed out; past the last one nothing of it is touched.
        if (shared->remaining.fetch_sub(1) == 1) {
          const std::lock_guard lock(shared->mutex);
          shared->done.notify_all();
        }
      }
    };
    const int helpers = std::min(slices - 1, pool().maxThreadCount());
    for (int h = 0; h < helpers; ++h) pool().start(take);
    take();
    // The last slices are a fraction of a millisecond from done: waiting for them awake saves being
    // woken, which can take as long.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    while (shared->remaining.load() != 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    {
      std::unique_lock lock(shared->mutex);
      shared->done.wait(lock, [&] { return shared->remaining.load() == 0; });
    }
    for (const std::exception_ptr& failure : failures) {
      if (failure) std::rethrow_exception(failure);
    }
  }

 private:
  struct Progress {
    explicit Progress(int slices) : remaining(slices) {}
    std::atomic<int> next{0};
    std::atomic<int> remaining;
    std::mutex mutex;
    std::condition_variable done;
  };

  static QThreadPool& pool() {
    // Never destroyed: a frame may be mapped while the process ends.
    static QThreadPool* const workers = [] {
      auto* p = new QThreadPool;
      // Every core but the interface's and the decoding thread's own, which maps a slice too.
      p->setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 2, 1, 7));
      return p;
    }();
    return *workers;
  }
};
