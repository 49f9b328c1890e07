#include "core/panel_api.h"

#include "core/panel_error.h"
#include "core/panel_http.h"
#include "core/panel_session.h"
#include "core/user_texts.h"

// Every awaited task is a named local: GCC 12 mishandles temporaries inside a co_await expression.

namespace {

// A session that went away counts as one that is not connected.
void requireSession(const QPointer<PanelSession>& session) {
  if (!session) throw PanelError(PanelErrorKind::expired, UserTexts::notConnected());
}

// Neither "success" nor "status" (present, whatever the value): accepted as it comes. Otherwise the
// envelope must report success; the HTTP status plays no part.
PanelEnvelope accept(PanelEnvelope envelope) {
  if (!envelope.body.contains("success") && !envelope.body.contains("status")) return envelope;
  if (envelope.isSuccess()) return envelope;
  throw PanelError(PanelErrorKind::rejected, envelope.failureMessage().value_or(QStringLiteral("请求失败")),
                   envelope.errorCode(), envelope.statusCode);
}

}  // namespace

PanelApi::PanelApi(PanelSession& session) : m_session(&session) {}

QCoro::Task<PanelEnvelope> PanelApi::get(QString path, QueryParameters query) const {
  return call(m_session, [path = std::move(path), query = std::move(query)](PanelHttp& http, QString token) {
    return http.getJson(path, std::move(token), query);
  });
}

QCoro::Task<PanelEnvelope> PanelApi::post(QString path, boost::json::object body) const {
  return call(m_session, [path = std::move(path), body = std::move(body)](PanelHttp& http, QString token) {
    return http.postJson(path, body, std::move(token));
  });
}

// The client is read anew for every attempt, so a request goes to the connection current when it is sent.
QCoro::Task<PanelEnvelope> PanelApi::attempt(QPointer<PanelSession> session, bool force, Send send) {
  requireSession(session);
  QCoro::Task<QString> tokenTask = session->bearerToken(force);
  QString token = co_await std::move(tokenTask);
  requireSession(session);
  QCoro::Task<PanelEnvelope> sending = send(session->http(), std::move(token));
  PanelEnvelope envelope = co_await std::move(sending);
  co_return envelope;
}

QCoro::Task<PanelEnvelope> PanelApi::call(QPointer<PanelSession> session, Send send) {
  std::optional<PanelEnvelope> envelope;
  bool retry = false;
  try {
    QCoro::Task<PanelEnvelope> first = attempt(session, false, send);
    envelope = co_await std::move(first);
  } catch (const PanelError& error) {
    if (error.kind() != PanelErrorKind::expired) throw;
    retry = true;
  }
  if (retry) {
    std::optional<PanelError> refused;
    try {
      QCoro::Task<PanelEnvelope> second = attempt(session, true, send);
      envelope = co_await std::move(second);
    } catch (const PanelError& error) {
      if (error.kind() != PanelErrorKind::expired && error.kind() != PanelErrorKind::revoked) throw;
      refused = error;
    }
    if (refused) {
      if (session) {
        QCoro::Task<> reporting = session->reportUnauthorized(*refused);
        co_await std::move(reporting);
      }
      throw *refused;
    }
  }
  co_return accept(std::move(*envelope));
}
