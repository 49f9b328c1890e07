#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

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
namespace OffThread {

namespace detail {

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
  QThreadPool::globalInstance()->start(new detail::Runnable<Work, Result>(std::move(work), std::move(promise)));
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
  QThreadPool::globalInstance()->start(new detail::Release<T>(std::move(value)));
}

}  // namespace OffThread
