#include "core/detached.h"

#include "core/user_texts.h"

#include <QObject>
#include <QPointer>

#include <optional>
#include <utility>

namespace {

struct FailureSink {
  QPointer<const QObject> context;
  Detached::Sink sink;
};

FailureSink& failureSink() {
  static FailureSink sink;
  return sink;
}

void report(const PanelError& error) noexcept {
  const FailureSink& to = failureSink();
  if (to.context && to.sink) {
    to.sink(error);
    return;
  }
  qWarning("a task nobody waited for failed: %s", error.what());
}

// Every awaited task is a named local: GCC 12 mishandles temporaries inside a co_await expression.
QCoro::Task<> guarded(QCoro::Task<> task) {
  std::optional<PanelError> failure;
  try {
    co_await std::move(task);
  } catch (const PanelError& error) {
    failure = error;
  } catch (...) {
    failure = PanelError(PanelErrorKind::format, UserTexts::incompatibleAnswer());
  }
  if (failure) report(*failure);
}

}  // namespace

void Detached::start(QCoro::Task<> task) {
  QCoro::Task<> running = guarded(std::move(task));  // a task left alone runs on to its end
}

void Detached::setSink(const QObject* context, Sink sink) { failureSink() = FailureSink{context, std::move(sink)}; }
