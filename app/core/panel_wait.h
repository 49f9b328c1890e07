#pragma once

#include <QObject>

#include <coroutine>
#include <utility>

// A wait that a signal handler settles once. The waiting coroutine is resumed from the event loop,
// never inside the emission that settled it, so the resumed code may delete the emitting object.
// Keep it in the coroutine frame, connect the handlers with `context()` (they are cut when the
// frame goes away) and `co_await wait.settled()`. Settling before the await makes it return at once.
class PanelWait {
 public:
  PanelWait() = default;
  PanelWait(const PanelWait&) = delete;
  PanelWait& operator=(const PanelWait&) = delete;

  QObject* context() { return &m_context; }
  bool isSettled() const { return m_settled; }

  // Only the first call counts.
  void settle() {
    if (m_settled) return;
    m_settled = true;
    if (m_handle) postResume();
  }

  struct Awaiter {
    PanelWait* wait;
    bool await_ready() const noexcept { return wait->m_settled; }
    void await_suspend(std::coroutine_handle<> handle) const noexcept { wait->m_handle = handle; }
    void await_resume() const noexcept {}
  };
  Awaiter settled() { return Awaiter{this}; }

 private:
  void postResume() {
    QMetaObject::invokeMethod(
        &m_context,
        [this] {
          if (auto handle = std::exchange(m_handle, nullptr)) handle.resume();
        },
        Qt::QueuedConnection);
  }

  QObject m_context;
  std::coroutine_handle<> m_handle;
  bool m_settled = false;
};
