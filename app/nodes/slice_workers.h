#pragma once

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <exception>
#include <latch>
#include <vector>

// A few threads of their own that decode and map the slices of large frames; the calling thread does
// one slice itself and waits for the rest.
class SliceWorkers {
 public:
  // Below this many nodes a slice costs more to hand over than to map.
  static constexpr qsizetype minSlice = 32;

  static int slicesFor(qsizetype nodes) { return int(std::clamp<qsizetype>(nodes / minSlice, 1, maxSlices())); }
  // The helpers and the calling thread.
  static int maxSlices() { return pool().maxThreadCount() + 1; }

  // Runs work(0) … work(slices - 1), all done on return; the first failure is rethrown.
  template <typename Work>
  static void run(int slices, const Work& work) {
    std::vector<std::exception_ptr> failures(static_cast<size_t>(slices));
    std::latch done(slices - 1);
    for (int slice = 1; slice < slices; ++slice) {
      pool().start([&, slice] {
        try {
          work(slice);
        } catch (...) {
          failures[size_t(slice)] = std::current_exception();
        }
        done.count_down();
      });
    }
    try {
      work(0);
    } catch (...) {
      failures[0] = std::current_exception();
    }
    done.wait();
    for (const std::exception_ptr& failure : failures) {
      if (failure) std::rethrow_exception(failure);
    }
  }

 private:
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
