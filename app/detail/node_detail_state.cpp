/*
 * Each load follows one pattern: it checks its guard, marks the request under way and clears the
 * old error, emits `changed`, then keeps a QPointer to itself and its own copy of the API pointer
 * across the await. After the answer it stores either the result or the error text and clears the
 * mark. `outcomeOf` turns every exception into card text, so no load throws. The public select and
 * refresh methods start loads through `Detached::start` and do not wait for them.
 */
#include "detail/node_detail_state.h"

#include "core/detached.h"
#include "core/panel_error.h"

#include <QPointer>

#include <exception>

// Every awaited task is a named local: GCC 12 mishandles temporaries inside a co_await expression.

namespace {

// The text a card shows for a failed load: the panel's message, or the upgrade hint for anything else.
QString failureText(const std::exception_ptr& failure) {
  // Called only from inside a catch block, so `failure` is never null; rethrowing it lets the
  // catch clauses choose by exception type.
  try {
    std::rethrow_exception(failure);
  } catch (const PanelError& error) {
    return error.message();
  } catch (...) {
    return DetailApi::incompatibleAnswerText();
  }
}

// What a request ended with: its answer, or the text its card shows instead.
template <typename T>
struct Outcome {
  // Exactly one of the two is set: `answer` on success, a non-empty `error` on failure.
  std::optional<T> answer;
  QString error;
};

// The `catch (...)` takes any exception, not only PanelError, so the loads awaiting this never
// need their own try blocks.
template <typename T>
QCoro::Task<Outcome<T>> outcomeOf(QCoro::Task<T> request) {
  Outcome<T> outcome;
  try {
    outcome.answer = co_await std::move(request);
  } catch (...) {
    outcome.error = failureText(std::current_exception());
  }
  co_return outcome;
}

}  // namespace

// `has_value` is hashed so that no target and a target with an empty id give different hashes,
// although `value_or` maps both to an empty string; for example {none, day} and {"", day}.
size_t qHash(const QualityKey& key, size_t seed) {
  return qHashMulti(seed, key.targetId.has_value(), key.targetId.value_or(QString()), int(key.range));
}

// The API pointer is shared so that a load in flight can hold its own copy.
NodeDetailState::NodeDetailState(QString sid, std::shared_ptr<const DetailApi> api, QObject* parent)
    : QObject(parent), m_sid(std::move(sid)), m_api(std::move(api)) {}

// The early return means setting the same range twice emits nothing.
void NodeDetailState::setTrafficRange(TrafficRange range) {
  if (m_trafficRange == range) return;
  m_trafficRange = range;
  Q_EMIT changed();
}

// The pointer points into the hash and becomes invalid once a later answer is inserted into
// `m_performance`.
const PerformanceHistory* NodeDetailState::performance(PerformanceRange range) const {
  const auto it = m_performance.constFind(range);
  return it == m_performance.cend() ? nullptr : &*it;
}

std::optional<QString> NodeDetailState::performanceError(PerformanceRange range) const {
  const auto it = m_performanceErrors.constFind(range);
  if (it == m_performanceErrors.cend()) return std::nullopt;
  return *it;
}

// Emits `changed` even when the range is unchanged; whether a request goes out is decided by
// `loadPerformance` alone.
void NodeDetailState::selectLoadRange(PerformanceRange range) {
  m_loadRange = range;
  Q_EMIT changed();
  Detached::start(loadPerformance(range));
}

void NodeDetailState::selectBandwidthRange(PerformanceRange range) {
  m_bandwidthRange = range;
  Q_EMIT changed();
  Detached::start(loadPerformance(range));
}

const QualityHistory* NodeDetailState::quality(const QualityKey& key) const {
  const auto it = m_quality.constFind(key);
  return it == m_quality.cend() ? nullptr : &*it;
}

std::optional<QString> NodeDetailState::qualityError(const QualityKey& key) const {
  const auto it = m_qualityErrors.constFind(key);
  if (it == m_qualityErrors.cend()) return std::nullopt;
  return *it;
}

// The target is stored before the load, because `loadQuality` reads the key from the current
// selection.
void NodeDetailState::selectTarget(std::optional<QString> targetId) {
  m_targetId = std::move(targetId);
  Q_EMIT changed();
  Detached::start(loadQuality());
}

void NodeDetailState::selectQualityRange(QualityRange range) {
  m_qualityRange = range;
  Q_EMIT changed();
  Detached::start(loadQuality());
}

QCoro::Task<> NodeDetailState::loadTraffic(bool force) {
  // `force` does not bypass the under-way flag, so a forced refresh during a load is dropped.
  if (m_trafficLoading || (m_traffic && !force)) co_return;
  m_trafficLoading = true;
  m_trafficError.reset();
  Q_EMIT changed();
  // The object may be destroyed during the await; the QPointer turns null then, and the API copy
  // keeps DetailApi alive for the request.
  const QPointer<NodeDetailState> self(this);
  const std::shared_ptr<const DetailApi> api = m_api;
  QCoro::Task<Outcome<TrafficHistory>> request = outcomeOf(api->traffic(m_sid));
  Outcome<TrafficHistory> outcome = co_await std::move(request);
  // No member may be touched once the object is gone, so the answer is discarded.
  if (!self) co_return;
  // On failure the earlier `m_traffic` stays and the card shows it along with the error.
  if (outcome.answer) m_traffic = std::move(outcome.answer);
  else m_trafficError = outcome.error;
  m_trafficLoading = false;
  Q_EMIT changed();
}

QCoro::Task<> NodeDetailState::loadPerformance(PerformanceRange range, bool force) {
  // The realtime range is never requested here, forced or not.
  if (range == PerformanceRange::realtime || m_performanceLoading.contains(range)) co_return;
  if (m_performance.contains(range) && !force) co_return;
  m_performanceLoading.insert(range);
  m_performanceErrors.remove(range);
  Q_EMIT changed();
  const QPointer<NodeDetailState> self(this);
  const std::shared_ptr<const DetailApi> api = m_api;
  QCoro::Task<Outcome<PerformanceHistory>> request = outcomeOf(api->performance(m_sid, range));
  Outcome<PerformanceHistory> outcome = co_await std::move(request);
  if (!self) co_return;
  // Inserting replaces any older answer for the range; the range's error was already cleared when
  // the load began.
  if (outcome.answer) m_performance.insert(range, std::move(*outcome.answer));
  else m_performanceErrors.insert(range, outcome.error);
  m_performanceLoading.remove(range);
  Q_EMIT changed();
}

QCoro::Task<> NodeDetailState::loadTargets(bool force) {
  if (m_targets && !force) co_return;
  // No under-way mark: a second call sends a second request, and each answer applies as it arrives.
  m_targetsError.reset();
  Q_EMIT changed();
  const QPointer<NodeDetailState> self(this);
  const std::shared_ptr<const DetailApi> api = m_api;
  QCoro::Task<Outcome<QList<MonitorTarget>>> request = outcomeOf(api->targets(m_sid));
  Outcome<QList<MonitorTarget>> outcome = co_await std::move(request);
  if (!self) co_return;
  // Each answer overwrites `m_targets`, so with two requests in flight the one that arrives last
  // wins.
  if (outcome.answer) m_targets = std::move(outcome.answer);
  else m_targetsError = outcome.error;
  Q_EMIT changed();
}

QCoro::Task<> NodeDetailState::loadQuality(bool force) {
  // The key of the moment: the answer goes there even if the selection moves on meanwhile.
  const QualityKey key = qualityKey();
  // For example, selecting a target while {none, day} is loading starts a separate request for
  // {target, day}; selecting none again starts nothing until the first request ends.
  if (m_qualityLoading.contains(key) || (m_quality.contains(key) && !force)) co_return;
  m_qualityLoading.insert(key);
  m_qualityErrors.remove(key);
  Q_EMIT changed();
  const QPointer<NodeDetailState> self(this);
  const std::shared_ptr<const DetailApi> api = m_api;
  QCoro::Task<Outcome<QualityHistory>> request =
      outcomeOf(api->quality(m_sid, key.range, key.targetId.value_or(QString())));
  Outcome<QualityHistory> outcome = co_await std::move(request);
  if (!self) co_return;
  if (outcome.answer) m_quality.insert(key, std::move(*outcome.answer));
  else m_qualityErrors.insert(key, outcome.error);
  m_qualityLoading.remove(key);
  Q_EMIT changed();
}

void NodeDetailState::openNetwork() {
  // Both loads are started without waiting, so the quality request does not depend on the targets
  // answer.
  Detached::start(loadTargets());
  Detached::start(loadQuality());
}

void NodeDetailState::refreshStatus() {
  Detached::start(loadTraffic(true));
  Detached::start(loadPerformance(m_loadRange, true));
  // Both cards on one range share its one request; the guard would refuse a second one anyway.
  if (m_bandwidthRange != m_loadRange) {
    Detached::start(loadPerformance(m_bandwidthRange, true));
  }
}

void NodeDetailState::refreshNetwork() {
  // Both are forced, but each is still refused while its own request is under way.
  Detached::start(loadTargets(true));
  Detached::start(loadQuality(true));
}
