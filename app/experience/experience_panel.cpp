/*
 * Runs the simulated panel: a loopback HTTP and WebSocket server whose answers come from sample
 * data. start builds the panel; its constructor creates an ExperienceHttpServer wired to handle
 * for requests and to adopt for accepted upgrades, and registers every route in a fixed order;
 * then a port is bound. handle checks that the request comes from the client itself, then lets
 * m_router try the routes in registration order. Adopted sockets are tracked in m_sockets and
 * passed to their route's handler, such as the statistics pusher or the simulated shell. closeNow
 * stops timers, closes sockets and shuts the server once, after which adopt refuses sockets.
 */
#include "experience/experience_panel.h"

#include "experience/experience_files.h"
#include "experience/experience_http_server.h"
#include "experience/experience_shell.h"

#include "core/json_text.h"
#include "core/json_writer.h"

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QWebSocket>

#include <algorithm>
#include <mutex>

namespace {

using Pattern = ExperienceRouter::Pattern;
using Method = ExperienceRequest::Method;

const QString kExpired = QStringLiteral("登录已过期");
const QString kUnsupported = QStringLiteral("体验模式暂不支持这个功能");
const QString kPanelFault = QStringLiteral("示例面板出错");
const QString kNoAssistant = QStringLiteral("体验模式暂不支持 AI 助手");
const QString kNoSuchServer = QStringLiteral("服务器不存在");
const QString kForeignClient = QStringLiteral("仅接受本机客户端的请求");

// What the simulated shell reads of a sample node.
ExperienceShellNode shellNode(const ExperienceNode& node) {
  ExperienceShellNode shell;
  shell.id = JsonText::toQString(node.id);
  shell.hostname = JsonText::toQString(node.hostname);
  shell.protocolBadge = JsonText::toQString(node.protocolBadge);
  shell.load = node.load;
  shell.memTotal = node.memTotal;
  shell.swapTotal = node.swapTotal;
  for (const ExperienceDisk& disk : node.disks) {
    shell.disks.append({JsonText::toQString(disk.device), JsonText::toQString(disk.mount), disk.used, disk.total});
  }
  shell.ip = JsonText::toQString(node.ip);
  const std::span<const ExperienceNode> fleet = experienceFleet();
  // The position is the node's one-based place in the fleet, found by address, so only a node
  // stored in the fleet span gets one; the second fleet node gets 2.
  for (size_t i = 0; i < fleet.size(); ++i) {
    if (&fleet[i] == &node) shell.position = int(i) + 1;
  }
  return shell;
}

// "ping", "resize", or nothing when the text is to be typed into the shell.
std::optional<QString> controlFrame(const QString& text) {
  const QString trimmed = text.trimmed();
  // Only short, JSON-looking text gets parsed. Anything that does not start with '{' after
  // trimming, or is longer than 200 characters, goes to the shell as typed input.
  if (!trimmed.startsWith(QLatin1Char('{')) || trimmed.size() > 200) return std::nullopt;
  const QByteArray utf8 = trimmed.toUtf8();
  boost::system::error_code ec;
  const boost::json::value value = boost::json::parse(std::string_view(utf8.constData(), size_t(utf8.size())), ec);
  if (ec || !value.is_object()) return std::nullopt;
  const boost::json::object& object = value.as_object();
  const boost::json::value* type = object.if_contains("type");
  // ping is checked first, so {"type":"ping","cols":80,"rows":24} is a ping and
  // {"cols":80,"rows":24} is a resize. {"cols":"80","rows":24} or unparsable text such as "{ls" is
  // typed input.
  if (type && type->is_string() && type->as_string() == "ping") return QStringLiteral("ping");
  const boost::json::value* cols = object.if_contains("cols");
  const boost::json::value* rows = object.if_contains("rows");
  if (cols && rows && cols->is_number() && rows->is_number()) return QStringLiteral("resize");
  return std::nullopt;
}

bool isAssistantPath(const ExperienceRequest& request) {
  const QString& path = request.path;
  // Covers any global-ai path and any path under /api/admin/v1/ai/, except the web terminal paths
  // under ai/webssh/, which have their own routes. "/api/admin/v1/ai" without the trailing slash
  // does not match.
  return path.startsWith(QLatin1String("/api/admin/v1/global-ai")) ||
         (path.startsWith(QLatin1String("/api/admin/v1/ai/")) &&
          !path.startsWith(QLatin1String("/api/admin/v1/ai/webssh/")));
}

bool hasHeader(const ExperienceRequest& request, QByteArrayView name) {
  // Compares the name case-insensitively and ignores the value, so even an empty Origin header
  // counts.
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [&](const auto& header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
}

// Qt's HTTP server logs every request with its headers, bearer token included, once its debug
// category is on (a rule in the environment is enough). Its categories stay off whatever the rules say.
QLoggingCategory::CategoryFilter g_previousFilter = nullptr;

void quietHttpServer(QLoggingCategory* category) {
  // Runs any filter installed earlier first, so its choices still apply, then forces debug and
  // info off for every category whose name starts with qt.httpserver, subcategories included.
  if (g_previousFilter) g_previousFilter(category);
  if (qstrncmp(category->categoryName(), "qt.httpserver", 13) == 0) {
    category->setEnabled(QtDebugMsg, false);
    category->setEnabled(QtInfoMsg, false);
  }
}

void keepHttpServerLogsOff() {
  static std::once_flag once;
  // The first install swaps out the current filter to keep it for chaining, and the second puts
  // quietHttpServer in its place; call_once limits this to one time per process.
  std::call_once(once, [] {
    g_previousFilter = QLoggingCategory::installFilter(nullptr);
    QLoggingCategory::installFilter(quietHttpServer);
  });
}

// The text form of one server id of a batch request.
QString idText(const boost::json::value& value) {
  // String ids are taken without quotes; any other JSON value is written as JSON text, so 3
  // becomes "3" and null becomes "null".
  if (value.is_string()) return JsonText::toQString(value.get_string());
  return QString::fromUtf8(JsonWriter::write(value));
}

}  // namespace

QCoro::Task<std::unique_ptr<ExperiencePanel>> ExperiencePanel::start() { return start(Options{}); }

QCoro::Task<std::unique_ptr<ExperiencePanel>> ExperiencePanel::start(Options options) {
  // Puts the log filter in place before the server is created, so no request gets logged with its
  // headers.
  keepHttpServerLogsOff();
  std::unique_ptr<ExperiencePanel> panel(new ExperiencePanel(std::move(options)));
  // Throws std::runtime_error when no port can be bound; the exception leaves the task, and the
  // unique_ptr destroys the panel, whose destructor runs closeNow.
  panel->m_port = panel->m_server->listenOnLoopback();
  co_return panel;
}

// m_notifications is dated from m_data.now(). That relies on m_data being declared before it in
// the class, because members are initialised in declaration order.
ExperiencePanel::ExperiencePanel(Options options)
    : m_data(std::move(options.clock)),
      m_pushInterval(options.pushInterval),
      m_accessToken(randomToken()),
      m_notifications(m_data.now()) {
  // Both callbacks capture this. m_server gets no Qt parent here; closeNow detaches the callbacks
  // through shutdown and then releases the server with deleteLater.
  m_server = new ExperienceHttpServer([this](const ExperienceRequest& request) { return handle(request); },
                                      [this](std::unique_ptr<QWebSocket> socket, ExperienceRouter::Accept accept) {
                                        adopt(std::move(socket), std::move(accept));
                                      });
  buildRoutes();
}

ExperiencePanel::~ExperiencePanel() { closeNow(); }

QString ExperiencePanel::randomToken() {
  quint32 words[4];
  // Four 32-bit words give 16 random bytes, so the token is "experience-" followed by 32 hex
  // digits. It stays the same for the panel's whole life, and every sign-in receives it.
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
  // Sign-in is registered ahead of the bearer check, so POST /login and /verify-2fa are answered
  // without a token.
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

  m_router.add(
      std::nullopt, Pattern::any(),
      [this](const ExperienceRequest& request, const ExperienceRouter::Match&) -> std::optional<ExperienceResponse> {
        // Returning nothing lets later routes try; a missing or wrong bearer token ends routing
        // with 401 for every request except POST sign-in.
        if (authorized(request)) return std::nullopt;
        return ExperienceResponse::failure(401, kExpired);
      });

  m_router.add(std::nullopt, Pattern::where(isAssistantPath),
               [](const ExperienceRequest& request, const ExperienceRouter::Match&) {
                 // Upgrade requests get the refusal without an error code; plain requests also
                 // carry EXPERIENCE_NOT_SUPPORTED.
                 if (request.upgrade) return std::optional(ExperienceResponse::failure(400, kNoAssistant));
                 return std::optional(
                     ExperienceResponse::failure(400, kNoAssistant, QStringLiteral("EXPERIENCE_NOT_SUPPORTED")));
               });

  buildStatisticsRoutes();
  addIpRoutes();
  addBillingRoutes();
  ExperienceNotifications::addRoutes(m_router, m_notifications);
  addTerminalRoutes();
  ExperienceFiles::addRoutes(m_router, m_data);
}

// The live statistics, node status and history routes.
void ExperiencePanel::buildStatisticsRoutes() {
  using Match = ExperienceRouter::Match;
  using Answer = std::optional<ExperienceResponse>;
  // An unknown server id is answered here; the builders see sample nodes only.
  const auto withNode = [](const QString& id, const auto& build) -> Answer {
    const ExperienceNode* node = experienceNode(id);
    if (!node) return ExperienceResponse::failure(404, kNoSuchServer);
    return ExperienceResponse::json(200, build(*node));
  };

  m_router.addWebSocket(Pattern::exact(QStringLiteral("/ws/stats")),
                        [this](QWebSocket* socket, const Match&) { statsSocket(socket); });

  m_router.add(Method::Get, Pattern::exact(QStringLiteral("/api/allnode_status")),
               [this](const ExperienceRequest&, const Match&) -> Answer {
                 return ExperienceResponse::json(200, m_data.allNodeStatus());
               });

  m_router.add(Method::Post, Pattern::exact(QStringLiteral("/api/monitor/batch-network-data")),
               [this](const ExperienceRequest& request, const Match&) -> Answer {
                 const boost::json::object body = request.jsonBody();
                 QStringList ids;
                 // A body without a serverIds array passes an empty list; ids are kept in request
                 // order.
                 if (const auto* list = body.if_contains("serverIds"); list && list->is_array()) {
                   for (const boost::json::value& id : list->get_array()) ids.append(idText(id));
                 }
                 return ExperienceResponse::json(200, m_data.batchNetworkData(ids));
               });

  m_router.add(Method::Get, Pattern::segments(QStringLiteral("stats/*/traffic")),
               [this, withNode](const ExperienceRequest&, const Match& match) {
                 return withNode(match.captures[0], [this](const ExperienceNode& n) { return m_data.traffic(n); });
               });

  m_router.add(Method::Get, Pattern::segments(QStringLiteral("api/stats/*/bandwidth/history")),
               [this, withNode](const ExperienceRequest& request, const Match& match) {
                 const QString range = request.queryValue(QStringLiteral("range")).value_or(QStringLiteral("24h"));
                 return withNode(match.captures[0],
                                 [&](const ExperienceNode& n) { return m_data.bandwidthHistory(n, range); });
               });

  m_router.add(Method::Get, Pattern::exact(QStringLiteral("/api/monitor/targets")),
               [this, withNode](const ExperienceRequest& request, const Match&) {
                 // The node only has to exist.
                 return withNode(request.queryValue(QStringLiteral("node_id")).value_or(QString()),
                                 [this](const ExperienceNode&) {
                                   boost::json::object body;
                                   body["success"] = true;
                                   body["message"] = "ok";
                                   body["data"] = m_data.monitorTargets();
                                   return body;
                                 });
               });

  m_router.add(Method::Get, Pattern::exact(QStringLiteral("/api/monitor/data")),
               [this, withNode](const ExperienceRequest& request, const Match&) {
                 // time_range defaults to 24h, and target_id stays optional, so monitorData can
                 // tell whether the client asked for one target.
                 const QString range = request.queryValue(QStringLiteral("time_range")).value_or(QStringLiteral("24h"));
                 const std::optional<QString> target = request.queryValue(QStringLiteral("target_id"));
                 return withNode(request.queryValue(QStringLiteral("node_id")).value_or(QString()),
                                 [&](const ExperienceNode& n) { return m_data.monitorData(n, range, target); });
               });
}

// Pushes a statistics frame at once and then every push interval, until the socket is done. Frames the
// client sends are not read.
void ExperiencePanel::statsSocket(QWebSocket* socket) {
  // The timer is a child of the socket, so it dies with the socket; m_timers holds it as a
  // QPointer, which is why closeNow checks for null.
  auto* timer = new QTimer(socket);
  timer->setInterval(m_pushInterval);
  const auto push = [this, socket] {
    if (socket->state() != QAbstractSocket::ConnectedState) return;
    try {
      socket->sendTextMessage(QString::fromUtf8(JsonWriter::write(m_data.statsFrame())));
    } catch (...) {
      // A frame that cannot be built is skipped; the next tick tries again.
    }
  };
  // Connected with the socket as context, so ticks stop reaching push once the socket is
  // destroyed.
  connect(timer, &QTimer::timeout, socket, push);
  connect(socket, &QWebSocket::disconnected, timer, [this, timer] {
    timer->stop();
    m_timers.removeAll(timer);
  });
  m_timers.append(timer);
  // The first frame goes out at once instead of after one interval.
  push();
  timer->start();
}

// Only the client itself may talk to the panel: a page in a browser on this machine reaches loopback
// too (through a rebound host name it sends its own Host; any cross-site request carries an Origin).
bool ExperiencePanel::fromOwnClient(const ExperienceRequest& request) const {
  if (hasHeader(request, "origin")) return false;
  return request.header("host") == QByteArrayLiteral("127.0.0.1:") + QByteArray::number(m_port);
}

void ExperiencePanel::addTerminalRoutes() {
  const QString servers = QStringLiteral("api/admin/v1/ai/webssh/servers/*/*");
  m_router.add(
      std::nullopt, Pattern::segments(servers),
      [](const ExperienceRequest& request, const ExperienceRouter::Match& match) -> std::optional<ExperienceResponse> {
        // This plain route matches every second segment, ws included, so an unknown node is
        // refused with 404 before any upgrade. For a known node only GET ssh-hints is answered
        // here; everything else falls through.
        if (!experienceNode(match.captures.at(0)))
          return ExperienceResponse::failure(404, QStringLiteral("服务器不存在"));
        if (match.captures.at(1) != u"ssh-hints" || request.method != Method::Get) return std::nullopt;
        boost::json::object data{
            {"port", 22}, {"suggestedAuth", "password"}, {"hasStoredSsh", true}, {"hasCredential", true}};
        boost::json::object body;
        body["success"] = true;
        body["message"] = "ok";
        body["data"] = std::move(data);
        return ExperienceResponse::json(200, body);
      });
  m_router.addWebSocket(Pattern::segments(QStringLiteral("api/admin/v1/ai/webssh/servers/*/ws")),
                        [this](QWebSocket* socket, const ExperienceRouter::Match& match) {
                          // The plain route in front has refused unknown nodes already.
                          if (const ExperienceNode* node = experienceNode(match.captures.at(0))) {
                            terminalSocket(socket, *node);
                          } else {
                            socket->close(QWebSocketProtocol::CloseCodeBadOperation);
                          }
                        });
}

void ExperiencePanel::terminalSocket(QWebSocket* socket, const ExperienceNode& node) {
  const auto send = [socket](const QString& text) {
    if (socket->state() == QAbstractSocket::ConnectedState) socket->sendTextMessage(text);
  };
  // The mode frame goes out first, for online and offline nodes alike.
  send(QStringLiteral(R"({"type":"WEBSSH_MODE","mode":"shell","tmuxAvailable":false})"));
  if (!node.online) {
    send(QStringLiteral("\r\n*** SSH CONNECTION ERROR: Timed out while waiting for handshake ***\r\n"));
    // Dropped from m_sockets before closing so that closeNow does not close it again; the
    // disconnected handler set up in adopt still deletes it.
    m_sockets.remove(socket);
    socket->close();
    return;
  }
  // The shell's callbacks hold plain pointers to the panel data and the sample node; send holds
  // the raw socket and is guarded by its state check.
  const ExperienceData* data = &m_data;
  const ExperienceNode* sample = &node;
  auto live = [data, sample] {
    const ExperienceLive now = data->live(*sample);
    return ExperienceShellLive{now.cpu, now.mem, now.swap, now.uptime};
  };
  auto shell = std::make_shared<ExperienceShell>(
      live, shellNode(node), [data] { return data->now(); }, send);
  send(QStringLiteral("\r\n*** SSH CONNECTION ESTABLISHED ***\r\n"));
  shell->start();
  // typed holds the shell's shared_ptr, so the shell lives as long as these two connections, which
  // end with the socket. Resize frames are dropped, pings are answered with pong, and all other
  // text is shell input.
  const auto typed = [shell, send](const QString& text) {
    const std::optional<QString> control = controlFrame(text);
    if (!control) {
      shell->input(text);
    } else if (*control == u"ping") {
      send(QStringLiteral(R"({"type":"pong"})"));
    }
  };
  connect(socket, &QWebSocket::textMessageReceived, socket, typed);
  // Binary frames are read as UTF-8 and follow the same path as text.
  connect(socket, &QWebSocket::binaryMessageReceived, socket,
          [typed](const QByteArray& bytes) { typed(QString::fromUtf8(bytes)); });
}

bool ExperiencePanel::authorized(const ExperienceRequest& request) const {
  // Exact byte comparison: the scheme must be "Bearer" followed by one space, so "bearer <token>"
  // or extra spaces get 401.
  return request.header("authorization") == QByteArrayLiteral("Bearer ") + m_accessToken.toLatin1();
}

ExperienceRouter::Outcome ExperiencePanel::handle(const ExperienceRequest& request) const {
  try {
    // The own-client check runs before routing, so a foreign request is refused even for sign-in.
    if (!fromOwnClient(request)) return ExperienceResponse::failure(403, kForeignClient);
    if (std::optional<ExperienceRouter::Outcome> outcome = m_router.route(request)) return std::move(*outcome);
    return ExperienceResponse::failure(404, kUnsupported);
  } catch (...) {
    // Any exception from a route becomes a 500 answer, since the server requires the routing
    // function not to throw.
    return ExperienceResponse::failure(500, kPanelFault);
  }
}

void ExperiencePanel::adopt(std::unique_ptr<QWebSocket> owned, ExperienceRouter::Accept accept) {
  // Ownership moves from the unique_ptr to the panel as Qt parent.
  QWebSocket* socket = owned.release();
  socket->setParent(this);
  // After closeNow, a late socket is closed and deleted instead of served.
  if (m_closed) {
    socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    socket->deleteLater();
    return;
  }
  // Tracked before the handler runs, so closeNow can reach it even if the handler keeps it open.
  m_sockets.insert(socket);
  connect(socket, &QWebSocket::disconnected, this, [this, socket] {
    m_sockets.remove(socket);
    socket->deleteLater();
  });
  try {
    accept.handler(socket, accept.match);
  } catch (...) {
    // A throwing handler gets its socket closed; the socket stays in m_sockets until its
    // disconnected signal removes and deletes it.
    socket->close(QWebSocketProtocol::CloseCodeBadOperation);
  }
}

QCoro::Task<> ExperiencePanel::close() {
  closeNow();
  co_return;
}

void ExperiencePanel::closeNow() {
  // m_closed makes repeated calls do nothing, such as close followed by the destructor.
  if (m_closed) return;
  m_closed = true;
  // Each list is swapped out empty before its loop, so handlers that remove entries while sockets
  // close cannot change the container being walked.
  for (const QPointer<QTimer>& timer : std::exchange(m_timers, {})) {
    if (timer) timer->stop();
  }
  for (QWebSocket* socket : std::exchange(m_sockets, {})) {
    socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    socket->deleteLater();
  }
  // shutdown detaches the callbacks into this panel; deleteLater frees the server from the event
  // loop, and the null pointer keeps it from being touched again.
  if (m_server) {
    m_server->shutdown();
    m_server->deleteLater();
    m_server = nullptr;
  }
}
