#pragma once

#include "core/panel_session.h"

#include <QPointer>

// The session the assistant's requests go through: it stands for the live session but is bound to the
// connection that was current when it was made. From the moment that connection ends or is replaced
// (or once disposed) every call fails with PanelError(expired, "连接已切换"), so an assistant opened
// for one panel never sends to, takes a token from or signs out another one.
class AiBoundSession final : public PanelSession {
  Q_OBJECT
 public:
  explicit AiBoundSession(PanelSession& live, QObject* parent = nullptr);

  PanelHttp& http() const override;
  QCoro::Task<QString> bearerToken(bool force = false) override;
  QCoro::Task<> reportUnauthorized(PanelError error) override;
  // For good; the live session is left alone.
  void dispose();
  bool isDisposed() const { return m_disposed; }

 private:
  // Throws unless not disposed and the live session's client is still the one captured.
  void ensureCurrent() const;

  QPointer<PanelSession> m_live;
  QPointer<PanelHttp> m_http;  // the live session's client when this was made; null when it had none
  bool m_disposed = false;
};
