#pragma once

#include "core/panel_http.h"
#include "core/panel_session.h"

#include <QUrl>

#include <memory>
#include <optional>

// A session whose connection, access and demonstration flag the test sets; `set` announces the change.
// Its token is fixed and its client goes nowhere (for screens over fake APIs).
class AccessSession : public PanelSession {
 public:
  AccessSession() : m_http(std::make_unique<PanelHttp>(QUrl(QStringLiteral("http://127.0.0.1:9")))) {}
  PanelHttp& http() const override { return *m_http; }
  QCoro::Task<QString> bearerToken(bool) override { co_return QStringLiteral("token"); }
  QCoro::Task<> reportUnauthorized(PanelError) override { co_return; }
  bool isConnected() const override { return info.has_value(); }
  std::optional<PanelConnectionInfo> connectionInfo() const override { return info; }
  bool isDemo() const override { return demo; }

  void set(std::optional<PanelConnectionInfo> access, bool isDemo = false) {
    info = std::move(access);
    demo = isDemo;
    Q_EMIT changed();
  }

  // An account signed in as `user`, with full access.
  static PanelConnectionInfo account(const char* user = "root") {
    PanelConnectionInfo info;
    info.baseUrl = QUrl(QStringLiteral("https://panel.example"));
    info.hasFullAccess = true;
    info.identity = QStringLiteral("https://panel.example|account|null");
    info.username = QString::fromLatin1(user);
    return info;
  }
  // A paired device with the scope the panel gave it (none for nullptr).
  static PanelConnectionInfo device(const char* scope) {
    PanelConnectionInfo info;
    info.baseUrl = QUrl(QStringLiteral("https://panel.example"));
    info.isDevice = true;
    if (scope) info.accessScope = QString::fromLatin1(scope);
    info.hasFullAccess = scope && QByteArray(scope) == "full";
    info.isReadonly = scope && QByteArray(scope) == "readonly";
    info.identity = QStringLiteral("https://panel.example|device|7");
    return info;
  }

  std::optional<PanelConnectionInfo> info;
  bool demo = false;

 private:
  std::unique_ptr<PanelHttp> m_http;
};
