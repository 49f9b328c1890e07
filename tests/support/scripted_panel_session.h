#pragma once

#include "core/panel_error.h"
#include "core/panel_http.h"
#include "core/panel_session.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <memory>

// A session for feature tests: a real PanelHttp to a loopback server, tokens "token-1", "token-2", ...
// (a forced request gives the next one), scripted token failures, and a record of every token request
// and every unauthorised report.
class ScriptedPanelSession : public PanelSession {
 public:
  explicit ScriptedPanelSession(const QUrl& baseUrl, PanelHttpOptions options = {})
      : client(std::make_unique<PanelHttp>(baseUrl, false, options)) {}

  std::unique_ptr<PanelHttp> client;
  QList<bool> tokenRequests;        // the force flag of each request
  QList<PanelError> tokenFailures;  // the next requests fail with these, in order
  QList<PanelError> reports;
  int tokenSerial = 1;

  QString currentToken() const { return QStringLiteral("token-%1").arg(tokenSerial); }

  PanelHttp& http() const override {
    if (!client) throw PanelError(PanelErrorKind::expired, QStringLiteral("未连接"));
    return *client;
  }
  QCoro::Task<QString> bearerToken(bool force) override {
    tokenRequests.append(force);
    if (!tokenFailures.isEmpty()) throw tokenFailures.takeFirst();
    if (force) ++tokenSerial;
    co_return currentToken();
  }
  QCoro::Task<> reportUnauthorized(PanelError error) override {
    reports.append(error);
    co_return;
  }
  bool isConnected() const override { return bool(client); }
};
