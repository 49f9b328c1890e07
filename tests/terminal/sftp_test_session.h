#pragma once

#include "core/panel_error.h"
#include "core/panel_session.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QUrl>

#include <functional>
#include <optional>
#include <stdexcept>

// A session for the file client's tests: a connection with a base URL and certificate flag (or none),
// tokens by script, and a record of what was asked of it.
class ScriptedFileSession : public PanelSession {
 public:
  std::optional<PanelConnectionInfo> info;
  QList<bool> tokenRequests;  // the force flag of each call
  std::function<QString(bool force)> token = [](bool force) {
    return force ? QStringLiteral("fresh") : QStringLiteral("cached");
  };
  std::optional<PanelError> tokenFailure;
  int reports = 0;

  explicit ScriptedFileSession(std::optional<QUrl> baseUrl = std::nullopt, bool insecure = false) {
    if (baseUrl) connect(*baseUrl, insecure);
  }
  void connect(const QUrl& baseUrl, bool insecure = false) {
    PanelConnectionInfo connection;
    connection.baseUrl = baseUrl;
    connection.allowsInsecureTls = insecure;
    connection.hasFullAccess = true;
    info = connection;
  }

  PanelHttp& http() const override { throw std::logic_error("the file client must not borrow the session's client"); }
  QCoro::Task<QString> bearerToken(bool force) override {
    tokenRequests.append(force);
    if (tokenFailure) throw *tokenFailure;
    co_return token(force);
  }
  QCoro::Task<> reportUnauthorized(PanelError) override {
    ++reports;
    co_return;
  }
  bool isConnected() const override { return info.has_value(); }
  std::optional<PanelConnectionInfo> connectionInfo() const override { return info; }
};
