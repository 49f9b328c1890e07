#include "ui/detail/ip_tab_controller.h"

#include "core/detached.h"
#include "core/panel_error.h"
#include "core/panel_session.h"
#include "detail/detail_api.h"

#include <QPointer>

// Every awaited task is a named local: GCC 12 mishandles temporaries inside a co_await expression.

IpTabController::IpTabController(PanelSession& session, QString serverId, QObject* parent)
    : QObject(parent), m_serverId(std::move(serverId)), m_api(session, PanelApi(session)) {}

void IpTabController::load(bool force) {
  // The tasks run on by themselves; they catch everything.
  Detached::start(loadIp(force));
  Detached::start(loadStreaming(force));
}

QString IpTabController::failureText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const PanelError& e) {
    return e.message();
  } catch (...) {
    return DetailApi::incompatibleAnswerText();
  }
}

// One report's load: the guard, the under-way mark with the old error cleared, the request, and the
// result or error stored. Members are reached through the pointer after the wait, which the page may
// have outlived.
template <typename T, typename Request>
QCoro::Task<> IpTabController::run(std::optional<T> IpTabController::*data,
                                   std::optional<QString> IpTabController::*error, bool IpTabController::*loading,
                                   bool force, Request request) {
  if (this->*loading || (this->*data && !force)) co_return;
  this->*loading = true;
  (this->*error).reset();
  notify();
  const QPointer<IpTabController> self(this);
  std::optional<T> result;
  std::exception_ptr failure;
  try {
    QCoro::Task<T> sending = request();
    result = co_await std::move(sending);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;  // destroyed with its page: nobody can see the result
  if (result) {
    self->*data = std::move(result);
  } else {
    self->*error = failureText(failure);
  }
  self->*loading = false;
  self->notify();
}

QCoro::Task<> IpTabController::loadIp(bool force) {
  return run(&IpTabController::m_ip, &IpTabController::m_ipError, &IpTabController::m_ipLoading, force,
             [api = m_api, id = m_serverId] { return api.ipDetail(id); });
}

QCoro::Task<> IpTabController::loadStreaming(bool force) {
  return run(&IpTabController::m_streaming, &IpTabController::m_streamingError, &IpTabController::m_streamingLoading,
             force, [api = m_api, id = m_serverId] { return api.streaming(id); });
}

void IpTabController::dispose() { m_disposed = true; }

void IpTabController::notify() {
  if (!m_disposed) Q_EMIT changed();
}
