#include "nodes/node_store.h"

#include "nodes/node_sorter.h"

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

namespace {

void pushTrend(NodeTrend& trend, const NodeSnapshot& snapshot) {
  trend.push(NodeTrend::Series::cpu, snapshot.cpuPercent());
  trend.push(NodeTrend::Series::memory, snapshot.memoryPercent());
  trend.push(NodeTrend::Series::netIn, snapshot.netInRate());
  trend.push(NodeTrend::Series::netOut, snapshot.netOutRate());
}

// What the default sort (and so the order of the groups) looks at.
bool sameGroupKeys(const NodeSnapshot& a, const NodeSnapshot& b) {
  return a.online() == b.online() && a.top() == b.top() && a.group() == b.group();
}

}  // namespace

void NodeStore::applyNodes(const QList<NodeSnapshot>& nodes) {
  // Whether the update names the nodes of the last one in the same places: then every node keeps its
  // slot, and the sids are compared in place instead of looked up.
  bool samePlaces = nodes.size() == qsizetype(m_slots.size());
  for (qsizetype i = 0; samePlaces && i < nodes.size(); ++i) {
    const QString& now = nodes[i].sid();
    const QString& was = m_slots[size_t(i)].snapshot.sid();
    samePlaces = now.constData() == was.constData() || now == was;
  }

  QList<NodeSnapshot> replaced;  // freed off the UI thread
  replaced.reserve(qsizetype(m_slots.size()));
  bool moved = false;  // a node went online or offline
  if (samePlaces) {
    for (qsizetype i = 0; i < nodes.size(); ++i) {
      Slot& slot = m_slots[size_t(i)];
      const NodeSnapshot& next = nodes[i];
      moved = moved || slot.snapshot.online() != next.online();
      if (!m_groupsStale && !sameGroupKeys(slot.snapshot, next)) m_groupsStale = true;
      replaced.append(std::exchange(slot.snapshot, next));
      pushTrend(*slot.trend, next);
    }
  } else {
    placeNodes(nodes, replaced);
  }

  if (moved) ++m_listRevision;
  if (m_loaded && m_linkState == LinkState::live && !m_realtimeSort) {
    // The kept order: the previous one (placeNodes carried it over to the new slots, new nodes at the
    // end), online nodes before offline ones.
    if (moved || !samePlaces) {
      std::vector<int> order;
      order.reserve(m_order.size());
      for (const int slot : m_order)
        if (m_slots[size_t(slot)].snapshot.online()) order.push_back(slot);
      for (const int slot : m_order)
        if (!m_slots[size_t(slot)].snapshot.online()) order.push_back(slot);
      setOrder(std::move(order));
    }
  } else {
    sortAll();
  }

  // The previous update, and the lists derived from it, are freed off the UI thread, once the views
  // have let go of their copies while following this update: the last holder frees them.
  QList<QList<NodeSnapshot>> previous{std::move(replaced)};
  for (std::optional<QList<NodeSnapshot>>* list : {&m_derived->nodes, &m_derived->visible, &m_derived->alerts})
    if (*list) previous.append(std::move(**list));

  m_loaded = true;
  m_lastUpdated = m_clock->now();
  invalidate();
  if (m_groupsStale) {
    m_groups.reset();
    m_groupsStale = false;
  }
  if (m_selectedGroup && !groups().contains(*m_selectedGroup)) m_selectedGroup.reset();
  notify();
  if (m_source) m_source->discardLater({}, std::move(previous));
}

void NodeStore::placeNodes(const QList<NodeSnapshot>& nodes, QList<NodeSnapshot>& replaced) {
  std::vector<Slot> slots;
  slots.reserve(size_t(nodes.size()));
  QHash<QString, int> index;
  index.reserve(nodes.size());
  std::vector<int> carried(m_slots.size(), -1);  // old slot -> new slot, for nodes that stay
  for (const NodeSnapshot& snapshot : nodes) {
    if (const auto twice = index.constFind(snapshot.sid()); twice != index.cend()) {
      // An update names each node once; should one come twice, the later one stands.
      Slot& slot = slots[size_t(*twice)];
      replaced.append(std::exchange(slot.snapshot, snapshot));
      pushTrend(*slot.trend, snapshot);
      continue;
    }
    const int at = int(slots.size());
    std::shared_ptr<NodeTrend> trend;
    if (const auto old = m_index.constFind(snapshot.sid()); old != m_index.cend()) {
      trend = m_slots[size_t(*old)].trend;
      carried[size_t(*old)] = at;
    } else {
      trend = std::make_shared<NodeTrend>();  // new, or back after an update without it: starts empty
    }
    pushTrend(*trend, snapshot);
    index.insert(snapshot.sid(), at);
    slots.push_back({snapshot, std::move(trend)});
  }
  // The previous order over the nodes that stay, then the new ones in the update's order.
  std::vector<int> order;
  order.reserve(slots.size());
  std::vector<bool> placed(slots.size(), false);
  for (const int old : m_order) {
    const int now = carried[size_t(old)];
    if (now < 0) continue;
    order.push_back(now);
    placed[size_t(now)] = true;
  }
  for (size_t i = 0; i < slots.size(); ++i)
    if (!placed[i]) order.push_back(int(i));

  for (Slot& slot : m_slots) replaced.append(std::move(slot.snapshot));
  m_slots = std::move(slots);
  m_index = std::move(index);
  m_order = std::move(order);
  ++m_placement;
  ++m_listRevision;
  m_groupsStale = true;
}

void NodeStore::setOrder(std::vector<int> order) {
  if (order == m_order) return;
  m_order = std::move(order);
  ++m_listRevision;
}

namespace {

// What the default sort compares (NodeSorter::compare: online first, then top, then sid), side by side
// in one array, with the sid's first four code units packed so that most ties are broken without
// reading the sid: a fleet's first frame sorts 10,000 nodes. A copy of that order: a change to
// NodeSorter::compare's default order is made here too; tests/nodes/test_node_store.cpp
// `defaultSortBreaksTiesAsTheSorter` holds the two equal.
struct DefaultSortKey {
  bool online;
  qint64 top;
  quint64 sidStart;  // the first four UTF-16 code units, the first highest; missing ones are 0
  QStringView sid;
};

DefaultSortKey defaultSortKey(const NodeSnapshot& snapshot) {
  const QString& sid = snapshot.sid();
  quint64 start = 0;
  for (qsizetype i = 0; i < 4; ++i) start = start << 16 | (i < sid.size() ? sid[i].unicode() : 0u);
  return {snapshot.online(), snapshot.top(), start, sid};
}

}  // namespace

void NodeStore::sortAll() {
  const NodeSortConfig sort = m_sort;
  const qint64 now = m_clock->now().toMSecsSinceEpoch();
  std::vector<int> order(m_slots.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
  if (sort.type == NodeSortType::byDefault) {
    std::vector<DefaultSortKey> keys;
    keys.reserve(m_slots.size());
    for (const Slot& slot : m_slots) keys.push_back(defaultSortKey(slot.snapshot));
    std::sort(order.begin(), order.end(), [&](int a, int b) {
      const DefaultSortKey& l = keys[size_t(a)];
      const DefaultSortKey& r = keys[size_t(b)];
      if (l.online != r.online) return l.online;
      if (l.top != r.top) return sort.ascending ? l.top < r.top : l.top > r.top;
      // Equal starts may still differ later (or by a code unit 0 against an end).
      if (l.sidStart != r.sidStart) return l.sidStart < r.sidStart;
      return l.sid.compare(r.sid) < 0;
    });
  } else {
    std::sort(order.begin(), order.end(), [&](int a, int b) {
      return NodeSorter::compare(m_slots[size_t(a)].snapshot, m_slots[size_t(b)].snapshot, sort, now) < 0;
    });
  }
  setOrder(std::move(order));
}

void NodeStore::reorder() {
  sortAll();
  invalidate();
}

QList<NodeSnapshot> NodeStore::nodes() const {
  if (!m_derived->nodes) {
    QList<NodeSnapshot> list;
    list.reserve(qsizetype(m_order.size()));
    for (const int slot : m_order) list.append(m_slots[size_t(slot)].snapshot);
    m_derived->nodes = std::move(list);
  }
  return *m_derived->nodes;
}

QList<NodeSnapshot> NodeStore::visibleNodes() const {
  if (!m_derived->visible) {
    const QString q = m_search.trimmed().toLower();
    std::vector<int> slots;
    if (!m_selectedGroup && q.isEmpty()) {
      m_derived->visible = nodes();  // nothing filters: the same list, shared
      slots = m_order;
    } else {
      QList<NodeSnapshot> list;
      for (const int slot : m_order) {
        const NodeSnapshot& snapshot = m_slots[size_t(slot)].snapshot;
        if (m_selectedGroup && snapshot.group() != m_selectedGroup) continue;
        if (!q.isEmpty()) {
          bool found = containsIgnoringCase(snapshot.name(), q);
          for (qsizetype i = 0; !found && i < snapshot.tags().size(); ++i)
            found = containsIgnoringCase(snapshot.tags()[i], q);
          if (!found && snapshot.group()) found = containsIgnoringCase(*snapshot.group(), q);
          if (!found) continue;
        }
        list.append(snapshot);
        slots.push_back(slot);
      }
      m_derived->visible = std::move(list);
    }
    if (slots != m_visibleSlots || m_visiblePlacement != m_placement) {
      m_visibleSlots = std::move(slots);
      m_visiblePlacement = m_placement;
      ++m_visibleRevision;
    }
  }
  return *m_derived->visible;
}

quint64 NodeStore::visibleRevision() const {
  visibleNodes();
  return m_visibleRevision;
}

QList<NodeSnapshot> NodeStore::alertNodes() const {
  if (!m_derived->alerts) {
    QList<NodeSnapshot> list;
    for (const int slot : m_order) {
      const NodeSnapshot& snapshot = m_slots[size_t(slot)].snapshot;
      if (snapshot.health() == NodeHealth::alert) list.append(snapshot);
    }
    m_derived->alerts = std::move(list);
  }
  return *m_derived->alerts;
}

int NodeStore::onlineCount() const {
  if (!m_derived->online) {
    int count = 0;
    for (const Slot& slot : m_slots)
      if (slot.snapshot.online()) ++count;
    m_derived->online = count;
  }
  return *m_derived->online;
}

QStringList NodeStore::groups() const {
  if (!m_groups) {
    // Each group's first node under the default sort decides the group's place: the same result as
    // walking the fully sorted list, without sorting it. The default sort looks only at the online
    // flag, top and sid, so the list stands until one of those, a group or the set of nodes changes.
    const NodeSortConfig byDefault{};
    const qint64 now = m_clock->now().toMSecsSinceEpoch();
    QHash<QString, const NodeSnapshot*> first;
    for (const Slot& slot : m_slots) {
      const NodeSnapshot& snapshot = slot.snapshot;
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
    m_groups = std::move(list);
  }
  return *m_groups;
}

std::optional<NodeSnapshot> NodeStore::node(const QString& sid) const {
  const auto it = m_index.constFind(sid);
  if (it == m_index.cend()) return std::nullopt;
  return m_slots[size_t(*it)].snapshot;
}

std::shared_ptr<const NodeTrend> NodeStore::trend(const QString& sid) const {
  const auto it = m_index.constFind(sid);
  if (it == m_index.cend()) return nullptr;
  return m_slots[size_t(*it)].trend;
}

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
