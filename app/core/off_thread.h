#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <QCoreApplication>
#include <QFuture>
#include <QPromise>
#include <QRunnable>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// Work that would hold the user-interface thread for long (reading and freeing a big JSON answer,
// computing over thousands of records) runs on a pool thread, and the coroutine that awaits it goes on
// on its own thread with the result, or with the exception the work ended with. The work reads only
// what was moved into it; all of that is destroyed on the pool thread before the awaiting side resumes.
// `release` frees what it is given on a pool thread, without waiting. CONTRIBUTING.md ("Threads")
// lists the work that runs this way.
//
// The application object is never destroyed, so nothing else waits for the pool at the end: work
// still running when `exit()` destroys the program's statics could meet them. `stopOnQuit` makes the
// end of the event loop stop handing out new work and wait for what runs.
namespace OffThread {

// At the end of `app`'s event loop (`aboutToQuit`), `stop` runs. Called at start-up.
void stopOnQuit(QCoreApplication& app);
// No work is handed to the pool from now on, and the work already handed over is waited for. Work
// given later is kept and never run: what it holds is not freed either, since the process is ending.
void stop();
bool stopped();

namespace detail {

// Starts `runnable` on the global pool unless `stop` has run; false (and `runnable` untouched) then.
bool start(QRunnable* runnable);

template <typename Work, typename Result>
class Runnable : public QRunnable {
 public:
  Runnable(Work work, QPromise<std::shared_ptr<Result>> promise)
      : m_work(std::move(work)), m_promise(std::move(promise)) {}

  void run() override {
    m_promise.start();
    try {
      // Held behind a pointer: the future copies what it hands out.
      if constexpr (std::is_void_v<Result>) {
        (*m_work)();
        m_promise.addResult(std::shared_ptr<Result>());
      } else {
        m_promise.addResult(std::make_shared<Result>((*m_work)()));
      }
    } catch (...) {
      m_promise.setException(std::current_exception());
    }
    m_work.reset();
    m_promise.finish();
  }

 private:
  std::optional<Work> m_work;
  QPromise<std::shared_ptr<Result>> m_promise;
};

// Holds a value until a pool thread lets go of it.
template <typename T>
class Release : public QRunnable {
 public:
  explicit Release(T value) : m_value(std::move(value)) {}
  void run() override { m_value.reset(); }

 private:
  std::optional<T> m_value;
};

}  // namespace detail

template <typename Work>
QCoro::Task<std::invoke_result_t<Work&>> run(Work work) {
  using Result = std::invoke_result_t<Work&>;
  QPromise<std::shared_ptr<Result>> promise;
  QFuture<std::shared_ptr<Result>> future = promise.future();
  // Once stopped, the runnable is kept unrun and the awaiting side never resumes: no event loop runs.
  (void)detail::start(new detail::Runnable<Work, Result>(std::move(work), std::move(promise)));
  const std::shared_ptr<Result> result = co_await future;
  if constexpr (std::is_void_v<Result>) {
    co_return;
  } else {
    co_return std::move(*result);
  }
}

// Lets go of `value` on a pool thread: for the last reference to what takes long to free (a big JSON
// answer, a large fleet's snapshots), which would otherwise hold the UI thread while it is freed.
template <typename T>
void release(T value) {
  // Once stopped, the value is kept: freeing it now could meet the statics as well.
  (void)detail::start(new detail::Release<T>(std::move(value)));
}

}  // namespace OffThread
