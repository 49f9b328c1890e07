#pragma once

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Threads of their own that decode and map the slices of large frames, beside the calling thread,
// which takes slices too and returns when all are done.
class SliceWorkers {
  struct Progress;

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
    Batch<Work> batch(slices, work);
    batch.add(slices);
    batch.help(std::min(slices - 1, pool().maxThreadCount()));
    batch.finish(slices);
  }

  // Slices handed out as they become known, for a frame that is still arriving: work(i) runs, on a
  // helper or in finish(), once add() has let slice i go. Helpers wait for the next slice until
  // finish(), which takes what is left on the calling thread and returns when every slice let go is
  // done, rethrowing the first failure. At most `planned` slices; finish() must be called (or the
  // batch destroyed) before `work` goes.
  template <typename Work>
  class Batch {
   public:
    Batch(int planned, const Work& work) : m_planned(planned), m_work(work), m_failures(size_t(planned)) {
      m_shared = std::make_shared<Progress>(planned);
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch() {
      if (!m_finished) finishQuietly(m_ready);
    }

    // Up to `helpers` more helpers, at most one per thread of the pool.
    void help(int helpers) {
      helpers = std::min(helpers, pool().maxThreadCount() - m_helpers);
      for (int h = 0; h < helpers; ++h) pool().start(taker());
      m_helpers += std::max(helpers, 0);
    }
    // Slices [0, ready) may run.
    void add(int ready) {
      if (ready <= m_ready) return;
      m_ready = std::min(ready, m_planned);
      {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->ready.store(m_ready);
      }
      m_shared->more.notify_all();
    }
    // Slices [0, ready) are all there will be.
    void finish(int ready) {
      finishQuietly(ready);
      for (const std::exception_ptr& failure : m_failures) {
        if (failure) std::rethrow_exception(failure);
      }
    }

   private:
    static bool takeOne(Progress& shared, const Work& work, std::vector<std::exception_ptr>& failures) {
      int slice = shared.next.load();
      do {
        if (slice >= shared.ready.load()) return false;
      } while (!shared.next.compare_exchange_weak(slice, slice + 1));
      try {
        work(slice);
      } catch (...) {
        failures[size_t(slice)] = std::current_exception();
      }
      // The caller waits for every slice it let go; past the last one nothing of it is touched.
      shared.doneOne();
      return true;
    }
    std::function<void()> taker() {
      return [shared = m_shared, work = &m_work, failures = &m_failures] {
        for (;;) {
          if (takeOne(*shared, *work, *failures)) continue;
          std::unique_lock lock(shared->mutex);
          shared->more.wait(lock, [&] { return shared->closed || shared->next.load() < shared->ready.load(); });
          if (shared->next.load() >= shared->ready.load()) return;
        }
      };
    }
    void finishQuietly(int ready) {
      m_finished = true;
      ready = std::clamp(ready, m_ready, m_planned);
      m_ready = ready;
      {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->ready.store(ready);
        m_shared->closed = true;
      }
      m_shared->more.notify_all();
      // The slices that will never come count as done.
      for (int never = m_planned - ready; never > 0; --never) m_shared->doneOne();
      while (takeOne(*m_shared, m_work, m_failures)) {
      }
      // The last slices are a fraction of a millisecond from done: waiting for them awake saves being
      // woken, which can take as long.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
      while (m_shared->remaining.load() != 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      std::unique_lock lock(m_shared->mutex);
      m_shared->done.wait(lock, [&] { return m_shared->remaining.load() == 0; });
    }

    int m_planned;
    int m_ready = 0;
    int m_helpers = 0;
    bool m_finished = false;
    const Work& m_work;
    std::vector<std::exception_ptr> m_failures;
    std::shared_ptr<Progress> m_shared;
  };

 private:
  struct Progress {
    explicit Progress(int slices) : remaining(slices) {}
    void doneOne() {
      if (remaining.fetch_sub(1) == 1) {
        const std::lock_guard lock(mutex);
        done.notify_all();
      }
    }
    std::atomic<int> next{0};
    std::atomic<int> ready{0};
    std::atomic<int> remaining;
    std::mutex mutex;
    std::condition_variable done;
    std::condition_variable more;  // slices let go, or the batch finished
    bool closed = false;           // under the mutex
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
