#pragma once

#include "support/scripted_panel_session.h"

#include <QUrl>

#include <optional>

// A scripted session whose connection has or lacks full access; `info` reset means no connection.
class IpTestSession : public ScriptedPanelSession {
 public:
  explicit IpTestSession(const QUrl& baseUrl, bool fullAccess = true) : ScriptedPanelSession(baseUrl) {
    info->baseUrl = baseUrl;
    info->hasFullAccess = fullAccess;
  }

  std::optional<PanelConnectionInfo> info = PanelConnectionInfo{};

  std::optional<PanelConnectionInfo> connectionInfo() const override { return info; }
};
