#pragma once

#include "core/panel_error.h"

#include <QCoro/QCoroTask>

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

// Runs a task to its end in a local event loop, for tests. A task that has not ended after
// `limit` is left behind (`finished` false); its later end touches nothing of the caller's.
template <typename T>
struct TaskOutcome {
  bool finished = false;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  std::optional<PanelError> error;  // a PanelError the task failed with
  std::exception_ptr otherFailure;  // any other exception

  bool succeeded() const { return finished && value.has_value(); }
};

namespace run_task_detail {

template <typename T>
struct State {
  TaskOutcome<T> outcome;
  QPointer<QEventLoop> loop;
};

template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<State<T>> state) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      state->outcome.value = true;
    } else {
      state->outcome.value.emplace(co_await std::move(task));
    }
  } catch (const PanelError& error) {
    state->outcome.error = error;
  } catch (...) {
    state->outcome.otherFailure = std::current_exception();
  }
  state->outcome.finished = true;
  if (state->loop) state->loop->quit();
}

}  // namespace run_task_detail

template <typename T>
TaskOutcome<T> runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto state = std::make_shared<run_task_detail::State<T>>();
  QEventLoop loop;
  state->loop = &loop;
  auto driver = run_task_detail::drive<T>(std::move(task), state);
  if (!state->outcome.finished) {
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec();
  }
  state->loop = nullptr;
  TaskOutcome<T> outcome = std::move(state->outcome);
  return outcome;
}

// A task run to its end, and whether it was still running when a probe timer of the same event loop
// fired. Timers fire in the order of their ends, so a limit of the task's that is longer than the probe
// ends it after the probe, and an end that comes sooner (a shorter limit, a failure at once) before it,
// however loaded the machine is: the two are ordered, no span of the wall clock is measured.
template <typename T>
struct ProbedOutcome {
  TaskOutcome<T> outcome;
  bool runningAtProbe = false;
};

template <typename T>
ProbedOutcome<T> runTaskPast(QCoro::Task<T> task, std::chrono::milliseconds probe,
                             std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto state = std::make_shared<run_task_detail::State<T>>();
  QEventLoop loop;
  state->loop = &loop;
  auto driver = run_task_detail::drive<T>(std::move(task), state);
  bool runningAtProbe = false;
  QTimer probeTimer;
  probeTimer.setTimerType(Qt::PreciseTimer);
  probeTimer.setSingleShot(true);
  QObject::connect(&probeTimer, &QTimer::timeout, &loop,
                   [&runningAtProbe, state] { runningAtProbe = !state->outcome.finished; });
  if (!state->outcome.finished) {
    probeTimer.start(probe);
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec();
  }
  state->loop = nullptr;
  return {std::move(state->outcome), runningAtProbe};
}
