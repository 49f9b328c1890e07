#pragma once

#include "core/panel_endpoint.h"
#include "core/panel_envelope.h"

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QString>

#include <boost/json.hpp>

#include <functional>

class PanelHttp;
class PanelSession;

// One authenticated JSON request for a session: a token from the session, one retry with a forced token
// after `expired`, and the envelope's success test. It reaches the session only through `http`,
// `bearerToken` and `reportUnauthorized`, so any PanelSession can stand in. It
// holds nothing but the session and may be a temporary: a request in flight does not need it.
class PanelApi {
 public:
  explicit PanelApi(PanelSession& session);

  // A GET; PanelHttp sends it once more after a `network` failure.
  QCoro::Task<PanelEnvelope> get(QString path, QueryParameters query = {}) const;
  // A POST of `body` (an empty object when not given); never repeated after a `network` failure.
  QCoro::Task<PanelEnvelope> post(QString path, boost::json::object body = {}) const;

 private:
  using Send = std::function<QCoro::Task<PanelEnvelope>(PanelHttp& http, QString token)>;
  static QCoro::Task<PanelEnvelope> call(QPointer<PanelSession> session, Send send);
  static QCoro::Task<PanelEnvelope> attempt(QPointer<PanelSession> session, bool force, Send send);

  QPointer<PanelSession> m_session;
};
