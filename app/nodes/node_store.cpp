#include "nodes/node_store.h"

#include "nodes/node_sorter.h"

#include <QSet>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

const QString kTypeKey = QStringLiteral("quorvik.sort.type");
const QString kAscendingKey = QStringLiteral("quorvik.sort.asc");
const QString kRealtimeKey = QStringLiteral("quorvik.sort.realtime");

bool startsAscending(NodeSortType type) { return type == NodeSortType::name || type == NodeSortType::expiration; }

// A stored flag: a bool, or its text form as a file-backed store keeps it. Anything else is a value
// of the wrong kind, which ends the load.
struct WrongKind {};
bool storedFlag(const QVariant& value) {
  if (value.typeId() == QMetaType::Bool) return value.toBool();
  if (value.typeId() == QMetaType::QString) {
    const QString text = value.toString();
    if (text == QLatin1String("true")) return true;
    if (text == QLatin1String("false")) return false;
  }
  throw WrongKind{};
}

bool containsIgnoringCase(const QString& text, const QString& lowerNeedle) {
  return text.contains(lowerNeedle, Qt::CaseInsensitive);
}

}  // namespace

struct NodeStore::Derived {
  std::optional<QList<NodeSnapshot>> nodes;
  std::optional<QList<NodeSnapshot>> visible;
  std::optional<QList<NodeSnapshot>> alerts;
  std::optional<QStringList> groups;
  std::optional<int> online;
};

NodeStore::NodeStore(PanelSession& session, NodeStoreOptions options, QObject* parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_clock(m_options.clock ? m_options.clock : &PanelClock::system()),
      m_derived(std::make_unique<Derived>()) {
  m_source = std::make_unique<RealtimeSource>(
      session, [this](const QList<NodeSnapshot>& nodes) { applyNodes(nodes); },
      [this](LinkState state) { onState(state); }, [this](const std::optional<QString>& text) { onError(text); },
      m_clock);
  QTimer::singleShot(0, this, [this] { loadPreferences(); });
}

NodeStore::~NodeStore() {
  m_disposed = true;
  m_source.reset();
}

void NodeStore::start() { m_source->start(); }
void NodeStore::stop() { m_source->stop(); }

void NodeStore::dispose() {
  m_source->stop();
  m_disposed = true;
}

void NodeStore::notify() {
  if (!m_disposed) Q_EMIT changed();
}

void NodeStore::invalidate() { *m_derived = Derived{}; }

void NodeStore::onError(const std::optional<QString>& text) {
  m_lastError = text;
  notify();
}

void NodeStore::onState(LinkState state) {
  m_linkState = state;
  notify();
}

void NodeStore::applyNodes(const QList<NodeSnapshot>& nodes) {
  QHash<QString, NodeSnapshot> next;
  next.reserve(nodes.size());
  for (const NodeSnapshot& snapshot : nodes) next.insert(snapshot.sid(), snapshot);

  // A trend per node of this update. When every node already had one and the counts agree, no trend
  // belongs to a node that has gone, and the sweep for those is skipped.
  bool added = false;
  for (const NodeSnapshot& snapshot : nodes) {
    std::shared_ptr<NodeTrend>& trend = m_trends[snapshot.sid()];
    if (!trend) {
      trend = std::make_shared<NodeTrend>();
      added = true;
    }
    trend->push(NodeTrend::Series::cpu, snapshot.cpuPercent());
    trend->push(NodeTrend::Series::memory, snapshot.memoryPercent());
    trend->push(NodeTrend::Series::netIn, snapshot.netInRate());
    trend->push(NodeTrend::Series::netOut, snapshot.netOutRate());
  }
  if (added || m_trends.size() != next.size()) {
    for (auto it = m_trends.begin(); it != m_trends.end();) {
      if (next.contains(it.key())) ++it;
      else it = m_trends.erase(it);
    }
  }

  QHash<QString, NodeSnapshot> previous = std::exchange(m_snapshots, std::move(next));
  std::optional<QList<NodeSnapshot>> ordered;
  if (m_loaded && m_linkState == LinkState::live && !m_realtimeSort) {
    // The kept order: the previous order (which holds exactly the previous update's nodes) without the
    // nodes that have gone, then the new ones in the update's order; online before offline. The list
    // of snapshots in that order comes with it, for the readers that follow the notification.
    QStringList online;
    QStringList offline;
    QList<NodeSnapshot> onlineNodes;
    QList<NodeSnapshot> offlineNodes;
    online.reserve(m_snapshots.size());
    onlineNodes.reserve(m_snapshots.size());
    const auto place = [&](const QString& sid, const NodeSnapshot& snapshot) {
      if (snapshot.online()) {
        online.append(sid);
        onlineNodes.append(snapshot);
      } else {
        offline.append(sid);
        offlineNodes.append(snapshot);
      }
    };
    for (const QString& sid : std::as_const(m_order)) {
      const auto it = m_snapshots.constFind(sid);
      if (it != m_snapshots.cend()) place(sid, *it);
    }
    QSet<QString> fresh;  // new nodes placed so far; an update names each node once, but be sure
    for (const NodeSnapshot& snapshot : nodes) {
      const QString& sid = snapshot.sid();
      if (previous.contains(sid) || fresh.contains(sid)) continue;
      fresh.insert(sid);
      place(sid, *m_snapshots.constFind(sid));
    }
    online.append(offline);
    onlineNodes.append(offlineNodes);
    m_order = std::move(online);
    ordered = std::move(onlineNodes);
  } else {
    ordered = sortAll();
  }

  // The previous update, and the lists derived from it, are freed off the UI thread.
  QList<QList<NodeSnapshot>> derived;
  for (std::optional<QList<NodeSnapshot>>* list : {&m_derived->nodes, &m_derived->visible, &m_derived->alerts})
    if (*list) derived.append(std::move(**list));
  m_source->discardLater(std::move(previous), std::move(derived));

  m_loaded = true;
  m_lastUpdated = m_clock->now();
  invalidate();
  m_derived->nodes = std::move(ordered);
  if (m_selectedGroup && !groups().contains(*m_selectedGroup)) {
    m_selectedGroup.reset();
    m_derived->visible.reset();
  }
  notify();
}

QList<NodeSnapshot> NodeStore::sortAll() {
  QList<NodeSnapshot> sorted = NodeSorter::ordered(m_snapshots.values(), m_sort, m_clock->now().toMSecsSinceEpoch());
  QStringList order;
  order.reserve(sorted.size());
  for (const NodeSnapshot& snapshot : std::as_const(sorted)) order.append(snapshot.sid());
  m_order = std::move(order);
  return sorted;
}

void NodeStore::reorder() {
  QList<NodeSnapshot> sorted = sortAll();
  invalidate();
  m_derived->nodes = std::move(sorted);
}

QList<NodeSnapshot> NodeStore::nodes() const {
  if (!m_derived->nodes) {
    QList<NodeSnapshot> list;
    list.reserve(m_order.size());
    for (const QString& sid : m_order) {
      const auto it = m_snapshots.constFind(sid);
      if (it != m_snapshots.cend()) list.append(*it);
    }
    m_derived->nodes = std::move(list);
  }
  return *m_derived->nodes;
}

QList<NodeSnapshot> NodeStore::visibleNodes() const {
  if (!m_derived->visible) {
    const QList<NodeSnapshot> all = nodes();
    const QString q = m_search.trimmed().toLower();
    if (!m_selectedGroup && q.isEmpty()) {
      m_derived->visible = all;  // nothing filters: the same list, shared
      return all;
    }
    QList<NodeSnapshot> list;
    for (const NodeSnapshot& snapshot : all) {
      if (m_selectedGroup && snapshot.group() != m_selectedGroup) continue;
      if (!q.isEmpty()) {
        bool found = containsIgnoringCase(snapshot.name(), q);
        for (qsizetype i = 0; !found && i < snapshot.tags().size(); ++i)
          found = containsIgnoringCase(snapshot.tags()[i], q);
        if (!found && snapshot.group()) found = containsIgnoringCase(*snapshot.group(), q);
        if (!found) continue;
      }
      list.append(snapshot);
    }
    m_derived->visible = std::move(list);
  }
  return *m_derived->visible;
}

QList<NodeSnapshot> NodeStore::alertNodes() const {
  if (!m_derived->alerts) {
    QList<NodeSnapshot> list;
    for (const NodeSnapshot& snapshot : nodes())
      if (snapshot.health() == NodeHealth::alert) list.append(snapshot);
    m_derived->alerts = std::move(list);
  }
  return *m_derived->alerts;
}

int NodeStore::onlineCount() const {
  if (!m_derived->online) {
    int count = 0;
    for (const NodeSnapshot& snapshot : m_snapshots)
      if (snapshot.online()) ++count;
    m_derived->online = count;
  }
  return *m_derived->online;
}

QStringList NodeStore::groups() const {
  if (!m_derived->groups) {
    // Each group's first node under the default sort decides the group's place: the same result as
    // walking the fully sorted list, without sorting it.
    const NodeSortConfig byDefault{};
    const qint64 now = m_clock->now().toMSecsSinceEpoch();
    QHash<QString, const NodeSnapshot*> first;
    for (const NodeSnapshot& snapshot : m_snapshots) {
      if (!snapshot.group()) continue;
      const NodeSnapshot*& best = first[*snapshot.group()];
      if (!best || NodeSorter::compare(snapshot, *best, byDefault, now) < 0) best = &snapshot;
    }
    QList<std::pair<QString, const NodeSnapshot*>> ranked;
    ranked.reserve(first.size());
    for (auto it = first.cbegin(); it != first.cend(); ++it) ranked.append({it.key(), it.value()});
    std::sort(ranked.begin(), ranked.end(), [&](const auto& a, const auto& b) {
      return NodeSorter::compare(*a.second, *b.second, byDefault, now) < 0;
    });
    QStringList list;
    list.reserve(ranked.size());
    for (const auto& entry : std::as_const(ranked)) list.append(entry.first);
    m_derived->groups = std::move(list);
  }
  return *m_derived->groups;
}

std::optional<NodeSnapshot> NodeStore::node(const QString& sid) const {
  const auto it = m_snapshots.constFind(sid);
  if (it == m_snapshots.cend()) return std::nullopt;
  return *it;
}

std::shared_ptr<const NodeTrend> NodeStore::trend(const QString& sid) const { return m_trends.value(sid); }

void NodeStore::selectSort(NodeSortType type) {
  const bool ascending = type == m_sort.type ? !m_sort.ascending : startsAscending(type);
  m_sort = NodeSortConfig{type, ascending};
  reorder();
  savePreferences();
  notify();
}

void NodeStore::setRealtimeSort(bool on) {
  m_realtimeSort = on;
  if (on) reorder();
  savePreferences();
  notify();
}

void NodeStore::refreshOrder() {
  reorder();
  notify();
}

void NodeStore::selectGroup(std::optional<QString> group) {
  m_selectedGroup = std::move(group);
  m_derived->visible.reset();
  notify();
}

void NodeStore::setSearch(QString text) {
  m_search = std::move(text);
  m_derived->visible.reset();
  notify();
}

void NodeStore::loadPreferences() {
  try {
    std::unique_ptr<QSettings> settings =
        m_options.settings ? m_options.settings()
                           : std::make_unique<QSettings>(QStringLiteral("Quorvik"), QStringLiteral("Quorvik"));
    if (!settings || settings->status() != QSettings::NoError) return;
    const QVariant storedType = settings->value(kTypeKey);
    std::optional<NodeSortType> type;
    if (storedType.typeId() == QMetaType::QString) type = nodeSortTypeFromName(storedType.toString());
    if (type) {
      const QVariant storedAscending = settings->value(kAscendingKey);
      const bool ascending = storedAscending.isValid() ? storedFlag(storedAscending) : startsAscending(*type);
      m_sort = NodeSortConfig{*type, ascending};
    }
    const QVariant storedRealtime = settings->value(kRealtimeKey);
    m_realtimeSort = storedRealtime.isValid() ? storedFlag(storedRealtime) : false;
  } catch (...) {
    return;  // what was read before the failure stays; no re-sort
  }
  reorder();
  notify();
}

void NodeStore::savePreferences() {
  try {
    std::unique_ptr<QSettings> settings =
        m_options.settings ? m_options.settings()
                           : std::make_unique<QSettings>(QStringLiteral("Quorvik"), QStringLiteral("Quorvik"));
    if (!settings) return;
    settings->setValue(kTypeKey, nodeSortTypeName(m_sort.type));
    settings->setValue(kAscendingKey, m_sort.ascending);
    settings->setValue(kRealtimeKey, m_realtimeSort);
    settings->sync();
  } catch (...) {
  }
}
