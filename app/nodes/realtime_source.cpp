/*
 * Runs the live statistics link. A reconnect loop gets a bearer token, starts a one-off status
 * fetch and opens the stats websocket, whose messages the decoding thread decodes and hands back
 * to onFrame. Every asynchronous step checks a generation counter that start, stop and the
 * destructor bump, so work belonging to an older run quits at its next check. Decoded nodes go out
 * through emitNodes, which keeps the plain list, attaches network quality and passes the replaced
 * list to the decoder. Quality is requested in batches whenever QualityTable finds it due.
 */
#include "nodes/realtime_source.h"

#include "core/detached.h"
#include "core/off_thread.h"
#include "core/panel_http.h"
#include "core/panel_session.h"
#include "core/panel_wait.h"
#include "core/panel_websocket.h"
#include "nodes/decoding_thread.h"
#include "nodes/network_quality_mapper.h"

#include <QTimer>
#include <QWebSocketProtocol>

#include <algorithm>
#include <utility>

namespace {

const QString kDisconnectedMessage = QStringLiteral("实时连接已断开，正在自动重连");
const QString kForbiddenMessage = QStringLiteral("没有权限查看实时数据");
const QString kRevokedMessage = QStringLiteral("这台设备的 App 授权已被删除，请重新配对。");
const QString kExpiredMessage = QStringLiteral("登录已过期");
const QString kScopeChangedMessage = QStringLiteral("授权档位已变更，正在重新连接");
// The WebSocket policy-violation close code; connectOnce turns such a close into a PanelError
// built from the close reason.
constexpr int kPolicyViolation = 1008;

// Ends a socket the loop no longer wants: a close frame with 1001, then the object goes once the link
// has ended (or after a grace period, for a peer that never answers the close).
void closeAndDiscard(std::unique_ptr<PanelWebSocket> socket) {
  // The pointer is released so that the socket's own deleteLater ends it; a socket that is not
  // open is simply deleted later.
  PanelWebSocket* s = socket.release();
  if (!s->isOpen()) {
    s->deleteLater();
    return;
  }
  QObject::connect(s, &PanelWebSocket::disconnected, s, &QObject::deleteLater);
  // Whichever comes first, the disconnect or the 5 s timer, deletes the socket; both are bound to
  // the socket as context.
  QTimer::singleShot(std::chrono::seconds(5), s, &QObject::deleteLater);
  s->close(QWebSocketProtocol::CloseCodeGoingAway);
}

// The PanelError a failure stands for; none for any other exception.
std::optional<PanelError> panelErrorOf(const std::exception_ptr& failure) {
  try {
    // Rethrowing is how the type held by an exception_ptr is inspected.
    std::rethrow_exception(failure);
  } catch (const PanelError& error) {
    return error;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

QString linkStateText(LinkState state) {
  switch (state) {
    case LinkState::connecting: return QStringLiteral("LinkState.connecting");
    case LinkState::live: return QStringLiteral("LinkState.live");
    case LinkState::reconnecting: return QStringLiteral("LinkState.reconnecting");
    case LinkState::stopped: return QStringLiteral("LinkState.stopped");
  }
  return {};
}

// Per-socket state shared by connectOnce and the frame callback: the generation it belongs to, the
// token used for quality requests, and a callback run on the first message only.
struct RealtimeSource::Connection {
  quint64 generation = 0;
  QString token;
  std::function<void()> firstMessage;
  bool sawMessage = false;
};

RealtimeSource::RealtimeSource(PanelSession& session, NodesCallback onNodes, StateCallback onState,
                               ErrorCallback onError, PanelClock* clock, QObject* parent)
    : QObject(parent),
      m_session(&session),
      m_onNodes(std::move(onNodes)),
      m_onState(std::move(onState)),
      m_onError(std::move(onError)),
      m_clock(clock ? clock : &PanelClock::system()),
      m_decoder(std::make_unique<DecodingThread>(*m_clock)) {}

RealtimeSource::~RealtimeSource() {
  // Marking the source stopped and bumping the generation before the decoder goes makes every
  // pending task and callback find itself stale.
  m_stopped = true;
  ++m_generation;
  // Closes the socket with 1001 and joins the thread, so no decoded result reaches a source that is
  // going.
  m_decoder.reset();
}

// attempt 1 gives 1 s, 2 gives 2 s, 3 gives 4 s, 4 gives 8 s and 5 gives 16 s; from 6 on it is 30
// s.
std::chrono::seconds RealtimeSource::backoff(int attempt) {
  if (attempt <= 1) return std::chrono::seconds(1);
  if (attempt > 5) return std::chrono::seconds(30);
  return std::chrono::seconds(std::min(30, 1 << (attempt - 1)));
}

PanelError RealtimeSource::policyCloseError(const QString& reason) {
  // The lowered reason is matched by substring in this order, so a reason that names both revoked
  // and expired counts as revoked. A scope change is kind expired, so run retries it once with a
  // fresh token, and any other reason counts as forbidden.
  const QString lower = reason.toLower();
  if (lower.contains(QLatin1String("revoked"))) return PanelError(PanelErrorKind::revoked, kRevokedMessage);
  if (lower.contains(QLatin1String("expired"))) return PanelError(PanelErrorKind::expired, kExpiredMessage);
  if (lower.contains(QLatin1String("scope changed"))) return PanelError(PanelErrorKind::expired, kScopeChangedMessage);
  return PanelError(PanelErrorKind::forbidden, kForbiddenMessage);
}

void RealtimeSource::start() {
  // Calling start while running does nothing; the new generation tags this run, so a loop left
  // over from a stop exits.
  if (!m_stopped) return;
  m_stopped = false;
  const quint64 generation = ++m_generation;
  Detached::start(run(generation));
}

void RealtimeSource::stop() {
  m_stopped = true;
  ++m_generation;
  // The connection that follows the link sees it end and lets it go.
  if (const std::optional<quint64> link = std::exchange(m_link, std::nullopt))
    m_decoder->close(*link, QWebSocketProtocol::CloseCodeGoingAway);
  // stop reports stopped itself, since the loop it ends returns without reporting.
  reportState(LinkState::stopped);
}

void RealtimeSource::discardLater(QHash<QString, NodeSnapshot> snapshots, QList<QList<NodeSnapshot>> lists) {
  m_decoder->discard(std::move(snapshots), std::move(lists));
}

void RealtimeSource::reportState(LinkState state) {
  // Listener exceptions are swallowed so that they cannot end the run loop's coroutine.
  try {
    if (m_onState) m_onState(state);
  } catch (...) {
  }
}

void RealtimeSource::reportError(const std::optional<QString>& text) {
  try {
    if (m_onError) m_onError(text);
  } catch (...) {
  }
}

qint64 RealtimeSource::nowMs() const { return m_clock->now().toMSecsSinceEpoch(); }

QCoro::Task<> RealtimeSource::run(quint64 generation) {
  QPointer<RealtimeSource> self(this);
  // attempt counts failures since the last message and picks both the state shown and the backoff.
  // refreshed allows one forced token refresh per run of expiry errors, and force makes
  // bearerToken fetch a fresh token.
  int attempt = 0;
  bool refreshed = false;
  bool force = false;
  while (self && isCurrent(generation)) {
    reportState(attempt == 0 ? LinkState::connecting : LinkState::reconnecting);
    // Listeners may stop or destroy the source while the state is reported, hence the check right
    // after it.
    if (!self || !isCurrent(generation)) co_return;

    std::exception_ptr failure;
    try {
      QPointer<PanelSession> session = m_session;
      if (!session) co_return;
      QCoro::Task<QString> tokenTask = session->bearerToken(force);
      QString token = co_await std::move(tokenTask);
      if (!self || !isCurrent(generation)) co_return;
      force = false;

      // The status fetch runs detached beside the socket; its result is dropped once a frame has
      // filled the latest list.
      Detached::start(fetchInitial(token, generation));

      // The first message resets the backoff and the refresh allowance and clears the error. The
      // references to locals stay valid because the connection is awaited inside this frame.
      QCoro::Task<> connection = connectOnce(token, generation, [this, &attempt, &refreshed] {
        attempt = 0;
        refreshed = false;
        reportError(std::nullopt);
      });
      co_await std::move(connection);
      if (!self || !isCurrent(generation)) co_return;
      // A link that ended without an exception still shows the disconnected message and waits out
      // the backoff.
      reportError(kDisconnectedMessage);
    } catch (...) {
      failure = std::current_exception();
    }

    if (failure) {
      if (!self || !isCurrent(generation)) co_return;
      const std::optional<PanelError> error = panelErrorOf(failure);
      if (!error) {
        reportError(kDisconnectedMessage);
      } else if (error->kind() == PanelErrorKind::expired && !refreshed) {
        refreshed = true;
        force = true;
        continue;
      } else if (error->kind() == PanelErrorKind::expired || error->kind() == PanelErrorKind::revoked) {
        QPointer<PanelSession> session = m_session;
        if (session) {
          try {
            QCoro::Task<> reporting = session->reportUnauthorized(*error);
            co_await std::move(reporting);
          } catch (...) {
          }
        }
        co_return;
      } else if (error->kind() == PanelErrorKind::forbidden) {
        reportError(error->message());
        if (self && isCurrent(generation)) reportState(LinkState::stopped);
        co_return;
      } else {
        // Any other panel error shows its message and is retried after the backoff.
        reportError(error->message());
      }
    }

    if (!self || !isCurrent(generation)) co_return;
    ++attempt;
    reportState(LinkState::reconnecting);
    if (!self || !isCurrent(generation)) co_return;
    // Worked example: the third failure in a row waits backoff(3), which is 4 s.
    QCoro::Task<> waiting = m_clock->sleep(backoff(attempt));
    co_await std::move(waiting);
  }
}

// Opens one websocket and waits until the decoding thread reports that the link has ended. A
// policy close of the current generation is thrown to run; any other end returns normally.
QCoro::Task<> RealtimeSource::connectOnce(QString token, quint64 generation, std::function<void()> firstMessage) {
  QPointer<RealtimeSource> self(this);
  QPointer<PanelSession> session = m_session;
  if (!session) co_return;
  PanelHttp& http = session->http();
  QCoro::Task<std::unique_ptr<PanelWebSocket>> opening = http.connectWebSocket(QStringLiteral("ws/stats"), token);
  std::unique_ptr<PanelWebSocket> socket = co_await std::move(opening);
  // A socket that opened after a stop or a restart is closed with 1001 and freed later.
  if (!self || !isCurrent(generation)) {
    closeAndDiscard(std::move(socket));
    co_return;
  }
  auto connection = std::make_shared<Connection>();
  connection->generation = generation;
  connection->token = token;
  connection->firstMessage = std::move(firstMessage);

  // From here on the socket is read on the decoding thread; each message comes back decoded, and the
  // end of the link after the last of them.
  PanelWait ended;
  DecodingThread::LinkEnd end;
  // The frame callback owns the Connection through a shared_ptr, so it does not depend on this
  // frame. The end callback captures locals by reference, which relies on this coroutine awaiting
  // ended before they go.
  const quint64 link = m_decoder->follow(
      std::move(socket),
      [self, connection](std::optional<QList<NodeSnapshot>> nodes, quint64 version) {
        if (self) self->onFrame(*connection, std::move(nodes), version);
      },
      [&ended, &end](const DecodingThread::LinkEnd& how) {
        end = how;
        ended.settle();
      });
  // Kept so that stop can close this link; it is cleared below only if no later link has replaced
  // it.
  m_link = link;
  co_await ended.settled();
  if (!self) co_return;
  if (m_link == link) m_link.reset();
  if (isCurrent(generation) && end.closeCode == kPolicyViolation) throw policyCloseError(end.closeReason);
}

void RealtimeSource::onFrame(Connection& connection, std::optional<QList<NodeSnapshot>> nodes, quint64 version) {
  if (!isCurrent(connection.generation)) return;
  // The first message of each connection counts as live even if it decodes to nothing. The
  // generation is checked after each callback because listeners may stop the source.
  if (!connection.sawMessage) {
    connection.sawMessage = true;
    connection.firstMessage();
    if (!isCurrent(connection.generation)) return;
    reportState(LinkState::live);
    if (!isCurrent(connection.generation)) return;
  }
  // A message with no nodes only marks the link live.
  if (!nodes) return;
  // The quality was attached on the decoding thread, from the table as it was there; an answer that
  // changed the table since makes the UI thread attach it again.
  if (version == m_quality.version()) emitNodes(*nodes, *nodes);
  else emitNodes(std::move(*nodes));
  refreshQualityIfNeeded(connection.token, connection.generation);
}

QCoro::Task<> RealtimeSource::fetchInitial(QString token, quint64 generation) {
  QPointer<RealtimeSource> self(this);
  try {
    QPointer<PanelSession> session = m_session;
    if (!session) co_return;
    QCoro::Task<PanelEnvelope> request = session->http().getJson(QStringLiteral("api/allnode_status"), token);
    auto envelope = std::make_shared<PanelEnvelope>(co_await std::move(request));
    // The answer is dropped when the run is stale, when it is unsuccessful, or when a frame has
    // already filled the latest list.
    if (!self || !isCurrent(generation) || !envelope->isSuccess() || !m_latest.isEmpty()) {
      // A fleet's status runs to tens of megabytes parsed: freeing it would hold the UI thread.
      OffThread::release(std::move(envelope));
      co_return;
    }

    // The decoding thread holds the answer's last reference: it is freed there.
    const boost::json::object* object = &envelope->body;
    // The aliasing constructor points at the body while owning the whole envelope.
    std::shared_ptr<const boost::json::object> body(std::move(envelope), object);
    m_decoder->mapStatus(std::move(body), m_clock->now(),
                         [this, token, generation](std::optional<QList<NodeSnapshot>> nodes) {
                           // A frame may have been emitted while this was mapped; it wins.
                           if (!nodes || !isCurrent(generation) || !m_latest.isEmpty()) return;
                           emitNodes(std::move(*nodes));
                           refreshQualityIfNeeded(token, generation);
                         });
  } catch (...) {
    // The initial status is a head start only; the frames bring the data anyway.
  }
}

void RealtimeSource::emitNodes(QList<NodeSnapshot> nodes) {
  QList<NodeSnapshot> shown = m_quality.attach(nodes);
  // The plain list is kept as the latest, and a copy with the current qualities attached is shown.
  emitNodes(std::move(nodes), std::move(shown));
}

void RealtimeSource::emitNodes(QList<NodeSnapshot> nodes, QList<NodeSnapshot> shown) {
  // The previous update's snapshots may be held here only: they are freed off the UI thread, like the
  // store's.
  QList<NodeSnapshot> previous = std::exchange(m_latest, std::move(nodes));
  if (!previous.isEmpty()) discardLater({}, {std::move(previous)});
  if (m_onNodes) m_onNodes(shown);
}

void RealtimeSource::refreshQualityIfNeeded(const QString& token, quint64 generation) {
  // Nothing is asked for an empty list, while a request is out, or while the last answer still
  // covers these sids and is fresh.
  if (!m_quality.due(m_latest, nowMs())) return;

  QList<QString> ids;
  ids.reserve(m_latest.size());
  for (const NodeSnapshot& snapshot : std::as_const(m_latest)) ids.append(snapshot.sid());
  // The flag is set before the request starts, so frames arriving meanwhile start no second
  // request.
  m_quality.fetching();
  Detached::start(requestQuality(std::move(ids), token, generation));
}

QCoro::Task<> RealtimeSource::requestQuality(QList<QString> ids, QString token, quint64 generation) {
  QPointer<RealtimeSource> self(this);
  bool failed = false;
  try {
    // The connection's token serves whenever a current one cannot be had.
    QString bearer = token;
    QPointer<PanelSession> session = m_session;
    if (!session) throw PanelError(PanelErrorKind::network, kDisconnectedMessage);
    try {
      QCoro::Task<QString> tokenTask = session->bearerToken(false);
      bearer = co_await std::move(tokenTask);
    } catch (...) {
      bearer = token;
    }
    if (!self) co_return;
    if (!session) throw PanelError(PanelErrorKind::network, kDisconnectedMessage);

    boost::json::array serverIds;
    serverIds.reserve(size_t(ids.size()));
    for (const QString& id : std::as_const(ids)) serverIds.emplace_back(id.toStdString());
    // The request names every sid of the latest list, over a 24h range.
    boost::json::object body{{"serverIds", std::move(serverIds)}, {"timeRange", "24h"}};
    QCoro::Task<PanelEnvelope> posting =
        session->http().postJson(QStringLiteral("api/monitor/batch-network-data"), std::move(body), bearer);
    PanelEnvelope envelope = co_await std::move(posting);
    // A fleet's answer runs to megabytes: it is mapped and freed on a pool thread.
    QCoro::Task<std::optional<QHash<QString, NetworkQuality>>> mapping =
        OffThread::run([envelope = std::move(envelope)]() -> std::optional<QHash<QString, NetworkQuality>> {
          if (!envelope.isSuccess()) return std::nullopt;
          const boost::json::value* data = envelope.data();
          return NetworkQualityMapper::map(data ? *data : boost::json::value());
        });
    std::optional<QHash<QString, NetworkQuality>> quality = co_await std::move(mapping);
    if (!self) co_return;
    // A current answer replaces the table, gives the decoding thread the new table and version,
    // and re-emits the latest nodes with it attached.
    if (isCurrent(generation) && quality) {
      m_quality.answered(std::move(*quality), ids, nowMs());
      m_decoder->setQuality(m_quality.qualities(), m_quality.version());
      try {
        emitNodes(m_latest);
      } catch (...) {
      }
      co_return;
    }
  } catch (...) {
    failed = true;
  }
  if (!self) co_return;
  // A failure in the current run schedules a retry after retryDelay. An unsuccessful answer or a
  // stale run only clears the in-flight flag, and the answer time stays, so a table never answered
  // makes the next frame ask again.
  if (failed && isCurrent(generation)) m_quality.failed(nowMs());
  else m_quality.dropped();
}
