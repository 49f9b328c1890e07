/*
 * Keeps the SSH readiness hints of one panel connection. ensure and refresh mark unknown sids as
 * checking and queue them, pump starts up to maxInFlight detached fetches, and each fetch ends in
 * finish, which stores or drops the hint, completes any waiter, emits the signals and arms the
 * single-shot m_nextRound timer that calls pump again after pace. The queue, m_queued and
 * m_inFlight together decide isPending, so a sid never runs twice at once. Once canQuery turns
 * false, pump drops every queued sid and finish discards answers instead of keeping them.
 */
#include "terminal/ssh_hints_cache.h"

#include "core/detached.h"
#include "core/panel_api.h"
#include "core/panel_endpoint.h"
#include "core/panel_http.h"
#include "core/panel_session.h"
#include "terminal/terminal_protocol.h"

#include <QCoro/QCoroSignal>

namespace {

const QString kCheckFailed = QStringLiteral("终端连接失败");
const QString kSignedOut = QStringLiteral("登录已失效，请重新连接面板。");

}  // namespace

// A missing data object, a missing key or a non-boolean value all give the failed check; e.g. data
// {"hasCredential": null, "hasStoredSsh": true} fails, because the first key is present and
// decides.
SshHint sshHintFromAnswer(const PanelEnvelope& answer) {
  const boost::json::object* data = answer.dataMap();
  if (!data) return SshHint::failed(kCheckFailed);
  // A present "hasCredential" decides, even when it holds no boolean.
  const boost::json::value* value = data->if_contains("hasCredential");
  if (!value) value = data->if_contains("hasStoredSsh");
  if (!value || !value->is_bool()) return SshHint::failed(kCheckFailed);
  return SshHint::answered(value->get_bool());
}

// Expired and revoked sessions get the sign-in text; forbidden and rejected failures are worded by
// classifyTerminalError from the panel's code (empty when none) and message; network, TLS and
// format failures fall through to the generic text.
QString sshHintFailureText(const PanelError& error) {
  switch (error.kind()) {
    case PanelErrorKind::expired:
    case PanelErrorKind::revoked: return kSignedOut;
    case PanelErrorKind::forbidden:
    case PanelErrorKind::rejected:
      return classifyTerminalError(error.code().value_or(QString()), error.message()).message;
    case PanelErrorKind::network:
    case PanelErrorKind::tls:
    case PanelErrorKind::format: break;
  }
  return kCheckFailed;
}

QString sshHintsPath(const QString& sid) {
  return QStringLiteral("api/admin/v1/ai/webssh/servers/") + PanelEndpoint::requireSegment(sid) +
         QStringLiteral("/ssh-hints");
}

// done is emitted at most once, however often complete is called.
void SshCheckWaiter::complete() {
  if (m_done) return;
  m_done = true;
  Q_EMIT done();
}

// The cache is looked up as a direct child of the current PanelHttp, so each connection has its
// own and a new PanelHttp gets a new, empty one; session.http() throwing means there is no
// connection.
SshHintsCache* SshHintsCache::forSession(PanelSession& session) {
  PanelHttp* http = nullptr;
  try {
    http = &session.http();
  } catch (...) {
    return nullptr;  // no connection
  }
  if (auto* cache = http->findChild<SshHintsCache*>(QString(), Qt::FindDirectChildrenOnly)) return cache;
  return new SshHintsCache(session, *http);
}

SshHintsCache::SshHintsCache(PanelSession& session, PanelHttp& http)
    : QObject(&http), m_session(&session), m_http(&http) {
  // Single-shot: finish starts it only when it is not already running, so all checks ending within
  // one pace interval share one pump call.
  m_nextRound.setSingleShot(true);
  m_nextRound.setInterval(pace);
  connect(&m_nextRound, &QTimer::timeout, this, &SshHintsCache::pump);
}

SshHintsCache::~SshHintsCache() {
  // Nobody waits for a check that can no longer end.
  for (const auto& waiter : std::as_const(m_waiters)) waiter->complete();
}

PanelHttp* SshHintsCache::http() const { return m_http.data(); }

// Everything is checked on each call because the session can move to another PanelHttp while this
// cache still hangs under the old one.
bool SshHintsCache::canQuery() const {
  if (!m_session || !m_http || !m_session->isConnected()) return false;
  try {
    if (&m_session->http() != m_http.data()) return false;
  } catch (...) {
    return false;
  }
  const std::optional<PanelConnectionInfo> info = m_session->connectionInfo();
  return info && !info->isReadonly;
}

std::optional<SshHint> SshHintsCache::hint(const QString& sid) const {
  const auto it = m_hints.constFind(sid);
  if (it == m_hints.constEnd()) return std::nullopt;
  return *it;
}

// A sid with any hint (checking, failed or answered) is skipped, and inserting its hint first
// means a sid repeated in the list is queued only once.
void SshHintsCache::ensure(const QStringList& sids) {
  if (!canQuery()) return;
  // A fleet's first call names every node: room for them at once, not rehash after rehash.
  if (m_hints.isEmpty()) m_hints.reserve(sids.size());
  if (m_queued.isEmpty()) m_queued.reserve(sids.size());
  m_queue.reserve(m_queue.size() + sids.size());
  for (const QString& sid : sids) {
    if (m_hints.contains(sid)) continue;
    m_hints.insert(sid, SshHint::checking());
    m_queue.append(sid);
    m_queued.insert(sid);
  }
  pump();
}

void SshHintsCache::pump() {
  if (canQuery()) {
    // E.g. with 10 queued and 2 running, 4 start now and the other 6 wait for a later round.
    while (m_inFlight.size() < maxInFlight && !m_queue.isEmpty()) {
      const QString sid = m_queue.takeFirst();
      m_queued.remove(sid);
      m_inFlight.insert(sid);
      Detached::start(fetch(sid));  // it ends through finish()
    }
    return;
  }
  // Querying is no longer possible: queued checks are dropped (running ones end on their own).
  const QStringList dropped = std::exchange(m_queue, {});
  m_queued.clear();
  for (const QString& sid : dropped) {
    m_hints.remove(sid);
    // The dropped sid loses its checking hint, so hint() gives none, and its waiter completes, so
    // refresh does not wait forever.
    completeWaiter(sid);
  }
}

QCoro::Task<> SshHintsCache::fetch(QString sid) {
  // The cache can be destroyed while the request is awaited; self then turns null and the
  // coroutine returns without touching members.
  const QPointer<SshHintsCache> self(this);
  std::optional<SshHint> result;
  try {
    if (!m_session) throw PanelError(PanelErrorKind::expired, kSignedOut);
    PanelApi api(*m_session);
    QCoro::Task<PanelEnvelope> request = api.get(sshHintsPath(sid));
    const PanelEnvelope answer = co_await std::move(request);
    if (!self) co_return;
    result = sshHintFromAnswer(answer);
  } catch (const PanelError& error) {
    if (!self) co_return;
    result = SshHint::failed(sshHintFailureText(error));
  } catch (...) {
    if (!self) co_return;
    result = SshHint::failed(kCheckFailed);
  }
  finish(sid, result);
}

void SshHintsCache::finish(const QString& sid, std::optional<SshHint> result) {
  // An answer that arrives after querying stopped being possible (disconnected, another
  // connection, read-only) is not kept.
  if (canQuery() && result) {
    m_hints.insert(sid, *result);
  } else {
    // Asked again once querying is possible.
    m_hints.remove(sid);
  }
  m_inFlight.remove(sid);
  completeWaiter(sid);
  Q_EMIT hintChanged(sid);
  Q_EMIT changed();
  if (!m_nextRound.isActive()) m_nextRound.start();
}

void SshHintsCache::completeWaiter(const QString& sid) {
  if (std::shared_ptr<SshCheckWaiter> waiter = m_waiters.take(sid)) waiter->complete();
}

QCoro::Task<> SshHintsCache::refresh(QStringList sids) {
  for (const QString& sid : std::as_const(sids)) {
    if (!isPending(sid)) m_hints.remove(sid);
  }
  ensure(sids);
  // Emitted even when ensure queued nothing, because the removed hints are already a change.
  Q_EMIT changed();
  // A check gets its waiter only when someone waits for it: a fleet's first checks make none.
  QList<std::shared_ptr<SshCheckWaiter>> waiting;
  for (const QString& sid : std::as_const(sids)) {
    if (!isPending(sid)) continue;
    // One waiter per sid is shared: a second refresh of a sid still running reuses the waiter the
    // first one made.
    std::shared_ptr<SshCheckWaiter>& waiter = m_waiters[sid];
    if (!waiter) waiter = std::make_shared<SshCheckWaiter>();
    waiting.append(waiter);
  }
  // The waiters are held here, so they outlive the cache if it goes first (it completes them then).
  for (const std::shared_ptr<SshCheckWaiter>& waiter : std::as_const(waiting)) {
    // A later waiter may already be done because its check ended while an earlier one was awaited;
    // waiting for its signal then would never return.
    if (waiter->isDone()) continue;
    auto ended = qCoro(waiter.get(), &SshCheckWaiter::done);
    co_await std::move(ended);
  }
}

// Unlike refresh, it returns at once and leaves a pending sid alone.
void SshHintsCache::retry(const QString& sid) {
  if (isPending(sid)) return;
  m_hints.remove(sid);
  ensure({sid});
  Q_EMIT hintChanged(sid);
  Q_EMIT changed();
}
