/*
 * Runs a loopback HTTP and WebSocket panel on a thread of its own. The constructor moves a context
 * object onto that thread, and a queued call builds the inner server there while the caller waits
 * on a semaphore until the port is known. Building the server copies the sample nodes into a fleet
 * with values of its own, prebuilds frames when pushing is manual, registers the routes and binds
 * the HTTP server. Later calls into the server run on that thread through blocking queued calls,
 * except the atomic count of readiness checks. A frame is a JSON "stats" object keyed by node id,
 * either whole or cut down to the members the client reads.
 */
#include "fleet_panel.h"

#include "../bench_numbers.h"
#include "../billing_fleet_bodies.h"

#include "core/json_writer.h"
#include "experience/experience_data.h"
#include "experience/experience_http_server.h"
#include "experience/experience_notifications.h"
#include "experience/experience_router.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSemaphore>
#include <QTimer>
#include <QWebSocket>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace json = boost::json;
using Pattern = ExperienceRouter::Pattern;
using Method = ExperienceRequest::Method;

// Wraps the characters without copying them. When the result is used as a key, the object's
// operator[] stores a key of its own.
json::string_view text(std::string_view s) { return {s.data(), s.size()}; }

// The members at `path` of `from`, copied into `to` under the same path (missing ones are left out).
void copyPath(const json::object& from, json::object& to, std::initializer_list<std::string_view> path) {
  const json::object* source = &from;
  json::object* target = &to;
  // Walks the source and target in step. Each member on the path must exist, and every member but
  // the last must be an object. The last member is copied whole. For {"stat", "cpu", "multi"},
  // this fills node.stat.cpu.multi and reuses a node.stat that earlier paths made. An intermediate
  // object made before a missing member stays in `to`.
  for (auto it = path.begin(); it != path.end(); ++it) {
    const json::value* value = source->if_contains(*it);
    if (!value) return;
    if (std::next(it) == path.end()) {
      (*target)[*it] = *value;
      return;
    }
    if (!value->is_object()) return;
    source = &value->get_object();
    json::value& next = (*target)[*it];
    // operator[] inserts a null for an absent key, so the null (or any other non-object) is
    // replaced by an empty object before descending into it.
    if (!next.is_object()) next = json::object();
    target = &next.get_object();
  }
}

// A node object cut down to the members the client reads.
json::object compactNode(const json::object& full, int index) {
  json::object node;
  // The name is the node's position in the fleet, such as "n0" for the first node. The full
  // object's own name is never copied.
  node["name"] = "n" + std::to_string(index);
  for (const auto& path :
       std::initializer_list<std::initializer_list<std::string_view>>{{"group_name"},
                                                                      {"status"},
                                                                      {"top"},
                                                                      {"expire_time"},
                                                                      {"traffic_stats", "used"},
                                                                      {"traffic_stats", "limit"},
                                                                      {"stat", "offline"},
                                                                      {"stat", "cpu", "multi"},
                                                                      {"stat", "cpu", "cores"},
                                                                      {"stat", "mem", "virtual", "used"},
                                                                      {"stat", "mem", "virtual", "total"},
                                                                      {"stat", "mem", "swap", "used"},
                                                                      {"stat", "mem", "swap", "total"},
                                                                      {"stat", "net", "delta"},
                                                                      {"stat", "net", "total"},
                                                                      {"stat", "host", "platform"},
                                                                      {"stat", "host", "platformVersion"},
                                                                      {"stat", "host", "uptime"},
                                                                      {"stat", "diskSummary", "used"},
                                                                      {"stat", "diskSummary", "total"}})
    copyPath(full, node, path);
  // The location code as a plain text, the shortest form the client reads.
  const json::value* data = full.if_contains("data");
  // Reads data.location.code only when each level is an object. The code is stored unchanged at
  // the top-level "location", and the member is left out when any level is missing.
  const json::value* location = data && data->is_object() ? data->get_object().if_contains("location") : nullptr;
  const json::value* code = location && location->is_object() ? location->get_object().if_contains("code") : nullptr;
  if (code) node["location"] = *code;
  return node;
}

}  // namespace

// Lives on the panel thread. It owns the fleet, the router, the prebuilt frames and the open
// statistics sockets.
class FleetPanel::Server : public QObject {
 public:
  explicit Server(const Options& options) : m_options(options), m_inbox(QDateTime::currentDateTime()) {
    makeFleet();
    // Frames are prebuilt only when pushInterval is 0, each one 2 s after the one before it. With
    // rounds = 4 they are taken at now, +2 s, +4 s and +6 s. makeFleet must run first.
    for (int r = 0; r < (options.pushInterval.count() == 0 ? options.rounds : 0); ++r)
      m_rounds.append(frameAt(m_data.now().addSecs(2 * r)));
    // Routes are built after the fleet because the billing bodies are made from the fleet's ids
    // and names.
    buildRoutes();
  }

  ~Server() override {
    // The sockets go first: their disconnection must not reach members already destroyed.
    const QList<QWebSocket*> sockets = std::exchange(m_sockets, {});
    for (QWebSocket* socket : sockets) {
      // Dropping the connection first keeps the disconnected handler from touching m_sockets or
      // calling deleteLater during the delete.
      QObject::disconnect(socket, nullptr, this, nullptr);
      delete socket;
    }
    // The HTTP server and the sockets are children. Left to ~QObject, they would be destroyed
    // after the members their handlers use, such as m_router, so they are deleted here first.
    delete m_http;
  }

  quint16 listen() {
    m_http = new ExperienceHttpServer(
        [this](const ExperienceRequest& request) -> ExperienceRouter::Outcome {
          try {
            // A route that throws and a path that no route matches both end in the 404 failure
            // below.
            if (std::optional<ExperienceRouter::Outcome> outcome = m_router.route(request)) return *outcome;
          } catch (...) {
          }
          return ExperienceResponse::failure(404, QStringLiteral("未知路径"));
        },
        [this](std::unique_ptr<QWebSocket> owned, ExperienceRouter::Accept accept) {
          // The socket's ownership passes to this object as its Qt parent, so a socket that never
          // disconnects is still freed by the destructor.
          QWebSocket* socket = owned.release();
          socket->setParent(this);
          accept.handler(socket, accept.match);
        });
    m_http->setParent(this);
    try {
      // A failure to bind gives 0, which port() reports as "not bound".
      return m_http->listenOnLoopback();
    } catch (...) {
      return 0;
    }
  }

  qint64 push() {
    if (m_sockets.isEmpty()) return -1;
    // Prebuilt frames are taken in turn: with 4 rounds, the sixth push uses m_rounds[5 % 4], the
    // second one. In timed mode a fresh frame is built at the current time.
    const QString frame = m_rounds.isEmpty() ? frameAt(m_data.now()) : m_rounds[m_next++ % m_rounds.size()];
    // The time is read after the frame is built, so the returned moment excludes the building and
    // covers only the handing over.
    const qint64 at = steadyNs();
    for (QWebSocket* socket : std::as_const(m_sockets)) {
      socket->sendTextMessage(frame);
      // Writes the buffered bytes now instead of on a later turn of the event loop.
      socket->flush();
    }
    return at;
  }

  int statsSockets() const { return int(m_sockets.size()); }
  QList<QByteArray> frames() const {
    QList<QByteArray> out;
    for (const QString& frame : m_rounds) out.append(frame.toUtf8());
    return out;
  }
  // Atomic because hintsAnswered reads it from the caller's thread without a queued call.
  std::atomic<int> hints{0};

 private:
  // Copies of the sample servers, each with an id, a name and base values of its own.
  void makeFleet() {
    const std::span<const ExperienceNode> samples = experienceFleet();
    // The seed depends only on the node count, so the same size of fleet gets the same values.
    BenchNumbers n{uint64_t(m_options.nodes) * 7919};
    m_fleet.reserve(size_t(m_options.nodes));
    for (int i = 0; i < m_options.nodes; ++i) {
      ExperienceNode node = samples[size_t(i) % samples.size()];
      char id[16];
      // Multiplying by an odd constant wraps modulo 2^32 and is invertible, so each i below 2^32
      // gets a distinct 8-digit hex id. For example, i = 0 gives "00000000". The 16-byte buffer
      // holds the 8 digits and the terminator.
      std::snprintf(id, sizeof id, "%08x", unsigned(i) * 2654435761u);  // ids in no order the client could use
      // A deque keeps its existing strings in place as it grows, so the ids and names the nodes
      // view stay valid.
      m_texts.emplace_back(id);
      node.id = m_texts.back();
      // For example, the first copy of a sample named "X" is named "X #1".
      m_texts.push_back(std::string(node.name) + " #" + std::to_string(i + 1));
      node.name = m_texts.back();
      // One node in 13 is offline: positions 5, 18, 31 and so on.
      node.online = i % 13 != 5;
      node.cpu = n.between(2, 85);
      node.mem = n.between(10, 93);
      node.netIn = n.between(1e4, 4e7);
      node.netOut = n.between(1e4, 2e7);
      node.totalIn = n.between(1e9, 1e14);
      node.totalOut = n.between(1e9, 1e14);
      // Used traffic lies within the sample's limit, or within 1e12 when the sample has no
      // positive limit.
      node.trafficUsed = n.between(0, node.trafficLimit > 0 ? node.trafficLimit : 1e12);
      node.uptime = double(n.whole(1000, 40'000'000));
      node.latencyMs = n.between(5, 260);
      node.lossPercent = n.between(0, 4);
      node.top = int(n.whole(0, 10));
      // A new expiry is drawn only where the sample's value tests true. It lies from 5 days past
      // to 400 days ahead.
      if (node.daysUntilExpiry) node.daysUntilExpiry = int(n.whole(-5, 400));
      // Maps the id text to the node's position in the fleet, for the routes that look nodes up by
      // id.
      m_index.insert(QString::fromLatin1(id), i);
      m_fleet.push_back(node);
    }
  }

  QString frameAt(const QDateTime& at) const {
    json::object data;
    data.reserve(m_fleet.size());
    int index = 0;
    for (const ExperienceNode& node : m_fleet) {
      // Each node becomes the simulated panel's full object at `at`. In compact mode, the fleet
      // position gives the short name.
      json::object full = m_data.nodeJson(node, at);
      data[text(node.id)] = m_options.compact ? compactNode(full, index) : std::move(full);
      ++index;
    }
    json::object frame;
    frame["type"] = "stats";
    frame["timestamp"] = at.toMSecsSinceEpoch();
    // Always 2000, whatever the push interval is.
    frame["pushIntervalMs"] = 2000;
    frame["data"] = std::move(data);
    frame["totalServers"] = qint64(m_fleet.size());
    return QString::fromUtf8(JsonWriter::write(frame));
  }

  void buildRoutes() {
    using Match = ExperienceRouter::Match;
    using Answer = std::optional<ExperienceResponse>;
    m_router.add(Method::Post, Pattern::exact(QStringLiteral("/login")), [](const ExperienceRequest&, const Match&) {
      // Any request gets this answer; the body is not read.
      json::object data{{"accessToken", "fleet-token"}, {"expiresIn", 86400}, {"forceChangePassword", false}};
      data["user"] = json::object{{"username", "admin"}};
      return Answer(ExperienceResponse::json(200, json::object{{"status", 1}, {"data", std::move(data)}}));
    });
    m_router.addWebSocket(Pattern::exact(QStringLiteral("/ws/stats")), [this](QWebSocket* socket, const Match&) {
      // A frame is one WebSocket frame, as a panel writes it (Qt would cut it into 512 KiB pieces).
      socket->setOutgoingFrameSize(socket->maxOutgoingFrameSize());
      m_sockets.append(socket);
      // A socket that has closed leaves the list, so push never writes to it, and it is freed on a
      // later turn of the event loop.
      QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        m_sockets.removeAll(socket);
        socket->deleteLater();
      });
      if (m_options.pushInterval.count() > 0) {
        // The timer is a child of the socket and uses it as the context of its connection, so its
        // frames stop when the socket is freed.
        auto* timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [this, socket] {
          if (socket->state() == QAbstractSocket::ConnectedState) socket->sendTextMessage(frameAt(m_data.now()));
        });
        timer->start(m_options.pushInterval);
        // In timed mode the first frame goes out at once rather than one interval later. With an
        // interval of 0, nothing is sent until push.
        socket->sendTextMessage(frameAt(m_data.now()));
      }
    });
    m_router.add(Method::Get, Pattern::exact(QStringLiteral("/api/allnode_status")),
                 [this](const ExperienceRequest&, const Match&) {
                   const QDateTime at = m_data.now();
                   json::object data;
                   // Always the full objects at the current time, whatever `compact` says.
                   for (const ExperienceNode& node : m_fleet) data[text(node.id)] = m_data.nodeJson(node, at);
                   return Answer(ExperienceResponse::json(200, json::object{{"success", true}, {"data", data}}));
                 });
    m_router.add(Method::Post, Pattern::exact(QStringLiteral("/api/monitor/batch-network-data")),
                 [this](const ExperienceRequest& request, const Match&) {
                   json::object data;
                   const json::object body = request.jsonBody();
                   // A missing or non-array "serverIds" gives empty data. Entries that are not
                   // strings, unknown ids and offline nodes are skipped. Each remaining node gets
                   // a one-point array with its latency and loss.
                   if (const json::value* ids = body.if_contains("serverIds"); ids && ids->is_array()) {
                     for (const json::value& id : ids->get_array()) {
                       if (!id.is_string()) continue;
                       const std::string_view sid = id.get_string();
                       const int at = m_index.value(QString::fromUtf8(sid.data(), qsizetype(sid.size())), -1);
                       if (at < 0 || !m_fleet[size_t(at)].online) continue;
                       const ExperienceNode& node = m_fleet[size_t(at)];
                       json::object point{{"created_at", qint64(m_data.nowSec())},
                                          {"avg_time", node.latencyMs},
                                          {"packet_loss", node.lossPercent},
                                          {"target_id", "_aggregated_"}};
                       data[text(node.id)] = json::array{std::move(point)};
                     }
                   }
                   return Answer(ExperienceResponse::json(200, json::object{{"success", true}, {"data", data}}));
                 });
    m_router.add(Method::Get, Pattern::segments(QStringLiteral("api/admin/v1/ai/webssh/servers/*/ssh-hints")),
                 [this](const ExperienceRequest&, const Match& match) {
                   // Every request is counted, including those for unknown ids, before the lookup.
                   ++hints;
                   const int at = m_index.value(match.captures.value(0), -1);
                   if (at < 0) return Answer(ExperienceResponse::failure(404, QStringLiteral("服务器不存在")));
                   // Every fourth fleet position (0, 4, 8 and so on) has no credential.
                   json::object data{{"hasCredential", at % 4 != 0}};
                   return Answer(ExperienceResponse::json(200, json::object{{"success", true}, {"data", data}}));
                 });
    // Billing at fleet scale: the answers are made once, for the fleet's nodes.
    std::vector<std::pair<std::string, std::string>> named;
    for (const ExperienceNode& node : m_fleet) named.emplace_back(node.id, node.name);
    // Built once, with expiries and start times relative to the moment the routes are built.
    const BillingFleetBodies billing = billingFleetBodies(named, qint64(m_data.nowSec()));
    const std::pair<const char*, QByteArray> bodies[] = {{"/api/servers/billing", billing.serverBilling},
                                                         {"/api/admin/billing-report/summary", billing.report},
                                                         {"/api/admin/billing-report/history", billing.history},
                                                         {"/api/exchange/cny/table", billing.rates}};
    for (const auto& [path, body] : bodies) {
      m_router.add(Method::Get, Pattern::exact(QString::fromLatin1(path)),
                   [body](const ExperienceRequest&, const Match&) {
                     return Answer(ExperienceResponse{200, "application/json; charset=utf-8", {}, body});
                   });
    }
    ExperienceNotifications::addRoutes(m_router, m_inbox);
  }

  // Declared first, so it is set before the constructor body calls makeFleet.
  Options m_options;
  ExperienceData m_data;
  ExperienceNotifications m_inbox;
  ExperienceRouter m_router;
  std::deque<std::string> m_texts;  // the copies' ids and names, which the nodes view
  std::vector<ExperienceNode> m_fleet;
  QHash<QString, int> m_index;
  QList<QString> m_rounds;
  int m_next = 0;
  // A child of this object, deleted in the destructor before the other members go.
  ExperienceHttpServer* m_http = nullptr;
  QList<QWebSocket*> m_sockets;
};

FleetPanel::FleetPanel(Options options) {
  // The context must be on the thread before the queued call, so that the Server is created there
  // and takes that thread as its own.
  m_context->moveToThread(&m_thread);
  m_thread.start();
  QSemaphore ready;
  QMetaObject::invokeMethod(
      m_context.get(),
      [&] {
        m_server = new Server(options);
        m_port = m_server->listen();
        ready.release();
      },
      Qt::QueuedConnection);
  // Blocks until the server is built and bound, so m_port is set before the constructor returns.
  // This is also why the lambda's reference captures stay valid.
  ready.acquire();
}

FleetPanel::~FleetPanel() {
  QSemaphore done;
  // The server is deleted on its own thread, through itself as the context, before the thread is
  // stopped and joined.
  QMetaObject::invokeMethod(
      m_server,
      [&] {
        delete m_server;
        done.release();
      },
      Qt::QueuedConnection);
  done.acquire();
  m_thread.quit();
  m_thread.wait();
}

// With a port of 0 the URL still carries ":0".
QUrl FleetPanel::baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }

qint64 FleetPanel::pushNow() {
  qint64 at = -1;
  QMetaObject::invokeMethod(
      m_server, [&] { at = m_server->push(); }, Qt::BlockingQueuedConnection);
  return at;
}

int FleetPanel::statsSockets() const {
  int count = 0;
  QMetaObject::invokeMethod(
      m_server, [&] { count = m_server->statsSockets(); }, Qt::BlockingQueuedConnection);
  return count;
}

// Read without crossing threads, since the counter is atomic.
int FleetPanel::hintsAnswered() const { return m_server->hints.load(); }

QList<QByteArray> FleetPanel::frames() const {
  QList<QByteArray> out;
  QMetaObject::invokeMethod(
      m_server, [&] { out = m_server->frames(); }, Qt::BlockingQueuedConnection);
  return out;
}

qint64 FleetPanel::steadyNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // CLOCK_MONOTONIC, the same clock push reads through this function.
  return qint64(now.tv_sec) * 1000000000LL + now.tv_nsec;
}
