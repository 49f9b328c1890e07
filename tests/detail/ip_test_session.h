#pragma once

#include "core/panel_error.h"
#include "core/panel_http.h"
#include "core/panel_session.h"

#include <QUrl>

#include <memory>
#include <optional>

// A connected session to a loopback panel with a fixed token, whose access the test sets.
class IpTestSession : public PanelSession {
 public:
  explicit IpTestSession(const QUrl& baseUrl, bool fullAccess = true)
      : client(std::make_unique<PanelHttp>(baseUrl)) {
    info->baseUrl = baseUrl;
    info->hasFullAccess = fullAccess;
  }

  std::unique_ptr<PanelHttp> client;
  std::optional<PanelConnectionInfo> info = PanelConnectionInfo{};

  PanelHttp& http() const override { return *client; }
  QCoro::Task<QString> bearerToken(bool) override { co_return QStringLiteral("tok"); }
  QCoro::Task<> reportUnauthorized(PanelError) override { co_return; }
  bool isConnected() const override { return info.has_value(); }
  std::optional<PanelConnectionInfo> connectionInfo() const override { return info; }
};
