#pragma once

#include "experience/experience_router.h"
#include "experience/loopback_http_server.h"

#include <QHash>
#include <QWebSocket>

#include <functional>
#include <memory>

// The simulated panel's loopback HTTP + WebSocket server: turns each request into an ExperienceRequest,
// lets the routing function decide, writes the answer or hands an accepted upgrade over to the WebSocket
// layer.
class ExperienceHttpServer : public LoopbackHttpServer {
  Q_OBJECT
 public:
  // Must not throw.
  using Routing = std::function<ExperienceRouter::Outcome(const ExperienceRequest&)>;
  using Accepted = std::function<void(std::unique_ptr<QWebSocket>, ExperienceRouter::Accept)>;

  ExperienceHttpServer(Routing routing, Accepted accepted);
  ~ExperienceHttpServer() override;

  // Binds 127.0.0.1 on a port the system picks; throws std::runtime_error when it cannot.
  quint16 listenOnLoopback();
  // Stops listening, drops every open connection and detaches the callbacks. Safe to call more than once.
  void shutdown();

 protected:
  void answerRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  bool acceptUpgrade(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void webSocketsArrived() override;

 private:
  static void write(const QHttpServerRequest& request, QTcpSocket* socket, const ExperienceResponse& response);

  Routing m_routing;
  Accepted m_accepted;
  // Upgrades accepted by a route and not yet handed out, by the client's port (all peers are loopback).
  QHash<quint16, ExperienceRouter::Accept> m_pendingUpgrades;
};
