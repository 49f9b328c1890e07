#include "experience/experience_panel.h"

#include "experience/experience_http_server.h"
#include "experience/experience_shell.h"

#include <QRandomGenerator>
#include <QWebSocket>

namespace {

using Pattern = ExperienceRouter::Pattern;
using Method = ExperienceRequest::Method;

const QString kExpired = QStringLiteral("登录已过期");
const QString kUnsupported = QStringLiteral("体验模式暂不支持这个功能");
const QString kPanelFault = QStringLiteral("示例面板出错");
const QString kNoAssistant = QStringLiteral("体验模式暂不支持 AI 助手");

// A sample node as the terminal routes see it.
struct TerminalNode {
  bool online = false;
  ExperienceShellNode node;
  ExperienceShellLive base;  // the values at the panel's start
};

std::optional<TerminalNode> sampleTerminalNode(const QString& id) {
  constexpr double GiB = 1024.0 * 1024.0 * 1024.0;
  using Disk = ExperienceShellNode::Disk;
  const Disk root{QStringLiteral("/dev/root"), QStringLiteral("/"), 0, 0};
  const Disk data{QStringLiteral("/dev/vdb1"), QStringLiteral("/data"), 0, 0};
  const auto disk = [](Disk d, double used, double total) {
    d.used = used * GiB;
    d.total = total * GiB;
    return d;
  };
  const auto make = [](bool online, QString nodeId, QString host, QString badge, std::array<double, 3> load,
                       double mem, double swap, QList<Disk> disks, QString ip, int position, ExperienceShellLive live) {
    return TerminalNode{online, ExperienceShellNode{std::move(nodeId), std::move(host), std::move(badge), load, mem * GiB,
                                                    swap * GiB, std::move(disks), std::move(ip), position},
                        live};
  };
  if (id == u"hk1")
    return make(true, id, QStringLiteral("hk1-edge"), QStringLiteral("dual"), {0.28, 0.31, 0.35}, 8, 2,
                {disk(root, 34, 80), disk(data, 120, 240)}, QStringLiteral("203.0.113.10"), 1, {23, 41, 12, 11070720});
  if (id == u"hk2")
    return make(true, id, QStringLiteral("hk2-bgp"), QStringLiteral("ipv6"), {2.18, 1.94, 1.62}, 4, 2,
                {disk(root, 18, 20), disk(data, 50, 80)}, QStringLiteral("203.0.113.24"), 2, {95, 72, 28, 3125880});
  if (id == u"us1")
    return make(true, id, QStringLiteral("us1-west"), QStringLiteral("ipv4"), {1.24, 1.08, 0.92}, 16, 4,
                {disk(root, 96, 180), disk(data, 210, 512)}, QStringLiteral("198.51.100.7"), 3, {38, 55, 8, 5564460});
  if (id == u"de1")
    return make(true, id, QStringLiteral("de1-core"), QStringLiteral("dual"), {0.12, 0.18, 0.16}, 8, 0,
                {disk(root, 96, 240), disk(data, 480, 960)}, QStringLiteral("198.51.100.42"), 4,
                {12, 34, std::nullopt, 457200});
  if (id == u"jp3")
    return make(false, id, QStringLiteral("jp3-edge"), QStringLiteral("ipv4"), {0, 0, 0}, 4, 0, {disk(root, 12, 40)},
                QStringLiteral("192.0.2.88"), 5, {0, 0, std::nullopt, 0});
  return std::nullopt;
}

// "ping", "resize", or nothing when the text is to be typed into the shell.
std::optional<QString> controlFrame(const QString& text) {
  const QString trimmed = text.trimmed();
  if (!trimmed.startsWith(QLatin1Char('{')) || trimmed.size() > 200) return std::nullopt;
  const QByteArray utf8 = trimmed.toUtf8();
  boost::system::error_code ec;
  const boost::json::value value = boost::json::parse(std::string_view(utf8.constData(), size_t(utf8.size())), ec);
  if (ec || !value.is_object()) return std::nullopt;
  const boost::json::object& object = value.as_object();
  const boost::json::value* type = object.if_contains("type");
  if (type && type->is_string() && type->as_string() == "ping") return QStringLiteral("ping");
  const boost::json::value* cols = object.if_contains("cols");
  const boost::json::value* rows = object.if_contains("rows");
  if (cols && rows && cols->is_number() && rows->is_number()) return QStringLiteral("resize");
  return std::nullopt;
}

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

ExperiencePanel::ExperiencePanel() : m_accessToken(randomToken()), m_startedAt(QDateTime::currentDateTime()) {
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

  addTerminalRoutes();
}

void ExperiencePanel::addTerminalRoutes() {
  const QString servers = QStringLiteral("api/admin/v1/ai/webssh/servers/*/*");
  m_router.add(std::nullopt, Pattern::segments(servers),
               [](const ExperienceRequest& request, const ExperienceRouter::Match& match) -> std::optional<ExperienceResponse> {
                 if (!sampleTerminalNode(match.captures.at(0))) return ExperienceResponse::failure(404, QStringLiteral("服务器不存在"));
                 if (match.captures.at(1) != u"ssh-hints" || request.method != Method::Get) return std::nullopt;
                 boost::json::object data{{"port", 22}, {"suggestedAuth", "password"}, {"hasStoredSsh", true},
                                          {"hasCredential", true}};
                 boost::json::object body;
                 body["success"] = true;
                 body["message"] = "ok";
                 body["data"] = std::move(data);
                 return ExperienceResponse::json(200, body);
               });
  m_router.addWebSocket(Pattern::segments(QStringLiteral("api/admin/v1/ai/webssh/servers/*/ws")),
                        [this](QWebSocket* socket, const ExperienceRouter::Match& match) {
                          terminalSocket(socket, match.captures.at(0));
                        });
}

void ExperiencePanel::terminalSocket(QWebSocket* socket, const QString& nodeId) {
  const std::optional<TerminalNode> target = sampleTerminalNode(nodeId);
  const auto send = [socket](const QString& text) {
    if (socket->state() == QAbstractSocket::ConnectedState) socket->sendTextMessage(text);
  };
  send(QStringLiteral(R"({"type":"WEBSSH_MODE","mode":"shell","tmuxAvailable":false})"));
  if (!target || !target->online) {
    send(QStringLiteral("\r\n*** SSH CONNECTION ERROR: Timed out while waiting for handshake ***\r\n"));
    m_sockets.remove(socket);
    socket->close();
    return;
  }
  const QDateTime startedAt = m_startedAt;
  const ExperienceShellLive base = target->base;
  auto live = [startedAt, base] {
    ExperienceShellLive now = base;
    now.uptime += double(std::max<qint64>(0, startedAt.msecsTo(QDateTime::currentDateTime()))) / 1000;
    return now;
  };
  auto shell = std::make_shared<ExperienceShell>(live, target->node, [] { return QDateTime::currentDateTime(); }, send);
  send(QStringLiteral("\r\n*** SSH CONNECTION ESTABLISHED ***\r\n"));
  shell->start();
  const auto typed = [shell, send](const QString& text) {
    const std::optional<QString> control = controlFrame(text);
    if (!control) {
      shell->input(text);
    } else if (*control == u"ping") {
      send(QStringLiteral(R"({"type":"pong"})"));
    }
  };
  connect(socket, &QWebSocket::textMessageReceived, socket, typed);
  connect(socket, &QWebSocket::binaryMessageReceived, socket,
          [typed](const QByteArray& bytes) { typed(QString::fromUtf8(bytes)); });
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
