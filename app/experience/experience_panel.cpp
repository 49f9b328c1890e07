#include "experience/experience_panel.h"

#include "experience/experience_http_server.h"

#include <QRandomGenerator>
#include <QWebSocket>

namespace {

using Pattern = ExperienceRouter::Pattern;
using Method = ExperienceRequest::Method;

const QString kExpired = QStringLiteral("登录已过期");
const QString kUnsupported = QStringLiteral("体验模式暂不支持这个功能");
const QString kPanelFault = QStringLiteral("示例面板出错");
const QString kNoAssistant = QStringLiteral("体验模式暂不支持 AI 助手");

bool isAssistantPath(const ExperienceRequest& request) {
  const QString& path = request.path;
  return path.startsWith(QLatin1String("/api/admin/v1/global-ai")) ||
         (path.startsWith(QLatin1String("/api/admin/v1/ai/")) &&
          !path.startsWith(QLatin1String("/api/admin/v1/ai/webssh/")));
}

}  // namespace

QCoro::Task<std::unique_ptr<ExperiencePanel>> ExperiencePanel::start() {
  std::unique_ptr<ExperiencePanel> panel(new ExperiencePanel());
  panel->m_port = panel->m_server->listenOnLoopback();
  co_return panel;
}

ExperiencePanel::ExperiencePanel() : m_accessToken(randomToken()) {
  m_server = new ExperienceHttpServer(
      [this](const ExperienceRequest& request) { return handle(request); },
      [this](std::unique_ptr<QWebSocket> socket, ExperienceRouter::Accept accept) {
        adopt(std::move(socket), std::move(accept));
      });
  buildRoutes();
}

ExperiencePanel::~ExperiencePanel() { closeNow(); }

QString ExperiencePanel::randomToken() {
  quint32 words[4];
  QRandomGenerator::system()->fillRange(words);
  const QByteArray bytes(reinterpret_cast<const char*>(words), sizeof(words));
  return QStringLiteral("experience-") + QString::fromLatin1(bytes.toHex());
}

QUrl ExperiencePanel::baseUrl() const {
  QUrl url;
  url.setScheme(QStringLiteral("http"));
  url.setHost(QStringLiteral("127.0.0.1"));
  url.setPort(m_port);
  return url;
}

// Ordered as the panel answers: sign-in, the bearer check, the assistant refusal, then the feature routes.
// A request that no route answers gets the unknown-path answer (handle).
void ExperiencePanel::buildRoutes() {
  m_router.add(Method::Post, Pattern::where([](const ExperienceRequest& r) {
                 return r.path == QLatin1String("/login") || r.path == QLatin1String("/verify-2fa");
               }),
               [this](const ExperienceRequest&, const ExperienceRouter::Match&) {
                 // Any user name, password or code; never a second step.
                 boost::json::object user{{"username", "示例账号"}};
                 boost::json::object data;
                 data["accessToken"] = m_accessToken.toStdString();
                 data["expiresIn"] = 3600;
                 data["user"] = std::move(user);
                 data["forceChangePassword"] = false;
                 boost::json::object body;
                 body["status"] = 1;
                 body["data"] = std::move(data);
                 return std::optional(ExperienceResponse::json(200, body));
               });

  m_router.add(std::nullopt, Pattern::any(),
               [this](const ExperienceRequest& request,
                      const ExperienceRouter::Match&) -> std::optional<ExperienceResponse> {
                 if (authorized(request)) return std::nullopt;
                 return ExperienceResponse::failure(401, kExpired);
               });

  m_router.add(std::nullopt, Pattern::where(isAssistantPath),
               [](const ExperienceRequest& request, const ExperienceRouter::Match&) {
                 if (request.upgrade) return std::optional(ExperienceResponse::failure(400, kNoAssistant));
                 return std::optional(
                     ExperienceResponse::failure(400, kNoAssistant, QStringLiteral("EXPERIENCE_NOT_SUPPORTED")));
               });

  ExperienceNotifications::addRoutes(m_router, m_notifications);
}

bool ExperiencePanel::authorized(const ExperienceRequest& request) const {
  return request.header("authorization") == QByteArrayLiteral("Bearer ") + m_accessToken.toLatin1();
}

ExperienceRouter::Outcome ExperiencePanel::handle(const ExperienceRequest& request) const {
  try {
    if (std::optional<ExperienceRouter::Outcome> outcome = m_router.route(request)) return std::move(*outcome);
    return ExperienceResponse::failure(404, kUnsupported);
  } catch (...) {
    return ExperienceResponse::failure(500, kPanelFault);
  }
}

void ExperiencePanel::adopt(std::unique_ptr<QWebSocket> owned, ExperienceRouter::Accept accept) {
  QWebSocket* socket = owned.release();
  socket->setParent(this);
  if (m_closed) {
    socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    socket->deleteLater();
    return;
  }
  m_sockets.insert(socket);
  connect(socket, &QWebSocket::disconnected, this, [this, socket] {
    m_sockets.remove(socket);
    socket->deleteLater();
  });
  try {
    accept.handler(socket, accept.match);
  } catch (...) {
    socket->close(QWebSocketProtocol::CloseCodeBadOperation);
  }
}

QCoro::Task<> ExperiencePanel::close() {
  closeNow();
  co_return;
}

void ExperiencePanel::closeNow() {
  if (m_closed) return;
  m_closed = true;
  for (const QPointer<QTimer>& timer : std::exchange(m_timers, {})) {
    if (timer) timer->stop();
  }
  for (QWebSocket* socket : std::exchange(m_sockets, {})) {
    socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    socket->deleteLater();
  }
  if (m_server) {
    m_server->shutdown();
    m_server->deleteLater();
    m_server = nullptr;
  }
}
