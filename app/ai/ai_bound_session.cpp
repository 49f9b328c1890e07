#include "ai/ai_bound_session.h"

#include "core/panel_http.h"

// Every awaited task is a named local: GCC 12 mishandles temporaries inside a co_await expression.

namespace {

PanelError switched() { return PanelError(PanelErrorKind::expired, QStringLiteral("连接已切换")); }

// The session's client, or null when it has no connection (reading it throws then).
PanelHttp* clientOf(const PanelSession& session) {
  try {
    return &session.http();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

AiBoundSession::AiBoundSession(PanelSession& live, QObject* parent)
    : PanelSession(parent), m_live(&live), m_http(clientOf(live)) {}

void AiBoundSession::ensureCurrent() const {
  // The captured client is held by QPointer: while it lives no other client can have its address.
  if (m_disposed || !m_live || !m_http || clientOf(*m_live) != m_http.data()) throw switched();
}

PanelHttp& AiBoundSession::http() const {
  ensureCurrent();
  return *m_http;
}

QCoro::Task<QString> AiBoundSession::bearerToken(bool force) {
  ensureCurrent();
  const QPointer<AiBoundSession> self(this);
  QCoro::Task<QString> asking = m_live->bearerToken(force);
  QString token = co_await std::move(asking);
  if (!self) throw switched();
  ensureCurrent();
  co_return token;
}

QCoro::Task<> AiBoundSession::reportUnauthorized(PanelError error) {
  ensureCurrent();
  QCoro::Task<> reporting = m_live->reportUnauthorized(std::move(error));
  co_await std::move(reporting);
}

void AiBoundSession::dispose() {
  m_disposed = true;
  disconnect(this, &PanelSession::changed, nullptr, nullptr);
}
