#pragma once

#include "experience/experience_data.h"
#include "experience/experience_notifications.h"
#include "experience/experience_router.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>

class ExperienceHttpServer;
class QWebSocket;

// The simulated panel of demonstration mode: an HTTP + WebSocket server on 127.0.0.1 that answers the
// client's panel requests from sample data. It accepts any sign-in and hands out its one random token,
// which every other request must carry as a bearer token.
class ExperiencePanel : public QObject {
  Q_OBJECT
 public:
  // Binds the loopback server on a port the system picks and starts serving. Fails with
  // std::runtime_error (not a PanelError) when the server cannot be bound.
  static QCoro::Task<std::unique_ptr<ExperiencePanel>> start();

  struct Options {
    ExperienceData::Clock clock;                   // the sample data's clock; the system's when empty
    std::chrono::milliseconds pushInterval{2000};  // the statistics push period
  };
  static QCoro::Task<std::unique_ptr<ExperiencePanel>> start(Options options);
  ~ExperiencePanel() override;

  // "http://127.0.0.1:<port>", no path.
  QUrl baseUrl() const;
  // Only the first call acts: push timers stop, every WebSocket is closed with 1001 and the server is
  // closed with its connections dropped. All of it happens before the call returns, so the owner may
  // destroy the panel right after starting the close without awaiting it.
  QCoro::Task<> close();
  bool isClosed() const { return m_closed; }
  const ExperienceData& data() const { return m_data; }

 private:
  friend class ExperiencePanelTest;

  explicit ExperiencePanel(Options options);
  static QString randomToken();

  void buildRoutes();
  void buildStatisticsRoutes();
  void addIpRoutes();
  void addBillingRoutes();
  void addTerminalRoutes();
  void terminalSocket(QWebSocket* socket, const ExperienceNode& node);
  ExperienceRouter::Outcome handle(const ExperienceRequest& request) const;
  bool fromOwnClient(const ExperienceRequest& request) const;
  void statsSocket(QWebSocket* socket);
  void adopt(std::unique_ptr<QWebSocket> socket, ExperienceRouter::Accept accept);
  bool authorized(const ExperienceRequest& request) const;
  void closeNow();

  ExperienceData m_data;
  std::chrono::milliseconds m_pushInterval;
  ExperienceHttpServer* m_server = nullptr;  // released with deleteLater by closeNow
  quint16 m_port = 0;
  QString m_accessToken;
  ExperienceRouter m_router;
  ExperienceNotifications m_notifications;  // dated by the sample clock at the start; read marks live with the panel
  QSet<QWebSocket*> m_sockets;              // every open WebSocket; children of the panel
  QList<QPointer<QTimer>> m_timers;         // statistics push timers
  bool m_closed = false;
};
