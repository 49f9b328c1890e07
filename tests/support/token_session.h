#pragma once

#include "core/panel_http.h"
#include "core/panel_session.h"

#include <QUrl>

#include <memory>

// A connected session with a fixed token over its own client, for feature code that only needs
// PanelApi's three members. The token can be changed between requests.
class TokenSession : public PanelSession {
 public:
  explicit TokenSession(const QUrl& baseUrl, QString token = QStringLiteral("token"))
      : m_http(std::make_unique<PanelHttp>(baseUrl)), m_token(std::move(token)) {}

  PanelHttp& http() const override { return *m_http; }
  QCoro::Task<QString> bearerToken(bool) override {
    QString token = m_token;  // GCC 12 moves a member named in co_return out of the object
    co_return token;
  }
  QCoro::Task<> reportUnauthorized(PanelError) override {
    ++reports;
    co_return;
  }
  bool isConnected() const override { return true; }

  void setToken(QString token) { m_token = std::move(token); }
  int reports = 0;

 private:
  std::unique_ptr<PanelHttp> m_http;
  QString m_token;
};
